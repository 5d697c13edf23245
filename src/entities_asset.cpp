/*
 * Turns a map's entity text into two world scenes of placed models. read_map_text yields the text,
 * Oodle-decoded when the entry lives in a container, and parse_map_text splits it into top-level
 * declaration blocks. build_world_scenes walks those blocks class by class through
 * EntityScanChain. It resolves each entity's model name against the asset map, reading each
 * modelAsset declaration at most once, and reads position, scale and rotation. Static classes go
 * to the world scene and the rest to the entities scene. export_world writes both with a scale set
 * by where the entry lives.
 */
#include "kestrune/entities_asset.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "kestrune/asset_names.hpp"
#include "kestrune/decode_budget.hpp"
#include "ravlin/app/export_dependencies.hpp"
#include "ravlin/utils/mixing_hash.hpp"
#include "ravlin/utils/unicode_case.hpp"
#include "ravlin/utils/utf8.hpp"

namespace kestrune {

namespace {

using ravlin::animation::WorldInstance;
using ravlin::animation::WorldKind;
using ravlin::animation::WorldScene;
using ravlin::model::Quaternion;
using ravlin::model::Vec3;

// Longest top-level word parse_map_text accepts; a longer one fails the parse.
constexpr std::size_t kMaxTopLevelToken = 16;
// Added to a static-instance model's catalogue name. build_world_scenes also tries it as a
// fallback lookup for other entities.
constexpr std::string_view kStaticInstanceSuffix = "$static_instance=1";

// Classes scanned, in this order, for maps kept in a container; kIndexClasses serves the other
// maps. Instances come out grouped by class in list order.
constexpr std::array<std::string_view, 2> kResourcesClasses = {"idStaticInstanceEntity", "idDynamicEntity"};
constexpr std::array<std::string_view, 9> kIndexClasses = {"idStaticEntity",    "idCuttable",       "idDoor_Animated",
                                                           "idDoor_Parametric", "idAnimatedSimple", "idMover",
                                                           "idProp_Secret",     "idProp_Moveable",  "idAlarm"};

AssetError parse_failure() { return AssetError(IoError::invalid_data()); }

// Null nodes and values of other kinds give null or nullopt, so lookups can chain without checks.
const DeclBlock* as_block(const DeclNode* node) {
  return node != nullptr ? std::get_if<DeclBlock>(&node->value) : nullptr;
}

std::optional<std::string_view> as_string(const DeclNode* node) {
  if (node == nullptr) return std::nullopt;
  const auto* text = std::get_if<std::string_view>(&node->value);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<float> as_number(const DeclNode* node) {
  if (node == nullptr) return std::nullopt;
  // Integer values are converted to float.
  if (const auto* integer = std::get_if<std::uint64_t>(&node->value)) return static_cast<float>(*integer);
  if (const auto* real = std::get_if<float>(&node->value)) return *real;
  return std::nullopt;
}

// A block child that exists and has children.
const DeclBlock* filled_block(const DeclBlock& parent, std::string_view key) {
  const DeclBlock* block = as_block(first_decl_child(parent, key));
  return block != nullptr && !block->children.empty() ? block : nullptr;
}

// The six ASCII whitespace characters, tested without any locale.
bool is_trim_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_trim_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trim_space(text.back())) text.remove_suffix(1);
  return text;
}

// Replaces non-overlapping matches from left to right: replacing ".idasset" with ".decl" in
// "a.idasset" gives "a.decl".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string_view::npos; at = found + from.size()) {
    out.append(text.substr(at, found - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

// The model named by a modelAsset declaration's "sourceModel =" (or
// "paintSource =") line, or none.
std::optional<std::string> model_from_declaration(std::string_view text, std::string_view prefix) {
  while (!text.empty()) {
    // Lines are split on '\n' and a trailing '\r' is dropped, so CRLF text reads the same.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // Both prefixes are 13 characters long, so substr(13) skips either one; shorter lines cannot
    // match. The first matching line wins.
    if (line.size() < 13 || !line.starts_with(prefix)) continue;
    std::string name;
    // Quotes and semicolons are dropped anywhere in the rest: sourceModel = "Models/Rock.lwo";
    // yields models/rock.lwo.
    for (const char c : line.substr(13)) {
      if (c != '"' && c != ';') name += c;
    }
    return ravlin::utils::to_lowercase(trim(name));
  }
  return std::nullopt;
}

// The model a modelAsset declaration names, or none.
AssetResult<std::optional<std::string>> read_declaration_model(const ResourceEntry& declaration) {
  // Only the model's name outlives the read: what the declaration decoded
  // is given back when it is freed here.
  const DecodeFrame step(DecodeFrame::current());
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(declaration, false));
  const Bytes& bytes = reader.bytes();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Declaration text that is not valid UTF-8 fails the read.
  if (!ravlin::utils::is_valid_utf8(text)) return ravlin::Err{AssetError(IoError::invalid_data())};
  // Declarations ending in .idasset name their model with sourceModel, others with paintSource.
  return model_from_declaration(text, declaration.name.ends_with(".idasset") ? "sourceModel =" : "paintSource =");
}

// The model each declaration names, by the declaration's key: a map's
// entities may all place one declaration, which is read once.
using DeclarationModels = std::unordered_map<std::uint64_t, std::optional<std::string>, ravlin::utils::MixingHash>;

// The catalogue name of an entity's model.
AssetResult<std::string> resolve_model_name(std::string name, bool static_instance, const AssetMap& assets,
                                            DeclarationModels& declarations) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
  if (last.find('.') == std::string_view::npos) return name + ".bmodel";
  if (name.ends_with(".idasset")) {
    auto found = assets.find(key_hash("modelAsset/" + name));
    if (found == assets.end()) found = assets.find(key_hash("modelAsset/" + replace_all(name, ".idasset", ".decl")));
    if (found == assets.end() || found->second.kind() != AssetKind::RawFile) return name;
    auto known = declarations.find(found->first);
    if (known == declarations.end()) {
      RAVLIN_TRY_ASSIGN(std::optional<std::string> model, read_declaration_model(found->second.entry));
      known = declarations.emplace(found->first, std::move(model)).first;
    }
    if (!known->second) return name;
    std::string source = *known->second;
    if (static_instance) source += kStaticInstanceSuffix;
    return source;
  }
  if (static_instance) name += kStaticInstanceSuffix;
  return name;
}

// Declared ahead so that read_decl_vector, outside this namespace, can call it before its
// definition.
Vec3 read_block_vector(const DeclBlock& block, std::string_view key, Vec3 defaults);

// Lengths at or below the float epsilon leave the vector unchanged, so nothing is divided by a
// near-zero length.
Vec3 normalised(Vec3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > 1.1920929e-7f) return Vec3{v.x / length, v.y / length, v.z / length};
  return v;
}

}  // namespace

