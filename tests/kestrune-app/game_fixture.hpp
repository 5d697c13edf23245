#pragma once
// A small game that the test kit writes, and the application state over the
// real game's asset manager, as the program's entry describes it.

#include <filesystem>
#include <memory>

#include "kestrune/wolf.hpp"
#include "ravlin/app/app.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"

namespace kestrune::testing {

// A resources-style game of six listed assets (and a skeleton); returns the
// container to open.
inline std::filesystem::path write_resources_game(const std::filesystem::path& root) {
  namespace tk = testkit::catalog;
  tk::GameFolder game(root, tk::GameFolder::Style::Resources);
  tk::ResourcesContainer container;
  container.entries = {
      tk::ResourcesEntryDescription::deflated("image", "textures/wall.tga", tk::resources_image_header(0x0D, 512, 256)),
      tk::ResourcesEntryDescription::plain("material", "generated/decls/material/stone.decl", {1, 2}),
      tk::ResourcesEntryDescription::deflated("model", "models/rock.lwo",
                                              tk::resources_static_model_header(44, 0, 2, 9)),
      tk::ResourcesEntryDescription::deflated("baseModel", "models/body.md6",
                                              tk::resources_skinned_model_header(30, 0, "s.md6skl", 70, 2, 3)),
      tk::ResourcesEntryDescription::plain("anim", "anim/walk.md6anim",
                                           tk::resources_animation_header("s.md6skl", "walk", 120, 30)),
      tk::ResourcesEntryDescription::plain("compfile", "maps/m1.entities", tk::phrase_bytes(100)),
      tk::ResourcesEntryDescription::plain("skeleton", "s.md6skl", tk::resources_skeleton(3)),
  };
  container.entries[2].version = 44;
  container.entries[3].version = 30;
  const std::filesystem::path file = game.base() / "gameresources.resources";
  container.write(file);
  return file;
}

// The open-file filters, name and version of the program over `manager`.
inline ravlin::app::AppState game_state(std::shared_ptr<const GameAssetManager> manager) {
  ravlin::app::AppState state;
  state.file_filters = {{"Wolfenstein (WNO/WOB) Resource Files (*.index)", {"index"}},
                        {"Wolfenstein (WNC/WYB) Resource files (*.resources, *.pack)", {"resources", "pack"}}};
  state.app_name = "kestrune";
  state.version = "0.1.0";
  state.asset_manager = std::move(manager);
  return state;
}

}  // namespace kestrune::testing
