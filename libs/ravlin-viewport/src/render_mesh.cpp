/*
 * Turns model data into GPU draw data for the model preview. preview_model checks face indices,
 * then uploads material textures into a list that always ends with a shared grey placeholder. It
 * then builds one RenderMesh per mesh and per hair, and each RenderMesh picks its bind group by
 * material index or falls back to that last entry. Vertices are repacked into 32-byte records and
 * streamed in blocks into the vertex buffer, while faces are copied as they are into the index
 * buffer. The finished scene, the bone lines and the up-axis model matrix then replace the
 * renderer's previous scene.
 */
#include "ravlin/viewport/render_mesh.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>

#include "vector_math.hpp"
#include "preview_pipelines.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/viewport/render_skeleton.hpp"

namespace ravlin::viewport {

namespace {

using detail::cross;
using detail::normalized;
using detail::Vec3;

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Three 32-bit indices with no padding, so the face array can be copied byte for byte into an
// index buffer read as UINT32 indices.
static_assert(sizeof(model::Face) == 12);

// The grey 4 x 4 stand-in for a material without a usable image, made once
// per renderer (every preview shows the same picture for it).
PreviewResult<std::shared_ptr<gpu::BindGroup>> placeholder(ViewportRenderer& renderer) {
  RAVLIN_TRY_ASSIGN(PipelineCache * cache, pipeline_cache(renderer));
  // Only the first successful call builds the texture; a failure leaves the cache empty, so the
  // next call tries again.
  if (cache->placeholder) return cache->placeholder;
  auto image = texture::Image::create(texture::ImageFormat::R8G8B8A8_UNORM, 4, 4, 1);
  if (!image) return Err{PreviewError{PreviewErrorKind::PlaceholderFailed, describe(image.error())}};
  auto frame = image->create_frame();
  if (!frame) return Err{PreviewError{PreviewErrorKind::PlaceholderFailed, describe(frame.error())}};
  // Four bytes per RGBA pixel: grey 0xA1 in each colour channel and fully opaque alpha.
  for (std::size_t i = 0; i < frame->size(); i += 4) {
    (*frame)[i] = (*frame)[i + 1] = (*frame)[i + 2] = 0xA1;
    (*frame)[i + 3] = 0xFF;
  }
  RAVLIN_TRY_ASSIGN(UploadedTexture uploaded, upload_texture(renderer, *image));
  RAVLIN_TRY_ASSIGN(cache->placeholder, texture_bind_group(renderer, std::move(uploaded.texture), true));
  return cache->placeholder;
}

}  // namespace

Matrix4 up_axis_matrix(model::UpAxis axis) {
  // Y-up returns the identity; the Z case breaks out so that it, and any value outside the
  // enumerators, gets the final matrix.
  switch (axis) {
    case model::UpAxis::X: return {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    case model::UpAxis::Y: return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    case model::UpAxis::Z: break;
  }
  return {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
}

model::Mesh hair_mesh(const model::Hair& hair) {
  model::Mesh mesh;
  mesh.name = hair.name;
  mesh.material_index = hair.material_index;
  const std::vector<Vec3>& p = hair.particles;
  const Vec3 offset{0, 0, 0.01f};
  std::size_t i = 0;
  // Particles are consumed in order: a strand of n segments uses n + 1 of them, and the ++i after
  // each strand skips its last one. With segments {2, 1} and five particles, the first strand
  // draws 0-1 and 1-2, and the second starts at particle 3 and draws 3-4.
  for (std::uint32_t segments : hair.segments) {
    for (std::uint32_t k = 0; k < segments; ++k) {
      if (i + 1 >= p.size()) return mesh;  // out of particles: the hair ends here
      Vec3 a = p[i], b = p[i + 1];
      ++i;
      // A zero-length segment stays a zero vector here, since normalized leaves short vectors
      // unchanged, so its normals come out zero too.
      Vec3 d = normalized(sub(b, a));
      Vec3 a2 = add(a, offset), b2 = add(b, offset);
      Vec3 n1 = normalized(cross(sub(a2, a), d));
      Vec3 n2 = normalized(cross(sub(b2, a), d));
      auto v = static_cast<std::uint32_t>(mesh.vertices.len());
      // Each segment becomes two triangles, each with three vertices of its own: a, b and a lifted
      // 0.01 in z, then a, b and b lifted the same way. Every vertex carries its triangle's
      // normal.
      const std::pair<Vec3, Vec3> vertices[6] = {{a, n1}, {b, n1}, {a2, n1}, {a, n2}, {b, n2}, {b2, n2}};
      for (const auto& [position, normal] : vertices) {
        std::size_t index = mesh.vertices.push_zeroed();
        mesh.vertices.set_position(index, position);
        mesh.vertices.set_normal(index, normal);
      }
      mesh.faces.push_back({v, v + 1, v + 2});
      mesh.faces.push_back({v + 3, v + 4, v + 5});
    }
    ++i;
  }
  return mesh;
}

namespace {

// Vertices first .. first + count of the mesh as 32-byte preview vertices.
void convert_vertices(const model::Mesh& mesh, std::size_t first, std::size_t count, float* out) {
  // Each source vertex is read as position and normal in its first 24 bytes, with its first UV
  // pair right after; each output record is 8 floats, or 32 bytes.
  const std::size_t stride = mesh.vertices.stride();
  const bool has_uv = mesh.vertices.uv_layer_count() > 0;
  const std::byte* source = mesh.vertices.bytes().data() + first * stride;
  for (std::size_t v = 0; v < count; ++v, source += stride, out += 8) {
    std::memcpy(out, source, 24);  // position, normal
    if (has_uv)
      std::memcpy(out + 6, source + 24, 8);  // first uv layer
    else
      out[6] = out[7] = 0.0f;
  }
}

}  // namespace

bool preview_vertices(const model::Mesh& mesh, std::vector<float>& out) {
  const std::size_t count = mesh.vertices.len();
  // On allocation failure the output is left empty and false is returned instead of an exception.
  if (!utils::try_allocate([&] { out.assign(count * 8, 0.0f); })) {
    out.clear();
    return false;
  }
  convert_vertices(mesh, 0, count, out.data());
  return true;
}

PreviewResult<RenderMesh> create_render_mesh(ViewportRenderer& renderer, const model::Mesh& mesh, bool culling,
                                             const std::vector<std::shared_ptr<gpu::BindGroup>>& materials) {
  RenderMesh out;
  // A mesh with no material index, or with an index past the list, uses the last entry; materials
  // must not be empty, and upload_material_textures always appends the grey group.
  if (mesh.material_index && *mesh.material_index < materials.size())
    out.material = materials[*mesh.material_index];
  else
    out.material = materials.back();  // the placeholder
  out.vertex_count = mesh.vertices.len();
  out.face_count = mesh.faces.size();
  constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
  // Indices are drawn as uint32 and draw_indexed takes face_count * 3 as a uint32, so 1431655765
  // faces is the most allowed; 1431655766 would overflow the index count.
  if (out.vertex_count > kMaxIndex || out.face_count > kMaxIndex / 3)
    return Err{PreviewError{PreviewErrorKind::AllocationFailed,
                            fmt::format("a mesh of {} vertices and {} faces is too large to draw", out.vertex_count,
                                        out.face_count)}};
  RAVLIN_TRY_ASSIGN(out.fill_pipeline, mesh_pipeline(renderer, !culling, false));
  RAVLIN_TRY_ASSIGN(out.line_pipeline, mesh_pipeline(renderer, !culling, true));
  // Pipelines are still fetched, so an empty mesh is a valid RenderMesh; draw_scene skips it by
  // its zero counts.
  if (out.vertex_count == 0 || out.face_count == 0) return out;  // nothing to draw; no buffers
  auto vertex_buffer = gpu::Buffer::create(*renderer.gpu, out.vertex_count * 32, gpu::kBufferVertex);
  if (!vertex_buffer) return Err{gpu_failed(vertex_buffer.error())};
  // The vertices go into the mapped buffer in blocks of 512 KiB, never whole in main memory.
  constexpr std::size_t kBlock = 16384;
  std::vector<float> block;
  if (!utils::try_allocate([&] { block.resize(std::min<std::size_t>(kBlock, out.vertex_count) * 8); })) {
    return Err{PreviewError{PreviewErrorKind::AllocationFailed,
                            fmt::format("no memory for the {} vertices of a mesh", out.vertex_count)}};
  }
  // With 40000 vertices the blocks are 16384, 16384 and 7232, written at byte offsets 0, 524288
  // and 1048576.
  for (std::size_t first = 0; first < out.vertex_count; first += kBlock) {
    std::size_t count = std::min<std::size_t>(kBlock, out.vertex_count - first);
    convert_vertices(mesh, first, count, block.data());
    auto written = (*vertex_buffer)->write(first * 32, std::as_bytes(std::span(block.data(), count * 8)));
    if (!written) return Err{gpu_failed(written.error())};
  }
  auto index_buffer = gpu::Buffer::create_init(*renderer.gpu, std::as_bytes(std::span(mesh.faces)), gpu::kBufferIndex);
  if (!index_buffer) return Err{gpu_failed(index_buffer.error())};
  out.vertices = *vertex_buffer;
  out.indices = *index_buffer;
  return out;
}

PreviewResult<std::vector<std::shared_ptr<gpu::BindGroup>>> upload_material_textures(
    ViewportRenderer& renderer, const std::vector<std::optional<texture::Image>>& images) {
  // One grey bind group stands for every absent or refused image and ends the list.
  RAVLIN_TRY_ASSIGN(std::shared_ptr<gpu::BindGroup> grey, placeholder(renderer));
  std::vector<std::shared_ptr<gpu::BindGroup>> groups;
  // The result has images.size() + 1 entries, so a material index equal to images.size() also
  // lands on the grey group.
  groups.reserve(images.size() + 1);
  for (const std::optional<texture::Image>& image : images) {
    if (!image) {
      groups.push_back(grey);
      continue;
    }
    auto uploaded = upload_texture(renderer, *image);
    if (!uploaded) {
      // Only GPU failures abort the model; other upload errors put grey in that image's slot so
      // material indices stay aligned.
      if (uploaded.error().kind == PreviewErrorKind::GpuFailed) return Err{std::move(uploaded).error()};
      groups.push_back(grey);  // a refused image is not reported
      continue;
    }
    RAVLIN_TRY_ASSIGN(std::shared_ptr<gpu::BindGroup> group,
                      texture_bind_group(renderer, std::move(uploaded->texture), true));
    groups.push_back(std::move(group));
  }
  groups.push_back(grey);
  return groups;
}

PreviewResult<std::vector<RenderMesh>> build_render_meshes(
    ViewportRenderer& renderer, const model::Model& model, const std::vector<std::shared_ptr<gpu::BindGroup>>& materials) {
  std::vector<RenderMesh> meshes;
  meshes.reserve(model.meshes.size() + model.hairs.size());
  // Ordinary meshes are built first with culling on, then one mesh per hair, made by hair_mesh,
  // with culling off.
  for (const model::Mesh& mesh : model.meshes) {
    RAVLIN_TRY_ASSIGN(RenderMesh render, create_render_mesh(renderer, mesh, true, materials));
    meshes.push_back(std::move(render));
  }
  for (const model::Hair& hair : model.hairs) {
    RAVLIN_TRY_ASSIGN(RenderMesh render, create_render_mesh(renderer, hair_mesh(hair), false, materials));
    meshes.push_back(std::move(render));
  }
  return meshes;
}

PreviewResult<void> preview_model(ViewportRenderer& renderer, std::string name, model::Model model,
                                  std::vector<std::optional<texture::Image>> images) {
  // A face naming a vertex beyond its mesh would make the GPU read outside the vertex buffer.
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    const model::Mesh& mesh = model.meshes[m];
    const std::size_t count = mesh.vertices.len();
    // Only model meshes are checked here; hair_mesh names only the six vertices it has just
    // pushed.
    for (const model::Face& face : mesh.faces)
      if (face.a >= count || face.b >= count || face.c >= count)
        return Err{PreviewError{PreviewErrorKind::InvalidModel,
                                fmt::format("a face of mesh {} names a vertex beyond its {} vertices", m, count)}};
  }
  bool srgb = false;
  // The scene is marked sRGB when any present image has an sRGB format.
  for (const auto& image : images) srgb = srgb || (image && texture::is_srgb(image->format));

  // Everything made before a failure is released with these locals.
  RAVLIN_TRY_ASSIGN(std::vector<std::shared_ptr<gpu::BindGroup>> materials, upload_material_textures(renderer, images));
  RAVLIN_TRY_ASSIGN(std::vector<RenderMesh> meshes, build_render_meshes(renderer, model, materials));
  ModelScene scene;
  scene.meshes = std::move(meshes);
  scene.srgb = srgb;
  // Each bone adds one line of two vertices, so the draw uses 2 * bone_count vertices.
  if (!model.skeleton.bones.empty()) {
    std::vector<float> positions = bone_line_positions(model.skeleton);
    auto buffer = gpu::Buffer::create_init(*renderer.gpu, std::as_bytes(std::span(positions)), gpu::kBufferVertex);
    if (!buffer) return Err{gpu_failed(buffer.error())};
    RAVLIN_TRY_ASSIGN(std::shared_ptr<gpu::RenderPipeline> pipeline, bone_pipeline(renderer));
    scene.bone_lines = BoneLines{*buffer, std::move(pipeline)};
    scene.bone_count = model.skeleton.bones.size();
  }

  // The renderer's scene and camera change only after every fallible step above has passed, so a
  // failed preview leaves the previous one showing.
  Matrix4 matrix = up_axis_matrix(model.up_axis);
  std::memcpy(renderer.camera.uniform.model_matrix, matrix.data(), sizeof renderer.camera.uniform.model_matrix);
  renderer.camera.mode = CameraMode::Model;
  release_scene(renderer.scene);
  renderer.scene.content = std::move(scene);
  renderer.preview_name = std::move(name);
  update_camera(renderer);
  return ok;
}

}  // namespace ravlin::viewport
