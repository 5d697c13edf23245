#include "ravlin/model/model.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
// What one blend-shape target of a new mesh holds (a map node).
constexpr std::uint64_t kTargetBytes = 64;
// The new meshes' bytes are charged as they are counted, this many at a time.
constexpr std::uint64_t kChargeStep = std::uint64_t{1} << 20;

using VertexRuns = std::vector<std::pair<std::size_t, std::size_t>>;

// The (first vertex, vertex count) pairs of one surface name, by ascending source mesh.
struct NameGroup {
  std::string name;
  std::map<std::size_t, VertexRuns> sources;
};

// A new mesh under construction and its blend shapes, in the order they were created.
struct MeshBuilder {
  Mesh mesh;
  std::vector<BlendShape> shapes;
  std::unordered_map<std::string, std::size_t, utils::MixingStringHash> shape_index;
  // What the mesh will hold, counted before it is built.
  std::size_t vertex_count = 0;
  std::size_t face_count = 0;
};

// Bytes the new meshes will hold, charged to the thread's memory budget
// (ravlin/utils/memory_charge.hpp) a step at a time as they are counted.
class MeshCharge {
 public:
  // False when the budget refuses.
  bool add(std::uint64_t bytes) {
    counted_ += bytes;
    return counted_ - charged_ < kChargeStep || settle();
  }
  // Charges all that is counted.
  bool settle() {
    const std::uint64_t due = counted_ - charged_;
    if (due == 0) return true;
    if (!utils::charge_memory(due)) {
      refused_ = due;
      return false;
    }
    charged_ = counted_;
    return true;
  }
  void give_back() {
    utils::release_memory(charged_);
    charged_ = counted_ = 0;
  }
  std::uint64_t refused() const { return refused_; }

 private:
  std::uint64_t counted_ = 0;
  std::uint64_t charged_ = 0;
  std::uint64_t refused_ = 0;
};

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

// The source vertices a counting walk has reached: a bit per vertex (a few
// KiB where a VertexMap takes four bytes a vertex). Only the words set are
// reset.
class VertexSet {
 public:
  explicit VertexSet(std::size_t max_vertices) : words_((max_vertices + 63) / 64, 0) {
    touched_.reserve(words_.size());
  }
  bool contains(std::uint32_t v) const { return (words_[v / 64] >> (v % 64) & 1) != 0; }
  // False when v was in the set already.
  bool insert(std::uint32_t v) {
    std::uint64_t& word = words_[v / 64];
    const std::uint64_t bit = std::uint64_t{1} << (v % 64);
    if ((word & bit) != 0) return false;
    if (word == 0) touched_.push_back(v / 64);
    word |= bit;
    return true;
  }
  void clear() {
    for (std::size_t word : touched_) words_[word] = 0;
    touched_.clear();
  }

 private:
  std::vector<std::uint64_t> words_;
  std::vector<std::size_t> touched_;
};

// A set of source vertices, in no order, that takes and drops one in a few
// steps: a counting walk's live vertices (count_pair).
class LiveVertices {
 public:
  explicit LiveVertices(std::size_t max_vertices) : position_(max_vertices, kNoVertex) {}
  // v must not be in the set.
  void insert(std::uint32_t v) {
    position_[v] = static_cast<std::uint32_t>(items_.size());
    items_.push_back(v);
  }
  void erase(std::uint32_t v) {
    const std::uint32_t at = position_[v];
    if (at == kNoVertex) return;
    position_[v] = kNoVertex;
    const std::uint32_t moved = items_.back();
    items_.pop_back();
    if (moved != v) {
      items_[at] = moved;
      position_[moved] = at;
    }
  }
  const std::vector<std::uint32_t>& items() const { return items_; }
  void clear() {
    for (std::uint32_t v : items_) position_[v] = kNoVertex;
    items_.clear();
  }

