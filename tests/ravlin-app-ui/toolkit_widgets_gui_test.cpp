// The toolkit's own custom widgets on the runtime: the spinner's ring read
// back from drawn frames at instants of a manual clock.
#include <chrono>
#include <cmath>
#include <numbers>

#include "gui_support.hpp"
#include "ravlin/app/ui/widgets/spinner.hpp"

namespace ui = ravlin::app::ui;
using gui_test::GuiTest;
using gui_test::TestProgram;

namespace {

constexpr double kPi = std::numbers::pi;
const ui::Color kTrack = ui::Color::grey(0.0667f);
// Behind the spinner, so the track stands out from the window's own #111111.
const ui::Color kBehind = ui::Color::grey(0.5f);

ui::Element on_grey(ui::Element content) {
  return ui::container(std::move(content))
      .width(ui::Length::fill())
      .height(ui::Length::fill())
      .style([](const ui::Theme&) {
        ui::ContainerStyle s;
        s.background = kBehind;
        return s;
      });
}

// The pixel on the middle of the ring's stroke at an angle (clockwise from
// the right): the 48-px spinner at the window's corner has centre (24, 24)
// and radius 24 - 4.
ui::Color ring_pixel(const ui::CapturedFrame& f, double angle) {
  return f.pixel(int(std::floor(24 + 20 * std::cos(angle))), int(std::floor(24 + 20 * std::sin(angle))));
}

TEST_F(GuiTest, SpinnerRingAtTheStartAndAfterOneSecond) {
  using namespace std::chrono_literals;
  gui_test::ManualClock clock;
  const ui::Instant start = clock.now;
  ui::RuntimeOptions options;
  options.clock = clock.fn();
  ui::Runtime runtime(options);
  runtime.set_capture(true);
  TestProgram program([] { return on_grey(ui::Element(ui::Spinner{})); }, gui_test::window(200, 200));
  runtime.step(program);
  ASSERT_EQ(runtime.next_redraw(), start + 16ms);
  const ui::CapturedFrame* frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);

  // 0 s: no rotation, progress 0: the arc covers 0..pi/8; the rest is track.
  struct Probe {
    double angle;
    bool bar;
  };
  const Probe at_start[] = {{kPi / 16, true}, {kPi / 2, false}, {kPi, false}, {3 * kPi / 2, false}, {-kPi / 16, false}};
  EXPECT_LE(gui_test::distance(frame->pixel(24, 24), kBehind), 1);  // inside the ring
  EXPECT_LE(gui_test::distance(frame->pixel(60, 24), kBehind), 1);  // beside it
  for (const auto& p : at_start) {
    const ui::Color c = ring_pixel(*frame, p.angle);
    EXPECT_LE(gui_test::distance(c, p.bar ? ui::ACCENT : kTrack), 3) << "0 s, angle " << p.angle;
  }

  // 1 s: half a turn from the steady rotation (2 s a turn) and progress 1:
  // the arc runs from pi over pi/8 + 7 pi/4, leaving the gap 7pi/8..pi.
  clock.now = start + 1s;
  runtime.step(program);
  frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);
  const Probe at_one[] = {{15 * kPi / 16, false}, {kPi + kPi / 16, true}, {3 * kPi / 2, true},
                          {0, true},              {kPi / 2, true},        {3 * kPi / 4, true}};
  for (const auto& p : at_one) {
    const ui::Color c = ring_pixel(*frame, p.angle);
    EXPECT_LE(gui_test::distance(c, p.bar ? ui::ACCENT : kTrack), 3) << "1 s, angle " << p.angle;
  }
  EXPECT_EQ(runtime.next_redraw(), start + 1s + 16ms);
}

}  // namespace
