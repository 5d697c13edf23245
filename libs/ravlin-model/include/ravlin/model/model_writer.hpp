#pragma once
// write_model: the one entry through which a Model becomes files, and the
// writers it dispatches to. Every writer takes the target path without the
// format's extension, sets its own extension on it and only reads the model,
// so the writers of different file types may run at the same time on one
// model. Each checks the model (Model::validate, and that every number it
// would write is finite: validate_for_writing) before it creates a file.

#include <cstdint>
#include <filesystem>
#include <string>

#include "ravlin/model/model.hpp"
#include "ravlin/model/model_write_error.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::model {

enum class ModelFileType : std::uint8_t {
  Obj = 0,
  Smd = 1,
  XnaLara = 2,
  XModel = 3,
  Tesk = 4,
  Maya = 5,
  Fbx = 6,
};

// Writes the model in the given file type; the chosen writer's result.
Result<void, ModelWriteError> write_model(const std::filesystem::path& path, const Model& model, ModelFileType type);

// PATH.obj and its material library PATH.mtl.
Result<void, ModelWriteError> write_model_obj(const std::filesystem::path& path, const Model& model);
// PATH.smd, a Valve SMD reference file.
Result<void, ModelWriteError> write_model_smd(const std::filesystem::path& path, const Model& model);
// PATH.mesh.ascii, the XNALara ASCII mesh.
Result<void, ModelWriteError> write_model_xna_lara(const std::filesystem::path& path, const Model& model);
// PATH.xmodel_export, an XModel export file (version 6).
Result<void, ModelWriteError> write_model_xmodel(const std::filesystem::path& path, const Model& model);
// PATH.ma, a Maya ASCII scene, and for a model with bones the MEL bind
// script STEM_BIND.mel beside it. The result is the first failure of either.
Result<void, ModelWriteError> write_model_maya(const std::filesystem::path& path, const Model& model);

// The index range of `count` items in a Maya attribute: "0" below 2, else "0:" and count - 1.
std::string maya_index_range(std::uint64_t count);

}  // namespace ravlin::model
