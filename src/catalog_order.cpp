#include "kestrune/catalog_order.hpp"

#include <algorithm>
#include <array>
#include <string_view>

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

// Places of the type names in byte order: "Animation", "Image", "Material",
// "Model", "Raw File", "Skeleton", "Sound", "World"; indexed by AssetKind.
std::uint8_t type_rank(AssetKind kind) {
  static constexpr std::array<std::uint8_t, 9> kTypeRank = {1, 1, 3, 5, 2, 0, 6, 4, 7};
  return kTypeRank[static_cast<std::size_t>(kind)];
}

// The first eight bytes of a name as a big-endian number, short names padded
// with zero bytes: when two of these differ, the names compare the same way;
// when they are equal, the whole names decide.
std::uint64_t name_prefix(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return prefix;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Writes the text's lower-case form (to_lowercase's result) at `out`; gives
// where it ends. ASCII maps byte by byte, without a string per name.
char* write_lowercase(char* out, std::string_view text) {
  if (!is_ascii(text)) {
    const std::string lower = ravlin::utils::to_lowercase(text);
    return std::copy(lower.begin(), lower.end(), out);
  }
  for (const char c : text) *out++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// Positions per part of the pool's passes over the listed assets.
constexpr std::size_t kListingPart = 8192;

// The assets of a key list with their display names, type ranks and search
// numbers, worked out once (in parallel) into contiguous arrays, and the
// order that sorting them gives.
class Listing {
 public:
  Listing(std::vector<std::uint64_t> keys, const std::vector<const Asset*>& assets)
      : keys_(std::move(keys)), numbers_(keys_.size()), name_ends_(keys_.size()) {
    std::vector<std::uint8_t> ranks(keys_.size());
    // Each part writes its display names one after the other into its own
    // buffer; the buffers are then joined into one.
    const std::size_t parts = (keys_.size() + kListingPart - 1) / kListingPart;
    std::vector<std::string> part_names(parts);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t begin = part * kListingPart;
      const std::size_t end = std::min(keys_.size(), begin + kListingPart);
      std::string& names = part_names[part];
      for (std::size_t i = begin; i < end; ++i) {
        const Asset& asset = *assets[i];
        ranks[i] = type_rank(asset.kind());
        numbers_[i] = search_numbers(asset);
        names += asset_display_name(asset);
        name_ends_[i] = names.size();  // within the part for now
      }
    });
    std::size_t name_bytes = 0;
    for (const std::string& names : part_names) name_bytes += names.size();
    names_.reserve(name_bytes);
    for (std::size_t part = 0; part < parts; ++part) {
      const std::size_t base = names_.size();
      names_ += part_names[part];
      std::string().swap(part_names[part]);
      const std::size_t end = std::min(keys_.size(), (part + 1) * kListingPart);
      for (std::size_t i = part * kListingPart; i < end; ++i) name_ends_[i] += base;
    }

    // Sorting small records that hold a name's first bytes: most comparisons
    // are decided without reading the names.
    std::vector<Place> order(keys_.size());
    ravlin::threads::parallel_for_ranges(0, order.size(), 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) order[i] = Place{name_prefix(name(i)), i, ranks[i]};
    });
    ravlin::threads::parallel_stable_sort(order.begin(), order.end(), [this](const Place& a, const Place& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return name(a.index) < name(b.index);
    });
    order_.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) order_[i] = order[i].index;
  }

  AssetKeyList sorted_keys() const {
    AssetKeyList keys(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) keys[i] = keys_[order_[i]];
    return keys;
  }

  // Built in parts on the pool straight into one buffer: the first pass
  // measures each part's lower-case names, the second writes them.
  SearchIndex search_index() const {
    const std::size_t count = order_.size();
    const std::size_t parts = (count + kListingPart - 1) / kListingPart;
    std::vector<std::size_t> ends(count);
    std::vector<std::size_t> part_base(parts + 1);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t end = std::min(count, (part + 1) * kListingPart);
      std::size_t bytes = 0;
      for (std::size_t i = part * kListingPart; i < end; ++i) {
        const std::string_view text = name(order_[i]);
        bytes += is_ascii(text) ? text.size() : ravlin::utils::to_lowercase(text).size();
        ends[i] = bytes;  // within the part for now
      }
      part_base[part + 1] = bytes;
    });
    for (std::size_t part = 0; part < parts; ++part) part_base[part + 1] += part_base[part];

    std::string names(part_base[parts], '\0');
    std::vector<ravlin::app::SearchNumbers> numbers(count);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t base = part_base[part];
      const std::size_t end = std::min(count, (part + 1) * kListingPart);
      char* out = names.data() + base;
      for (std::size_t i = part * kListingPart; i < end; ++i) {
        out = write_lowercase(out, name(order_[i]));
        ends[i] += base;
        numbers[i] = numbers_[order_[i]];
      }
    });
    return SearchIndex(std::move(names), std::move(ends), std::move(numbers));
  }

 private:
  struct Place {
    std::uint64_t prefix = 0;
    std::size_t index = 0;
    std::uint8_t rank = 0;
  };

  std::string_view name(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : name_ends_[i - 1];
    return std::string_view(names_).substr(begin, name_ends_[i] - begin);
  }

  std::vector<std::uint64_t> keys_;
  std::vector<ravlin::app::SearchNumbers> numbers_;
  std::string names_;                  // every display name, one after the other
  std::vector<std::size_t> name_ends_;  // where each display name ends in names_
  std::vector<std::size_t> order_;      // positions into keys_, in list order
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

AssetSortKey asset_sort_key(const Asset& asset) { return AssetSortKey{type_rank(asset.kind()), asset_display_name(asset)}; }

bool compare_assets(const AssetMap& assets, std::uint64_t a, std::uint64_t b) {
  return asset_sort_key(asset_of(assets, a)) < asset_sort_key(asset_of(assets, b));
}

void sort_asset_keys(const AssetMap& assets, AssetKeyList& keys) {
  std::vector<const Asset*> listed(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) listed[i] = &asset_of(assets, keys[i]);
  keys = Listing(std::move(keys), listed).sorted_keys();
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
    const Listing listing(std::move(keys), listed);
    sorted = listing.sorted_keys();
    index = listing.search_index();
  }

  const auto key_list = manager.asset_keys()->write();
  *key_list = std::move(sorted);
  *manager.search_index()->write() = std::move(index);
}

}  // namespace kestrune
