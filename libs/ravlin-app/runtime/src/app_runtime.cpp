/*
 * Adapts the application core to the UI runtime. Toolkit events, keys, buttons, modifiers and
 * native handles are translated into the core's own types, and core window settings into the
 * toolkit's. AppProgram boots the App, and each update then gathers deferred messages, widget
 * messages, filtered events and ready controller reports into one app_update batch. It then
 * performs the actions that pass returns. RunWithHandle actions yield messages into deferred_,
 * which the next update takes first.
 */
#include "ravlin/app/runtime/app_runtime.hpp"

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/message_dialog.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/views/main_window_view.hpp"

namespace ravlin::app::ui {

namespace {

// The longest a pass waits for the controller to hand over the reports it
// already holds (it moves them through the bounded stream in steps).
constexpr std::chrono::milliseconds kReadyReportsWait{100};

// Space is reported as Character, like a text key. Unidentified keys and values outside the enum
// become Other.
app::Key to_app_key(ui::Key key) {
  switch (key) {
    case ui::Key::Character:
    case ui::Key::Space:
      return app::Key::Character;
    case ui::Key::Enter:
      return app::Key::Enter;
    case ui::Key::Escape:
      return app::Key::Escape;
    case ui::Key::Backspace:
      return app::Key::Backspace;
    case ui::Key::Delete:
      return app::Key::Delete;
    case ui::Key::Tab:
      return app::Key::Tab;
    case ui::Key::Left:
      return app::Key::ArrowLeft;
    case ui::Key::Right:
      return app::Key::ArrowRight;
    case ui::Key::Up:
      return app::Key::ArrowUp;
    case ui::Key::Down:
      return app::Key::ArrowDown;
    case ui::Key::Home:
      return app::Key::Home;
    case ui::Key::End:
      return app::Key::End;
    case ui::Key::PageUp:
      return app::Key::PageUp;
    case ui::Key::PageDown:
      return app::Key::PageDown;
    case ui::Key::Unidentified:
      return app::Key::Other;
  }
  return app::Key::Other;
}

app::MouseButton to_app_button(ui::MouseButton b) {
  switch (b) {
    case ui::MouseButton::Left:
      // The second field is 0 for every toolkit button, Other included.
      return {app::MouseButtonKind::Left, 0};
    case ui::MouseButton::Right:
      return {app::MouseButtonKind::Right, 0};
    case ui::MouseButton::Middle:
      return {app::MouseButtonKind::Middle, 0};
    case ui::MouseButton::Other:
      return {app::MouseButtonKind::Other, 0};
  }
  return {};
}

// Modifier by modifier: the core's bits are its own.
app::Modifiers to_app_modifiers(ui::Modifiers m) {
  app::Modifiers out;
  if (m.shift()) out.bits |= app::Modifiers::kShift;
  if (m.ctrl()) out.bits |= app::Modifiers::kCtrl;
  if (m.alt()) out.bits |= app::Modifiers::kAlt;
  if (m.logo()) out.bits |= app::Modifiers::kLogo;
  return out;
}

NativeWindowHandle to_app_handle(const NativeHandle& h) {
  NativeWindowHandle out;
  switch (h.kind) {
    case NativeHandle::Kind::None:
      out.kind = NativeWindowHandle::Kind::None;
      break;
    case NativeHandle::Kind::Win32:
      out.kind = NativeWindowHandle::Kind::Win32;
      break;
    case NativeHandle::Kind::X11:
      out.kind = NativeWindowHandle::Kind::X11;
      break;
    case NativeHandle::Kind::Wayland:
      out.kind = NativeWindowHandle::Kind::Wayland;
      break;
    case NativeHandle::Kind::Other:
      out.kind = NativeWindowHandle::Kind::Other;
      break;
  }
  // Both handle fields are copied whatever the kind; the core's win32_owner reads window only for
  // Win32.
  out.window = h.window;
  out.x11_window = h.x11_window;
  return out;
}

}  // namespace

// Events the core has no type for give nullopt, and update skips them.
std::optional<app::Event> to_app_event(const ui::Event& event) {
  return std::visit(
      [](const auto& e) -> std::optional<app::Event> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event::KeyPressed>) {
          return app::KeyPressed{to_app_key(e.key), e.character, to_app_modifiers(e.modifiers)};
        } else if constexpr (std::is_same_v<T, event::KeyReleased>) {
          return app::KeyReleased{to_app_key(e.key), e.character, to_app_modifiers(e.modifiers)};
        } else if constexpr (std::is_same_v<T, event::ModifiersChanged>) {
          return app::ModifiersChanged{to_app_modifiers(e.modifiers)};
        } else if constexpr (std::is_same_v<T, event::Opened>) {
          return app::WindowOpened{};
        } else if constexpr (std::is_same_v<T, event::Closed>) {
          return app::WindowClosed{};
        } else if constexpr (std::is_same_v<T, event::Focused>) {
          return app::WindowFocused{};
        } else if constexpr (std::is_same_v<T, event::Unfocused>) {
          return app::WindowUnfocused{};
        } else if constexpr (std::is_same_v<T, event::FileDropped>) {
          return app::FileDropped{e.path};
        } else if constexpr (std::is_same_v<T, event::CursorMoved>) {
          return app::CursorMoved{float(e.position.x), float(e.position.y)};
        } else if constexpr (std::is_same_v<T, event::CursorLeft>) {
          return app::CursorLeft{};
        } else if constexpr (std::is_same_v<T, event::ButtonPressed>) {
          return app::ButtonPressed{to_app_button(e.button)};
        } else if constexpr (std::is_same_v<T, event::ButtonReleased>) {
          return app::ButtonReleased{to_app_button(e.button)};
        } else if constexpr (std::is_same_v<T, event::WheelScrolled>) {
          // The third field is true for line-based scrolling, that is, when the toolkit did not
          // report pixels.
          return app::WheelScrolled{float(e.dx), float(e.dy), !e.pixels};
        } else {
          return std::nullopt;
        }
      },
      event);
}

