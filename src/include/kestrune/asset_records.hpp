#pragma once
// The catalogue's records: asset kinds and statuses, the per-kind
// information, the asset record and the maps that hold it, and the context
// that export and preview hand to the decoders. Decoders include this
// header; the catalogue's handles are in catalog.hpp, the manager that owns
// them in wolf.hpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <iterator>
#include <type_traits>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kestrune/locked.hpp"
#include "kestrune/resource_file.hpp"
#include "kestrune/texdb_map.hpp"
#include "kestrune/vmtr_page_map.hpp"
#include "ravlin/utils/mixing_hash.hpp"
#include "ravlin/utils/settings.hpp"

namespace ravlin::app {
struct ExportDependencySet;  // export_dependencies.hpp
}  // namespace ravlin::app

namespace kestrune {

// The kind of an asset; its number also indexes its type name.
enum class AssetKind : std::uint8_t {
  Image = 0,
  DctImage = 1,
  Model = 2,
  Skeleton = 3,  // kept for look-ups, never listed
  Material = 4,
  Animation = 5,
  Sound = 6,
  RawFile = 7,
  World = 8,
};

// "Image", "Image", "Model", "Skeleton", "Material", "Animation", "Sound", "Raw File", "World".
std::string_view asset_kind_name(AssetKind kind);

enum class AssetStatus : std::uint64_t {
  Loaded = 0,
  Exported = 1,
  Error = 2,
  Placeholder = 3,  // an empty resource
  Exporting = 4,
  NotSupported = 5,
};

// The Status column's text of a stored status value; "<unset>" above 5.
std::string_view asset_status_text(std::uint64_t value);

// An asset's status in an atomic cell: export jobs change it while they
// hold only read access to the asset map. Plain loads and stores only.
class StatusCell {
 public:
  StatusCell() = default;
  explicit StatusCell(AssetStatus status) : value_(static_cast<std::uint64_t>(status)) {}
  StatusCell(const StatusCell& other) : value_(other.raw()) {}
  StatusCell& operator=(const StatusCell& other) {
    value_.store(other.raw(), std::memory_order_relaxed);
    return *this;
  }

  std::uint64_t raw() const { return value_.load(std::memory_order_relaxed); }
  // Const: changed through read access to the asset map.
  void store_raw(std::uint64_t value) const { value_.store(value, std::memory_order_relaxed); }
  void store(AssetStatus status) const { store_raw(static_cast<std::uint64_t>(status)); }
  // The status, or none for a value outside the set.
  std::optional<AssetStatus> load() const {
    const std::uint64_t value = raw();
    if (value > static_cast<std::uint64_t>(AssetStatus::NotSupported)) return std::nullopt;
    return static_cast<AssetStatus>(value);
  }

 private:
  mutable std::atomic<std::uint64_t> value_{0};
};

// Per-kind information, in the order of AssetKind.
struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool version16 = false;    // the image header's version is 16
  bool decal_atlas = false;  // the entry's type was the decal-atlas image type
};
struct DctImageInfo {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
struct ModelInfo {
  std::uint32_t mesh_count = 0;
  std::uint16_t bone_count = 0;
  bool skinned = false;  // the entry's type was the skinned-model type
};
// The bone count of an index-style skeleton, worked out at most once per
// load and shared by every copy of the skeleton's asset: each skinned model
// that names the skeleton asks for it.
class SkeletonBoneCount {
 public:
  // The count, computed by `parse` on the first call only.
  template <class Parse>
  AssetResult<std::uint16_t> get(Parse&& parse) {
    std::call_once(once_, [&] { result_.emplace(std::forward<Parse>(parse)()); });
    return *result_;
  }

