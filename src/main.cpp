// The program entry: the game's asset manager and the application's
// description, handed to the application core.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "kestrune/wolf.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/result_channel.hpp"

namespace {

ravlin::app::AppState initial_state() {
  using ravlin::app::ColumnSpec;
  using ravlin::app::kNotSortable;
  ravlin::app::AppState state;
  state.file_filters = {
      {"Wolfenstein (WNO/WOB) Resource Files (*.index)", {"index"}},
      {"Wolfenstein (WNC/WYB) Resource files (*.resources, *.pack)", {"resources", "pack"}},
  };
  state.columns = {
      ColumnSpec{"Name", std::nullopt, 350.0f, kNotSortable},
      ColumnSpec{"Type", std::nullopt, 115.0f, kNotSortable},
      ColumnSpec{"Status", std::nullopt, 150.0f, kNotSortable},
      ColumnSpec{"Info", ravlin::app::Rgba{0.75f, 0.75f, 0.75f, 1.0f}, 250.0f, kNotSortable},
  };
  state.app_name = "kestrune";
  state.version = KESTRUNE_VERSION;
  state.description =
      "Lists, previews and exports the models, textures, materials, animations, sounds and maps of the "
      "Wolfenstein games.";
  state.asset_manager = std::make_shared<const kestrune::GameAssetManager>();
  // Until the controller's ControllerReady replaces it, reports go nowhere.
  state.result_sender = ravlin::app::disconnected_sender();
  return state;
}

// Placeholder UI runtime, used until the windowed runtime is linked in: it
// boots the application and starts the controller, delivers the controller's
// first message through the update, and returns (no windows, no event loop).
void placeholder_runtime(ravlin::app::AppState state) {
  auto [app, open_windows] = ravlin::app::boot(std::move(state));
  (void)open_windows;
  const ravlin::app::Subscription subscription = ravlin::app::app_subscription();
  ravlin::app::StreamReceiver stream = subscription.controller({});
  if (auto ready = stream->pop_for(std::chrono::seconds(10))) {
    ravlin::app::app_update(app, {std::move(*ready)});
  }
  std::fputs("kestrune: this build has no window runtime yet\n", stderr);
}

}  // namespace

int main() {
  ravlin::app::app_run(initial_state(), &placeholder_runtime);
  // Jobs and the controller may still run on other threads and use the
  // pool, the catalogue and the channel: end the process here without
  // tearing those down under them.
  std::fflush(nullptr);
  std::_Exit(0);
}
