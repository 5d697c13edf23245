#include "kestrune/game_loading.hpp"

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "kestrune/asset_names.hpp"
#include "kestrune/catalog_order.hpp"
#include "kestrune/index_container.hpp"
#include "kestrune/resources_container.hpp"
#include "kestrune/texdb_cache.hpp"
#include "kestrune/vmtr_cache.hpp"
#include "platform/file_system.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/failure_log.hpp"
#include "ravlin/utils/utf8.hpp"

namespace kestrune {

namespace {

bool reported(const std::filesystem::path& path) { return platform::file_exists(path); }

std::filesystem::path base_file(const std::filesystem::path& folder, std::string_view stem, std::string_view extension) {
  std::filesystem::path file = folder / "base" / std::filesystem::path(stem);
  file.replace_extension(extension);
  return file;
}

// Reads the container's table. A resources container holds its own data:
// the handle its table was read through stays open for the entry reads.
AssetResult<std::vector<TypedEntry>> read_container(const std::shared_ptr<const std::filesystem::path>& path,
                                                    ContainerStyle style, ContainerFiles& files) {
  if (style == ContainerStyle::Index) return read_index_container(path);
  RAVLIN_TRY_ASSIGN(StreamReader reader, StreamReader::open(*path));
  auto entries = read_resources_container(path, reader);
  const std::uint64_t length = reader.length();
  files.adopt_container(std::move(reader).into_file(), length);
  return entries;
}

// Entries per part at least when a container is classified in parts on the
// pool; a smaller container is classified on the calling thread.
constexpr std::size_t kClassifyPart = 2048;

}  // namespace

std::optional<GameFolder> find_game_folder(const std::filesystem::path& opened_file) {
  std::filesystem::path folder = opened_file.parent_path();
  while (true) {
    if (reported(base_file(folder, "chunk0", "index"))) return GameFolder{folder, ContainerStyle::Index};
    if (reported(base_file(folder, "gameresources", "resources")) ||
        reported(base_file(folder, "gameresources_pc", "resources"))) {
      return GameFolder{folder, ContainerStyle::Resources};
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const std::filesystem::path& x, const std::filesystem::path& y) {
                                        return x.native() < y.native();
                                      });
}

namespace {

// One container whose table is read, while its entries are classified in
// parts, on any threads (each part once); then its assets in entry order.
//
// Classification reads entry headers, so the entries are classified in
// parts on the pool. A part starts with the skeletons that the entries
// before it gathered (index-style models look their skeleton up among
// them), so every part sees what a classification in order would see, and
// the parts' assets follow each other in entry order.
class ContainerClassification {
 public:
  ContainerClassification(const std::filesystem::path& path, ContainerStyle style, std::uint32_t load_settings,
                          const EntryProbes& probes)
      : path_(std::make_shared<const std::filesystem::path>(path)),
        style_(style),
        load_settings_(load_settings),
        probes_(probes),
        files_(path_) {}
  ContainerClassification(const ContainerClassification&) = delete;
  ContainerClassification& operator=(const ContainerClassification&) = delete;

  // Reads the table and cuts it into parts; call once, before the parts.
  AssetResult<void> read() {
    // Every entry read goes through the files' handles: each data file is
    // opened once for the whole container.
    RAVLIN_TRY_ASSIGN(entries_, read_container(path_, style_, files_));
    // Few parts, since each starts with a copy of the skeletons before it.
    const std::size_t parts = std::clamp<std::size_t>(entries_.size() / kClassifyPart, 1,
                                                      4 * std::size_t{ravlin::threads::worker_pool_size()});
    classified_ = std::vector<ContainerAssets>(parts);
    results_ = std::vector<AssetResult<void>>(parts);
    // (Resources-style classification never looks skeletons up.)
    if (style_ == ContainerStyle::Index) {
      ContainerAssets gathered;
      for (std::size_t part = 0; part < parts; ++part) {
        classified_[part].skeletons = gathered.skeletons;
        if (part + 1 == parts) break;
        for (std::size_t i = begin(part); i < begin(part + 1); ++i) {
          if (entries_[i].type == "skeleton") {
            // Skeletons need no header read; other results of this pass are discarded.
            RAVLIN_TRY(classify_entry(style_, entries_[i], load_settings_, gathered, probes_));
            gathered.assets.clear();
          }
        }
      }
    }
    return ravlin::ok;
  }

