/*
 * Checks a model against what the chosen file type writes, checks that the target path names a
 * file, then hands the model to that type's writer and returns the writer's result.
 */
#include "ravlin/model/model_writer.hpp"

#include <system_error>

#include "ravlin/model/model_file_type_fbx.hpp"
#include "ravlin/model/model_file_type_tesk.hpp"
#include "ravlin/model/text_model_conventions.hpp"

namespace ravlin::model {

Result<void, ModelWriteError> write_model(const std::filesystem::path& path, const Model& model, ModelFileType type) {
  // An invalid model gives no file of any type.
  RAVLIN_TRY(validate_for_writing(model, type));
  // Fails with no_file_name when the path ends in no file name, before any writer can create a
  // file; the path it returns is not kept.
  RAVLIN_TRY(text_file_path(path, "obj"));
  switch (type) {
    case ModelFileType::Obj:
      return write_model_obj(path, model);
    case ModelFileType::Smd:
      return write_model_smd(path, model);
    case ModelFileType::XnaLara:
      return write_model_xna_lara(path, model);
    case ModelFileType::XModel:
      return write_model_xmodel(path, model);
    case ModelFileType::Tesk:
      return write_model_tesk(model, path);
    case ModelFileType::Maya:
      return write_model_maya(path, model);
    case ModelFileType::Fbx:
      return write_model_fbx(path, model);
  }
  // Reached only for a value outside the named enumerators, and reported as an I/O error with
  // function_not_supported.
  return Err{ModelWriteError::from_io(std::make_error_code(std::errc::function_not_supported))};
}

}  // namespace ravlin::model
