#pragma once
// Loading the files the user opened: the game folder is found from the first
// of them, every opened container is read and classified, the assets are
// merged into the asset map, the game's texture databases or page files are
// mounted and the sorted list of keys is published.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/classify.hpp"
#include "kestrune/catalog.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

inline constexpr std::string_view kLoadResourceFileFailed = "Failed to load resource file!";
inline constexpr std::string_view kMountTexdbFailed = "Failed to mount texdb cache!";
inline constexpr std::string_view kMountVmtrFailed = "Failed to mount vmtr cache!";

struct GameFolder {
  std::filesystem::path path;  // the folder that holds "base"
  ContainerStyle style = ContainerStyle::Index;
};

// Walks up from the file's folder: base/chunk0.index marks an index-style
// game, base/gameresources.resources or base/gameresources_pc.resources a
// resources-style one. None when no ancestor has either.
std::optional<GameFolder> find_game_folder(const std::filesystem::path& opened_file);

// Component by component, each compared byte by byte.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// A container's assets in order, held in the consecutive parts that were
// classified on the pool: the load walks them part after part instead of
// moving every asset into one list first.
class AssetParts {
 public:
  AssetParts() = default;
  explicit AssetParts(std::vector<std::vector<Asset>> parts);
  AssetParts(std::vector<Asset> assets);                 // NOLINT: one part, as a list
  AssetParts(std::initializer_list<Asset> assets) : AssetParts(std::vector<Asset>(assets)) {}

  std::size_t size() const { return starts_.back(); }
  bool empty() const { return size() == 0; }
  // The asset at a place of the whole order (below size()).
  Asset& operator[](std::size_t i);
  const Asset& operator[](std::size_t i) const;

  std::vector<std::vector<Asset>>& parts() { return parts_; }
  const std::vector<std::vector<Asset>>& parts() const { return parts_; }
  // Where each part starts in the whole order; the last value is size().
  const std::vector<std::size_t>& starts() const { return starts_; }

  // Every asset in order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Asset;
    using difference_type = std::ptrdiff_t;
    using pointer = const Asset*;
    using reference = const Asset&;

    const_iterator() = default;
    const_iterator(const std::vector<std::vector<Asset>>* parts, std::size_t part) : parts_(parts), part_(part) {
      skip_empty();
    }
    const Asset& operator*() const { return (*parts_)[part_][index_]; }
    const Asset* operator->() const { return &**this; }
    const_iterator& operator++() {
      if (++index_ == (*parts_)[part_].size()) {
        index_ = 0;
        ++part_;
        skip_empty();
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.part_ == b.part_ && a.index_ == b.index_;
    }

   private:
    void skip_empty() {
      while (part_ < parts_->size() && (*parts_)[part_].empty()) ++part_;
    }
    const std::vector<std::vector<Asset>>* parts_ = nullptr;
    std::size_t part_ = 0;
    std::size_t index_ = 0;
  };
  const_iterator begin() const { return const_iterator(&parts_, 0); }
  const_iterator end() const { return const_iterator(&parts_, parts_.size()); }

 private:
  std::vector<std::vector<Asset>> parts_;
  std::vector<std::size_t> starts_{0};
};

// Reads one container with the reader of the style and classifies its
// entries in order; for the index style the gathered skeletons follow.
AssetResult<AssetParts> read_container_assets(const std::filesystem::path& path, ContainerStyle style,
                                              std::uint32_t load_settings,
                                              const EntryProbes& probes = default_entry_probes());

// One container's assets with their keys (computed on the pool), keys[i]
// the key of assets[i].
struct KeyedAssets {
  std::vector<std::uint64_t> keys;
  AssetParts assets;
};
KeyedAssets key_assets(AssetParts assets);

// Merges one container's assets into the map, in order: a new key is
// inserted; a known key is replaced only by an asset of the same kind with a
// larger revision.
void merge_assets(AssetMap& assets, KeyedAssets container);

// The time a load spends in each of its stages, summed over the threads
// that ran them (a stage's pieces run on several threads at once): the
// benchmarks' breakdown of a load.
class LoadStageTimes {
 public:
  enum Stage : std::size_t {
    kTables,    // containers opened and their tables read
    kClassify,  // entries classified: their header reads and decodes
    kBlocks,    // the asset map's storage made ahead of the merge
    kKeys,      // the assets' keys
    kMerge,     // the assets merged into the map
    kMount,     // the texture databases or page files mounted
    kList,      // the list of keys sorted and published
    kStageCount
  };
  void add(Stage stage, std::chrono::steady_clock::duration time) {
    nanoseconds_[stage].fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count(),
                                  std::memory_order_relaxed);
  }
  // Each stage's name and seconds, in the order above.
  std::vector<std::pair<const char*, double>> seconds() const;

 private:
  std::array<std::atomic<std::int64_t>, kStageCount> nanoseconds_{};
};

// Empties the catalogue and loads the opened files. Gives none on success or
// one of the three load error texts. With `stages`, adds the time of each
// stage to it.
std::optional<std::string> load_files(const Catalog& catalog, ravlin::utils::Settings settings,
                                      std::vector<std::filesystem::path> paths, LoadStageTimes* stages = nullptr);

}  // namespace kestrune