  std::size_t parts() const { return classified_.size(); }
  std::size_t entries() const { return entries_.size(); }
  std::size_t part_entries(std::size_t part) const { return begin(part + 1) - begin(part); }

  void classify(std::size_t part) {
    const ContainerFilesScope scope(files_);
    // Most entries become one asset: room for that many, so the part's list
    // is not moved as it grows.
    classified_[part].assets.reserve(begin(part + 1) - begin(part));
    for (std::size_t i = begin(part); i < begin(part + 1); ++i) {
      results_[part] = classify_entry_from(style_, entries_[i], load_settings_, classified_[part], probes_);
      if (!results_[part]) return;
    }
  }

  // The assets, once every part is classified; or the first part's failure.
  AssetResult<AssetParts> finish() && {
    for (auto& result : results_) RAVLIN_TRY(std::move(result));
    // The parts' assets stay where they were classified, in order.
    classified_.back().assets = std::move(classified_.back()).finish();  // its assets, then every skeleton
    std::vector<std::vector<Asset>> assets(parts());
    for (std::size_t part = 0; part < parts(); ++part) assets[part] = std::move(classified_[part].assets);
    return AssetParts(std::move(assets));
  }

 private:
  std::size_t begin(std::size_t part) const { return part * entries_.size() / parts(); }

  std::shared_ptr<const std::filesystem::path> path_;
  ContainerStyle style_;
  std::uint32_t load_settings_;
  const EntryProbes& probes_;
  ContainerFiles files_;
  std::vector<TypedEntry> entries_;
  std::vector<ContainerAssets> classified_;
  std::vector<AssetResult<void>> results_;
};

}  // namespace

AssetResult<AssetParts> read_container_assets(const std::filesystem::path& path, ContainerStyle style,
                                              std::uint32_t load_settings, const EntryProbes& probes) {
  ContainerClassification container(path, style, load_settings, probes);
  RAVLIN_TRY(container.read());
  if (container.parts() == 1) {
    container.classify(0);
  } else {
    ravlin::threads::parallel_for(0, container.parts(), [&](std::size_t part) { container.classify(part); });
  }
  return std::move(container).finish();
}

namespace {

// Whether two assets' keys are equal because everything a key is made from
// is: the kind, the one shared copy of the name, and what the kind adds.
bool same_key_inputs(const Asset& a, const Asset& b) {
  if (a.kind() != b.kind() || !a.entry.name.same_copy(b.entry.name) || a.entry.in_container != b.entry.in_container) {
    return false;
  }
  if (const auto* image = std::get_if<ImageInfo>(&a.info)) {
    return image->version16 == std::get<ImageInfo>(b.info).version16;
  }
  if (const auto* raw = std::get_if<RawFileInfo>(&a.info)) {
    return raw->type_name.same_copy(std::get<RawFileInfo>(b.info).type_name);
  }
  if (a.kind() == AssetKind::Sound) {
    const auto tag = [](const Asset& asset) {
      return asset.entry.stream_record ? std::optional(load_le<std::uint32_t>(asset.entry.stream_record->data()))
                                       : std::nullopt;
    };
    return tag(a) == tag(b);
  }
  return true;
}

}  // namespace

AssetParts::AssetParts(std::vector<std::vector<Asset>> parts) : parts_(std::move(parts)) {
  starts_.reserve(parts_.size() + 1);
  for (const std::vector<Asset>& part : parts_) starts_.push_back(starts_.back() + part.size());
}

AssetParts::AssetParts(std::vector<Asset> assets) {
  starts_.push_back(assets.size());
  parts_.push_back(std::move(assets));
}

Asset& AssetParts::operator[](std::size_t i) {
  const auto part = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
  return parts_[part][i - starts_[part]];
}

const Asset& AssetParts::operator[](std::size_t i) const { return const_cast<AssetParts&>(*this)[i]; }

KeyedAssets key_assets(AssetParts assets) {
  KeyedAssets keyed{std::vector<std::uint64_t>(assets.size()), std::move(assets)};
  // Each part is keyed on its own, in pieces.
  constexpr std::size_t kPiece = 4096;
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // (part, first index)
  const auto& parts = keyed.assets.parts();
  for (std::size_t part = 0; part < parts.size(); ++part) {
    for (std::size_t at = 0; at < parts[part].size(); at += kPiece) pieces.emplace_back(part, at);
  }
  ravlin::threads::parallel_for(0, pieces.size(), [&](std::size_t piece) {
    const auto [part, begin] = pieces[piece];
    const std::vector<Asset>& assets = parts[part];
    const std::size_t end = std::min(assets.size(), begin + kPiece);
    std::uint64_t* keys = keyed.keys.data() + keyed.assets.starts()[part];
    // Many records of a container can share one name (the stream records of
    // an index entry, resources records naming one string): the key of the
    // last asset made from each shared name is kept, so a long name is not
    // lower-cased and hashed again per record.
    // The names' copies are looked up by address in a small open table (a
    // piece holds at most kPiece names, so it is never more than half full).
    constexpr std::size_t kSlots = 2 * kPiece;
    struct Seen {
      const char* name = nullptr;
      std::size_t last = 0;
    };
    std::vector<Seen> last_with_name(kSlots);
    for (std::size_t i = begin; i < end; ++i) {
      const Asset& asset = assets[i];
      const char* name = asset.entry.name.identity();
      std::size_t slot = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(name) *
                                                  std::uint64_t{0x9E3779B97F4A7C15} >> 51) &
                         (kSlots - 1);
      while (last_with_name[slot].name != nullptr && last_with_name[slot].name != name) slot = (slot + 1) & (kSlots - 1);
      Seen& seen = last_with_name[slot];
      if (seen.name != nullptr && same_key_inputs(assets[seen.last], asset)) {
        keys[i] = keys[seen.last];
        continue;
      }
      seen = Seen{name, i};
      keys[i] = asset_key(asset);
    }
  });
  return keyed;
}

