#include "kestrune/catalog_order.hpp"

#include <array>

#include "kestrune/asset_names.hpp"
#include "ravlin/app/search.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/crash_report.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

namespace {

namespace bits = ravlin::utils;

const Asset& asset_of(const AssetMap& assets, std::uint64_t key) {
  const auto found = assets.find(key);
  if (found == assets.end()) ravlin::utils::fatal("a listed asset key is missing from the asset map");
  return found->second;
}

// One listed asset while the list is built.
struct ListedAsset {
  AssetSortKey sort_key;
  std::uint64_t key = 0;
  const Asset* asset = nullptr;
};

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

SearchIndex build_search_index(const std::vector<ListedAsset>& listed) {
  std::vector<std::string> lower(listed.size());
  ravlin::threads::parallel_for_ranges(0, listed.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) lower[i] = ravlin::app::search_lowercase(listed[i].sort_key.display_name);
  });
  std::size_t bytes = 0;
  for (const std::string& name : lower) bytes += name.size();
  SearchIndex index;
  index.reserve(listed.size(), bytes);
  for (std::size_t i = 0; i < listed.size(); ++i) index.push_back(lower[i], search_numbers(*listed[i].asset));
  return index;
}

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

namespace {

std::vector<ListedAsset> sorted_listing(const AssetMap& assets, const AssetKeyList& keys) {
  std::vector<ListedAsset> listed(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    listed[i].key = keys[i];
    listed[i].asset = &asset_of(assets, keys[i]);
  }
  ravlin::threads::parallel_for_ranges(0, listed.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) listed[i].sort_key = asset_sort_key(*listed[i].asset);
  });
  ravlin::threads::parallel_stable_sort(listed.begin(), listed.end(), [](const ListedAsset& a, const ListedAsset& b) {
    return a.sort_key < b.sort_key;
  });
  return listed;
}

}  // namespace

void sort_asset_keys(const AssetMap& assets, AssetKeyList& keys) {
  const std::vector<ListedAsset> listed = sorted_listing(assets, keys);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = listed[i].key;
}

void publish_asset_list(const GameAssetManager& manager, std::uint32_t load_settings) {
  const auto assets = manager.asset_map()->read();
  AssetKeyList keys;
  for (const auto& [key, asset] : *assets) {
    if (is_listed(asset.kind(), load_settings)) keys.push_back(key);
  }
  const std::vector<ListedAsset> listed = sorted_listing(*assets, keys);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = listed[i].key;
  SearchIndex index = build_search_index(listed);

  const auto key_list = manager.asset_keys()->write();
  *key_list = std::move(keys);
  *manager.search_index()->write() = std::move(index);
}

}  // namespace kestrune
