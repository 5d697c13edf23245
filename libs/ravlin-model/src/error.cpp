/*
 * Turns a ModelError into one English sentence and holds the two detail functions that stop the
 * process when a contract is broken. describe picks a sentence by the error's kind and fills in
 * item and value as decimal numbers. The detail functions print one line to standard error and
 * abort, so callers such as VertexBuffer's index checks and Material::set_texture_file_name never
 * return from a bad index.
 */
#include "ravlin/model/error.hpp"

#include <cstdio>
#include <cstdlib>

#include "ravlin/model/contract.hpp"

namespace ravlin::model {

// Both numbers are formatted up front, even for kinds whose sentence uses only item (the NonFinite
// bone, IK handle and constraint cases), so every branch is plain concatenation. Example: kind
// MeshMaterialOutOfRange, item 2, value 7 gives "mesh 2 uses material 7, which does not exist".
std::string describe(const ModelError& error) {
  const std::string item = std::to_string(error.item);
  const std::string value = std::to_string(error.value);
  switch (error.kind) {
    case ModelErrorKind::BoneParentOutOfRange:
      return "bone " + item + " has parent " + value + ", which is not an earlier bone";
    case ModelErrorKind::IkHandleBoneOutOfRange:
      return "IK handle " + item + " refers to bone " + value + ", which does not exist";
    case ModelErrorKind::ConstraintBoneOutOfRange:
      return "constraint " + item + " refers to bone " + value + ", which does not exist";
    case ModelErrorKind::FaceVertexOutOfRange:
      return "mesh " + item + " has a face on vertex " + value + ", which does not exist";
    case ModelErrorKind::WeightBoneOutOfRange:
      return "mesh " + item + " weights bone " + value + ", which does not exist";
    case ModelErrorKind::MeshMaterialOutOfRange:
      return "mesh " + item + " uses material " + value + ", which does not exist";
    case ModelErrorKind::BlendShapeVertexOutOfRange:
      return "mesh " + item + " has a blend-shape target on vertex " + value + ", which does not exist";
    case ModelErrorKind::HairParticleCountMismatch:
      return "hair " + item + " has " + value + " particles, which its segments do not call for";
    case ModelErrorKind::HairMaterialOutOfRange:
      return "hair " + item + " uses material " + value + ", which does not exist";
    case ModelErrorKind::RangeMeshOutOfRange:
      return "mesh name range " + item + " names mesh " + value + ", which does not exist";
    case ModelErrorKind::RangeVerticesOutOfRange:
      return "mesh name range " + item + " starting at vertex " + value + " runs past its mesh's vertices";
    case ModelErrorKind::MeshTooLarge:
      return "mesh " + item + " would hold " + value + " vertices, more than 32-bit indices can address";
    case ModelErrorKind::KeyframeValueMismatch:
      return "animation curve " + item + " has keyframe " + value + " with a value its property cannot hold";
    case ModelErrorKind::BindMatrixSingular:
      return "mesh " + item + " is skinned to bone " + value +
             ", whose world matrix cannot be inverted (a world scale of 0)";
    case ModelErrorKind::NonFiniteBone:
      return "bone " + item + " has a transform that is not a finite number";
    case ModelErrorKind::NonFiniteVertex:
      return "mesh " + item + " has vertex " + value + " with a number that is not finite";
    case ModelErrorKind::NonFiniteBlendShape:
      return "mesh " + item + " has blend shape " + value + " with a number that is not finite";
    case ModelErrorKind::NonFiniteHair:
      return "hair " + item + " has particle " + value + " at a position that is not finite";
    case ModelErrorKind::NonFiniteIkHandle:
      return "IK handle " + item + " has a target offset that is not finite";
    case ModelErrorKind::NonFiniteConstraint:
      return "constraint " + item + " has an offset or weight that is not finite";
    case ModelErrorKind::NonFiniteMaterialValue:
      return "material " + item + " has value " + value + " with a colour that is not finite";
    // Here item is the number of ranges regrouped and value the bytes the memory budget refused,
    // not indices.
    case ModelErrorKind::RegroupOverBudget:
      return "the meshes regrouped from " + item + " mesh name ranges would hold more than the memory budget allows (" +
             value + " more bytes asked for)";
  }
  // Reached only for a kind outside the enumeration, since every named kind returns inside the
  // switch.
  return "invalid model";
}

namespace detail {

// Never returns: the line names what was indexed, the index and the exclusive limit, e.g.
// "ravlin-model: uv layer 2 is out of range (limit 2)", then abort ends the process without
// unwinding the stack.
void index_out_of_range(const char* what, std::size_t index, std::size_t limit) {
  std::fprintf(stderr, "ravlin-model: %s %zu is out of range (limit %zu)\n", what, index, limit);
  std::abort();
}

// Prints the message behind the library prefix and aborts, like index_out_of_range; it never
// returns.
void contract_failure(const char* message) {
  std::fprintf(stderr, "ravlin-model: %s\n", message);
  std::abort();
}

}  // namespace detail

}  // namespace ravlin::model
