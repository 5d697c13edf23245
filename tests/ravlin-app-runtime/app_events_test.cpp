// The toolkit's keyboard events as the application core sees them.
#include <gtest/gtest.h>

#include "ravlin/app/runtime/app_runtime.hpp"

namespace {

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;

// Which of the four modifiers a case holds; every flag defaults to false, so {} is the case with
// no modifier.
struct Held {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool logo = false;
};

// Builds the toolkit's modifier set by OR-ing one flag bit per held key; shift and alt, for
// example, give kShift | kAlt.
ui::Modifiers toolkit_modifiers(Held held) {
  ui::Modifiers m;
  if (held.shift) m.bits |= ui::Modifiers::kShift;
  if (held.ctrl) m.bits |= ui::Modifiers::kCtrl;
  if (held.alt) m.bits |= ui::Modifiers::kAlt;
  if (held.logo) m.bits |= ui::Modifiers::kLogo;
  return m;
}

// Compares each converted modifier on its own, so one wrong flag shows by name; `what` tells which
// event kind failed.
void expect_held(const app::Modifiers& m, Held held, const char* what) {
  EXPECT_EQ(m.shift(), held.shift) << what;
  EXPECT_EQ(m.ctrl(), held.ctrl) << what;
  EXPECT_EQ(m.alt(), held.alt) << what;
  EXPECT_EQ(m.logo(), held.logo) << what;
}

// Each modifier reaches the core as the same modifier, alone and together,
// on key presses, releases and modifier changes.
TEST(AppEvents, ModifiersKeepTheirMeaning) {
  // The empty set, each modifier alone, all four together, and ctrl with alt.
  const Held cases[] = {
      {}, {true, false, false, false}, {false, true, false, false}, {false, false, true, false},
      {false, false, false, true}, {true, true, true, true}, {false, true, true, false},
  };
  for (const Held held : cases) {
    const ui::Modifiers m = toolkit_modifiers(held);
    ui::event::KeyPressed pressed;
    pressed.key = ui::Key::Enter;
    pressed.modifiers = m;
    // to_app_event returns an optional; a press must convert, and the result must hold
    // app::KeyPressed, or std::get throws and the test errors.
    const auto as_pressed = ui::to_app_event(ui::Event{pressed});
    ASSERT_TRUE(as_pressed.has_value());
    expect_held(std::get<app::KeyPressed>(*as_pressed).modifiers, held, "pressed");

    ui::event::KeyReleased released;
    released.key = ui::Key::Enter;
    released.modifiers = m;
    const auto as_released = ui::to_app_event(ui::Event{released});
    ASSERT_TRUE(as_released.has_value());
    expect_held(std::get<app::KeyReleased>(*as_released).modifiers, held, "released");

    // A modifiers-changed event carries only the set, with no key.
    const auto as_changed = ui::to_app_event(ui::Event{ui::event::ModifiersChanged{m}});
    ASSERT_TRUE(as_changed.has_value());
    expect_held(std::get<app::ModifiersChanged>(*as_changed).modifiers, held, "changed");
  }
}

}  // namespace
