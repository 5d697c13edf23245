// The viewport widget in a real window: pushed drags, wheel turns and keys
// become viewport messages, a frame is drawn stretched over the widget, and
// with a GPU a dirty state renders on the next redraw.
#include <cstdlib>
#include <sstream>

#include "gui_support.hpp"
#include "ravlin/app/widgets/viewport_widget.hpp"
#include "testkit/gpu/gpu_test.hpp"

namespace ui = ravlin::app::ui;
namespace vp = ravlin::viewport;
using gui_test::GuiTest;
using gui_test::TestProgram;

namespace {

ui::AnyMessage bare(vp::ViewportMessage m) { return ui::AnyMessage(std::move(m)); }

// Applies what the widget publishes to the state, as the application does.
class ViewportProgram : public TestProgram {
 public:
  ViewportProgram(vp::ViewportState& state, std::function<ui::Element()> view)
      : TestProgram(std::move(view)), state_(&state) {}
  bool update(ui::Runtime& runtime, std::vector<ui::WindowEvent> evs, std::vector<ui::AnyMessage> msgs) override {
    for (const auto& m : msgs) {
      if (const auto* v = std::any_cast<vp::ViewportMessage>(&m)) {
        viewport_update(*state_, *v, 10000.0f, ravlin::utils::PreviewControlScheme::Blender);
      }
    }
    return TestProgram::update(runtime, std::move(evs), std::move(msgs));
  }

 private:
  vp::ViewportState* state_;
};

// The messages from the `from`th on, without the size reports (the first
// turns report the size more than once before the test stores it).
std::vector<vp::ViewportMessage> since(const TestProgram& p, std::size_t from) {
  auto all = p.messages_of<vp::ViewportMessage>();
  std::vector<vp::ViewportMessage> out;
  for (std::size_t i = from; i < all.size(); ++i) {
    if (!std::holds_alternative<vp::Resized>(all[i])) out.push_back(all[i]);
  }
  return out;
}

std::string describe(const std::vector<vp::ViewportMessage>& ms) {
  std::ostringstream out;
  for (const auto& m : ms) {
    out << m.index();
    if (const auto* r = std::get_if<vp::Resized>(&m)) {
      out << "(" << r->bounds.x << " " << r->bounds.y << " " << r->bounds.width << " " << r->bounds.height << ")";
    }
    out << " ";
  }
  return out.str();
}

}  // namespace

TEST_F(GuiTest, PushedInputBecomesViewportMessages) {
  vp::ViewportState state;  // no renderer: nothing is rendered here
  gui_test::ManualClock clock;
  ui::Runtime runtime({clock.fn()});
  TestProgram program([&] { return ui::Element(ravlin::app::widgets::ViewportWidget(state, bare)); });
  runtime.step(program);
  auto first = program.messages_of<vp::ViewportMessage>();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(std::holds_alternative<vp::Resized>(first[0]));
  const auto& b = std::get<vp::Resized>(first[0]).bounds;
  EXPECT_EQ(b.x, 0.0f);
  EXPECT_EQ(b.y, 0.0f);
  EXPECT_EQ(b.width, 400.0f);
  EXPECT_EQ(b.height, 300.0f);
  state.bounds = b;
  std::size_t seen = program.messages_of<vp::ViewportMessage>().size();

  const Uint32 sdl = runtime.sdl_window_id(program.window);
  gui_test::push_motion(sdl, 100, 100);
  gui_test::push_button(sdl, 100, 100, true, SDL_BUTTON_MIDDLE);
  gui_test::push_motion(sdl, 130, 90);
  gui_test::push_button(sdl, 130, 90, false, SDL_BUTTON_MIDDLE);
  gui_test::push_wheel(sdl, 130, 90, 2.5f);
  gui_test::push_key(sdl, SDLK_g);
  gui_test::push_key(sdl, SDLK_r, KMOD_LSHIFT);
  for (int i = 0; i < 4; ++i) runtime.step(program);

  auto got = since(program, seen);
  ASSERT_EQ(got.size(), 4u) << describe(got);
  const auto& hover = std::get<vp::Dragged>(got[0]);
  EXPECT_FALSE(hover.button);
  EXPECT_EQ(hover.dx, -100.0f);
  EXPECT_EQ(hover.dy, -100.0f);
  const auto& drag = std::get<vp::Dragged>(got[1]);
  ASSERT_TRUE(drag.button);
  EXPECT_EQ(drag.button->kind, vp::MouseButton::Kind::Middle);
  EXPECT_EQ(drag.dx, -30.0f);
  EXPECT_EQ(drag.dy, 10.0f);
  EXPECT_EQ(std::get<vp::Scrolled>(got[2]).delta, 2.5f);
  EXPECT_TRUE(std::holds_alternative<vp::ToggleGrid>(got[3]));  // Shift+R gives nothing
}

