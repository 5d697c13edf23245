#pragma once
// The binary FBX 7400 model writer: the skeleton as LimbNode models under a
// "Joints" null, the materials with their diffuse and normal textures, a
// root model named after the file, and per mesh its model, its geometry
// (every attribute per vertex, triangles) and, for weighted meshes, a skin
// with one cluster per influencing bone and a bind pose.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ravlin/fbx/fbx_document.hpp"
#include "ravlin/model/math.hpp"
#include "ravlin/model/model.hpp"
#include "ravlin/model/model_write_error.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::model {

// PATH.fbx. The model is validated and the file's size worked out (below
// 4 GiB) before the file is created.
Result<void, ModelWriteError> write_model_fbx(const std::filesystem::path& path, const Model& model);

// The document of a validated model, its root model named `root_name`.
Result<fbx::FbxDocument, ModelWriteError> fbx_build_document(const Model& model, std::string_view root_name);

// What the document of `model` and its builder's lists hold at most, in
// bytes (FbxDocument::held_bytes once written, with the skin builder's
// lists): charged to the work's memory budget before the document is built.
std::uint64_t fbx_document_charge(const Model& model, std::string_view root_name);

// An FBX object name: the name (0x00 and 0x01 become "_"), NUL, 0x01, the class.
std::string fbx_object_name(std::string_view name, std::string_view class_name);

// "Version" 232 and the Properties70 of the null models (PreRotation -90 about x ...).
void fbx_model_properties(fbx::FbxNode model_object);

// One "Texture" object of a material and its "OP" link under the slot
// ("DiffuseColor" or "NormalMap").
void fbx_add_texture(fbx::FbxDocument& document, std::string_view file_name, std::int64_t material_id,
                     std::string_view slot);

// The "Geometry" object of mesh `index`; returns its id.
std::int64_t fbx_add_geometry(fbx::FbxDocument& document, const Mesh& mesh, std::size_t index);

// The skin deformer, bind pose and clusters of mesh `index`. `bone_ids`
// holds the id of each bone's model. The bind matrices ("TransformLink" and
// the pose matrices) are the scene's: a bone's world matrix turned by the
// -90 degrees about x that the null models carry as "PreRotation", so they
// agree with the bone models' global transforms; the mesh's pose matrix is
// that turn alone. "Transform" is the inverse of the bone's world matrix.
// A weight bone without an id, or a weighted bone whose world matrix cannot
// be inverted (a world scale of 0), is refused (InvalidModel) before
// anything is added.
Result<void, ModelWriteError> fbx_add_skin(fbx::FbxDocument& document, const Mesh& mesh, std::size_t index,
                                           std::int64_t model_id, std::int64_t geometry_id, const Skeleton& skeleton,
                                           std::span<const std::int64_t> bone_ids);

// The skeleton as the FBX file carries it. FBX readers compose a bone's
// global transform from its parent's and its own translation, rotation and
// scale, so a parent's scale stretches the child along the parent's turned
// axes; a bone's world matrix here scales along the model's axes after the
// turn. The two agree for uniform scales, where the model's skeleton is
// written as it is (none). With any non-uniform scale they cannot: then the
// bones are written without scale, each at its world position and rotation
// (local position and rotation taken against its parent's world transform),
// so that the rest pose the hierarchy gives is the bind pose, and the mesh,
// held in model space, stays where it is; the bones' scales are not carried.
std::optional<Skeleton> fbx_rigid_skeleton(const Skeleton& skeleton);

// Euler angles X, Y, Z in degrees of a rotation, computed in f32 the way
// the FBX writer stores "Lcl Rotation"; near gimbal lock Z is 0.
std::array<float, 3> fbx_euler_degrees(const Quaternion& rotation);

// The general 4x4 inverse in f32: the adjugate divided by the determinant;
// none when the determinant is 0 or an element of the result is not finite.
std::optional<Matrix4> fbx_matrix_inverse(const Matrix4& m);

// The matrix turned by -90 degrees about x (the null models' "PreRotation"),
// Rx(-90) x m: exact in f32, row 1 takes row 2 and row 2 takes minus row 1.
Matrix4 fbx_scene_matrix(const Matrix4& m);

}  // namespace ravlin::model
