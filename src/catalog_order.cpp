#include "kestrune/catalog_order.hpp"

#include <array>

#include "kestrune/asset_names.hpp"
#include "ravlin/app/search.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/crash_report.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/utils/unicode_case.hpp"

namespace kestrune {

namespace {

namespace bits = ravlin::utils;

const Asset& asset_of(const AssetMap& assets, std::uint64_t key) {
  const auto found = assets.find(key);
  if (found == assets.end()) ravlin::utils::fatal("a listed asset key is missing from the asset map");
  return found->second;
}

// The numbers the search limits, in the order of ravlin::app::SearchNumber.
ravlin::app::SearchNumbers search_numbers(const Asset& asset) {
  using ravlin::app::SearchNumber;
  ravlin::app::SearchNumbers n{};
  auto set = [&](SearchNumber which, std::uint32_t value) { n[static_cast<std::size_t>(which)] = value; };
  if (const auto* image = std::get_if<ImageInfo>(&asset.info)) {
    set(SearchNumber::Width, image->width);
    set(SearchNumber::Height, image->height);
  } else if (const auto* dct = std::get_if<DctImageInfo>(&asset.info)) {
    set(SearchNumber::Width, dct->width);
    set(SearchNumber::Height, dct->height);
  } else if (const auto* model = std::get_if<ModelInfo>(&asset.info)) {
    set(SearchNumber::MeshCount, model->mesh_count);
    set(SearchNumber::BoneCount, model->bone_count);
  } else if (const auto* animation = std::get_if<AnimationInfo>(&asset.info)) {
    set(SearchNumber::FrameRate, animation->frame_rate);
    set(SearchNumber::FrameCount, animation->frame_count);
  } else if (const auto* sound = std::get_if<SoundInfo>(&asset.info)) {
    set(SearchNumber::Channels, sound->channels);
  }
  return n;
}

// The assets of a key list with their sort keys, computed once (in
// parallel), and the order that sorting them gives.
class Listing {
 public:
  Listing(std::vector<std::uint64_t> keys, std::vector<const Asset*> assets)
      : keys_(std::move(keys)), assets_(std::move(assets)), sort_keys_(keys_.size()) {
    ravlin::threads::parallel_for_ranges(0, keys_.size(), 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) sort_keys_[i] = asset_sort_key(*assets_[i]);
    });
    // Sorting small records that view the names keeps the moves cheap.
    std::vector<Place> order(keys_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      order[i] = Place{sort_keys_[i].type_rank, sort_keys_[i].display_name, i};
    }
    ravlin::threads::parallel_stable_sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
      return a.type_rank != b.type_rank ? a.type_rank < b.type_rank : a.name < b.name;
    });
    order_.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) order_[i] = order[i].index;
  }

  AssetKeyList sorted_keys() const {
    AssetKeyList keys(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) keys[i] = keys_[order_[i]];
    return keys;
  }

  // Built in parts on the pool, each part with its own index, joined in order.
  SearchIndex search_index() const {
    constexpr std::size_t kPart = 8192;
    const std::size_t parts = (order_.size() + kPart - 1) / kPart;
    std::vector<SearchIndex> built(parts);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t begin = part * kPart;
      const std::size_t end = std::min(order_.size(), begin + kPart);
      for (std::size_t i = begin; i < end; ++i) {
        built[part].push_back(ravlin::utils::to_lowercase(sort_keys_[order_[i]].display_name),
                              search_numbers(*assets_[order_[i]]));
      }
    });
    // Sized once: the index lives as long as the list.
    std::size_t name_bytes = 0;
    for (const SearchIndex& part : built) name_bytes += part.name_bytes();
    SearchIndex index;
    index.reserve(order_.size(), name_bytes);
    for (const SearchIndex& part : built) index.append(part);
    return index;
  }

 private:
  struct Place {
    std::uint8_t type_rank = 0;
    std::string_view name;
    std::size_t index = 0;
  };

  std::vector<std::uint64_t> keys_;
  std::vector<const Asset*> assets_;
  std::vector<AssetSortKey> sort_keys_;
  std::vector<std::size_t> order_;  // positions into keys_, in list order
};

}  // namespace

bool is_listed(AssetKind kind, std::uint32_t load_settings) {
  switch (kind) {
    case AssetKind::Image:
    case AssetKind::DctImage:
      return (load_settings & bits::kLoadImages) != 0;
    case AssetKind::Model:
    case AssetKind::World:
      return (load_settings & bits::kLoadModels) != 0;
    case AssetKind::Material:
      return (load_settings & bits::kLoadMaterials) != 0;
    case AssetKind::Animation:
      return (load_settings & bits::kLoadAnimations) != 0;
    case AssetKind::Sound:
      return (load_settings & bits::kLoadSounds) != 0;
    case AssetKind::RawFile:
      return (load_settings & (bits::kLoadRawFiles | bits::kLoadAllAsRaw)) != 0;
    case AssetKind::Skeleton:
      return false;
  }
  return false;
}

AssetSortKey asset_sort_key(const Asset& asset) {
  // Places of the type names in byte order: "Animation", "Image", "Material",
  // "Model", "Raw File", "Skeleton", "Sound", "World"; indexed by AssetKind.
  static constexpr std::array<std::uint8_t, 9> kTypeRank = {1, 1, 3, 5, 2, 0, 6, 4, 7};
  return AssetSortKey{kTypeRank[static_cast<std::size_t>(asset.kind())], asset_display_name(asset)};
}

bool compare_assets(const AssetMap& assets, std::uint64_t a, std::uint64_t b) {
  return asset_sort_key(asset_of(assets, a)) < asset_sort_key(asset_of(assets, b));
}

void sort_asset_keys(const AssetMap& assets, AssetKeyList& keys) {
  std::vector<const Asset*> listed(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) listed[i] = &asset_of(assets, keys[i]);
  keys = Listing(std::move(keys), std::move(listed)).sorted_keys();
}

void publish_asset_list(const GameAssetManager& manager, std::uint32_t load_settings) {
  // The list and its index are made under the asset map's read lock, which
  // is released before the key list's write lock is taken: holding the map
  // while waiting for the key list would invert the lock order.
  AssetKeyList sorted;
  SearchIndex index;
  {
    const auto assets = manager.asset_map()->read();
    std::vector<std::uint64_t> keys;
    std::vector<const Asset*> listed;
    keys.reserve(assets->size());
    listed.reserve(assets->size());
    for (const auto& [key, asset] : *assets) {
      if (!is_listed(asset.kind(), load_settings)) continue;
      keys.push_back(key);
      listed.push_back(&asset);
    }
    const Listing listing(std::move(keys), std::move(listed));
    sorted = listing.sorted_keys();
    index = listing.search_index();
  }

  const auto key_list = manager.asset_keys()->write();
  *key_list = std::move(sorted);
  *manager.search_index()->write() = std::move(index);
}

}  // namespace kestrune
