#pragma once
// Model preview: textured meshes, hair strands as thin two-sided triangles,
// bone lines, under the perspective orbit camera.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/model/model.hpp"
#include "ravlin/texture/image.hpp"
#include "ravlin/viewport/orbit_camera.hpp"
#include "ravlin/viewport/preview_error.hpp"
#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport {

// Shows the model; `images[i]` stands for material i (absent, refused or
// unusable images become the grey placeholder). Refused before any upload:
// a face index at or beyond its mesh's vertex count (InvalidModel). On
// failure the renderer is unchanged.
PreviewResult<void> preview_model(ViewportRenderer& renderer, std::string name, model::Model model,
                                  std::vector<std::optional<texture::Image>> images);

// One bind group per image (the placeholder for absent or refused ones),
// then the placeholder's.
PreviewResult<std::vector<std::shared_ptr<gpu::BindGroup>>> upload_material_textures(
    ViewportRenderer& renderer, const std::vector<std::optional<texture::Image>>& images);

// The meshes (culled), then the hairs (two-sided).
PreviewResult<std::vector<RenderMesh>> build_render_meshes(
    ViewportRenderer& renderer, const model::Model& model, const std::vector<std::shared_ptr<gpu::BindGroup>>& materials);

// One mesh's vertex and index buffers, pipelines and material.
PreviewResult<RenderMesh> create_render_mesh(ViewportRenderer& renderer, const model::Mesh& mesh, bool culling,
                                             const std::vector<std::shared_ptr<gpu::BindGroup>>& materials);

// The strands of a hair as a mesh of six vertices and two faces per
// segment. A hair short of particles ends at its last particle.
model::Mesh hair_mesh(const model::Hair& hair);

// The 32-byte preview vertices of a mesh: position, normal, first uv layer
// (or (0, 0)). Empty with false when the memory cannot be had.
bool preview_vertices(const model::Mesh& mesh, std::vector<float>& out);

// The model matrix that turns the model's up axis into +Y.
Matrix4 up_axis_matrix(model::UpAxis axis);

}  // namespace ravlin::viewport
