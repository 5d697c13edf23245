// Writing one skinned grid as FBX and as OBJ, against assimp's exporters
// (Assimp::Exporter::Export, "fbx" binary and "obj") on the same mesh: a
// side x side grid of vertices (1000 x 1000 by default; the environment
// variable KESTRUNE_MODEL_BENCH_SIDE changes it), 2 (side - 1)^2
// triangles, one uv layer, normals, 64 bones and 4 influences per vertex.
// Both sides are timed around the export call alone; the files are read
// back by assimp's importer outside the timing.
#include <assimp/scene.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_main.hpp"
#include "ravlin/model/model_writer.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace ravlin::model;

// The 64 bones form an 8 x 8 layout: bone b sits at column b % 8 and row b / 8, so every index the
// code computes wraps modulo kBones.
constexpr std::uint32_t kBones = 64;
// The weights sum to 1. Slot k of every vertex gets kWeights[k], so the vertex's own region bone
// always carries 0.4.
constexpr float kWeights[4] = {0.4f, 0.3f, 0.2f, 0.1f};

std::uint32_t grid_side() {
  // The side is parsed once and cached in a function-local static, so every benchmark sees the
  // same size. Unparsable text gives 0 from strtol, and any value outside 2..4000 falls back to
  // 1000; for example "1" or "abc" both yield 1000.
  static const std::uint32_t side = [] {
    const char* text = std::getenv("KESTRUNE_MODEL_BENCH_SIDE");
    const long value = text ? std::strtol(text, nullptr, 10) : 1000;
    return static_cast<std::uint32_t>(value >= 2 && value <= 4000 ? value : 1000);
  }();
  return side;
}

std::uint64_t triangle_count() {
  // Because side is at least 2 the subtraction cannot underflow, and the product is formed in 64
  // bits. For side 1000 there are 999 cells per row and 2 * 999 * 999 = 1,996,002 triangles.
  const std::uint64_t cells = grid_side() - 1;
  return 2 * cells * cells;
}

// The 4 bones of vertex (x, y): its 8 x 8 region's bone and three neighbours.
void influences(std::uint32_t x, std::uint32_t y, std::uint16_t bones[4]) {
  const std::uint32_t side = grid_side();
  // Since x < side, x * 8 / side is always in 0..7; for side 1000 and x = 999 it is 7992 / 1000 =
  // 7.
  const std::uint32_t bx = x * 8 / side, by = y * 8 / side;
  const std::uint32_t bone = by * 8 + bx;
  const std::uint32_t offsets[4] = {0, 1, 8, 9};
  // The offsets add the bones to the right (+1), below (+8) and diagonal (+9). Taken modulo 64 the
  // four values are always distinct, so no vertex names a bone twice. Region bone 63, for example,
  // gives {63, 0, 7, 8}.
  for (int k = 0; k < 4; ++k) bones[k] = static_cast<std::uint16_t>((bone + offsets[k]) % kBones);
}

// The bone sits at the corner of its region, in the same 0..8 coordinate space as the vertex
// positions.
Vec3 bone_position(std::uint32_t bone) { return {static_cast<float>(bone % 8), static_cast<float>(bone / 8), 0.0f}; }

