#pragma once
// Models for the FBX writer's interop tests (assimp, Blender).

#include <vector>

#include "ravlin/model/model.hpp"

namespace testkit::fbx {

// Three bones "hips" <- "spine" <- unnamed (ravlin_bone_2) and two skinned
// meshes over fresh vertices (strip meshes, vertex v at (v, 2v, -v)):
// "body" with 4 faces, one uv layer and two slots per vertex, bone v % 3
// at 0.75 and bone (v + 1) % 3 at 0.25, material "skin" (albedo
// images/body.png, normal images/body_n.png); "eyes" with 2 faces, every
// vertex on bone 2 at 1.0, material "iris" (diffuse images/eyes.png).
ravlin::model::Model two_mesh_skinned_model();

// A chain of three turned bones, world transforms worked out by hand:
// "hips" at (10, 0, 20) turned 90 degrees about Z; "spine" at local
// (0, 30, 0) turned 90 degrees about X (world (-20, 0, 20), world rotation
// (0.5, 0.5, 0.5, 0.5)); unnamed bone 2 at local (0, 20, 0) turned 90
// degrees about Y (world (-20, 0, 40), world rotation (0, s, s, 0) with
// s = 0.70710677). One mesh "chain" of three faces: face k is vertex 3k at
// bone k's world position and vertices 3k + 1, 3k + 2 four units along X
// and Y from it, all three on bone k at 1.0.
ravlin::model::Model turned_chain_model();

// Both skinned models under the file stems their tests write them to:
// "figure" (two_mesh_skinned_model) and "chain" (turned_chain_model).
struct NamedModel {
  const char* name;
  ravlin::model::Model model;
};
std::vector<NamedModel> skinned_models();

}  // namespace testkit::fbx
