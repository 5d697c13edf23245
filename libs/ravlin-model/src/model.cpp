#include "ravlin/model/model.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/memory_charge.hpp"
#include "ravlin/utils/mixing_hash.hpp"

namespace ravlin::model {

Model Model::with_capacity(std::size_t mesh_count) {
  Model model;
  model.meshes.reserve(mesh_count);
  return model;
}

std::size_t Model::vertex_count() const {
  std::size_t total = 0;
  for (const Mesh& mesh : meshes) total += mesh.vertices.len();
  return total;
}

namespace {

Vec3 scaled(const Vec3& v, float factor) { return Vec3{v.x * factor, v.y * factor, v.z * factor}; }

}  // namespace

void Model::scale(float factor) {
  for (Mesh& mesh : meshes) {
    mesh.vertices.scale_positions(factor);
    for (BlendShape& shape : mesh.blend_shapes) {
      for (auto& [vertex, offset] : shape.target_offsets) offset = scaled(offset, factor);
    }
  }
  for (Hair& hair : hairs) {
    for (Vec3& particle : hair.particles) particle = scaled(particle, factor);
  }
  for (Bone& bone : skeleton.bones) {
    bone.local_position = scaled(bone.local_position, factor);
    bone.world_position = scaled(bone.world_position, factor);
  }
  for (IkHandle& handle : skeleton.ik_handles) {
    if (handle.target_offset) handle.target_offset = scaled(*handle.target_offset, factor);
  }
  for (Constraint& constraint : skeleton.constraints) {
    if (Vec3* offset = std::get_if<Vec3>(&constraint.offset)) *offset = scaled(*offset, factor);
  }
}

std::vector<std::optional<MaterialTexture>> Model::deduplicate_materials() {
  std::vector<Material> kept;
  // The kept materials by their names (equal materials have equal names), so
  // that many meshes and materials are not compared with each other.
  std::unordered_multimap<std::uint64_t, std::size_t, utils::MixingHash> kept_by_names;
  const auto names_hash = [](const Material& material) {
    const utils::MixingStringHash hash;
    return std::uint64_t{hash(material.name)} * 0x9E3779B97F4A7C15ull ^ hash(material.source_name);
  };
  const auto repoint = [&](std::optional<std::size_t>& index) {
    if (!index) return;
    if (*index >= materials.size()) {  // names no material: the mesh or hair has none
      index.reset();
      return;
    }
    const Material& material = materials[*index];
    const std::uint64_t hash = names_hash(material);
    const auto [begin, end] = kept_by_names.equal_range(hash);
    const auto equal = std::find_if(begin, end, [&](const auto& slot) { return kept[slot.second] == material; });
    if (equal != end) {
      index = equal->second;
    } else {
      kept.push_back(material);
      index = kept.size() - 1;
      kept_by_names.emplace(hash, *index);
    }
  };
  for (Mesh& mesh : meshes) repoint(mesh.material_index);
  for (Hair& hair : hairs) repoint(hair.material_index);
  materials = std::move(kept);

  std::vector<std::optional<MaterialTexture>> base_colours;
  base_colours.reserve(materials.size());
  for (const Material& material : materials) {
    const MaterialTexture* texture = material.base_colour_texture();
    base_colours.push_back(texture ? std::optional<MaterialTexture>(*texture) : std::nullopt);
  }
  return base_colours;
}

Result<void, ModelError> Model::validate() const {
  RAVLIN_TRY(skeleton.validate());
  const std::size_t bone_count = skeleton.bones.size();
  for (std::size_t m = 0; m < meshes.size(); ++m) {
    const Mesh& mesh = meshes[m];
    const std::size_t vertices = mesh.vertices.len();
    for (const Face& face : mesh.faces) {
      for (std::uint32_t corner : {face.a, face.b, face.c}) {
        if (corner >= vertices) return Err{ModelError{ModelErrorKind::FaceVertexOutOfRange, m, corner}};
      }
    }
    if (bone_count > 0) {
      for (std::size_t v = 0; v < vertices; ++v) {
        for (std::uint32_t slot = 0; slot < mesh.vertices.maximum_influence(); ++slot) {
          const std::uint16_t bone = mesh.vertices.weight(v, slot).bone;
          if (bone >= bone_count) return Err{ModelError{ModelErrorKind::WeightBoneOutOfRange, m, bone}};
        }
      }
    }
    if (mesh.material_index && *mesh.material_index >= materials.size()) {
      return Err{ModelError{ModelErrorKind::MeshMaterialOutOfRange, m, *mesh.material_index}};
    }
    for (const BlendShape& shape : mesh.blend_shapes) {
      if (!shape.target_offsets.empty() && shape.target_offsets.rbegin()->first >= vertices) {
        return Err{
            ModelError{ModelErrorKind::BlendShapeVertexOutOfRange, m, shape.target_offsets.rbegin()->first}};
      }
    }
  }
  for (std::size_t h = 0; h < hairs.size(); ++h) {
    const Hair& hair = hairs[h];
    if (hair.expected_particle_count() != hair.particles.size()) {
      return Err{ModelError{ModelErrorKind::HairParticleCountMismatch, h, hair.particles.size()}};
    }
    if (hair.material_index && *hair.material_index >= materials.size()) {
      return Err{ModelError{ModelErrorKind::HairMaterialOutOfRange, h, *hair.material_index}};
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Regrouping meshes by surface name.

namespace {

constexpr std::uint32_t kNoVertex = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxMeshVertices = std::numeric_limits<std::uint32_t>::max();
// The first room a new mesh's buffers get; they double from there.
constexpr std::size_t kFirstRoom = 64;
// What one blend-shape target of a new mesh holds (a map node), and how
// many targets are charged at a time.
constexpr std::uint64_t kTargetBytes = 64;
constexpr std::uint64_t kTargetsPerCharge = 4096;

// The (first vertex, vertex count) pairs of one surface name, by ascending source mesh.
struct NameGroup {
  std::string name;
  std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> sources;
};

// A new mesh under construction and its blend shapes, in the order they were created.
struct MeshBuilder {
  Mesh mesh;
  std::vector<BlendShape> shapes;
  std::unordered_map<std::string, std::size_t, utils::MixingStringHash> shape_index;
  std::size_t vertex_room = 0;  // vertices and faces the buffers have room for
  std::size_t face_room = 0;
};

// Doubles `room` (items of `item_bytes`), charging the larger buffer before
// `reserve` makes it and giving back the old one once it is freed. False,
// with nothing changed, when the budget refuses.
template <class Reserve>
bool grow_room(std::size_t& room, std::uint64_t item_bytes, std::uint64_t& refused, Reserve&& reserve) {
  const std::size_t grown = std::max(2 * room, kFirstRoom);
  if (!utils::charge_memory(grown * item_bytes)) {
    refused = grown * item_bytes;
    return false;
  }
  // Only a hint: when it cannot be made the buffer grows as items are pushed.
  (void)utils::try_allocate([&] { reserve(grown); });
  utils::release_memory(room * item_bytes);
  room = grown;
  return true;
}

bool room_for_vertex(MeshBuilder& builder, std::uint64_t& refused) {
  if (builder.mesh.vertices.len() < builder.vertex_room) return true;
  return grow_room(builder.vertex_room, builder.mesh.vertices.stride(), refused,
                   [&](std::size_t n) { builder.mesh.vertices.reserve(n); });
}

bool room_for_face(MeshBuilder& builder, std::uint64_t& refused) {
  if (builder.mesh.faces.size() < builder.face_room) return true;
  return grow_room(builder.face_room, sizeof(Face), refused, [&](std::size_t n) { builder.mesh.faces.reserve(n); });
}

// Source vertex index to new vertex index for one (name, source mesh) pair.
// The slots are shared between pairs; only the touched ones are reset.
class VertexMap {
 public:
  explicit VertexMap(std::size_t max_vertices) : slots_(max_vertices, kNoVertex) {}
  std::uint32_t find(std::uint32_t source) const { return slots_[source]; }
  void set(std::uint32_t source, std::uint32_t target) {
    if (slots_[source] == kNoVertex) touched_.push_back(source);
    slots_[source] = target;
  }
  void clear() {
    for (std::uint32_t source : touched_) slots_[source] = kNoVertex;
    touched_.clear();
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> touched_;
};

// The faces of one source mesh by vertex: faces[first[v] .. first[v + 1])
// are the faces that use vertex v, each once, in ascending order.
struct FacesByVertex {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> faces;
};

FacesByVertex faces_by_vertex(const Mesh& mesh) {
  FacesByVertex index;
  index.first.assign(mesh.vertices.len() + 1, 0);
  const auto corners = [](const Face& face) {
    // A corner repeated within the face is listed once.
    std::array<std::uint32_t, 3> distinct{face.a, face.b, face.c};
    std::size_t count = 1;
    if (face.b != face.a) distinct[count++] = face.b;
    if (face.c != face.a && face.c != face.b) distinct[count++] = face.c;
    return std::pair{distinct, count};
  };
  for (const Face& face : mesh.faces) {
    const auto [distinct, count] = corners(face);
    for (std::size_t k = 0; k < count; ++k) ++index.first[distinct[k] + 1];
  }
  for (std::size_t v = 1; v < index.first.size(); ++v) index.first[v] += index.first[v - 1];
  index.faces.resize(index.first.back());
  std::vector<std::uint32_t> next(index.first.begin(), index.first.end() - 1);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const auto [distinct, count] = corners(mesh.faces[f]);
    for (std::size_t k = 0; k < count; ++k) index.faces[next[distinct[k]]++] = static_cast<std::uint32_t>(f);
  }
  return index;
}

// The faces of one (name, source mesh) pair still to be visited, smallest
// first. A face is kept when one of its corners is in the vertex map as it
// is visited, and the map only grows: so the faces kept are exactly those
// that use a vertex which was in the map before them. Each vertex that
// enters the map queues its later faces, and only those are visited.
class PendingFaces {
 public:
  explicit PendingFaces(std::size_t face_count) : queued_(face_count, 0) {}

  // Starts the faces of a new pair.
  void start() {
    if (++pass_ == 0) {  // the pass numbers wrapped: forget every old mark
      std::fill(queued_.begin(), queued_.end(), 0);
      pass_ = 1;
    }
  }
  // Queues the faces of `vertex` after face `after` (every face without one).
  void queue_faces_of(const FacesByVertex& index, std::uint32_t vertex, std::optional<std::uint32_t> after) {
    const auto begin = index.faces.begin() + index.first[vertex];
    const auto end = index.faces.begin() + index.first[vertex + 1];
    for (auto face = after ? std::upper_bound(begin, end, *after) : begin; face != end; ++face) {
      if (queued_[*face] == pass_) continue;
      queued_[*face] = pass_;
      heap_.push_back(*face);
      std::push_heap(heap_.begin(), heap_.end(), std::greater<>{});
    }
  }
  std::optional<std::uint32_t> next() {
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>{});
    const std::uint32_t face = heap_.back();
    heap_.pop_back();
    return face;
  }

 private:
  std::vector<std::uint32_t> queued_;  // the pass that queued each face
  std::uint32_t pass_ = 0;
  std::vector<std::uint32_t> heap_;
};

// Moves source vertex v into the builder: maps it to next_index, copies its
// whole record and its blend-shape targets, and returns its new index.
std::uint32_t regroup_copy_vertex(std::uint32_t& next_index, MeshBuilder& builder, const Mesh& source,
                                  std::uint32_t v, VertexMap& vertex_map, std::uint64_t& targets) {
  vertex_map.set(v, next_index);
  builder.mesh.vertices.push_copy(source.vertices, v);
  for (const BlendShape& shape : source.blend_shapes) {
    const auto target = shape.target_offsets.find(v);
    if (target == shape.target_offsets.end()) continue;
    auto [slot, created] = builder.shape_index.try_emplace(shape.name, builder.shapes.size());
    if (created) builder.shapes.push_back(BlendShape{shape.name, {}, shape.target_scale});
    builder.shapes[slot->second].target_offsets.insert_or_assign(next_index, target->second);
    ++targets;
  }
  return next_index++;
}

}  // namespace

Result<void, ModelError> Model::regroup_meshes_by_name(std::vector<MeshNameRange> ranges) {
  if (ranges.empty()) return ok;

  // Group the ranges by name, names in order of first appearance.
  std::vector<NameGroup> groups;
  std::unordered_map<std::string, std::size_t, utils::MixingStringHash, std::equal_to<>> group_of_name;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    MeshNameRange& range = ranges[i];
    if (range.mesh_index >= meshes.size()) {
      return Err{ModelError{ModelErrorKind::RangeMeshOutOfRange, i, range.mesh_index}};
    }
    const std::size_t vertices = meshes[range.mesh_index].vertices.len();
    if (range.first_vertex > vertices || range.vertex_count > vertices - range.first_vertex) {
      return Err{ModelError{ModelErrorKind::RangeVerticesOutOfRange, i, range.first_vertex}};
    }
    auto [slot, created] = group_of_name.try_emplace(range.name, groups.size());
    if (created) groups.push_back(NameGroup{std::move(range.name), {}});
    groups[slot->second].sources[range.mesh_index].emplace_back(range.first_vertex, range.vertex_count);
  }

  // Every named source mesh must be addressable with 32-bit indices and keep
  // its faces on its own vertices (each checked once, however many names it
  // feeds); every new mesh must stay within 32-bit indices even if each face
  // brought in three more vertices.
  std::vector<bool> named(meshes.size(), false);
  for (const NameGroup& group : groups) {
    for (const auto& source : group.sources) named[source.first] = true;
  }
  std::size_t max_source_vertices = 0;
  for (std::size_t mesh_index = 0; mesh_index < meshes.size(); ++mesh_index) {
    if (!named[mesh_index]) continue;
    const Mesh& source = meshes[mesh_index];
    const std::size_t vertices = source.vertices.len();
    if (vertices > kMaxMeshVertices) return Err{ModelError{ModelErrorKind::MeshTooLarge, mesh_index, vertices}};
    for (const Face& face : source.faces) {
      for (std::uint32_t corner : {face.a, face.b, face.c}) {
        if (corner >= vertices) return Err{ModelError{ModelErrorKind::FaceVertexOutOfRange, mesh_index, corner}};
      }
    }
    max_source_vertices = std::max(max_source_vertices, vertices);
  }
  std::size_t new_mesh_count = 0;
  for (const NameGroup& group : groups) {
    std::vector<std::pair<VertexLayout, std::uint64_t>> bounds;
    for (const auto& [mesh_index, pairs] : group.sources) {
      const Mesh& source = meshes[mesh_index];
      auto bound = std::find_if(bounds.begin(), bounds.end(),
                                [&](const auto& b) { return b.first == source.vertices.layout(); });
      if (bound == bounds.end()) bound = bounds.insert(bounds.end(), {source.vertices.layout(), 0});
      std::uint64_t& total = bound->second;
      for (const auto& pair : pairs) {
        total += pair.second;
        if (total > kMaxMeshVertices) break;
      }
      total += 3 * std::uint64_t{source.faces.size()};
      if (total > kMaxMeshVertices) {
        return Err{ModelError{ModelErrorKind::MeshTooLarge, new_mesh_count + static_cast<std::size_t>(bound - bounds.begin()), total}};
      }
    }
    new_mesh_count += bounds.size();
  }

  // The first material of each source name.
  std::unordered_map<std::string_view, std::size_t, utils::MixingStringHash> material_of_name;
  material_of_name.reserve(materials.size());
  for (std::size_t m = 0; m < materials.size(); ++m) material_of_name.try_emplace(materials[m].source_name, m);

  // Build one mesh per (name, vertex layout), in order of creation.
  std::vector<Mesh> sources = std::move(meshes);
  meshes.clear();
  std::vector<MeshBuilder> builders;
  builders.reserve(new_mesh_count);
  VertexMap vertex_map(max_source_vertices);
  // Per named source mesh, built when it is first needed.
  std::vector<std::optional<FacesByVertex>> face_index(sources.size());
  std::vector<std::optional<PendingFaces>> pending_faces(sources.size());
  // Blend-shape targets made, and how many of them are charged.
  std::uint64_t targets = 0;
  std::uint64_t charged_targets = 0;
  std::uint64_t refused = 0;  // the bytes the budget refused
  const auto over_budget = [&] {
    // The new meshes are dropped: their charges are given back.
    std::uint64_t held = charged_targets * kTargetBytes;
    for (const MeshBuilder& b : builders) held += b.vertex_room * b.mesh.vertices.stride() + b.face_room * sizeof(Face);
    utils::release_memory(held);
    meshes = std::move(sources);
    return Err{ModelError{ModelErrorKind::RegroupOverBudget, ranges.size(), static_cast<std::size_t>(refused)}};
  };
  for (const NameGroup& group : groups) {
    std::optional<std::size_t> material;
    if (const auto match = material_of_name.find(group.name); match != material_of_name.end()) {
      material = match->second;
    }

    const std::size_t first_builder = builders.size();
    for (const auto& [mesh_index, pairs] : group.sources) {
      const Mesh& source = sources[mesh_index];
      const auto same_layout = std::find_if(builders.begin() + static_cast<std::ptrdiff_t>(first_builder),
                                            builders.end(), [&](const MeshBuilder& b) {
                                              return b.mesh.vertices.layout() == source.vertices.layout();
                                            });
      MeshBuilder* builder = nullptr;
      if (same_layout != builders.end()) {
        builder = &*same_layout;
      } else {
        builder = &builders.emplace_back();
        builder->mesh.name = source.name;
        builder->mesh.vertices = VertexBuffer(source.vertices.layout());
        builder->mesh.skinning_method = source.skinning_method;
        builder->shapes.reserve(source.blend_shapes.size());
        builder->shape_index.reserve(source.blend_shapes.size());
      }
      builder->mesh.material_index = material;
      if (!face_index[mesh_index]) {
        face_index[mesh_index] = faces_by_vertex(source);
        pending_faces[mesh_index].emplace(source.faces.size());
      }
      const FacesByVertex& faces_of = *face_index[mesh_index];
      PendingFaces& pending = *pending_faces[mesh_index];
      pending.start();

      // Copies a vertex; one that enters the map queues its faces after `after`.
      // False when the budget refuses the room.
      std::uint32_t next_index = static_cast<std::uint32_t>(builder->mesh.vertices.len());
      const auto copy = [&](std::uint32_t v, std::optional<std::uint32_t> after, std::uint32_t& copied) {
        if (!room_for_vertex(*builder, refused)) return false;
        const bool entered = vertex_map.find(v) == kNoVertex;
        copied = regroup_copy_vertex(next_index, *builder, source, v, vertex_map, targets);
        if (entered) pending.queue_faces_of(faces_of, v, after);
        if (targets - charged_targets >= kTargetsPerCharge) {
          if (!utils::charge_memory(kTargetsPerCharge * kTargetBytes)) {
            refused = kTargetsPerCharge * kTargetBytes;
            return false;
          }
          charged_targets += kTargetsPerCharge;
        }
        return true;
      };
      std::uint32_t copied = 0;
      for (const auto& [first, count] : pairs) {
        for (std::size_t v = first; v < first + count; ++v) {
          if (!copy(static_cast<std::uint32_t>(v), std::nullopt, copied)) return over_budget();
        }
      }
      while (const std::optional<std::uint32_t> f = pending.next()) {
        const Face& face = source.faces[*f];
        const std::uint32_t found[3] = {vertex_map.find(face.a), vertex_map.find(face.b), vertex_map.find(face.c)};
        if (found[0] == kNoVertex && found[1] == kNoVertex && found[2] == kNoVertex) continue;
        const std::uint32_t corners[3] = {face.a, face.b, face.c};
        std::uint32_t mapped[3];
        for (int k = 0; k < 3; ++k) {
          if (found[k] != kNoVertex) {
            mapped[k] = found[k];
          } else if (!copy(corners[k], *f, mapped[k])) {
            return over_budget();
          }
        }
        if (!room_for_face(*builder, refused)) return over_budget();
        builder->mesh.faces.push_back(Face{mapped[0], mapped[1], mapped[2]});
      }
      vertex_map.clear();
    }
  }

  meshes.reserve(builders.size());
  for (MeshBuilder& builder : builders) {
    for (BlendShape& shape : builder.shapes) {
      if (!shape.target_offsets.empty()) builder.mesh.blend_shapes.push_back(std::move(shape));
    }
    meshes.push_back(std::move(builder.mesh));
  }
  return ok;
}

}  // namespace ravlin::model
