#pragma once
// The error value of the model library: which record breaks which rule.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ravlin::model {

enum class ModelErrorKind : std::uint8_t {
  // item = bone, value = its parent index (at or above the bone count, or not before the bone).
  BoneParentOutOfRange,
  // item = IK handle, value = the bone index it holds.
  IkHandleBoneOutOfRange,
  // item = constraint, value = the bone index it holds.
  ConstraintBoneOutOfRange,
  // item = mesh, value = the face's vertex index.
  FaceVertexOutOfRange,
  // item = mesh, value = the weight slot's bone index.
  WeightBoneOutOfRange,
  // item = mesh, value = the material index.
  MeshMaterialOutOfRange,
  // item = mesh, value = the blend-shape target's vertex index.
  BlendShapeVertexOutOfRange,
  // item = hair, value = the particle count.
  HairParticleCountMismatch,
  // item = hair, value = the material index.
  HairMaterialOutOfRange,
  // item = mesh name range, value = its mesh index.
  RangeMeshOutOfRange,
  // item = mesh name range, value = its first vertex.
  RangeVerticesOutOfRange,
  // item = source mesh, value = its vertex count: more vertices than 32-bit indices can address.
  MeshTooLarge,
  // item = animation curve, value = the keyframe: its value kind does not fit the curve's property.
  KeyframeValueMismatch,
  // item = mesh, value = a bone it is skinned to whose world matrix cannot be inverted (a world scale of 0).
  BindMatrixSingular,
};

struct ModelError {
  ModelErrorKind kind;
  std::size_t item = 0;
  std::size_t value = 0;
  friend bool operator==(const ModelError&, const ModelError&) = default;
};

// A one-line English description, for logs and error texts.
std::string describe(const ModelError& error);

}  // namespace ravlin::model