// In a container, the entry begins with the raw and stored sizes, and the stored size is checked
// against the bytes left before decoding. Otherwise the bytes are taken as text. Either way the
// result is made valid UTF-8.
AssetResult<std::string> read_map_text(const ResourceEntry& entry) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, false));
  Bytes raw;
  if (entry.in_container) {
    RAVLIN_TRY_ASSIGN(const std::uint64_t raw_size, reader.read_u64());
    RAVLIN_TRY_ASSIGN(const std::uint64_t stored_size, reader.read_u64());
    if (reader.remaining() < stored_size) return ravlin::Err{AssetError(IoError::unexpected_eof())};
    RAVLIN_TRY_ASSIGN(raw, decode_oodle_payload(reader.rest().first(static_cast<std::size_t>(stored_size)), raw_size));
  } else {
    raw = std::move(reader).take_bytes();
  }
  return ravlin::utils::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

// At top level it accepts only entity blocks, nameless blocks opened by "{", a Version or
// HierarchyVersion word with the one token after it, and a properties section skipped up to the
// first "}" token. Any other word fails the whole parse. Blocks keep their file order.
AssetResult<std::vector<DeclBlock>> parse_map_text(std::string_view text) {
  std::vector<DeclBlock> blocks;
  for (auto token = skip_decl_whitespace(text); token; token = skip_decl_whitespace(text)) {
    text = token->rest;
    const std::string_view word = token->token;
    if (word.size() > kMaxTopLevelToken) return ravlin::Err{parse_failure()};
    if (word == "entity" || word == "{") {
      auto parsed =
          parse_decl_block(word == "entity" ? std::optional<std::string_view>(word) : std::nullopt, text, word == "{");
      if (!parsed) return ravlin::Err{parse_failure()};
      blocks.push_back(std::move(parsed->block));
      text = parsed->rest;
    } else if (word == "Version" || word == "HierarchyVersion") {
      // The number is not used by the export.
      const auto number = skip_decl_whitespace(text);
      if (number) text = number->rest;
    } else if (word == "properties") {
      for (auto skipped = skip_decl_whitespace(text); skipped; skipped = skip_decl_whitespace(text)) {
        text = skipped->rest;
        if (skipped->token == "}") break;
      }
    } else {
      return ravlin::Err{parse_failure()};
    }
  }
  return blocks;
}

// Returns the first child with the key; later duplicates are never seen.
const DeclNode* first_decl_child(const DeclBlock& block, std::string_view key) {
  for (const DeclNode& child : block.children) {
    if (child.key == key) return &child;
  }
  return nullptr;
}

