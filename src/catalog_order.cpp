#include "kestrune/catalog_order.hpp"

#include <algorithm>
#include <array>
#include <span>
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

// A listed asset while the list is sorted: sixteen bytes of its display
// name from the depth being compared, as two big-endian numbers padded with
// zero bytes, how many of them are the name's own, its type rank and its
// place in the collected list. Two places order as their names from that
// depth on when their words or counts differ; when all are equal and the
// count is sixteen, the next sixteen bytes decide; equal names keep their
// collected order (a stable sort).
constexpr std::size_t kPlaceBytes = 16;
struct Place {
  std::uint64_t high = 0;  // the first eight bytes
  std::uint64_t low = 0;   // the next eight
  std::uint32_t index = 0;
  std::uint8_t rank = 0;
  std::uint8_t count = 0;
};

bool place_less(const Place& a, const Place& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.high != b.high) return a.high < b.high;
  if (a.low != b.low) return a.low < b.low;
  if (a.count != b.count) return a.count < b.count;
  return a.index < b.index;
}

// Whether two neighbours of a sorted run are still undecided at this depth.
bool undecided(const Place& a, const Place& b) {
  return a.count == kPlaceBytes && b.count == kPlaceBytes && a.high == b.high && a.low == b.low && a.rank == b.rank;
}

void set_word(Place& place, std::string_view name, std::size_t depth) {
  const std::size_t count = name.size() > depth ? std::min(kPlaceBytes, name.size() - depth) : 0;
  std::uint64_t words[2] = {0, 0};
  for (std::size_t i = 0; i < count; ++i) {
    words[i / 8] |= std::uint64_t{static_cast<unsigned char>(name[depth + i])} << (56 - 8 * (i % 8));
  }
  place.high = words[0];
  place.low = words[1];
  place.count = static_cast<std::uint8_t>(count);
}

// A run of places whose names agree on their first `depth` bytes.
struct Run {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t depth = 0;
};

// Appends the undecided runs of the sorted places [begin, end) to `out`,
// to be compared from depth + kPlaceBytes.
void undecided_runs(const std::vector<Place>& places, std::size_t begin, std::size_t end, std::size_t depth,
                    std::vector<Run>& out) {
  for (std::size_t i = begin; i < end;) {
    std::size_t j = i + 1;
    while (j < end && undecided(places[i], places[j])) ++j;
    if (j - i > 1) out.push_back(Run{i, j, depth + kPlaceBytes});
    i = j;
  }
}

