#pragma once
// The application on the UI runtime: the App as the runtime's program
// (boot, titles, views, the update with its actions, the controller's
// stream) and `run_windows`, the UiRuntime the program entry hands to
// app_run.

#include <optional>
#include <string>
#include <vector>

#include "ravlin/app/app.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/app/ui/runtime.hpp"

namespace ravlin::app::ui {

class AppProgram final : public Program {
 public:
  explicit AppProgram(AppState state);

  void boot(Runtime& runtime) override;
  std::string title(ui::WindowId window) const override;
  Element view(ui::WindowId window) override;
  std::shared_ptr<const Theme> theme(ui::WindowId window) const override;
  // Widget messages first, then the events the event filter keeps, then
  // what the controller forwarded: one app_update pass; then its actions.
  bool update(Runtime& runtime, std::vector<ui::WindowEvent> events, std::vector<AnyMessage> messages) override;

  // The application record (after boot).
  const App& app() const { return *app_; }

 private:
  void perform(Runtime& runtime, std::vector<Action> actions);
  std::optional<AppState> initial_;
  std::optional<App> app_;
  std::optional<StreamReceiver> stream_;
  std::vector<Message> deferred_;  // results of window-handle actions
  std::shared_ptr<const Theme> theme_;
};

// Performs one action of an update pass on the runtime; a window-handle
// action's message is added to `deferred` for a following pass.
void perform_action(Runtime& runtime, Action& action, std::vector<Message>& deferred);

// The toolkit's events as the application core sees them (none for those it
// has no use for).
std::optional<app::Event> to_app_event(const ui::Event& event);
ui::WindowSettings to_ui_settings(const app::WindowSettings& settings);

// Runs the windows and the event loop until the application exits, then
// closes the windows still open. The runtime and the program are left
// alive on purpose: jobs may still run, and the entry ends the process
// soon after.
void run_windows(AppState state);

}  // namespace ravlin::app::ui
