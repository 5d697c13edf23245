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

// The turned chain with a non-uniform scale on the hips, world transforms
// worked out by hand as the skeleton composes them (a parent's world scale
// applied along the model's axes after its world rotation): "hips" at
// (10, 0, 20) turned 90 degrees about Z with scale (1, 2, 0.5); "spine" at
// local (30, 0, 0) turned 90 degrees about X (world (10, 60, 20): the local
// position turned to (0, 30, 0), then scaled by (1, 2, 0.5); world rotation
// (0.5, 0.5, 0.5, 0.5)); "tip" at local (0, 20, 0) turned 90 degrees about Y
// (world (10, 60, 30): turned to (0, 0, 20), then scaled; world rotation
// (0, s, s, 0)); both with world scale (1, 2, 0.5). One mesh "chain" as in
// turned_chain_model, at these world positions.
ravlin::model::Model scaled_chain_model();

// The skinned models under the file stems their tests write them to:
// "figure" (two_mesh_skinned_model), "chain" (turned_chain_model) and
// "scaled" (scaled_chain_model).
struct NamedModel {
  const char* name;
  ravlin::model::Model model;
};
std::vector<NamedModel> skinned_models();

}  // namespace testkit::fbx