// The assets of a key list with their display names and type ranks, worked
// out once (in parallel) into contiguous arrays, and the order that sorting
// them gives. The assets (which must outlive the listing) give their search
// numbers when the search index is built, straight in list order.
class Listing {
 public:
  Listing(std::vector<std::uint64_t> keys, const std::vector<const Asset*>& assets)
      : keys_(std::move(keys)), assets_(assets), names_(keys_.size()), lower_sizes_(keys_.size()) {
    std::vector<std::uint8_t> ranks(keys_.size());
    // Most display names are a stretch of the entry's name: names_ views
    // them there. The others are written one after the other into a buffer
    // of the part's own, which the listing keeps.
    const std::size_t parts = (keys_.size() + kListingPart - 1) / kListingPart;
    part_names_.resize(parts);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t begin = part * kListingPart;
      const std::size_t end = std::min(keys_.size(), begin + kListingPart);
      std::string& text = part_names_[part];
      std::vector<std::pair<std::size_t, std::size_t>> written;  // (position, end in text)
      for (std::size_t i = begin; i < end; ++i) {
        const Asset& asset = *assets[i];
        ranks[i] = type_rank(asset.kind());
        if (const auto view = display_name_in_entry(asset)) {
          names_[i] = *view;
        } else {
          append_display_name(text, asset);
          written.emplace_back(i, text.size());
        }
      }
      std::size_t from = 0;
      for (const auto& [i, to] : written) {
        names_[i] = std::string_view(text).substr(from, to - from);
        from = to;
      }
      for (std::size_t i = begin; i < end; ++i) {
        lower_sizes_[i] = is_ascii(names_[i]) ? names_[i].size() : ravlin::utils::to_lowercase(names_[i]).size();
      }
    });
    sort(ranks);
  }

  AssetKeyList sorted_keys() const {
    AssetKeyList keys(order_.size());
    ravlin::threads::parallel_for_ranges(0, order_.size(), 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) keys[i] = keys_[order_[i]];
    });
    return keys;
  }

  // Built in parts on the pool straight into one buffer: the first pass
  // adds up each part's lower-case name lengths (measured with the names)
  // in list order, the second gives each collected asset its place in the
  // list, the third writes the names and numbers in collected order, where
  // the names and assets lie one after the other (written to their places,
  // which lie anywhere: stores need not wait for their lines as reads do).
  SearchIndex search_index() const {
    const std::size_t count = order_.size();
    const std::size_t parts = (count + kListingPart - 1) / kListingPart;
    UninitialisedVector<std::size_t> ends(count);
    std::vector<std::size_t> part_base(parts + 1);
    // The reads (or writes) a few steps ahead are fetched while the current
    // one is done.
    constexpr std::size_t kAhead = 16;
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t end = std::min(count, (part + 1) * kListingPart);
      std::size_t bytes = 0;
      for (std::size_t i = part * kListingPart; i < end; ++i) {
        if (i + kAhead < count) __builtin_prefetch(&lower_sizes_[order_[i + kAhead]]);
        bytes += lower_sizes_[order_[i]];
        ends[i] = bytes;  // within the part for now
      }
      part_base[part + 1] = bytes;
    });
    for (std::size_t part = 0; part < parts; ++part) part_base[part + 1] += part_base[part];

    UninitialisedVector<std::uint32_t> place(count);  // each collected asset's place in the list
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t end = std::min(count, (part + 1) * kListingPart);
      for (std::size_t i = part * kListingPart; i < end; ++i) {
        if (i + kAhead < count) __builtin_prefetch(&place[order_[i + kAhead]], 1);
        place[order_[i]] = static_cast<std::uint32_t>(i);
        ends[i] += part_base[part];
      }
    });

    UninitialisedVector<char> names(part_base[parts]);
    UninitialisedVector<ravlin::app::SearchNumbers> numbers(count);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t end = std::min(count, (part + 1) * kListingPart);
      for (std::size_t j = part * kListingPart; j < end; ++j) {
        if (j + kAhead < count) {
          const std::size_t ahead = place[j + kAhead];
          __builtin_prefetch(&ends[ahead]);
          __builtin_prefetch(&numbers[ahead], 1);
        }
        const std::size_t i = place[j];
        write_lowercase(names.data() + ends[i] - lower_sizes_[j], names_[j]);
        numbers[i] = search_numbers(*assets_[j]);
      }
    });
    return SearchIndex(std::move(names), std::move(ends), std::move(numbers));
  }

 private:
  // Sorts by (rank, name, collected place) as a stable sort by (rank, name)
  // would, sixteen name bytes at a time: the places are sorted by their
  // first sixteen bytes, then each run that those leave undecided by its
  // next sixteen, and so on. A run smaller than a share of the work is
  // finished on one thread; a larger one is sorted on the whole pool.
  void sort(const std::vector<std::uint8_t>& ranks) {
    const std::size_t count = keys_.size();
    std::vector<Place> places(count);
    ravlin::threads::parallel_for_ranges(0, count, 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        places[i].index = static_cast<std::uint32_t>(i);
        places[i].rank = ranks[i];
        set_word(places[i], names_[i], 0);
      }
    });
    ravlin::threads::parallel_stable_sort(places.begin(), places.end(), place_less);
    std::vector<Run> runs;
    undecided_runs(places, 0, count, 0, runs);

    const std::size_t large = std::max<std::size_t>(4 * kListingPart, count / (4 * ravlin::threads::worker_pool_size()));
    while (!runs.empty()) {
      std::vector<Run> small;
      std::vector<Run> next;
      for (const Run& run : runs) (run.end - run.begin >= large ? next : small).push_back(run);
      runs.clear();
      ravlin::threads::parallel_for(0, small.size(), [&](std::size_t r) { finish_run(places, small[r]); });
      for (const Run& run : next) {
        ravlin::threads::parallel_for_ranges(run.begin, run.end, 4096, [&](std::size_t begin, std::size_t end) {
          set_words(places, Run{begin, end, run.depth});
        });
        ravlin::threads::parallel_stable_sort(places.begin() + static_cast<std::ptrdiff_t>(run.begin),
                                              places.begin() + static_cast<std::ptrdiff_t>(run.end), place_less);
        undecided_runs(places, run.begin, run.end, run.depth, runs);
      }
    }
    order_.resize(count);
    ravlin::threads::parallel_for_ranges(0, count, 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) order_[i] = places[i].index;
    });
  }

  // Sets the words of the run's places at its depth. The places' names lie
  // anywhere: the reads a few steps ahead are fetched meanwhile.
  void set_words(std::vector<Place>& places, const Run& run) const {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      if (i + kAhead < run.end) __builtin_prefetch(&names_[places[i + kAhead].index]);
      if (i + kAhead / 2 < run.end) {
        const std::string_view ahead = names_[places[i + kAhead / 2].index];
        if (ahead.size() > run.depth) __builtin_prefetch(ahead.data() + run.depth);
      }
      set_word(places[i], names_[places[i].index], run.depth);
    }
  }

  // Sorts one run to the end on the calling thread.
  void finish_run(std::vector<Place>& places, const Run& first) const {
    std::vector<Run> pending{first};
    while (!pending.empty()) {
      const Run run = pending.back();
      pending.pop_back();
      set_words(places, run);
      std::sort(places.begin() + static_cast<std::ptrdiff_t>(run.begin),
                places.begin() + static_cast<std::ptrdiff_t>(run.end), place_less);
      undecided_runs(places, run.begin, run.end, run.depth, pending);
    }
  }

  std::vector<std::uint64_t> keys_;
  std::span<const Asset* const> assets_;  // in keys_'s order
  std::vector<std::string> part_names_;     // the display names made anew, one buffer per part
  std::vector<std::string_view> names_;     // each asset's display name, in its entry or in part_names_
  std::vector<std::size_t> lower_sizes_;    // the length of each display name's lower-case form
  std::vector<std::uint32_t> order_;        // positions into keys_, in list order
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

