/*
 * Computes the camera uniform of the preview renderer and releases preview scenes. `update_camera`
 * reads the renderer's target size, far plane and scene, and has `compute_camera` fill the
 * projection and view matrices and their inverses. Image mode uses a pixel-space orthographic
 * mapping; any other mode uses the 65-degree perspective orbit. The uniform is then written into
 * the camera buffer when one exists. The sRGB flag is taken from the scene through `scene_srgb`,
 * so any change of scene or camera mode needs an `update_camera` afterwards, as `clear_preview`
 * does.
 */
#include "ravlin/viewport/orbit_camera.hpp"

#include <cmath>
#include <cstring>
#include <span>

#include "vector_math.hpp"
#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport {

namespace {

// n x tan(32.5 degrees) in single precision: the top edge of the 65-degree
// frustum at the near plane.
constexpr float kNearTop = 0.0637070313f;
// Distance of the near plane; kNearTop is n x tan(32.5 degrees) for this same n, so the two must
// change together.
constexpr float kNear = 0.1f;

using detail::cross;
using detail::normalized;
using detail::Vec3;
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Matrix4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// store and load copy the 16 floats as they lie, so a Matrix4 and a uniform array share one
// element order (row r, column c at c * 4 + r).
void store(float (&out)[16], const Matrix4& m) { std::memcpy(out, m.data(), sizeof out); }
Matrix4 load(const float (&in)[16]) {
  Matrix4 m;
  std::memcpy(m.data(), in, sizeof in);
  return m;
}

// Only the selected item decides, by its source format, so a selected item whose upload failed
// still reports its image's sRGB format. An empty list or an out-of-range selection gives false.
bool item_srgb(const ImageListScene& list) {
  return !list.items.empty() && list.selected < list.items.size() &&
         texture::is_srgb(list.items[list.selected].source_format);
}

}  // namespace

gpu::CameraUniform OrbitCamera::initial_uniform() {
  gpu::CameraUniform uniform;
  Matrix4 id = identity();
  store(uniform.view_matrix, id);
  store(uniform.inverse_view_matrix, id);
  store(uniform.projection_matrix, id);
  store(uniform.model_matrix, id);
  store(uniform.inverse_model_matrix, id);
  return uniform;
}

// A single image counts only when it has a format, that is when its upload succeeded; an empty
// scene is never sRGB.
bool scene_srgb(const PreviewScene& scene) {
  if (const auto* image = std::get_if<PreviewTexture>(&scene.content))
    return image->format && texture::is_srgb(*image->format);
  if (const auto* list = std::get_if<ImageListScene>(&scene.content)) return item_srgb(*list);
  if (const auto* model = std::get_if<ModelScene>(&scene.content)) return model->srgb;
  return false;
}

void compute_camera(OrbitCamera& camera, float w, float h, float far_plane, bool srgb) {
  gpu::CameraUniform& u = camera.uniform;
  if (camera.mode == CameraMode::Image) {
    float c = camera.zoom_factor;
    float tx = (w - camera.image_size[0] * c) / 2.0f;
    float ty = (h - camera.image_size[1] * c) / 2.0f;
    // Orthographic in pixels: x from 0 to w maps to -1 to 1, y from 0 to h maps to 1 to -1, and z
    // becomes 0.5 - 0.5 z.
    store(u.projection_matrix, {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -0.5f, 0, -1, 1, 0.5f, 1});
    // Scales pixels by the zoom factor and shifts the scaled image to the centre: a 256-wide
    // target and a 128-wide image at c = 1 give tx = (256 - 128) / 2 = 64. The zero z scale
    // flattens depth.
    store(u.view_matrix, {c, 0, 0, 0, 0, c, 0, 0, 0, 0, 0, 0, tx, ty, 0, 1});
  } else {
    float n = kNear;
    float f = far_plane;
    // The aspect widens the right edge: a 512 x 256 target gives r = 2t. The matrix below puts n /
    // r and n / t on the diagonal and maps eye depth -n..-f to -1..1.
    float a = w / h;
    float t = kNearTop;
    float r = t * a;
    store(u.projection_matrix, {(2.0f * n) / (2.0f * r), 0, 0, 0,  //
                                0, (2.0f * n) / (2.0f * t), 0, 0,  //
                                0, 0, -(f + n) / (f - n), -1,      //
                                0, 0, -(2.0f * f * n) / (f - n), 0});
    Vec3 target{u.target_c[0], u.target_c[1], u.target_c[2]};
    float sp = std::sin(camera.polar);
    // Spherical position around the target: polar is measured from +Y and azimuth around Y from
    // +Z, so polar 0 puts the eye straight above the target.
    Vec3 eye{target.x + camera.distance * (sp * std::sin(camera.azimuth)),
             target.y + camera.distance * std::cos(camera.polar),
             target.z + camera.distance * (sp * std::cos(camera.azimuth))};
    Vec3 b = normalized(eye - target);
    // b points from the target to the eye, s is the horizontal right axis and v = b x s is the up
    // axis. With up_sign 1 and b = (0, 0, 1), s = (1, 0, 0) and v = (0, 1, 0); up_sign -1 flips
    // both, turning the view upside down.
    Vec3 s = normalized(Vec3{camera.up_sign * b.z, 0.0f, -camera.up_sign * b.x});
    Vec3 v = cross(b, s);
    // The rows are s, v and b, with the eye moved to the origin, so the camera looks down -b.
    store(u.view_matrix, {s.x, v.x, b.x, 0,  //
                          s.y, v.y, b.y, 0,  //
                          s.z, v.z, b.z, 0,  //
                          -dot(s, eye), -dot(v, eye), -dot(b, eye), 1});
  }
  // Both inverses are recomputed on every call; the model matrix itself is left as it is.
  store(u.inverse_view_matrix, invert_matrix(load(u.view_matrix)));
  store(u.inverse_model_matrix, invert_matrix(load(u.model_matrix)));
  u.srgb = srgb ? 1u : 0u;
}