 private:
  std::once_flag once_;
  std::optional<AssetResult<std::uint16_t>> result_;
};
struct SkeletonInfo {
  std::shared_ptr<SkeletonBoneCount> bones;  // none: worked out on every request
};
struct MaterialInfo {};
struct AnimationInfo {
  std::uint16_t frame_rate = 0;
  std::uint16_t frame_count = 0;
};
struct SoundInfo {
  std::uint32_t sample_rate = 0;
  std::uint32_t stream_size = 0;
  std::uint16_t channels = 0;
};
struct RawFileInfo {
  SharedText type_name;   // the entry's type as the container gave it
  bool compfile = false;  // the raw copy of a resources-style "compfile" entry
};
struct WorldInfo {};

using AssetInfo = std::variant<ImageInfo, DctImageInfo, ModelInfo, SkeletonInfo, MaterialInfo, AnimationInfo, SoundInfo,
                               RawFileInfo, WorldInfo>;

// One catalogue record. Its kind is the kind of its information.
struct Asset {
  ResourceEntry entry;
  StatusCell status;
  AssetInfo info;

  Asset() = default;
  Asset(ResourceEntry e, AssetStatus s, AssetInfo i) : entry(std::move(e)), status(s), info(std::move(i)) {}

  AssetKind kind() const { return static_cast<AssetKind>(info.index()); }
};

using AssetKeyList = std::vector<std::uint64_t>;
// Ascending positions in the key list that the active search matched; none without a search.
using SearchResult = std::optional<std::vector<std::size_t>>;
// One place of the asset map: a key and its asset.
struct AssetSlot {
  std::uint64_t first = 0;  // the key
  Asset second;
};

// Asset key to asset, with the look-ups of a std::unordered_map. The assets
// lie in blocks of fixed size, one after the other in insertion order (which
// is also the iteration order), so a load does not allocate per asset and a
// walk over the map reads memory in order; an asset stays where it is while
// others are added. An open-addressing table of positions finds a key. The
// keys are hashes of names that the archive's maker chose, so they are
// hashed again with the process's seed (mixing_hash.hpp): a file cannot pick
// names whose keys share a bucket.
class AssetMap {
 public:
  using key_type = std::uint64_t;
  using mapped_type = Asset;
  using value_type = AssetSlot;
  using size_type = std::size_t;

  template <bool Const>
  class Iterator {
   public:
    using Map = std::conditional_t<Const, const AssetMap, AssetMap>;
    using Slot = std::conditional_t<Const, const AssetSlot, AssetSlot>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = AssetSlot;
    using difference_type = std::ptrdiff_t;
    using pointer = Slot*;
    using reference = Slot&;

    Iterator() = default;
    Iterator(Map* map, std::size_t position) : map_(map), position_(position) {}
    operator Iterator<true>() const { return Iterator<true>(map_, position_); }  // NOLINT: as the std iterators

    Slot& operator*() const { return map_->slot(position_); }
    Slot* operator->() const { return &map_->slot(position_); }
    Iterator& operator++() {
      ++position_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++position_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.position_ == b.position_; }