Vec3 read_decl_vector(const DeclValue& node, std::string_view key, Vec3 defaults) {
  const auto* block = std::get_if<DeclBlock>(&node);
  if (block == nullptr) return defaults;
  return read_block_vector(*block, key, defaults);
}

namespace {

// A missing or non-block key returns the defaults. Each component that is missing or not numeric
// keeps its default: a scale block holding only x = 2 gives (2, 1, 1) with defaults (1, 1, 1).
Vec3 read_block_vector(const DeclBlock& block, std::string_view key, Vec3 defaults) {
  const DeclBlock* vector = as_block(first_decl_child(block, key));
  if (vector == nullptr) return defaults;
  Vec3 out = defaults;
  if (const auto x = as_number(first_decl_child(*vector, "x"))) out.x = *x;
  if (const auto y = as_number(first_decl_child(*vector, "y"))) out.y = *y;
  if (const auto z = as_number(first_decl_child(*vector, "z"))) out.z = *z;
  return out;
}

}  // namespace

// resume is an in-out cursor: a match is returned with resume left one past it, so the next call
// continues from there. At the end, resume equals the block count and null is returned. A block
// matches only if it is named entity and its entityDef block has a string child key equal to
// wanted.
const DeclBlock* find_entity_with_def_value(std::span<const DeclBlock> blocks, std::string_view key,
                                            std::string_view wanted, std::size_t& resume) {
  for (; resume < blocks.size(); ++resume) {
    const DeclBlock& block = blocks[resume];
    if (block.name != std::optional<std::string_view>("entity")) continue;
    const DeclBlock* def = as_block(first_decl_child(block, "entityDef"));
    if (def == nullptr || as_string(first_decl_child(*def, key)) != std::optional<std::string_view>(wanted)) continue;
    return &blocks[resume++];
  }
  return nullptr;
}

// export_world passes entry.in_container as resources_style.
std::span<const std::string_view> world_entity_classes(bool resources_style) {
  if (resources_style) return kResourcesClasses;
  return kIndexClasses;
}

// Drains one class across all blocks, then restarts from block 0 with the next class. Once every
// class is done, it keeps returning null.
const DeclBlock* EntityScanChain::advance_entity_scan_chain() {
  while (class_index_ < classes_.size()) {
    if (const DeclBlock* found = find_entity_with_def_value(blocks_, "class", classes_[class_index_], resume_)) {
      return found;
    }
    ++class_index_;
    resume_ = 0;
  }
  return nullptr;
}

Quaternion rotation_from_rows(Vec3 r0, Vec3 r1, Vec3 r2) {
  r0 = normalised(r0);
  r1 = normalised(r1);
  r2 = normalised(r2);
  const Vec3 cross{r0.y * r1.z - r0.z * r1.y, r0.z * r1.x - r0.x * r1.z, r0.x * r1.y - r0.y * r1.x};
  if (r2.x * cross.x + r2.y * cross.y + r2.z * cross.z < 0.0f) r0 = Vec3{-r0.x, -r0.y, -r0.z};
  const float m[3][3] = {{r0.x, r0.y, r0.z}, {r1.x, r1.y, r1.z}, {r2.x, r2.y, r2.z}};
  const float t = m[0][0] + m[1][1] + m[2][2];
  if (t >= 0.0f) {
    const float s = std::sqrt(t + 1.0f);
    const float k = 0.5f / s;
    return Quaternion{(m[1][2] - m[2][1]) * k, (m[2][0] - m[0][2]) * k, (m[0][1] - m[1][0]) * k, s / 2.0f};
  }
  if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
    const float s = std::sqrt(m[0][0] - m[1][1] - m[2][2] + 1.0f);
    const float k = 0.5f / s;
    return Quaternion{s / 2.0f, (m[0][1] + m[1][0]) * k, (m[2][0] + m[0][2]) * k, (m[1][2] - m[2][1]) * k};
  }
  if (m[1][1] > m[2][2]) {
    const float s = std::sqrt(m[1][1] - m[0][0] - m[2][2] + 1.0f);
    const float k = 0.5f / s;
    return Quaternion{(m[0][1] + m[1][0]) * k, s / 2.0f, (m[1][2] + m[2][1]) * k, (m[2][0] - m[0][2]) * k};
  }
  const float s = std::sqrt(m[2][2] - m[0][0] - m[1][1] + 1.0f);
  const float k = 0.5f / s;
  return Quaternion{(m[2][0] + m[0][2]) * k, (m[1][2] + m[2][1]) * k, s / 2.0f, (m[0][1] - m[1][0]) * k};
}

