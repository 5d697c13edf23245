/*
 * Works out where a material's images are written and rewrites its texture names relative to the
 * model folder. prepare_material_images picks an image folder from the material-processing setting
 * and hands it, with the export flag, to the caller's loader. When both a model folder and an
 * image folder are known, each texture name is joined under the image folder and given the image
 * extension. The result is then made relative to the model folder through relative_export_path. A
 * failed load yields a placeholder material instead of an error.
 */
#include "ravlin/app/material_images.hpp"

#include <string>
#include <vector>

#include "ravlin/model/skeleton.hpp"
#include "ravlin/utils/sanitize.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {
namespace fs = std::filesystem;

// Drops the leading elements both paths share, then climbs one ".." per element left in base. If
// only target is absolute it comes back unchanged; if only base is absolute there is no answer.
// Example: target /a/b/img.png and base /a/c share "/" and "a", giving ../b/img.png.
std::optional<fs::path> relative_export_path(const fs::path& target, const fs::path& base) {
  if (target.is_absolute() != base.is_absolute()) {
    if (target.is_absolute()) return target;
    return std::nullopt;
  }
  std::vector<fs::path> t(target.begin(), target.end());
  std::vector<fs::path> b(base.begin(), base.end());
  // A trailing separator gives an empty last element; it names nothing.
  if (!t.empty() && t.back().empty()) t.pop_back();
  if (!b.empty() && b.back().empty()) b.pop_back();
  std::size_t common = 0;
  while (common < t.size() && common < b.size() && t[common] == b[common]) ++common;
  fs::path out;
  for (std::size_t i = common; i < b.size(); ++i) {
    // A ".." left in base cannot be undone by climbing, so no relative path exists.
    if (b[i] == "..") return std::nullopt;
    out /= "..";
  }
  for (std::size_t i = common; i < t.size(); ++i) out /= t[i];
  return out;
}

model::Material prepare_material_images(const utils::Settings& settings, std::string_view material_display_name,
                                        const MaterialImagesRequest& request, const MaterialLoader& load) {
  std::optional<fs::path> image_folder;
  bool export_images = request.export_images;
  switch (settings.model_material_processing) {
    case utils::ModelMaterialProcessing::Skip:
      // Skip overrides the request and leaves image_folder empty, so no texture names are
      // rewritten.
      export_images = false;
      break;
    case utils::ModelMaterialProcessing::InModelFolder:
      if (request.model_folder) image_folder = *request.model_folder / "_images";
      break;
    case utils::ModelMaterialProcessing::InMaterialFolder: {
      auto folder = material_export_path(settings, material_display_name, {std::nullopt, false});
      if (folder) image_folder = std::move(*folder);
      break;
    }
  }
  auto loaded = load(image_folder, export_images);
  if (!loaded) {
    return model::Material(model::sanitize_asset_name("failed_to_export"), std::string(material_display_name));
  }
  model::Material material = std::move(*loaded);
  // Without both folders the texture names stay as the loader set them.
  if (request.model_folder && image_folder) {
    const std::size_t count = material.textures().size();
    for (std::size_t i = 0; i < count; ++i) {
      // The file name may hold folders below the image folder ("/" between them).
      const fs::path image = with_image_extension(
          utils::join_confined(*image_folder, material.textures()[i].file_name), settings.image_file_type);
      const auto relative = relative_export_path(image, *request.model_folder);
      // A texture whose path cannot be made relative gets an empty file name.
      material.set_texture_file_name(i, relative ? utils::path_to_utf8(*relative) : std::string());
    }
  }
  return material;
}

}  // namespace ravlin::app