TEST_F(GuiTest, TheFrameIsStretchedOverTheWidgetsBounds) {
  // 2 x 2 frame: red, green / blue, white.
  std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  vp::ViewportState state;
  state.frame = ravlin::app::widgets::wrap_frame(vp::RenderedFrame{2, 2, px});
  ASSERT_TRUE(state.frame);
  state.bounds = {50, 50, 300, 200};
  ui::Runtime runtime;
  runtime.set_capture(true);
  TestProgram program([&] {
    return ui::Element(
        ui::container(ravlin::app::widgets::ViewportWidget(state, bare)).padding(50).width(ui::Length::fill()).height(
            ui::Length::fill()));
  });
  runtime.step(program);
  // Bounds as stored and a clean state: no size report and no frame.
  for (const auto& m : program.messages_of<vp::ViewportMessage>()) {
    EXPECT_TRUE(std::holds_alternative<vp::Dragged>(m)) << describe(program.messages_of<vp::ViewportMessage>());
  }
  const ui::CapturedFrame* f = runtime.last_frame(program.window);
  ASSERT_NE(f, nullptr);
  gui_test::write_ppm(*f, ::testing::TempDir() + "viewport_frame.ppm");
  // Quadrant centres of the widget at (50, 50, 300, 200) sample the texel centres.
  struct Probe {
    int x, y;
    ui::Color want;
  };
  const Probe probes[] = {{125, 100, {1, 0, 0, 1}}, {275, 100, {0, 1, 0, 1}}, {125, 200, {0, 0, 1, 1}},
                          {275, 200, {1, 1, 1, 1}}};
  for (const auto& p : probes) {
    EXPECT_LE(gui_test::distance(f->pixel(p.x, p.y), p.want), 2) << p.x << ", " << p.y;
  }
  // Just outside the widget nothing of the frame shows.
  EXPECT_GT(gui_test::distance(f->pixel(45, 100), {1, 0, 0, 1}), 100);
}

TEST_F(GuiTest, ADirtyStateRendersOnTheNextRedraw) {
  auto created = vp::create_viewport_state();
  if (!created) {
    if (testkit::gpu::gpu_required()) FAIL() << "no GPU in CI for the viewport's renderer";
    GTEST_SKIP() << "no GPU (set VK_ICD_FILENAMES for lavapipe)";
  }
  vp::ViewportState state = std::move(*created);
  // The runtime's own clock: the state's dirty marks come from the same one.
  ui::Runtime runtime;
  ViewportProgram program(state, [&] { return ui::Element(ravlin::app::widgets::ViewportWidget(state, bare)); });
  runtime.step(program);
  auto first = program.messages_of<vp::ViewportMessage>();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(std::holds_alternative<vp::Resized>(first[0]));  // and no frame with it
  for (const auto& m : first) EXPECT_FALSE(std::holds_alternative<vp::FrameRendered>(m));

  for (int i = 0; i < 4 && state.dirty_since; ++i) runtime.step(program);
  std::vector<vp::FrameRendered> frames;
  for (const auto& m : program.messages_of<vp::ViewportMessage>()) {
    if (const auto* f = std::get_if<vp::FrameRendered>(&m)) frames.push_back(*f);
  }
  ASSERT_FALSE(frames.empty()) << describe(program.messages_of<vp::ViewportMessage>());
  EXPECT_EQ(frames.back().frame.width, 400u);
  EXPECT_EQ(frames.back().frame.height, 300u);
  EXPECT_LE(frames.back().time, runtime.now());
  EXPECT_FALSE(state.dirty_since) << describe(program.messages_of<vp::ViewportMessage>());
  ASSERT_TRUE(state.frame);
}
