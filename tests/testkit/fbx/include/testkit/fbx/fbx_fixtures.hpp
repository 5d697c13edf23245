#pragma once
// Models for the FBX writer's interop tests (assimp, Blender).

#include "ravlin/model/model.hpp"

namespace testkit::fbx {

// Three bones "hips" <- "spine" <- unnamed (ravlin_bone_2) and two skinned
// meshes over fresh vertices (strip meshes, vertex v at (v, 2v, -v)):
// "body" with 4 faces, one uv layer and two slots per vertex, bone v % 3
// at 0.75 and bone (v + 1) % 3 at 0.25, material "skin" (albedo
// images/body.png, normal images/body_n.png); "eyes" with 2 faces, every
// vertex on bone 2 at 1.0, material "iris" (diffuse images/eyes.png).
ravlin::model::Model two_mesh_skinned_model();

}  // namespace testkit::fbx
