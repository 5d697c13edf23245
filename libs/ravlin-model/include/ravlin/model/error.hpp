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
  // A number a writer would write is not finite (NaN or infinite), or cannot be worked out finitely:
  // item = bone (a transform, or the rotation matrix, Euler angles or world matrix made from it).
  NonFiniteBone,
  // item = mesh, value = vertex (a position, normal, uv or weight, or the weights summed).
  NonFiniteVertex,
  // item = mesh, value = blend shape (a target offset or the target scale).
  NonFiniteBlendShape,
  // item = hair, value = particle.
  NonFiniteHair,
  // item = IK handle (its target offset).
  NonFiniteIkHandle,
  // item = constraint (its offset or weight).
  NonFiniteConstraint,
  // item = material, value = its constant value (a colour).
  NonFiniteMaterialValue,
  // item = mesh name range count, value = the bytes the regrouped meshes
  // asked for: more than the memory budget of the work allows.
  RegroupOverBudget,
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
