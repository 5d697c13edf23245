#pragma once
// Entry classification: which catalogue assets a container entry becomes,
// by its type string, its name, the load settings and the container style.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/index_container.hpp"
#include "kestrune/resource_file.hpp"

namespace kestrune {

enum class ContainerStyle : std::uint8_t { Resources, Index };

// The mount-time header probes that classification calls.
struct EntryProbes {
  std::function<AssetResult<Asset>(ResourceEntry, bool decal_atlas)> image;
  std::function<AssetResult<Asset>(ResourceEntry, bool skinned, const AssetNameMap& skeletons)> model;
  std::function<AssetResult<Asset>(ResourceEntry)> animation;
};

// The probes of the game's decoders.
const EntryProbes& default_entry_probes();

// The assets of one container while it is classified.
struct ContainerAssets {
  std::vector<Asset> assets;
  AssetNameMap skeletons;  // index style: by entry name; a later one replaces an earlier one

  // Index-style sounds: each header read once for every stream record (and
  // every entry) that names the same stored bytes, and each bank file looked
  // up once.
  using SoundData = std::tuple<const std::filesystem::path*, bool, std::uint64_t, std::uint64_t, std::uint64_t,
                               ResourceCompression, bool>;
  std::map<SoundData, AssetResult<SoundHeader>> sound_headers;
  std::map<std::filesystem::path, bool> bank_files;

  // Appends the skeletons after every other asset; call once the container is done.
  std::vector<Asset> finish() &&;
};

// Appends the assets that the entry becomes (none, one or two) to `out`, or
// fails the container. `load_settings` holds the Settings load bits.
AssetResult<void> classify_entry(ContainerStyle style, TypedEntry typed, std::uint32_t load_settings,
                                 ContainerAssets& out, const EntryProbes& probes = default_entry_probes());
// The same, moving out of `typed` what the assets keep (its entry, its type
// where an asset holds it); the rest stays in `typed`. A load classifies its
// entries in place this way, so the type text that all of a container's
// entries share is not released entry by entry on every pool thread at once.
AssetResult<void> classify_entry_from(ContainerStyle style, TypedEntry& typed, std::uint32_t load_settings,
                                      ContainerAssets& out, const EntryProbes& probes = default_entry_probes());

}  // namespace kestrune