ui::WindowSettings to_ui_settings(const app::WindowSettings& s) {
  ui::WindowSettings out;
  out.size = {s.width, s.height};
  // A minimum size is set only when either bound is positive; with both at zero, min_size stays
  // unset.
  if (s.min_width > 0 || s.min_height > 0) out.min_size = Size{s.min_width, s.min_height};
  out.visible = s.visible;
  out.resizable = s.resizable;
  out.decorations = s.decorations;
  out.accepts_drops = s.accepts_drops;
  // The core's taskbar flag is inverted into the toolkit's skip flag.
  out.skip_taskbar = !s.in_taskbar;
  return out;
}

// The state is held until boot moves it into app::boot.
AppProgram::AppProgram(AppState state) : initial_(std::move(state)), theme_(app_theme()) {}

void AppProgram::boot(Runtime& runtime) {
  // The boot task is flattened: its messages wait in deferred_ for the first update, and its
  // actions are performed now.
  auto [app, task] = app::boot(std::move(*initial_));
  initial_.reset();
  app_ = std::move(app);
  std::vector<Action> actions;
  flatten(std::move(task), deferred_, actions);
  perform(runtime, std::move(actions));
  // The controller runs for the whole loop and wakes it after each message.
  stream_ = app_subscription().controller(runtime.waker());
}

std::string AppProgram::title(ui::WindowId window) const {
  // Before boot, the title is empty and the view is an empty, shrinking space.
  return app_ ? window_title(*app_, app::WindowId{window}) : std::string();
}

Element AppProgram::view(ui::WindowId window) {
  if (!app_) return space(Length::shrink(), Length::shrink());
  return app_view(*app_, app::WindowId{window});
}

std::shared_ptr<const Theme> AppProgram::theme(ui::WindowId) const { return theme_; }

