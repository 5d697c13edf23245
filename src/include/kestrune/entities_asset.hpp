#pragma once
// Map entity files (assets of kind World): the map text, its entities of a
// fixed list of classes, and the export of their placed models as two world
// scenes ("worlds" for static placements, "world_entities" for the rest).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/decl.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/animation/world_scene.hpp"
#include "ravlin/model/math.hpp"

namespace kestrune {

// The map file's text: resources-style entries hold a u64 raw size, a u64
// stored size and an Oodle stream; index-style entries are the text itself.
// Ill-formed UTF-8 becomes U+FFFD. A raw size that cannot be allocated is
// OutOfMemory; a stream that does not fill the raw size fails.
AssetResult<std::string> read_map_text(const ResourceEntry& entry);

// The top-level blocks of a map text: "entity" blocks (named "entity") and
// nameless "{" blocks. "Version" / "HierarchyVersion" and their number, and
// "properties" up to its first "}", are skipped. Any other token, a token
// longer than 16 bytes or a block that does not parse is InvalidData. The
// blocks view into `text`.
AssetResult<std::vector<DeclBlock>> parse_map_text(std::string_view text);

// The first child of `block` whose key is `key`, or null.
const DeclNode* first_decl_child(const DeclBlock& block, std::string_view key);

// The first child named `key` of `node` (a block) read as x, y, z: each of
// its own first children "x", "y", "z" that is a number replaces its default.
ravlin::model::Vec3 read_decl_vector(const DeclValue& node, std::string_view key, ravlin::model::Vec3 defaults);

// The next top-level block named "entity", from `resume` on, whose first
// "entityDef" child is a block whose first child `key` is the string
// `wanted`; `resume` moves past the block returned.
const DeclBlock* find_entity_with_def_value(std::span<const DeclBlock> blocks, std::string_view key,
                                            std::string_view wanted, std::size_t& resume);

// The entity classes a world exports, in the order their entities are taken.
std::span<const std::string_view> world_entity_classes(bool resources_style);

// Walks the entities class by class in table order, each class in file order.
class EntityScanChain {
 public:
  EntityScanChain(std::span<const DeclBlock> blocks, std::span<const std::string_view> classes)
      : blocks_(blocks), classes_(classes) {}
  const DeclBlock* advance_entity_scan_chain();

 private:
  std::span<const DeclBlock> blocks_;
  std::span<const std::string_view> classes_;
  std::size_t class_index_ = 0;
  std::size_t resume_ = 0;
};

// The rotation whose matrix columns are the three rows (the images of the
// x, y and z axes); rows are normalised first and r0 is negated when the
// three make a left-handed set.
ravlin::model::Quaternion rotation_from_rows(ravlin::model::Vec3 r0, ravlin::model::Vec3 r1, ravlin::model::Vec3 r2);

// Appends the model's key to the export's dependency set, when there is one.
void push_to_shared_list(DependencySet* dependencies, const ResourceEntry& model);

// Where a placed model's file lies, as the world file refers to it.
using ModelPathFunction = std::function<AssetResult<std::string>(const ResourceEntry& model)>;
// Queues a placed model for export.
using QueueModelFunction = std::function<void(const ResourceEntry& model)>;
// Writes one scene; `default_scale` is the world's position scale factor
// (100 for resources-style maps, 2 for index-style ones).
using WorldSceneSink = std::function<AssetResult<void>(ravlin::animation::WorldScene scene, float default_scale)>;

// Both scenes of a parsed map, models looked up in `held_assets`.
struct WorldScenes {
  ravlin::animation::WorldScene world;
  ravlin::animation::WorldScene entities;
};
AssetResult<WorldScenes> build_world_scenes(std::span<const DeclBlock> blocks, bool resources_style,
                                            const AssetMap& held_assets, const ModelPathFunction& model_path,
                                            const QueueModelFunction& queue_model);

// Reads and parses the map, builds its two scenes and writes the "worlds"
// scene and then, only when that succeeded, the "world_entities" scene
// through `write_scene`. `held_assets` is the asset map whose read lock the
// caller holds for the whole call.
AssetResult<void> export_world(const ResourceEntry& entry, const AssetMap& held_assets,
                               const ModelPathFunction& model_path, const QueueModelFunction& queue_model,
                               const WorldSceneSink& write_scene);

}  // namespace kestrune
