#include "kestrune/game_loading.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <variant>

#include "kestrune/asset_names.hpp"
#include "kestrune/catalog_order.hpp"
#include "kestrune/index_container.hpp"
#include "kestrune/resources_container.hpp"
#include "kestrune/texdb_cache.hpp"
#include "kestrune/vmtr_cache.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/failure_log.hpp"

namespace kestrune {

namespace {

bool reported(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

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

AssetResult<AssetParts> read_container_assets(const std::filesystem::path& path, ContainerStyle style,
                                              std::uint32_t load_settings, const EntryProbes& probes) {
  const auto shared_path = std::make_shared<const std::filesystem::path>(path);
  // Every entry read below goes through these handles: each data file is
  // opened once for the whole container.
  ContainerFiles files(shared_path);
  RAVLIN_TRY_ASSIGN(std::vector<TypedEntry> entries, read_container(shared_path, style, files));

  // Classification reads entry headers, so the entries are classified in
  // parts on the pool. A part starts with the skeletons that the entries
  // before it gathered (index-style models look their skeleton up among
  // them), so every part sees what a classification in order would see, and
  // the parts' assets are joined in entry order.
  // Few parts, since each starts with a copy of the skeletons before it.
  const std::size_t parts = std::clamp<std::size_t>(entries.size() / kClassifyPart, 1,
                                                    4 * std::size_t{ravlin::threads::worker_pool_size()});
  std::vector<ContainerAssets> classified(parts);
  // (Resources-style classification never looks skeletons up.)
  if (style == ContainerStyle::Index) {
    ContainerAssets gathered;
    for (std::size_t part = 0; part < parts; ++part) {
      classified[part].skeletons = gathered.skeletons;
      if (part + 1 == parts) break;
      for (std::size_t i = part * entries.size() / parts; i < (part + 1) * entries.size() / parts; ++i) {
        if (entries[i].type == "skeleton") {
          // Skeletons need no header read; other results of this pass are discarded.
          RAVLIN_TRY(classify_entry(style, entries[i], load_settings, gathered, probes));
          gathered.assets.clear();
        }
      }
    }
  }
  std::vector<AssetResult<void>> results(parts);
  auto classify_part = [&](std::size_t part) {
    const ContainerFilesScope scope(files);
    const std::size_t begin = part * entries.size() / parts;
    const std::size_t end = (part + 1) * entries.size() / parts;
    // Most entries become one asset: room for that many, so the part's list
    // is not moved as it grows.
    classified[part].assets.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      results[part] = classify_entry(style, std::move(entries[i]), load_settings, classified[part], probes);
      if (!results[part]) return;
    }
  };
  if (parts == 1) {
    classify_part(0);
  } else {
    ravlin::threads::parallel_for(0, parts, classify_part);
  }
  for (auto& result : results) RAVLIN_TRY(std::move(result));

  // The parts' assets stay where they were classified, in order.
  classified.back().assets = std::move(classified.back()).finish();  // its assets, then every skeleton
  std::vector<std::vector<Asset>> assets(parts);
  for (std::size_t part = 0; part < parts; ++part) assets[part] = std::move(classified[part].assets);
  return AssetParts(std::move(assets));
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
    std::unordered_map<const std::string*, std::size_t> last_with_name;
    for (std::size_t i = begin; i < end; ++i) {
      const Asset& asset = assets[i];
      const auto [seen, first] = last_with_name.try_emplace(&asset.entry.name.str(), i);
      if (!first && same_key_inputs(assets[seen->second], asset)) {
        keys[i] = keys[seen->second];
        continue;
      }
      seen->second = i;
      keys[i] = asset_key(asset);
    }
  });
  return keyed;
}

