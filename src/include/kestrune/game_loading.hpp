#pragma once
// Loading the files the user opened: the game folder is found from the first
// of them, every opened container is read and classified, the assets are
// merged into the asset map, the game's texture databases or page files are
// mounted and the sorted list of keys is published.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/classify.hpp"
#include "kestrune/wolf.hpp"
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

// Reads one container with the reader of the style and classifies its
// entries in order; for the index style the gathered skeletons follow.
AssetResult<std::vector<Asset>> read_container_assets(const std::filesystem::path& path, ContainerStyle style,
                                                      std::uint32_t load_settings,
                                                      const EntryProbes& probes = default_entry_probes());

// One container's assets with their keys (computed on the pool).
struct KeyedAssets {
  std::vector<std::uint64_t> keys;
  std::vector<Asset> assets;
};
KeyedAssets key_assets(std::vector<Asset> assets);

// Merges one container's assets into the map, in order: a new key is
// inserted; a known key is replaced only by an asset of the same kind with a
// larger revision.
void merge_assets(AssetMap& assets, KeyedAssets container);

// Empties the catalogue and loads the opened files. Gives none on success or
// one of the three load error texts.
std::optional<std::string> load_files(const GameAssetManager& manager, ravlin::utils::Settings settings,
                                      std::vector<std::filesystem::path> paths);

}  // namespace kestrune