const Model& grid_model() {
  // The model is built once, on first use, and shared by both writer benchmarks and grid_scene, so
  // its construction never falls inside a timed region.
  static const Model model = [] {
    const std::uint32_t side = grid_side();
    Model m;
    for (std::uint32_t b = 0; b < kBones; ++b) {
      std::string name = "bone_";
      name.append(std::to_string(b));
      Bone bone(name, -1);
      // Local and world positions are equal, matching the bone nodes that grid_scene places
      // directly under the root with the same translation.
      bone.local_position = bone.world_position = bone_position(b);
      m.skeleton.bones.push_back(bone);
    }
    Material material("grid", "grid");
    material.insert_texture({.file_name = "images/grid.png", .usage = MaterialTextureUsage::Albedo});
    m.materials = {material};
    Mesh mesh;
    mesh.material_index = 0;
    // side * side is formed in size_t. The layout declares one uv layer and four influences,
    // matching set_uv layer 0 and weight slots 0..3 below.
    mesh.vertices = VertexBuffer::with_capacity(std::size_t{side} * side, {.uv_layers = 1, .maximum_influence = 4});
    for (std::uint32_t y = 0; y < side; ++y) {
      for (std::uint32_t x = 0; x < side; ++x) {
        // Vertices are pushed row by row, so vertex (x, y) has index y * side + x; the face loop
        // relies on this.
        const std::size_t v = mesh.vertices.push_zeroed();
        const float fx = static_cast<float>(x) * 8.0f / static_cast<float>(side);
        const float fy = static_cast<float>(y) * 8.0f / static_cast<float>(side);
        // The height 0.05 * ((7x + 3y) % 11) ranges from 0 to 0.5, so the grid is not flat; at (1,
        // 1) it is 0.05 * 10 = 0.5.
        mesh.vertices.set_position(v, {fx, fy, 0.05f * static_cast<float>((x * 7 + y * 3) % 11)});
        mesh.vertices.set_normal(v, {0.0f, 0.0f, 1.0f});
        mesh.vertices.set_uv(v, 0, {fx / 8.0f, fy / 8.0f});
        std::uint16_t bones[4];
        influences(x, y, bones);
        for (std::uint32_t k = 0; k < 4; ++k) mesh.vertices.set_weight(v, k, {bones[k], kWeights[k]});
      }
    }
    mesh.faces.reserve(triangle_count());
    // Stopping at side - 1 keeps c and d inside the vertex range.
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
      for (std::uint32_t x = 0; x + 1 < side; ++x) {
        // a is a cell's top-left corner, b the one to its right, c the one below and d the
        // diagonal. With side 1000 the first cell gives 0, 1, 1000, 1001, and its two triangles
        // share the edge a-d.
        const std::uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
        mesh.faces.push_back({a, b, d});
        mesh.faces.push_back({a, d, c});
      }
    }
    m.meshes.push_back(std::move(mesh));
    return m;
  }();
  return model;
}

// The same grid as an aiScene: one mesh, one material, a node per bone.
const aiScene& grid_scene() {
  // The aiScene destructor frees the nodes, meshes and materials allocated here with new; the
  // unique_ptr releases them at exit.
  static const std::unique_ptr<aiScene> scene = [] {
    const Model& model = grid_model();
    const Mesh& source = model.meshes[0];
    auto s = std::make_unique<aiScene>();
    s->mRootNode = new aiNode("grid");
    // Bone nodes take child slots 0..63 and the mesh node takes the last slot, kBones.
    s->mRootNode->mNumChildren = kBones + 1;
    s->mRootNode->mChildren = new aiNode*[kBones + 1];
    for (std::uint32_t b = 0; b < kBones; ++b) {
      // Node names must equal the aiBone names set further down, because assimp pairs bones with
      // nodes by name.
      auto* node = new aiNode(*model.skeleton.bones[b].name);
      const Vec3 p = bone_position(b);
      node->mTransformation = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(), aiVector3D(p.x, p.y, p.z));
      node->mParent = s->mRootNode;
      s->mRootNode->mChildren[b] = node;
    }
    auto* mesh_node = new aiNode("mesh");
    mesh_node->mParent = s->mRootNode;
    mesh_node->mNumMeshes = 1;
    // Index 0 refers to s->mMeshes, which is filled at the end of the lambda.
    mesh_node->mMeshes = new unsigned int[1]{0};
    s->mRootNode->mChildren[kBones] = mesh_node;

    s->mNumMaterials = 1;
    s->mMaterials = new aiMaterial*[1];
    s->mMaterials[0] = new aiMaterial();
    const aiString material_name("grid");
    s->mMaterials[0]->AddProperty(&material_name, AI_MATKEY_NAME);
    const aiString texture("images/grid.png");
    s->mMaterials[0]->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));

    auto* mesh = new aiMesh();
    mesh->mName = "RavlinMesh0";
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mMaterialIndex = 0;
    const auto count = static_cast<unsigned>(source.vertices.len());
    mesh->mNumVertices = count;
    mesh->mVertices = new aiVector3D[count];
    mesh->mNormals = new aiVector3D[count];
    // assimp stores uvs as 3D vectors. The z component is 0, and mNumUVComponents marks only two
    // as used.
    mesh->mTextureCoords[0] = new aiVector3D[count];
    mesh->mNumUVComponents[0] = 2;
    for (unsigned v = 0; v < count; ++v) {
      const Vec3 p = source.vertices.position(v), n = source.vertices.normal(v);
      const Vec2 uv = source.vertices.uv(v, 0);
      mesh->mVertices[v] = aiVector3D(p.x, p.y, p.z);
      mesh->mNormals[v] = aiVector3D(n.x, n.y, n.z);
      mesh->mTextureCoords[0][v] = aiVector3D(uv.x, uv.y, 0);
    }
    mesh->mNumFaces = static_cast<unsigned>(source.faces.size());
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const Face& face = source.faces[f];
      mesh->mFaces[f].mNumIndices = 3;
      mesh->mFaces[f].mIndices = new unsigned[3]{face.a, face.b, face.c};
    }
    // The per-vertex weight slots are regrouped into per-bone (vertex, weight) lists, because
    // aiBone holds its weights that way.
    std::vector<std::vector<aiVertexWeight>> weights(kBones);
    for (unsigned v = 0; v < count; ++v) {
      for (std::uint32_t k = 0; k < 4; ++k) {
        const VertexWeight w = source.vertices.weight(v, k);
        weights[w.bone].emplace_back(v, w.value);
      }
    }
    mesh->mNumBones = kBones;
    mesh->mBones = new aiBone*[kBones];
    for (std::uint32_t b = 0; b < kBones; ++b) {
      auto* bone = new aiBone();
      bone->mName = *model.skeleton.bones[b].name;
      const Vec3 p = bone_position(b);
      // The offset matrix inverts the bone's bind translation, carrying mesh space into bone
      // space.
      bone->mOffsetMatrix = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(), aiVector3D(-p.x, -p.y, -p.z));
      bone->mNumWeights = static_cast<unsigned>(weights[b].size());
      bone->mWeights = new aiVertexWeight[bone->mNumWeights];
      std::copy(weights[b].begin(), weights[b].end(), bone->mWeights);
      mesh->mBones[b] = bone;
    }
    s->mNumMeshes = 1;
    s->mMeshes = new aiMesh* [1] { mesh };
    return s;
  }();
  return *scene;
}

