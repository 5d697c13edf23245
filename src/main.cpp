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
#include "ravlin/app/runtime/app_runtime.hpp"
#include "platform/system.hpp"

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

}  // namespace

int main() {
  platform::keep_freed_memory();
  ravlin::app::app_run(initial_state(), &ravlin::app::ui::run_windows);
  // Jobs and the controller may still run on other threads and use the
  // pool, the catalogue and the channel: end the process here without
  // tearing those down under them.
  std::fflush(nullptr);
  std::_Exit(0);
}