void merge_assets(AssetMap& assets, KeyedAssets container) {
  // Room for every new key (the table grows to a power of two, so a game of
  // many containers does not rebuild it for each of them).
  assets.reserve(assets.size() + container.assets.size());
  // The table places of the keys a few steps ahead are fetched while the
  // current one is merged (the keys' places are spread over the table).
  constexpr std::size_t kAhead = 16;
  const std::vector<std::uint64_t>& keys = container.keys;
  for (std::size_t i = 0; i < std::min(kAhead, keys.size()); ++i) assets.prefetch(keys[i]);
  std::size_t i = 0;
  for (std::vector<Asset>& part : container.assets.parts()) {
    for (Asset& asset : part) {
      if (i + kAhead < keys.size()) assets.prefetch(keys[i + kAhead]);
      const auto [place, inserted] = assets.try_emplace(keys[i++], std::move(asset));
      if (inserted) continue;
      Asset& old = place->second;
      if (old.kind() == asset.kind() && old.entry.revision < asset.entry.revision) old = std::move(asset);
    }
  }
}

namespace {

// Adds the time from its making to its end to a stage, when there are
// stage times to fill.
class StageTimer {
 public:
  StageTimer(LoadStageTimes* times, LoadStageTimes::Stage stage) : times_(times), stage_(stage) {
    if (times_) start_ = std::chrono::steady_clock::now();
  }
  ~StageTimer() {
    if (times_) times_->add(stage_, std::chrono::steady_clock::now() - start_);
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  LoadStageTimes* times_;
  LoadStageTimes::Stage stage_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::vector<std::pair<const char*, double>> LoadStageTimes::seconds() const {
  static constexpr const char* kNames[kStageCount] = {"tables", "classify", "blocks", "keys", "merge", "mount", "list"};
  std::vector<std::pair<const char*, double>> out;
  for (std::size_t stage = 0; stage < kStageCount; ++stage)
    out.emplace_back(kNames[stage], static_cast<double>(nanoseconds_[stage].load(std::memory_order_relaxed)) / 1e9);
  return out;
}

std::optional<std::string> load_files(const Catalog& catalog, ravlin::utils::Settings settings,
                                      std::vector<std::filesystem::path> paths, LoadStageTimes* stages) {
  // One load at a time: two would publish keys into a map the other empties.
  const std::lock_guard serial(catalog.load_mutex());
  // Empty the catalogue, one handle at a time.
  *catalog.search_result()->write() = std::nullopt;
  {
    const auto keys = catalog.asset_keys()->write();
    keys->clear();
    catalog.search_index()->write()->clear();
  }
  catalog.asset_map()->write()->clear();

  const std::optional<GameFolder> game = paths.empty() ? std::nullopt : find_game_folder(paths.front());
  const ContainerStyle style = game ? game->style : ContainerStyle::Index;
  std::stable_sort(paths.begin(), paths.end(), path_less);

  // The containers are read, classified and keyed on the pool, several at
  // once, and merged strictly in path order (the work is handed out as
  // described below). The task that classifies a container's last part keys
  // it; the task that completes the next container in path order merges it
  // and every completed one after it, while the other tasks go on. The first
  // container in path order that fails ends the load: it and the containers
  // after it are not merged, so the map holds what a load reading one
  // container after the other would have merged.
  struct Merge {
    std::mutex mutex;
    std::vector<std::optional<AssetResult<KeyedAssets>>> done;
    std::size_t next = 0;  // the next container to merge
    bool merging = false;  // a task is merging
    std::optional<std::size_t> failed;
  } merge;
  merge.done.resize(paths.size());
  std::atomic<std::size_t> entries_read{0};
  // The map's storage for the assets, made ahead by the classifying tasks
  // (each part makes the blocks that its share of the entries fills), so
  // that the merge under the map's lock moves assets into memory already in
  // use instead of waiting for fresh pages one after the other.
  struct SpareBlocks {
    std::mutex mutex;
    std::vector<AssetMap::Block> blocks;
  } spare;
  std::atomic<std::size_t> spare_slots{0};
  const auto make_spare_blocks = [&](std::size_t entries) {
    const StageTimer timer(stages, LoadStageTimes::kBlocks);
    const std::size_t before = spare_slots.fetch_add(entries, std::memory_order_relaxed);
    const std::size_t count = (before + entries) / AssetMap::kBlockSize - before / AssetMap::kBlockSize;
    if (count == 0) return;
    std::vector<AssetMap::Block> made;
    made.reserve(count);
    for (std::size_t b = 0; b < count; ++b) made.push_back(AssetMap::make_spare_block());
    const std::lock_guard lock(spare.mutex);
    for (AssetMap::Block& block : made) spare.blocks.push_back(std::move(block));
  };
  const auto complete = [&](std::size_t i, AssetResult<KeyedAssets> keyed) {
    {
      const std::lock_guard lock(merge.mutex);
      merge.done[i].emplace(std::move(keyed));
      if (merge.merging) return;
      merge.merging = true;
    }
    for (;;) {
      AssetResult<KeyedAssets>* ready = nullptr;
      {
        const std::lock_guard lock(merge.mutex);
        if (merge.failed || merge.next == paths.size() || !merge.done[merge.next]) {
          merge.merging = false;
          return;
        }
        ready = &*merge.done[merge.next];
        if (!*ready) {
          merge.failed = merge.next;
          merge.merging = false;
          return;
        }
      }
      // Only the merging task touches the slot until `next` moves on.
      {
        std::vector<AssetMap::Block> blocks;
        {
          const std::lock_guard lock(spare.mutex);
          blocks.swap(spare.blocks);
        }
        const StageTimer timer(stages, LoadStageTimes::kMerge);
        const auto map = catalog.asset_map()->write();
        // The table is sized once for the entries of every table read so
        // far (usually all of them), not grown container by container.
        map->reserve(entries_read.load(std::memory_order_acquire));
        map->add_spare_blocks(blocks);
        merge_assets(*map, std::move(*ready).value());
      }
      const std::lock_guard lock(merge.mutex);
      merge.done[merge.next].reset();
      ++merge.next;
    }
  };
  struct Container {
    std::unique_ptr<ContainerClassification> classification;
    std::atomic<std::size_t> parts_left{0};
  };
  std::vector<Container> containers(paths.size());
  const auto classify_part = [&](std::size_t i, std::size_t part) {
    Container& container = containers[i];
    make_spare_blocks(container.classification->part_entries(part));
    {
      const StageTimer timer(stages, LoadStageTimes::kClassify);
      container.classification->classify(part);
    }
    if (container.parts_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    AssetResult<AssetParts> assets = std::move(*container.classification).finish();
    container.classification.reset();
    if (!assets) {
      complete(i, ravlin::Err{std::move(assets).error()});
      return;
    }
    KeyedAssets keyed = [&] {
      const StageTimer timer(stages, LoadStageTimes::kKeys);
      return key_assets(std::move(assets).value());
    }();
    complete(i, std::move(keyed));
  };
  // The work is handed out in one order, whichever task asks: first every
  // table, then the parts container by container, so the containers are
  // classified (and merged) roughly in path order while later ones are still
  // being classified. One task is started per piece of work (per table, and
  // per part once its table is read); each takes the next piece in that
  // order when it runs.
  struct Schedule {
    std::mutex mutex;
    std::size_t next_table = 0;
    std::size_t container = 0;  // containers before it have every part handed out
    std::vector<std::size_t> next_part;
    std::vector<std::size_t> parts;  // each container's parts, once its table is read
  } schedule;
  schedule.next_part.assign(paths.size(), 0);
  schedule.parts.assign(paths.size(), 0);
  ravlin::threads::run_in_pool([&] {
    ravlin::threads::TaskGroup group;
    std::function<void()> next_work;
    const auto read_table = [&](std::size_t i) {
      {
        const std::lock_guard lock(merge.mutex);
        if (merge.failed && *merge.failed < i) return;  // would not be merged
      }
      Container& container = containers[i];
      container.classification =
          std::make_unique<ContainerClassification>(paths[i], style, settings.load_settings, default_entry_probes());
      auto read = [&] {
        const StageTimer timer(stages, LoadStageTimes::kTables);
        return container.classification->read();
      }();
      if (!read) {
        container.classification.reset();
        complete(i, ravlin::Err{std::move(read).error()});
        return;
      }
      entries_read.fetch_add(container.classification->entries(), std::memory_order_acq_rel);
      const std::size_t parts = container.classification->parts();
      container.parts_left.store(parts, std::memory_order_release);
      {
        const std::lock_guard lock(schedule.mutex);
        schedule.parts[i] = parts;
      }
      for (std::size_t part = 0; part < parts; ++part) group.run(next_work);
    };
    // Takes and does the next piece of work.
    next_work = [&] {
      std::optional<std::size_t> table;
      std::optional<std::pair<std::size_t, std::size_t>> part;
      {
        const std::lock_guard lock(schedule.mutex);
        if (schedule.next_table < paths.size()) {
          table = schedule.next_table++;
        } else {
          // Containers whose tables are not read yet are passed over.
          for (std::size_t c = schedule.container; c < paths.size(); ++c) {
            if (schedule.next_part[c] < schedule.parts[c]) {
              part.emplace(c, schedule.next_part[c]++);
              break;
            }
          }
          while (schedule.container < paths.size() && schedule.parts[schedule.container] != 0 &&
                 schedule.next_part[schedule.container] == schedule.parts[schedule.container]) {
            ++schedule.container;
          }
        }
      }
      if (table) read_table(*table);
      if (part) classify_part(part->first, part->second);
    };
    for (std::size_t i = 0; i < paths.size(); ++i) group.run(next_work);
    group.wait();
  });
  catalog.asset_map()->write()->drop_spare_blocks();
  if (merge.failed) {
    const std::size_t i = *merge.failed;
    // The line names the file that failed: the opened one, or the data file
    // beside it whose entry could not be read.
    const AssetError& error = merge.done[i]->error();
    ravlin::utils::log_failure("load failed", error.file().empty() ? ravlin::utils::path_message_text(paths[i]) : error.file(),
                               describe_cause(error));
    return std::string(kLoadResourceFileFailed);
  }

  if (!game) {
    const std::string which = paths.empty() ? std::string() : ravlin::utils::path_message_text(paths.front());
    ravlin::utils::log_failure("load failed", which, "no game folder above the file (none holds base/chunk0.index or base/gameresources.resources)");
    return std::string(style == ContainerStyle::Resources ? kMountTexdbFailed : kMountVmtrFailed);
  }
  const AssetResult<void> mounted = [&] {
    const StageTimer timer(stages, LoadStageTimes::kMount);
    return style == ContainerStyle::Resources ? mount_texdb_cache(game->path, catalog.texdb_map())
                                              : mount_vmtr_cache(game->path, catalog.page_map());
  }();
  if (!mounted) {
    ravlin::utils::log_failure(style == ContainerStyle::Resources ? "texture database mount failed"
                                                                  : "page file mount failed",
                               ravlin::utils::path_message_text(game->path), describe(mounted.error()));
    return std::string(style == ContainerStyle::Resources ? kMountTexdbFailed : kMountVmtrFailed);
  }

  {
    const StageTimer timer(stages, LoadStageTimes::kList);
    publish_asset_list(catalog, settings.load_settings);
  }
  return std::nullopt;
}

}  // namespace kestrune
