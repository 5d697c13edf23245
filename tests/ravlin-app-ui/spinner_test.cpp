// The spinner: easing end points, arc lengths, phase changes and the
// saturating rotation step.
#include <gtest/gtest.h>

#include <chrono>
#include <numbers>

#include "ravlin/app/ui/widgets/spinner.hpp"

namespace ravlin::app::ui {
namespace {

using namespace std::chrono_literals;
constexpr double kPi = std::numbers::pi;

TEST(Spinner, EasingRunsFromZeroToOneAndNeverBack) {
  const auto curve = EasingCurve::standard();
  EXPECT_EQ(curve, EasingCurve::standard());  // made once
  EXPECT_FLOAT_EQ(curve->value(0), 0);
  EXPECT_FLOAT_EQ(curve->value(1), 1);
  // By arc length, not by the curve's parameter (which gives y = 0.5 at the
  // middle); values from the curve sampled at 200,000 points in Python.
  EXPECT_NEAR(curve->value(0.25f), 0.34453, 1e-3);
  EXPECT_NEAR(curve->value(0.5f), 0.70003, 1e-3);
  EXPECT_NEAR(curve->value(0.75f), 0.93538, 1e-3);
  float last = 0;
  for (int i = 1; i <= 100; ++i) {
    const float v = curve->value(float(i) / 100);
    EXPECT_GE(v, last) << i;
    last = v;
  }
}

TEST(Spinner, ArcLengthAtTheEndsOfEachPhase) {
  const Spinner spinner;
  struct Case {
    SpinnerPhase phase;
    float progress;
    double length;
  };
  const Case cases[] = {{SpinnerPhase::Growing, 0, kPi / 8},
                        {SpinnerPhase::Growing, 1, kPi / 8 + 7 * kPi / 4},
                        {SpinnerPhase::Shrinking, 0, kPi / 8 + 7 * kPi / 4},
                        {SpinnerPhase::Shrinking, 1, kPi / 8}};
  for (const auto& c : cases) {
    SpinnerState state;
    state.phase = c.phase;
    state.progress = c.progress;
    state.rotation = 0x40000000;  // a quarter turn
    const auto [from, to] = spinner.arc(state);
    EXPECT_NEAR(to - from, c.length, 1e-6) << c.progress;
    // Growing keeps the tail at the rotation; shrinking keeps the head.
    if (c.phase == SpinnerPhase::Growing) {
      EXPECT_NEAR(from, kPi / 2, 1e-9);
    } else {
      EXPECT_NEAR(to, kPi / 2 + kPi / 8 + 7 * kPi / 4, 1e-6);
    }
  }
}

struct SpinnerHarness {
  Element spinner = Element(Spinner{});
  Tree tree;
  Node node{Size{48, 48}};

  SpinnerHarness() { spinner->diff(tree); }
  SpinnerState& state() { return tree.state_as<SpinnerState>(); }
  Shell send(const Event& event, Instant now) {
    Shell shell(now);
    EXPECT_EQ(spinner->on_event(tree, event, Layout(node, {0, 0}), Cursor{}, shell, Rect{0, 0, 48, 48}),
              EventStatus::Ignored);
    return shell;
  }
  Shell redraw(Instant now) { return send(event::RedrawRequested{now}, now); }
};

TEST(Spinner, RedrawsAdvanceTheStateAndAskForTheNextIn16Ms) {
  SpinnerHarness h;
  const Instant t0 = Instant{} + 1h;
  EXPECT_FALSE(h.send(event::CursorMoved{{10, 10}}, t0).redraw_at());
  EXPECT_EQ(h.redraw(t0).redraw_at(), t0 + 16ms);
  EXPECT_EQ(h.state().phase, SpinnerPhase::Growing);
  EXPECT_EQ(h.state().progress, 0);
  EXPECT_EQ(h.state().rotation, 0u);
  // A quarter second: a quarter of the growth, an eighth of a turn.
  h.redraw(t0 + 250ms);
  EXPECT_FLOAT_EQ(h.state().progress, 0.25f);
  EXPECT_EQ(h.state().rotation, 0x20000000u);
  // Exactly one second is still growing, at its end.
  h.redraw(t0 + 1s);
  EXPECT_EQ(h.state().phase, SpinnerPhase::Growing);
  EXPECT_FLOAT_EQ(h.state().progress, 1);
  EXPECT_EQ(h.state().rotation, 0x80000000u);
}

TEST(Spinner, ARedrawPastTheCycleChangesPhaseAndRestartsAtZero) {
  SpinnerHarness h;
  const Instant t0 = Instant{} + 1h;
  h.redraw(t0);
  // 1.5 s: growing ends without drawing the rest; shrinking starts at 0 and
  // the turn since the last update (three quarters) is kept.
  h.redraw(t0 + 1500ms);
  EXPECT_EQ(h.state().phase, SpinnerPhase::Shrinking);
  EXPECT_EQ(h.state().progress, 0);
  EXPECT_EQ(h.state().phase_start, t0 + 1500ms);
  EXPECT_EQ(h.state().rotation, 0xC0000000u);
  // Shrinking ends: the fixed phase turn replaces the time's turn.
  h.redraw(t0 + 2600ms);
  EXPECT_EQ(h.state().phase, SpinnerPhase::Growing);
  EXPECT_EQ(h.state().progress, 0);
  EXPECT_EQ(h.state().rotation, std::uint32_t(0xC0000000u + kSpinnerPhaseTurn));
}

TEST(Spinner, ALongPauseAddsAtMostOneTurnLessOneUnit) {
  SpinnerHarness h;
  const Instant t0 = Instant{} + 1h;
  h.redraw(t0);
  h.redraw(t0 + 500ms);
  const std::uint32_t before = h.state().rotation;
  ASSERT_EQ(before, 0x40000000u);
  h.redraw(t0 + 500ms + 100000s);  // window hidden for a day
  EXPECT_EQ(h.state().phase, SpinnerPhase::Shrinking);
  EXPECT_EQ(h.state().rotation, std::uint32_t(before + 0xFFFFFFFFu));
  // A clock running backwards adds nothing and keeps the phase.
  const SpinnerPhase phase = h.state().phase;
  const std::uint32_t now = h.state().rotation;
  h.redraw(t0);
  EXPECT_EQ(h.state().rotation, now);
  EXPECT_EQ(h.state().phase, phase);
  EXPECT_EQ(h.state().progress, 0);
}

TEST(Spinner, LayoutIsItsSizeWithinTheLimits) {
  SpinnerHarness h;
  EXPECT_EQ(h.spinner->layout(h.tree, Limits{}).size(), (Size{48, 48}));
  EXPECT_EQ(h.spinner->layout(h.tree, Limits{{0, 0}, {30, 100}}).size(), (Size{30, 48}));
}

}  // namespace
}  // namespace ravlin::app::ui
