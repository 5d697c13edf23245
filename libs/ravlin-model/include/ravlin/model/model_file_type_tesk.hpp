#pragma once
// The tesk model writer: one Model as one tesk file, with its skeleton (IK
// handles and constraints included), materials, meshes with every vertex
// layer, blend shapes and hair.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "ravlin/model/material.hpp"
#include "ravlin/model/model.hpp"
#include "ravlin/model/model_write_error.hpp"
#include "ravlin/tesk/tesk_property.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::model {

// The slot name a material's texture or value is written under: the usage's
// own name ("albedo", "normal", "emask", "ao", "metal" ...) the first time
// it appears in the material, else "extra" and the running counter in
// decimal (the counter then goes up by one). Unknown and Count always take
// an "extra" name. Counter and set start again for every material.
std::string tesk_texture_property_name(std::uint32_t& counter, std::set<std::string, std::less<>>& used,
                                       MaterialTextureUsage usage);

// Writes `model` to `path` with its extension replaced by "tesk". The model
// is validated first (validate_for_writing: Model::validate and finite
// numbers); a broken rule is InvalidModel and
// nothing is written. A layout count above 255, or a size or count beyond
// the file's 32-bit fields, is TooLarge, also before the file is created.
// A path without a file name is NoFileName. The file is written under a
// temporary name and renamed when complete: a failed write leaves no file.
Result<void, ModelWriteError> write_model_tesk(const Model& model, const std::filesystem::path& path);

// The model writer error of a tesk file error.
ModelWriteError model_write_error(const tesk::TeskError& error);

}  // namespace ravlin::model