   private:
    Map* map_ = nullptr;
    std::size_t position_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  AssetMap() = default;
  AssetMap(AssetMap&&) noexcept = default;
  AssetMap& operator=(AssetMap&&) noexcept = default;
  AssetMap(const AssetMap&) = delete;
  AssetMap& operator=(const AssetMap&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  // Room for `count` keys without growing the table.
  void reserve(std::size_t count);
  // Asks the processor to bring the table place where a look-up of the key
  // starts into the cache (for a run of look-ups whose keys are known ahead).
  void prefetch(std::uint64_t key) const {
    if (!table_.empty()) __builtin_prefetch(&table_[static_cast<std::size_t>(hash(key)) & (table_.size() - 1)]);
  }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  iterator find(std::uint64_t key) { return iterator(this, position_of(key)); }
  const_iterator find(std::uint64_t key) const { return const_iterator(this, position_of(key)); }
  bool contains(std::uint64_t key) const { return position_of(key) != size_; }
  std::size_t count(std::uint64_t key) const { return contains(key) ? 1 : 0; }
  // The key's asset; std::out_of_range when the key is absent.
  Asset& at(std::uint64_t key);
  const Asset& at(std::uint64_t key) const;

  // Inserts the asset when the key is absent (the asset is not moved from
  // otherwise); gives the key's place and whether it was inserted.
  std::pair<iterator, bool> try_emplace(std::uint64_t key, Asset&& asset);
  std::pair<iterator, bool> try_emplace(std::uint64_t key, const Asset& asset) { return try_emplace(key, Asset(asset)); }
  std::pair<iterator, bool> emplace(std::uint64_t key, Asset asset) { return try_emplace(key, std::move(asset)); }
  std::pair<iterator, bool> insert_or_assign(std::uint64_t key, Asset asset);
  // The key's asset, a default one inserted when the key is absent.
  Asset& operator[](std::uint64_t key) { return try_emplace(key, Asset()).first->second; }
  // Removes the key's asset; the last asset takes its place in the order.
  std::size_t erase(std::uint64_t key);

  // The asset at a place of the insertion order (below size()).
  AssetSlot& slot(std::size_t position) { return blocks_[position >> kBlockBits][position & kBlockMask]; }
  const AssetSlot& slot(std::size_t position) const { return blocks_[position >> kBlockBits][position & kBlockMask]; }

  // Storage for assets made ahead, off the map's lock: empty blocks with room
  // for kBlockSize assets whose memory is already in use (every page
  // touched), so that adding assets to the map later does not wait for the
  // system to supply fresh pages. The map takes a spare block before it
  // allocates one.
  using Block = std::vector<AssetSlot>;
  static constexpr std::size_t kBlockSize = std::size_t{1} << 10;
  static Block make_spare_block();
  void add_spare_blocks(std::vector<Block>& blocks);
  // Frees the spare blocks the map has not used.
  void drop_spare_blocks() { std::vector<Block>().swap(spare_); }

  // The table's slots, and how many keys have their first choice at one of
  // them (the look-up cost the keys' spread gives).
  std::size_t bucket_count() const { return table_.size(); }
  std::size_t bucket_size(std::size_t bucket) const;

 private:
  static constexpr std::size_t kBlockBits = 10;
  static_assert(kBlockSize == std::size_t{1} << kBlockBits);
  static constexpr std::size_t kBlockMask = kBlockSize - 1;

  // A table slot: the low half of the key's seeded hash and the asset's
  // position plus one (0: empty).
  struct Place {
    std::uint32_t hash = 0;
    std::uint32_t position = 0;
  };

  static std::uint64_t hash(std::uint64_t key) { return ravlin::utils::mix64(key); }
  // The asset's position, or size() when the key is absent.
  std::size_t position_of(std::uint64_t key) const;
  // The table index that holds the key, or the empty one where it would go.
  std::size_t table_index(std::uint64_t key, std::uint64_t h) const;
  void grow_table(std::size_t capacity);
  AssetSlot& append(std::uint64_t key, Asset&& asset);

  std::vector<Block> blocks_;  // each holds kBlockSize slots' room
  std::vector<Block> spare_;   // empty, each with kBlockSize slots' room
  std::vector<Place> table_;   // a power of two long, at most three quarters full
  std::size_t size_ = 0;
};
// Entry name to asset, for look-ups by exact name while one container is read.
using AssetNameMap = std::unordered_map<SharedText, Asset, SharedTextHash, SharedTextEqual>;

// Keys of further assets to export (a world puts the models it places here).
using DependencySet = ravlin::app::ExportDependencySet;

// What export and preview hand to the decoders: a copy of the settings,
// clones of the catalogue's handles and, during an export, the shared
// dependency set (asset_context in catalog.hpp makes one).
struct AssetContext {
  ravlin::utils::Settings settings;
  Shared<AssetKeyList> asset_keys;
  Shared<SearchResult> search_result;
  Shared<AssetMap> asset_map;
  Shared<VmtrPageMap> page_map;
  Shared<TexdbMap> texdb_map;
  std::shared_ptr<DependencySet> dependencies;  // export only
};

}  // namespace kestrune
