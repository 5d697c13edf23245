#pragma once
// The error of the image, material and model previews.

#include <string>

#include "ravlin/utils/result.hpp"

namespace ravlin::viewport {

enum class PreviewErrorKind {
  UnsupportedFormat,  // the image's format is refused, has no GPU format or cannot be filtered, or it is too large
  MissingImageData,   // no frame, a zero side, or a first frame shorter than its largest level
  PlaceholderFailed,  // the grey placeholder of a model preview could not be made
  AllocationFailed,   // the vertex data of a render mesh could not be had
  GpuFailed,          // the GPU refused a texture, buffer or pipeline
  InvalidModel,       // a face names a vertex the mesh does not have
};

struct PreviewError {
  PreviewErrorKind kind = PreviewErrorKind::GpuFailed;
  std::string message;
};

template <class T>
using PreviewResult = Result<T, PreviewError>;

}  // namespace ravlin::viewport
