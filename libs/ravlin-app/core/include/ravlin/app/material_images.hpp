#pragma once
// Material images for a model export: where a model's material images go
// (Settings::model_material_processing) and how its textures then name them,
// relative to the model's folder. The loading itself is the game's and is
// passed in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "ravlin/app/export_files.hpp"
#include "ravlin/model/material.hpp"
#include "ravlin/utils/settings.hpp"

namespace ravlin::app {

struct MaterialImagesRequest {
  std::optional<std::filesystem::path> model_folder;  // none for a preview
  bool export_images = false;                         // true exactly when a model folder is given
};

// Loads the material, writing its images into the image folder when asked;
// its failure becomes the "failed_to_export" placeholder.
using MaterialLoader = std::function<ExportResult<model::Material>(
    const std::optional<std::filesystem::path>& image_folder, bool export_images)>;

// The path of `target` relative to `base` ("..", then the rest of target),
// or none when exactly one is absolute and it is not the target, or a ".."
// of base remains.
std::optional<std::filesystem::path> relative_export_path(const std::filesystem::path& target,
                                                          const std::filesystem::path& base);

// Chooses the image folder (Skip: none; InModelFolder: model folder/_images;
// InMaterialFolder: material_export_path), loads the material and, for an
// export with an image folder, points every texture's file name at its image
// relative to the model folder: the image folder joined with the loader's
// file name (whose "/"-separated folders stay folders, confined below the
// image folder) and the image extension.
model::Material prepare_material_images(const utils::Settings& settings, std::string_view material_display_name,
                                        const MaterialImagesRequest& request, const MaterialLoader& load);

}  // namespace ravlin::app
