#pragma once
// The application's update and start-up.

#include <functional>
#include <vector>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/app/task.hpp"

namespace ravlin::app {

// One update pass on the main thread: handles the batch in order, then the
// messages the handlers queued (in queueing order, after the batch), until
// none is left; returns the toolkit actions of the pass in order.
std::vector<Action> app_update(App& app, std::vector<Message> batch);

// One message's handler of the pass: changes App and returns its task
// (app_update queues the task's messages and collects its actions).
Task handle_message(App& app, Message message);

// Runs the windows and the event loop on the calling thread: boots the App
// from the state (boot), starts the subscription (app_subscription), feeds
// app_update and performs its actions; returns when the loop ends. main
// passes it in, so the core never depends on a toolkit.
using UiRuntime = std::function<void(AppState)>;

// Start-up on the main thread: crash report path in config_dir (created),
// crash hook, settings file, worker pool, DISABLE_VULKAN_OBS_CAPTURE=1
// (fatal if refused); then hands the state to the UI runtime and, when it
// returns, cancels an export that still runs and waits (10 s at most) for
// its running assets to finish (end_export_before_exit).
void app_run(AppState state, const UiRuntime& runtime);

}  // namespace ravlin::app