testkit::TempDir& scratch() {
  // One temporary directory, created on first call, holds the files of all four benchmarks; the
  // stems "ours" and "assimp" plus the extension keep them apart.
  static testkit::TempDir dir("kestrune-model-writers-bench");
  return dir;
}

// Faces assimp imports from a written file (0 when it refuses it).
std::uint64_t imported_faces(const std::filesystem::path& path) {
  Assimp::Importer importer;
  // Flags 0 request no post-processing, so the face count is what the file stores.
  const aiScene* scene = importer.ReadFile(path.string(), 0);
  if (!scene) return 0;
  std::uint64_t faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
  return faces;
}

void ours(benchmark::State& state, ModelFileType type, const char* extension) {
  const Model& model = grid_model();
  const auto stem = scratch() / "ours";
  // Only the write_model call is bracketed by steady_clock; the reported time comes from
  // SetIterationTime because the benchmarks use manual time.
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto written = write_model(stem, model, type);
    const auto stop = std::chrono::steady_clock::now();
    if (!written) {
      // Returning ends the run at the first failed write.
      state.SkipWithError(describe(written.error()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  auto path = stem;
  // The size and read-back check expect the writer to have placed its file at the stem with this
  // extension.
  path.replace_extension(extension);
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  // This runs after the loop, outside any timing, and compares the total faces assimp reads back
  // against the expected triangle count.
  if (imported_faces(path) != triangle_count()) state.SkipWithError("assimp does not read back every face");
}

void peer(benchmark::State& state, const char* format, const char* extension) {
  const aiScene& scene = grid_scene();
  const auto path = (scratch() / "assimp").replace_extension(extension);
  for (auto _ : state) {
    // Each iteration constructs a fresh exporter, outside the timed span.
    Assimp::Exporter exporter;
    const auto start = std::chrono::steady_clock::now();
    const aiReturn result = exporter.Export(&scene, format, path.string());
    const auto stop = std::chrono::steady_clock::now();
    if (result != aiReturn_SUCCESS) {
      state.SkipWithError(exporter.GetErrorString());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  // The size reported is that of the file written by the last iteration.
  state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void fbx_ours(benchmark::State& state) { ours(state, ModelFileType::Fbx, "fbx"); }
void fbx_assimp(benchmark::State& state) { peer(state, "fbx", "fbx"); }
void obj_ours(benchmark::State& state) { ours(state, ModelFileType::Obj, "obj"); }
void obj_assimp(benchmark::State& state) { peer(state, "obj", "obj"); }

}  // namespace

// With UseManualTime, each benchmark reports the summed SetIterationTime values in milliseconds
// instead of wall time for the whole loop.
BENCHMARK(fbx_ours)->Name("fbx_vs_assimp/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(fbx_assimp)->Name("fbx_vs_assimp/peer=assimp")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(obj_ours)->Name("obj_vs_assimp/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(obj_assimp)->Name("obj_vs_assimp/peer=assimp")->Unit(benchmark::kMillisecond)->UseManualTime();