void publish_asset_list(const Catalog& catalog, std::uint32_t load_settings) {
  // The list and its index are made under the asset map's read lock, which
  // is released before the key list's write lock is taken: holding the map
  // while waiting for the key list would invert the lock order.
  AssetKeyList sorted;
  SearchIndex index;
  {
    const auto assets = catalog.asset_map()->read();
    // The listed assets in the map's order, gathered in parts on the pool.
    const std::size_t count = assets->size();
    const std::size_t parts = (count + kListingPart - 1) / kListingPart;
    std::vector<std::vector<std::uint32_t>> part_listed(parts);
    std::vector<std::size_t> part_base(parts + 1);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      const std::size_t end = std::min(count, (part + 1) * kListingPart);
      for (std::size_t position = part * kListingPart; position < end; ++position) {
        if (is_listed(assets->slot(position).second.kind(), load_settings)) {
          part_listed[part].push_back(static_cast<std::uint32_t>(position));
        }
      }
      part_base[part + 1] = part_listed[part].size();
    });
    for (std::size_t part = 0; part < parts; ++part) part_base[part + 1] += part_base[part];
    std::vector<std::uint64_t> keys(part_base[parts]);
    std::vector<const Asset*> listed(part_base[parts]);
    ravlin::threads::parallel_for(0, parts, [&](std::size_t part) {
      std::size_t at = part_base[part];
      for (const std::uint32_t position : part_listed[part]) {
        const AssetSlot& slot = assets->slot(position);
        keys[at] = slot.first;
        listed[at] = &slot.second;
        ++at;
      }
    });
    std::vector<std::vector<std::uint32_t>>().swap(part_listed);
    // (The index first: the sorted keys are not yet held while it is made.)
    const Listing listing(std::move(keys), listed);
    index = listing.search_index();
    sorted = listing.sorted_keys();
  }

  const auto key_list = catalog.asset_keys()->write();
  *key_list = std::move(sorted);
  *catalog.search_index()->write() = std::move(index);
}

}  // namespace kestrune
