/*
 * Turns a ModelWriteError into a message by its kind; an invalid-model error adds the nested model
 * error's description, and any kind not listed gets a general message.
 */
#include "ravlin/model/model_write_error.hpp"

namespace ravlin::model {

std::string describe(const ModelWriteError& error) {
  switch (error.kind) {
    case ModelWriteErrorKind::Io:
      return error.io.message();
    case ModelWriteErrorKind::Allocation:
      return "out of memory";
    case ModelWriteErrorKind::InvalidModel:
      return "invalid model: " + describe(error.model);
    case ModelWriteErrorKind::TooLarge:
      return "too large for the file format";
    case ModelWriteErrorKind::NoFileName:
      return "the path has no file name";
  }
  return "model write error";
}

}  // namespace ravlin::model
