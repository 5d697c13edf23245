#pragma once
// The orbit camera of a viewport renderer: projection mode, orbit values and
// the camera uniform that every preview pipeline binds as group 0; the
// operations that take a scene off the renderer.

#include <array>
#include <cstdint>
#include <memory>

#include "ravlin/gpu/resources.hpp"
#include "ravlin/gpu/shader_programs.hpp"
#include "ravlin/texture/image_format.hpp"

namespace ravlin::viewport {

struct ViewportRenderer;
struct PreviewScene;

enum class CameraMode : std::uint32_t { Model = 0, Image = 1 };

using Matrix4 = std::array<float, 16>;  // column by column

inline constexpr float kInitialAzimuth = 1.5707964f;  // pi / 2
inline constexpr float kInitialPolar = 1.4137167f;    // 0.45 pi
inline constexpr float kInitialDistance = 100.0f;

struct OrbitCamera {
  CameraMode mode = CameraMode::Model;
  std::array<float, 2> image_size{0, 0};  // image mode only
  float zoom_factor = 1.0f;               // image mode only: zoom percent / 100
  std::shared_ptr<gpu::Buffer> buffer;    // the GPU copy of `uniform`, 352 bytes
  gpu::CameraUniform uniform = initial_uniform();
  std::shared_ptr<gpu::BindGroupLayout> bind_group_layout;
  std::shared_ptr<gpu::BindGroup> bind_group;
  float azimuth = kInitialAzimuth;
  float polar = kInitialPolar;
  float distance = kInitialDistance;
  float up_sign = 1.0f;

  // Target at the origin, the five matrices identity, both flags 0.
  static gpu::CameraUniform initial_uniform();
};

// The sRGB decision of a scene: an image (or the selected list item's source
// format) of an sRGB format, or a model with an sRGB material image.
bool scene_srgb(const PreviewScene& scene);

// Recomputes the uniform's matrices and the sRGB flag for a target of
// `width` x `height` pixels and the far plane; touches no GPU object.
void compute_camera(OrbitCamera& camera, float width, float height, float far_plane, bool srgb);

// Recomputes the renderer's camera uniform and writes all 352 bytes to the
// camera buffer (no frame is in flight: rendering waits for its work).
void update_camera(ViewportRenderer& renderer);

// The classical inverse through the adjugate, all in f32; a singular matrix
// gives infinities and NaNs.
Matrix4 invert_matrix(const Matrix4& m);

// Releases the GPU objects a scene holds; the caller overwrites the scene.
void release_scene(PreviewScene& scene);

// Drops the scene and the preview name and returns to model mode; orbit,
// target, shading, model matrix, zoom and display flags stay.
void clear_preview(ViewportRenderer& renderer);

}  // namespace ravlin::viewport