bool AppProgram::update(Runtime& runtime, std::vector<ui::WindowEvent> events, std::vector<AnyMessage> messages) {
  // Deferred messages come first, then the widget messages that hold a Message (others are
  // dropped), then events, then controller reports. The clear leaves deferred_ empty for this
  // pass's actions to refill.
  std::vector<Message> batch = std::move(deferred_);
  deferred_.clear();
  for (AnyMessage& m : messages) {
    if (Message* message = std::any_cast<Message>(&m)) batch.push_back(std::move(*message));
  }
  const auto filter = app_subscription().event_listener;
  for (const ui::WindowEvent& e : events) {
    auto event = to_app_event(e.event);
    if (!event) continue;
    // Captured events stay Captured; every other status reaches the filter as Ignored.
    auto status = e.status == ui::EventStatus::Captured ? app::EventStatus::Captured : app::EventStatus::Ignored;
    if (auto message = filter(*event, status, app::WindowId{e.window})) batch.push_back(std::move(*message));
  }
  if (stream_) {
    // Every report that is ready goes into this one pass, so that the frame
    // drawn after it shows the newest state and a burst of reports (two per
    // exported asset) costs one frame, not one per hundred reports.
    for (Message& m : (*stream_)->drain_ready(kReadyReportsWait)) batch.push_back(std::move(m));
  }
  // When nothing was gathered, app_update is not called and update returns false.
  if (batch.empty()) return false;
  perform(runtime, app_update(*app_, std::move(batch)));
  return true;
}

void AppProgram::perform(Runtime& runtime, std::vector<Action> actions) {
  // Messages produced by the actions go to deferred_ and are handled in the next update.
  for (Action& action : actions) perform_action(runtime, action, deferred_);
}

void perform_action(Runtime& runtime, Action& action, std::vector<Message>& deferred) {
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, Action::OpenWindow>) {
          runtime.open_window(a.window.value, to_ui_settings(a.settings));
        } else if constexpr (std::is_same_v<T, Action::CloseWindow>) {
          runtime.close_window(a.window.value);
        } else if constexpr (std::is_same_v<T, Action::ShowWindow>) {
          runtime.set_visible(a.window.value, true);
          runtime.focus_window(a.window.value);
        } else if constexpr (std::is_same_v<T, Action::RunWithHandle>) {
          // The callable runs now, synchronously, with the translated native handle; its message
          // waits in deferred.
          deferred.push_back(a.run(to_app_handle(runtime.native_handle(a.window.value))));
          if (a.drop_queued_input) runtime.drop_queued_input();
          // Waking the loop makes sure another pass runs to handle the deferred message.
          runtime.waker()();  // handled in a following pass
        } else if constexpr (std::is_same_v<T, Action::ShowMessageDialog>) {
          show_message_dialog(runtime.sdl_window_id(a.window.value), std::move(a.title), std::move(a.text));
        } else if constexpr (std::is_same_v<T, Action::WriteClipboard>) {
          runtime.write_clipboard(a.text);
        } else if constexpr (std::is_same_v<T, Action::Exit>) {
          runtime.exit();
        } else {
          // A widget operation goes to every open window, since the action names only a widget id.
          // An action that matches none of the four leaves op null and is skipped.
          for (ui::WindowId w : runtime.windows()) {
            std::unique_ptr<Operation> op;
            if constexpr (std::is_same_v<T, Action::FocusWidget>) op = focus_operation(ui::WidgetId{a.widget.value});
            if constexpr (std::is_same_v<T, Action::SelectAll>) {
              op = select_all_operation(ui::WidgetId{a.widget.value});
            }
            if constexpr (std::is_same_v<T, Action::ScrollTo>) {
              op = scroll_to_operation(ui::WidgetId{a.widget.value}, {a.x, a.y});
            }
            if constexpr (std::is_same_v<T, Action::ScrollBy>) {
              op = scroll_by_operation(ui::WidgetId{a.widget.value}, {a.dx, a.dy});
            }
            if (op) runtime.operate(w, std::move(op));
          }
        }
      },
      action.value);
}

void run_windows(AppState state) {
  auto* runtime = new Runtime();
  auto* program = new AppProgram(std::move(state));
  runtime->run(*program);
  // The windows still open (a separate preview's) go with the loop: the
  // process may still wait for a cancelled export.
  for (ui::WindowId window : runtime->windows()) runtime->close_window(window);
}

}  // namespace ravlin::app::ui