void update_camera(ViewportRenderer& renderer) {
  compute_camera(renderer.camera, renderer.target_size[0], renderer.target_size[1], renderer.far_plane,
                 scene_srgb(renderer.scene));
  // Only a write outside the buffer can fail, and the buffer holds exactly one uniform.
  if (renderer.camera.buffer)
    (void)renderer.camera.buffer->write(0, std::as_bytes(std::span(&renderer.camera.uniform, 1)));
}

// Inverse as adjugate over determinant, with the determinant taken as the cofactor expansion along
// row 0. For the identity every diagonal cofactor is 1 and det is 1, giving the identity back.
Matrix4 invert_matrix(const Matrix4& m) {
  // Element (row r, column c) is m[c * 4 + r].
  auto at = [&](int r, int c) { return m[static_cast<std::size_t>(c * 4 + r)]; };
  // The 3 x 3 determinant of m without row `skip_r` and column `skip_c`.
  auto minor = [&](int skip_r, int skip_c) {
    int rows[3], cols[3];
    for (int i = 0, k = 0; i < 4; ++i)
      if (i != skip_r) rows[k++] = i;
    for (int i = 0, k = 0; i < 4; ++i)
      if (i != skip_c) cols[k++] = i;
    auto e = [&](int i, int j) { return at(rows[i], cols[j]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  };
  float cofactor[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) cofactor[r][c] = ((r + c) % 2 == 0 ? 1.0f : -1.0f) * minor(r, c);
  float det = 0;
  for (int c = 0; c < 4; ++c) det += at(0, c) * cofactor[0][c];
  Matrix4 inverse;
  // inverse(r, c) = adjugate(r, c) / det = cofactor(c, r) / det.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) inverse[static_cast<std::size_t>(c * 4 + r)] = cofactor[c][r] / det;
  return inverse;
}

void release_scene(PreviewScene& scene) {
  // Dropping the references releases the GPU objects (a material bind group
  // shared by several meshes goes with the last of them).
  if (auto* image = std::get_if<PreviewTexture>(&scene.content)) {
    *image = PreviewTexture{};
  } else if (auto* list = std::get_if<ImageListScene>(&scene.content)) {
    for (PreviewListItem& item : list->items) item.texture = PreviewTexture{};
    list->items.clear();
    // shrink_to_fit also gives back the vector's storage, not only its elements.
    list->items.shrink_to_fit();
  } else if (auto* model = std::get_if<ModelScene>(&scene.content)) {
    for (RenderMesh& mesh : model->meshes) mesh = RenderMesh{};
    model->meshes.clear();
    model->meshes.shrink_to_fit();
    model->bone_lines.reset();
  }
}

void clear_preview(ViewportRenderer& renderer) {
  release_scene(renderer.scene);
  // The scene becomes the empty alternative only after its objects were released above.
  renderer.scene = PreviewScene{};
  renderer.preview_name.reset();
  // Model mode with an empty scene, so the following update computes the perspective matrices and
  // srgb 0.
  renderer.camera.mode = CameraMode::Model;
  update_camera(renderer);
}

}  // namespace ravlin::viewport