// A null set records nothing. The mutex serialises export jobs that add keys at the same time.
void push_to_shared_list(DependencySet* dependencies, const ResourceEntry& model) {
  if (dependencies == nullptr) return;
  const std::lock_guard lock(dependencies->mutex);
  dependencies->keys.insert(model_asset_key(model));
}

// An entity is skipped when its entityDef, edit or renderModelInfo is missing or empty, or its
// model is missing or empty. It is also skipped when neither its resolved name nor, for
// non-static-instance entities, that name plus kStaticInstanceSuffix is a Model in the map. Errors
// from name resolution or model_path end the whole build. Position defaults to the origin and
// scale to 1; rotation is set only when spawnOrientation holds a mat block.
AssetResult<WorldScenes> build_world_scenes(std::span<const DeclBlock> blocks, bool resources_style,
                                            const AssetMap& held_assets, const ModelPathFunction& model_path,
                                            const QueueModelFunction& queue_model) {
  WorldScenes scenes;
  scenes.world.kind = WorldKind::World;
  scenes.entities.kind = WorldKind::WorldEntities;
  EntityScanChain scan(blocks, world_entity_classes(resources_style));
  DeclarationModels declarations;
  while (const DeclBlock* entity = scan.advance_entity_scan_chain()) {
    const DeclBlock* def = filled_block(*entity, "entityDef");
    if (def == nullptr) continue;
    const auto class_name = as_string(first_decl_child(*def, "class"));
    const bool is_static = class_name == std::optional<std::string_view>("idStaticEntity");
    const bool static_instance = class_name == std::optional<std::string_view>("idStaticInstanceEntity");
    const DeclBlock* edit = filled_block(*def, "edit");
    if (edit == nullptr) continue;
    const DeclBlock* render = filled_block(*edit, "renderModelInfo");
    if (render == nullptr) continue;
    const auto model_name = as_string(first_decl_child(*render, "model"));
    if (!model_name || model_name->empty()) continue;
    // The model name is lowercased before resolution, so lookups and the declaration cache see one
    // spelling.
    RAVLIN_TRY_ASSIGN(std::string name,
                      resolve_model_name(ravlin::utils::to_lowercase(*model_name), static_instance, held_assets,
                                         declarations));

    WorldInstance instance;
    instance.position = read_block_vector(*edit, "spawnPosition", Vec3{0.0f, 0.0f, 0.0f});
    instance.scale = read_block_vector(*render, "scale", Vec3{1.0f, 1.0f, 1.0f});
    const DeclBlock* orientation = as_block(first_decl_child(*edit, "spawnOrientation"));
    const DeclBlock* mat = orientation != nullptr ? as_block(first_decl_child(*orientation, "mat")) : nullptr;
    if (mat != nullptr) {
      instance.rotation = rotation_from_rows(read_block_vector(*mat, "mat[0]", Vec3{1.0f, 0.0f, 0.0f}),
                                             read_block_vector(*mat, "mat[1]", Vec3{0.0f, 1.0f, 0.0f}),
                                             read_block_vector(*mat, "mat[2]", Vec3{0.0f, 0.0f, 1.0f}));
    }

    auto found = held_assets.find(key_hash(name));
    if (found == held_assets.end() && !static_instance) {
      found = held_assets.find(key_hash(name + std::string(kStaticInstanceSuffix)));
    }
    if (found == held_assets.end() || found->second.kind() != AssetKind::Model) continue;
    // queue_model runs before model_path, so the model is queued even when its path fails.
    queue_model(found->second.entry);
    RAVLIN_TRY_ASSIGN(instance.model_path, model_path(found->second.entry));
    (is_static || static_instance ? scenes.world : scenes.entities).instances.push_back(std::move(instance));
  }
  return scenes;
}

AssetResult<void> export_world(const ResourceEntry& entry, const AssetMap& held_assets,
                               const ModelPathFunction& model_path, const QueueModelFunction& queue_model,
                               const WorldSceneSink& write_scene) {
  RAVLIN_TRY_ASSIGN(const std::string text, read_map_text(entry));
  RAVLIN_TRY_ASSIGN(const std::vector<DeclBlock> blocks, parse_map_text(text));
  RAVLIN_TRY_ASSIGN(WorldScenes scenes,
                    build_world_scenes(blocks, entry.in_container, held_assets, model_path, queue_model));
  // Same rule as export.cpp's default_scale: 100 for container entries, 2 otherwise.
  const float scale = entry.in_container ? 100.0f : 2.0f;
  // The world scene is written first; if it fails, the entities scene is not written.
  RAVLIN_TRY(write_scene(std::move(scenes.world), scale));
  return write_scene(std::move(scenes.entities), scale);
}

}  // namespace kestrune
