#pragma once
// The error value every model, animation and world file writer returns.

#include <cstdint>
#include <string>
#include <system_error>

#include "ravlin/model/error.hpp"

namespace ravlin::model {

enum class ModelWriteErrorKind : std::uint8_t {
  // Creating, writing, flushing or renaming a file failed; `io` holds the system error.
  Io,
  // Memory for a buffer of the file could not be had.
  Allocation,
  // The model breaks a rule of its records; `model` says which.
  InvalidModel,
  // A size, count or offset does not fit the field the file format gives it.
  TooLarge,
  // The target path has no file name to put an extension on.
  NoFileName,
};

struct ModelWriteError {
  ModelWriteErrorKind kind = ModelWriteErrorKind::Io;
  std::error_code io{};
  ModelError model{};

  static ModelWriteError from_io(std::error_code code) { return {ModelWriteErrorKind::Io, code, {}}; }
  static ModelWriteError allocation() { return {ModelWriteErrorKind::Allocation, {}, {}}; }
  static ModelWriteError invalid_model(const ModelError& error) {
    return {ModelWriteErrorKind::InvalidModel, {}, error};
  }
  static ModelWriteError too_large() { return {ModelWriteErrorKind::TooLarge, {}, {}}; }
  static ModelWriteError no_file_name() { return {ModelWriteErrorKind::NoFileName, {}, {}}; }

  friend bool operator==(const ModelWriteError&, const ModelWriteError&) = default;
};

// A one-line English description, for logs and error texts.
std::string describe(const ModelWriteError& error);

}  // namespace ravlin::model
