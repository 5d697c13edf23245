#pragma once
// The tesk animation writer and the tesk world (scene) writer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ravlin/animation/animation.hpp"
#include "ravlin/animation/world_scene.hpp"
#include "ravlin/model/model_write_error.hpp"
#include "ravlin/utils/result.hpp"
#include "ravlin/utils/settings.hpp"

namespace ravlin::animation {

using model::ModelWriteError;

// Writes `animation` to `folder` / `file_name` with the extension replaced by
// "tesk". A keyframe whose value kind does not fit its curve's property is
// InvalidModel (KeyframeValueMismatch) and nothing is written; an empty file
// name is NoFileName. The file is written under a temporary name and renamed
// when complete: a failed write leaves no file.
Result<void, ModelWriteError> write_animation_tesk(const Animation& animation, const std::filesystem::path& folder,
                                                   std::string_view file_name);

struct WorldWriteOptions {
  // Appended to the file name after "_" when present.
  std::optional<std::string> name_suffix{};
  // The scale factor when automatic scaling is on and no custom scale is set.
  float default_scale = 1.0f;
};

// Writes `scene` as <export root>/<kind folder>/<parents of the name>/<stem>.tesk.
// `display_name` is the world's display name; it is sanitised as a path and
// its parent folders are joined under the kind folder with
// utils::join_confined, so no name can leave the export root. Fills the
// scene's models folder reference (the export root's "models" folder
// relative to the file's folder) and, when settings.auto_scale is on,
// multiplies every instance position by settings.custom_scale or else
// options.default_scale. A name without a file stem is NoFileName and
// nothing is created; a folder that cannot be created is Io.
Result<void, ModelWriteError> write_world_tesk(const utils::Settings& settings, std::string_view display_name,
                                               WorldScene scene, const WorldWriteOptions& options);

}  // namespace ravlin::animation