 private:
  std::vector<std::uint32_t> position_;  // in items_, per vertex
  std::vector<std::uint32_t> items_;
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

// The blend-shape targets of one source mesh by vertex: targets[first[v] ..
// first[v + 1]) are those of vertex v, in the order of the mesh's shapes.
// Empty when no shape has a target.
struct TargetsByVertex {
  struct Target {
    std::size_t shape;
    Vec3 offset;
  };
  std::vector<std::size_t> first;
  std::vector<Target> targets;

  std::span<const Target> of(std::uint32_t v) const {
    if (first.empty()) return {};
    return std::span<const Target>(targets).subspan(first[v], first[v + 1] - first[v]);
  }
};

TargetsByVertex targets_by_vertex(const Mesh& mesh) {
  TargetsByVertex index;
  const std::size_t vertices = mesh.vertices.len();
  const auto has_targets = [](const BlendShape& shape) { return !shape.target_offsets.empty(); };
  if (std::none_of(mesh.blend_shapes.begin(), mesh.blend_shapes.end(), has_targets)) return index;
  // A target beyond the mesh's vertices belongs to no vertex that is copied.
  index.first.assign(vertices + 1, 0);
  for (const BlendShape& shape : mesh.blend_shapes) {
    for (const auto& target : shape.target_offsets) {
      if (target.first < vertices) ++index.first[target.first + 1];
    }
  }
  for (std::size_t v = 1; v < index.first.size(); ++v) index.first[v] += index.first[v - 1];
  index.targets.resize(index.first.back());
  std::vector<std::size_t> next(index.first.begin(), index.first.end() - 1);
  for (std::size_t s = 0; s < mesh.blend_shapes.size(); ++s) {
    for (const auto& [v, offset] : mesh.blend_shapes[s].target_offsets) {
      if (v < vertices) index.targets[next[v]++] = {s, offset};
    }
  }
  return index;
}

// A set of face indices, taken smallest first: a bit per face in 64-bit
// words, and above them levels of bits that mark the non-empty words of the
// level below, up to a single word. Adding a face and taking the smallest
// cost a few word operations whatever the face count. A long ascending list
// of faces is added in one step and moves into the bits a stretch at a
// time as the faces taken reach it (a vertex shared by most faces costs a
// walk that stops early only the stretches it reaches).
class FaceQueue {
 public:
  using Faces = std::span<const std::uint32_t>;

  explicit FaceQueue(std::size_t face_count) {
    std::size_t bits = std::max<std::size_t>(face_count, 1);
    do {
      bits = (bits + 63) / 64;
      levels_.emplace_back(bits, 0);
    } while (bits > 1);
  }

  // Faces are taken in ascending order and, while any is left, added only
  // above the last one taken.
  void add(std::uint32_t face) {
    if (face / 64 < word_) {
      // Below the word the bits were last found in (a list's face was
      // taken since): no face lies below this one's word.
      unmark_if_empty(word_);
      word_ = face / 64;
    }
    std::size_t at = face;
    for (std::vector<std::uint64_t>& level : levels_) {
      std::uint64_t& word = level[at / 64];
      const bool was_empty = word == 0;
      word |= std::uint64_t{1} << (at % 64);
      if (!was_empty) return;  // the levels above mark this word already
      at /= 64;
    }
  }
  // Adds ascending faces.
  void add(Faces faces) {
    if (faces.size() < kListLength) {
      for (std::uint32_t face : faces) add(face);
      return;
    }
    lists_.push_back(faces);
    std::push_heap(lists_.begin(), lists_.end(), later_first);
  }

  std::optional<std::uint32_t> take() {
    // Most often the smallest is in the word last taken from, before any list.
    std::uint64_t& current = levels_.front()[word_];
    if (current != 0) {
      const auto face = static_cast<std::uint32_t>(64 * word_ + static_cast<std::size_t>(std::countr_zero(current)));
      if (lists_.empty() || lists_.front().front() > face) {
        current &= current - 1;
        return face;
      }
    }
    return take_merging();
  }

  // Empties the queue.
  void clear() {
    lists_.clear();
    while (find_word()) levels_.front()[word_] = 0;
  }