void merge_assets(AssetMap& assets, KeyedAssets container) {
  // Room for every new key (the table grows to a power of two, so a game of
  // many containers does not rebuild it for each of them).
  assets.reserve(assets.size() + container.assets.size());
  const std::uint64_t* key = container.keys.data();
  for (std::vector<Asset>& part : container.assets.parts()) {
    for (Asset& asset : part) {
      const auto [place, inserted] = assets.try_emplace(*key++, std::move(asset));
      if (inserted) continue;
      Asset& old = place->second;
      if (old.kind() == asset.kind() && old.entry.revision < asset.entry.revision) old = std::move(asset);
    }
  }
}

std::optional<std::string> load_files(const GameAssetManager& manager, ravlin::utils::Settings settings,
                                      std::vector<std::filesystem::path> paths) {
  // One load at a time: two would publish keys into a map the other empties.
  const std::lock_guard serial(manager.load_mutex());
  // Empty the catalogue, one handle at a time.
  *manager.search_result()->write() = std::nullopt;
  {
    const auto keys = manager.asset_keys()->write();
    keys->clear();
    manager.search_index()->write()->clear();
  }
  manager.asset_map()->write()->clear();

  const std::optional<GameFolder> game = paths.empty() ? std::nullopt : find_game_folder(paths.front());
  const ContainerStyle style = game ? game->style : ContainerStyle::Index;
  std::stable_sort(paths.begin(), paths.end(), path_less);

  // The containers are read, classified and keyed on the pool, several at
  // once (one container's table is read on one thread while others
  // classify), and merged strictly in path order: the task that completes
  // the next container in that order merges it and every completed one after
  // it, while the other tasks go on reading. The first container in path
  // order that fails ends the load: it and the containers after it are not
  // merged, so the map holds what a load reading one container after the
  // other would have merged.
  struct Merge {
    std::mutex mutex;
    std::vector<std::optional<AssetResult<KeyedAssets>>> done;
    std::size_t next = 0;  // the next container to merge
    bool merging = false;  // a task is merging
    std::optional<std::size_t> failed;
  } merge;
  merge.done.resize(paths.size());
  const auto read_one = [&](std::size_t i) {
    {
      const std::lock_guard lock(merge.mutex);
      if (merge.failed && *merge.failed < i) return;  // would not be merged
    }
    auto assets = read_container_assets(paths[i], style, settings.load_settings);
    AssetResult<KeyedAssets> keyed =
        assets ? AssetResult<KeyedAssets>(key_assets(std::move(assets).value())) : ravlin::Err{std::move(assets).error()};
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
      merge_assets(*manager.asset_map()->write(), std::move(*ready).value());
      const std::lock_guard lock(merge.mutex);
      merge.done[merge.next].reset();
      ++merge.next;
    }
  };
  if (paths.size() == 1) {
    read_one(0);
  } else {
    ravlin::threads::parallel_for(0, paths.size(), read_one);
  }
  if (merge.failed) {
    const std::size_t i = *merge.failed;
    ravlin::utils::log_failure("load failed", paths[i].string(), describe(merge.done[i]->error()));
    return std::string(kLoadResourceFileFailed);
  }

  if (!game) {
    const std::string which = paths.empty() ? std::string() : paths.front().string();
    ravlin::utils::log_failure("load failed", which, "no game folder above the file (none holds base/chunk0.index or base/gameresources.resources)");
    return std::string(style == ContainerStyle::Resources ? kMountTexdbFailed : kMountVmtrFailed);
  }
  const AssetResult<void> mounted = style == ContainerStyle::Resources
                                        ? mount_texdb_cache(game->path, manager.texdb_map())
                                        : mount_vmtr_cache(game->path, manager.page_map());
  if (!mounted) {
    ravlin::utils::log_failure(style == ContainerStyle::Resources ? "texture database mount failed"
                                                                  : "page file mount failed",
                               game->path.string(), describe(mounted.error()));
    return std::string(style == ContainerStyle::Resources ? kMountTexdbFailed : kMountVmtrFailed);
  }

  publish_asset_list(manager, settings.load_settings);
  return std::nullopt;
}

}  // namespace kestrune
