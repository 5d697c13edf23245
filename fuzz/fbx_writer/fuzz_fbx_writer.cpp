// Builds small models from arbitrary bytes (faces, weight bones, parents and
// material indices may point anywhere, names may hold NUL and 0x01) and
// writes them as FBX. An invalid model must be refused without a file (a
// valid one only for numbers the file cannot hold); a
// written file must read back through the independent record reader with
// one geometry per mesh. The public skin builder gets bone-id lists of any
// length and must refuse what it cannot link instead of reading past them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "ravlin/model/model_file_type_fbx.hpp"
#include "ravlin/model/model_writer.hpp"
#include "testkit/fbx/fbx_reader.hpp"

namespace {

using namespace ravlin::model;

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
  std::uint32_t below(std::uint32_t limit) { return limit == 0 ? 0 : byte() % limit; }
  float number() { return static_cast<float>(static_cast<std::int8_t>(byte())) / 8.0f; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

const std::string kNames[] = {"a", std::string("b\0c", 3), "d\x01", "images\\e.png"};

Model build(Bytes& in) {
  Model model;
  const std::uint32_t bones = in.below(5);
  for (std::uint32_t i = 0; i < bones; ++i) {
    Bone& bone = model.skeleton.bones.emplace_back(std::nullopt, static_cast<std::int32_t>(in.below(7)) - 2);
    if (in.below(2)) bone.name = kNames[in.below(4)];
    bone.local_rotation = {in.number(), in.number(), in.number(), in.number()};
    bone.world_rotation = {in.number(), in.number(), in.number(), in.number()};
    bone.world_scale = {in.number(), in.number(), in.number()};
  }
  const std::uint32_t materials = in.below(3);
  for (std::uint32_t i = 0; i < materials; ++i) {
    Material& material = model.materials.emplace_back(kNames[in.below(4)], "m");
    const std::uint32_t textures = in.below(4);
    for (std::uint32_t t = 0; t < textures; ++t) {
      material.insert_texture(
          {.file_name = kNames[in.below(4)], .usage = static_cast<MaterialTextureUsage>(in.below(5))});
    }
  }
  const std::uint32_t meshes = in.below(4);
  for (std::uint32_t m = 0; m < meshes; ++m) {
    Mesh& mesh = model.meshes.emplace_back();
    mesh.vertices = VertexBuffer::with_capacity(0, in.below(3), in.below(3), in.below(4));
    const std::uint32_t vertices = in.below(10);
    for (std::uint32_t v = 0; v < vertices; ++v) {
      const std::size_t index = mesh.vertices.push_zeroed();
      mesh.vertices.set_position(index, {in.number(), in.number(), in.number()});
      for (std::uint32_t k = 0; k < mesh.vertices.maximum_influence(); ++k) {
        mesh.vertices.set_weight(index, k, {static_cast<std::uint16_t>(in.below(7)), in.number()});
      }
    }
    const std::uint32_t faces = in.below(6);
    for (std::uint32_t f = 0; f < faces; ++f) {
      mesh.faces.push_back({in.below(vertices + 1), in.below(vertices + 1), in.below(vertices + 1)});
    }
    if (in.below(2)) mesh.material_index = in.below(materials + 1);
  }
  return model;
}

#define check(condition)                                      \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::abort();                                           \
    }                                                         \
  } while (false)

const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    return base / ("kestrune-fuzz-fbx-" + std::to_string(getpid()));
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in({data, size});
  const Model model = build(in);
  auto file = scratch();
  file.replace_extension("fbx");
  std::filesystem::remove(file);
  const bool valid = static_cast<bool>(model.validate());
  const auto written = write_model(scratch(), model, ModelFileType::Fbx);
  // A model that breaks its record rules is never written. A valid one is
  // written unless a number the file would hold cannot be had: not finite,
  // or the bind matrix of a bone with a world scale of 0.
  if (!valid) check(!written);
  if (valid && !written) {
    check(written.error().kind == ModelWriteErrorKind::InvalidModel);
    const ModelErrorKind kind = written.error().model.kind;
    check(kind == ModelErrorKind::BindMatrixSingular || kind == ModelErrorKind::NonFiniteBone ||
          kind == ModelErrorKind::NonFiniteVertex || kind == ModelErrorKind::NonFiniteMaterialValue);
  }
  if (written) {
    const auto read = testkit::fbx::read_fbx(file);
    check(read.file.has_value());
    std::size_t geometries = 0;
    for (const auto& object : read.file->top_node("Objects").children) geometries += object.name == "Geometry";
    check(geometries == model.meshes.size());
  } else {
    check(!std::filesystem::exists(file));
  }

  // The skin builder on its own, with however many bone ids the input gives.
  if (!model.meshes.empty()) {
    ravlin::fbx::FbxDocument document = ravlin::fbx::FbxDocument::create();
    std::vector<std::int64_t> ids(in.below(6), 7);
    (void)fbx_add_skin(document, model.meshes[0], 0, 1, 2, model.skeleton, ids);
  }
  std::filesystem::remove(file);
  return 0;
}