 private:
  // Lists shorter than this are added face by face.
  static constexpr std::size_t kListLength = 64;
  // A list's faces move into the bits a stretch of this many face indices
  // at a time, when the stretch is reached.
  static constexpr std::uint32_t kStretch = 1024;

  static bool later_first(const Faces& a, const Faces& b) { return a.front() > b.front(); }

  [[gnu::noinline]] std::optional<std::uint32_t> take_merging() {
    for (;;) {
      const bool bits = find_word();
      std::uint64_t& word = levels_.front()[word_];
      const auto smallest_bit =
          static_cast<std::uint32_t>(64 * word_ + static_cast<std::size_t>(bits ? std::countr_zero(word) : 0));
      if (!lists_.empty() && (!bits || lists_.front().front() <= smallest_bit)) {
        // A list goes first: move its faces up to the end of this stretch
        // into the bits, and look again.
        std::pop_heap(lists_.begin(), lists_.end(), later_first);
        Faces& list = lists_.back();
        const std::uint32_t end = (list.front() | (kStretch - 1)) + 1;
        std::size_t moved = 0;
        while (moved < list.size() && list[moved] < end) add(list[moved++]);
        list = list.subspan(moved);
        if (list.empty()) {
          lists_.pop_back();
        } else {
          std::push_heap(lists_.begin(), lists_.end(), later_first);
        }
        continue;
      }
      if (!bits) return std::nullopt;
      word &= word - 1;  // its mark above stays until find_word finds it empty
      return smallest_bit;
    }
  }

  // Unmarks face bits word `at` in the levels above when it is empty (the
  // mark of word_ may stay after its last face is taken; every other mark
  // is exact).
  void unmark_if_empty(std::size_t at) {
    if (levels_.front()[at] != 0) return;
    for (std::size_t level = 1; level < levels_.size(); ++level) {
      std::uint64_t& word = levels_[level][at / 64];
      word &= ~(std::uint64_t{1} << (at % 64));
      if (word != 0) break;
      at /= 64;
    }
  }

  // Points word_ at the word of the face bits holding the smallest face;
  // false when there is none. No face lies below word_, so while its word
  // is not used up it holds the smallest; only then are the levels
  // searched.
  bool find_word() {
    if (levels_.front()[word_] != 0) return true;
    unmark_if_empty(word_);
    if (levels_.back().front() == 0) {
      word_ = 0;
      return false;
    }
    std::size_t at = 0;
    for (std::size_t level = levels_.size(); level-- > 1;) {
      at = 64 * at + static_cast<std::size_t>(std::countr_zero(levels_[level][at]));
    }
    word_ = at;
    return true;
  }

  std::vector<std::vector<std::uint64_t>> levels_;  // the face bits first
  std::size_t word_ = 0;                            // of the face bits, none below holds a face
  std::vector<Faces> lists_;                        // a heap, the one with the smallest next face first
};

// What a counting walk counts: the vertices copied, the faces kept and
// the bytes they hold.
struct WalkCount {
  std::uint64_t vertices = 0;
  std::uint64_t faces = 0;
  std::uint64_t bytes = 0;

  WalkCount& operator+=(const WalkCount& other) {
    vertices += other.vertices;
    faces += other.faces;
    bytes += other.bytes;
    return *this;
  }
  WalkCount operator-(const WalkCount& other) const {
    return {vertices - other.vertices, faces - other.faces, bytes - other.bytes};
  }
};

// Where a walk stands once it has taken a face: the face and its live
// vertices (those it has reached that a later face uses), ascending.
struct WalkPoint {
  std::uint32_t face = 0;
  std::vector<std::uint32_t> live;
  friend auto operator<=>(const WalkPoint&, const WalkPoint&) = default;
};

// What the walks over one named source mesh use, made when it is first named.
struct SourceIndex {
  explicit SourceIndex(const Mesh& source)
      : faces(faces_by_vertex(source)), targets(targets_by_vertex(source)), pending(source.faces.size()) {
    last_face.assign(source.vertices.len(), kNoVertex);
    for (std::size_t v = 0; v < last_face.size(); ++v) {
      if (faces.first[v + 1] != faces.first[v]) last_face[v] = faces.faces[faces.first[v + 1] - 1];
    }
  }

  // Queues the faces that use v after face `after` (every one without it).
  void queue_faces(std::uint32_t v, std::optional<std::uint32_t> after) {
    const auto begin = faces.faces.begin() + faces.first[v];
    const auto end = faces.faces.begin() + faces.first[v + 1];
    pending.add(FaceQueue::Faces(after ? std::upper_bound(begin, end, *after) : begin, end));
  }

  FacesByVertex faces;
  TargetsByVertex targets;
  FaceQueue pending;                     // empty between walks
  std::vector<std::uint32_t> last_face;  // per vertex, the last face that uses it (kNoVertex for none)
  std::map<WalkPoint, WalkCount> rests;  // what counting walks found after such points
};

// Walks one (name, source mesh) pair as regrouping copies it: every vertex
// of its runs, in order, then each face that uses a vertex the map holds
// when it is reached, in ascending order, its absent corners (a, b, c)
// copied. A face is kept exactly when one of its vertices entered the map
// before it, so each vertex that enters queues only its later faces, and
// only those are visited: the walk costs the runs' vertices and the faces
// kept, not the source's faces. `copy(v, new index)` is told of each vertex
// copied and `keep(face)` of each face kept, with its new corners; either
// may end the walk by returning false.
template <class Copy, class Keep>
bool walk_pair(const Mesh& source, const VertexRuns& runs, SourceIndex& index, VertexMap& vertex_map,
               std::uint32_t next_index, Copy&& copy, Keep&& keep) {
  // Maps v to the next index and copies it; a vertex that enters the map
  // queues its faces after `after` (every face without one).
  const auto bring = [&](std::uint32_t v, std::optional<std::uint32_t> after) {
    const bool entered = vertex_map.find(v) == kNoVertex;
    vertex_map.set(v, next_index);
    if (!copy(v, next_index)) return false;
    ++next_index;
    if (entered) index.queue_faces(v, after);
    return true;
  };
  for (const auto& [first, count] : runs) {
    for (std::size_t v = first; v < first + count; ++v) {
      if (!bring(static_cast<std::uint32_t>(v), std::nullopt)) return false;
    }
  }
  while (const std::optional<std::uint32_t> f = index.pending.take()) {
    const Face& face = source.faces[*f];
    const std::uint32_t corners[3] = {face.a, face.b, face.c};
    const std::uint32_t found[3] = {vertex_map.find(face.a), vertex_map.find(face.b), vertex_map.find(face.c)};
    std::uint32_t mapped[3];
    for (int k = 0; k < 3; ++k) {
      if (found[k] != kNoVertex) {
        mapped[k] = found[k];
      } else {
        mapped[k] = next_index;
        if (!bring(corners[k], *f)) return false;
      }
    }
    if (!keep(Face{mapped[0], mapped[1], mapped[2]})) return false;
  }
  vertex_map.clear();
  return true;
}

// A counting walk looks up what is left of it at faces this far apart.
constexpr std::uint32_t kPointSpacing = 64;
// It tracks its live vertices only while they are at most this many, and
// the walks of one regrouping keep at most this many points (a few MiB).
constexpr std::size_t kMaxPointLive = 16;
constexpr std::size_t kMaxPoints = std::size_t{1} << 16;

// What counting walks over the source meshes use, shared between them.
struct CountScratch {
  explicit CountScratch(std::size_t max_vertices) : reached(max_vertices), live(max_vertices) {}
  VertexSet reached;
  LiveVertices live;
  std::vector<std::pair<WalkPoint, WalkCount>> passed;
  std::size_t points = 0;  // kept in the source meshes' rests
};

// Counts what walk_pair copies for one pair and adds it to `total`,
// charging `charge` as it counts; false when the budget refuses. Which
// faces are kept and which corners copied depends only on whether a vertex
// has been reached, so a VertexSet stands in for the map. Once the walk
// has taken face f, what it keeps and copies after f depends only on f and
// its live vertices: those reached that a face after f uses (the queue
// then holds exactly the faces after f that use one). Two walks over one
// source mesh that stand at the same face with the same live vertices
// therefore count the same from there on: a walk that comes to a point an
// earlier walk passed adds what that one counted after it, charging its
// bytes at once, and stops. A vertex is live from when it is reached, if a
// later face uses it, until the last face that uses it is taken (that face
// is kept: it uses a reached vertex).
bool count_pair(const Mesh& source, const VertexRuns& runs, SourceIndex& index, CountScratch& scratch,
                std::uint64_t stride, MeshCharge& charge, WalkCount& total) {
  VertexSet& reached = scratch.reached;
  LiveVertices& live = scratch.live;
  scratch.passed.clear();
  WalkCount count;
  const auto copy = [&](std::uint32_t v) {
    const std::uint64_t bytes = stride + index.targets.of(v).size() * kTargetBytes;
    ++count.vertices;
    count.bytes += bytes;
    return charge.add(bytes);
  };
  // Once a walk has more live vertices than a point takes, it stops
  // tracking them and looks up no more points.
  bool tracking = true;
  // A vertex reached first queues its faces after `after` (every face
  // without one), and is live when a face after that uses it.
  const auto reach = [&](std::uint32_t v, std::optional<std::uint32_t> after) {
    if (!reached.insert(v)) return;
    index.queue_faces(v, after);
    const std::uint32_t last = index.last_face[v];
    if (tracking && last != kNoVertex && (!after || last > *after)) live.insert(v);
  };
  for (const auto& [first, count_of_run] : runs) {
    for (std::size_t v = first; v < first + count_of_run; ++v) {
      if (!copy(static_cast<std::uint32_t>(v))) return false;
      reach(static_cast<std::uint32_t>(v), std::nullopt);
    }
  }
  while (const std::optional<std::uint32_t> f = index.pending.take()) {
    const Face& face = source.faces[*f];
    const std::uint32_t corners[3] = {face.a, face.b, face.c};
    const bool found[3] = {reached.contains(face.a), reached.contains(face.b), reached.contains(face.c)};
    for (int k = 0; k < 3; ++k) {
      if (found[k]) continue;
      if (!copy(corners[k])) return false;
      reach(corners[k], *f);
    }
    ++count.faces;
    count.bytes += sizeof(Face);
    if (!charge.add(sizeof(Face))) return false;
    if (!tracking) continue;
    for (std::uint32_t corner : corners) {
      if (index.last_face[corner] == *f) live.erase(corner);
    }
    if (live.items().size() > kMaxPointLive) {
      tracking = false;
      continue;
    }
    if (*f % kPointSpacing != kPointSpacing - 1) continue;
    WalkPoint point{*f, live.items()};
    std::sort(point.live.begin(), point.live.end());
    if (const auto rest = index.rests.find(point); rest != index.rests.end()) {
      count += rest->second;
      if (!charge.add(rest->second.bytes)) return false;
      index.pending.clear();
      break;
    }
    if (scratch.points + scratch.passed.size() < kMaxPoints) scratch.passed.emplace_back(std::move(point), count);
  }
  for (auto& [point, before] : scratch.passed) {
    if (scratch.points == kMaxPoints) break;
    scratch.points += index.rests.try_emplace(std::move(point), count - before).second ? 1 : 0;
  }
  reached.clear();
  live.clear();
  total += count;
  return true;
}

// Copies source vertex v into the builder as its vertex `new_index`: its
// whole record and its blend-shape targets.
void regroup_copy_vertex(MeshBuilder& builder, const Mesh& source, const TargetsByVertex& targets, std::uint32_t v,
                         std::uint32_t new_index) {
  builder.mesh.vertices.push_copy(source.vertices, v);
  for (const TargetsByVertex::Target& target : targets.of(v)) {
    const BlendShape& shape = source.blend_shapes[target.shape];
    auto [slot, created] = builder.shape_index.try_emplace(shape.name, builder.shapes.size());
    if (created) builder.shapes.push_back(BlendShape{shape.name, {}, shape.target_scale});
    builder.shapes[slot->second].target_offsets.insert_or_assign(new_index, target.offset);
  }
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

  // Count what every new mesh will hold, one mesh per (name, vertex layout)
  // in order of creation, charging its bytes as they are counted: a
  // regrouping the budget cannot hold ends here, having built nothing.
  std::vector<std::optional<SourceIndex>> source_index(meshes.size());
  MeshCharge charge;
  const auto refused = [&] {
    charge.give_back();
    return Err{ModelError{ModelErrorKind::RegroupOverBudget, ranges.size(), static_cast<std::size_t>(charge.refused())}};
  };
  std::vector<MeshBuilder> builders;
  builders.reserve(new_mesh_count);
  std::vector<std::size_t> builder_of_pair;  // per (name, source mesh), in walk order
  std::optional<CountScratch> scratch(std::in_place, max_source_vertices);
  for (const NameGroup& group : groups) {
    std::optional<std::size_t> material;
    if (const auto match = material_of_name.find(group.name); match != material_of_name.end()) {
      material = match->second;
    }
    const std::size_t first_builder = builders.size();
    for (const auto& [mesh_index, runs] : group.sources) {
      const Mesh& source = meshes[mesh_index];
      auto same_layout = std::find_if(builders.begin() + static_cast<std::ptrdiff_t>(first_builder), builders.end(),
                                      [&](const MeshBuilder& b) { return b.mesh.vertices.layout() == source.vertices.layout(); });
      if (same_layout == builders.end()) {
        MeshBuilder& created = builders.emplace_back();
        created.mesh.name = source.name;
        created.mesh.vertices = VertexBuffer(source.vertices.layout());
        created.mesh.skinning_method = source.skinning_method;
        created.shapes.reserve(source.blend_shapes.size());
        created.shape_index.reserve(source.blend_shapes.size());
        same_layout = builders.end() - 1;
      }
      MeshBuilder& builder = *same_layout;
      builder.mesh.material_index = material;
      builder_of_pair.push_back(static_cast<std::size_t>(same_layout - builders.begin()));
      if (!source_index[mesh_index]) source_index[mesh_index].emplace(source);
      SourceIndex& index = *source_index[mesh_index];
      const std::uint64_t stride = source.vertices.stride();
      WalkCount count;
      if (!count_pair(source, runs, index, *scratch, stride, charge, count)) return refused();
      builder.vertex_count += static_cast<std::size_t>(count.vertices);
      builder.face_count += static_cast<std::size_t>(count.faces);
    }
  }
  if (!charge.settle()) return refused();
  scratch.reset();

  // Build them: the same walks, copying.
  for (MeshBuilder& builder : builders) {
    builder.mesh.vertices.reserve(builder.vertex_count);  // only hints
    (void)utils::try_allocate([&] { builder.mesh.faces.reserve(builder.face_count); });
  }
  std::vector<Mesh> sources = std::move(meshes);
  meshes.clear();
  VertexMap vertex_map(max_source_vertices);
  auto pair_builder = builder_of_pair.begin();
  for (const NameGroup& group : groups) {
    for (const auto& [mesh_index, runs] : group.sources) {
      MeshBuilder& builder = builders[*pair_builder++];
      const Mesh& source = sources[mesh_index];
      SourceIndex& index = *source_index[mesh_index];
      walk_pair(
          source, runs, index, vertex_map, static_cast<std::uint32_t>(builder.mesh.vertices.len()),
          [&](std::uint32_t v, std::uint32_t new_index) {
            regroup_copy_vertex(builder, source, index.targets, v, new_index);
            return true;
          },
          [&](const Face& face) {
            builder.mesh.faces.push_back(face);
            return true;
          });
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
