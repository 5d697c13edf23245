// Fuzzes parse_base_model, parse_model and parse_skeleton on one entry of a
// fixed game folder that holds a skeleton of each style and the embedded
// stream of a streamed model (see model_fixtures.hpp for the input layout).
// Every model that parses must pass Model::validate.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "kestrune/asset_names.hpp"
#include "kestrune/model_asset.hpp"
#include "kestrune/skeleton_asset.hpp"
#include "kestrune/wolf.hpp"
#include "model_fixtures.hpp"
#include "testkit/catalog/asset_headers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace model_fuzz;
using kestrune::Asset;
using kestrune::AssetStatus;
using kestrune::ResourceEntry;

// The file is created or truncated before the bytes are written; write failures are not reported.
void write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the bytes to path and returns an entry that names that file as its container, with stored
// and uncompressed sizes both equal to the byte count.
ResourceEntry stored_entry(const fs::path& path, std::string name, std::span<const std::uint8_t> bytes,
                           bool in_container) {
  write(path, bytes);
  ResourceEntry entry;
  entry.name = std::move(name);
  entry.container = std::make_shared<const fs::path>(path);
  entry.stored_size = entry.uncompressed_size = bytes.size();
  entry.in_container = in_container;
  return entry;
}

// The fixed folder of this process, removed when it ends.
struct Folder {
  // The process id in the folder name gives each fuzzing process its own folder.
  fs::path root = fs::temp_directory_path() / ("kestrune-fuzz-model-" + std::to_string(::getpid()));
  kestrune::GameAssetManager manager;

  Folder() {
    fs::create_directories(root);
    auto assets = manager.asset_map()->write();
    auto add = [&](std::uint64_t key, Asset asset) { assets->emplace(key, std::move(asset)); };
    // Three entries are registered under the key hash of their names: a resources-style skeleton,
    // an index-style skeleton and the streamed model's embedded stream, each in its own file.
    add(kestrune::key_hash(kResourcesSkeleton),
        Asset(stored_entry(root / "r.resources", kResourcesSkeleton, testkit::catalog::resources_skeleton(3), true),
              AssetStatus::Loaded, kestrune::SkeletonInfo{}));
    add(kestrune::key_hash(kIndexSkeleton),
        Asset(stored_entry(root / "i.resources", kIndexSkeleton, testkit::catalog::index_skeleton(3), false),
              AssetStatus::Loaded, kestrune::SkeletonInfo{}));
    const std::string stream_name = mk::stream_entry_name(kModelName);
    // The stream is keyed by "rs_emb_sfile/" plus its name, while the stored entry's name has no
    // prefix.
    add(kestrune::key_hash("rs_emb_sfile/" + stream_name),
        Asset(stored_entry(root / "s.resources", stream_name, fixture_streamed().stream, true), AssetStatus::Loaded,
              kestrune::RawFileInfo{"rs_emb_sfile", false}));
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The folder is built on first call and kept for the process; its destructor removes it at exit.
Folder& folder() {
  static Folder instance;
  return instance;
}

// Keeps a streamed model's raw stream size (the trailer word at
// size - 24 M - 40) below 16 MiB: the checks are under test, not the
// machine's memory. The header is walked as far as the mesh count M.
void bound_raw_size(std::span<std::uint8_t> model) {
  // Every read checks the remaining length before advancing at, so a header that is too short
  // leaves the bytes untouched.
  std::size_t at = 0;
  auto u32 = [&](std::uint32_t& value) {
    if (model.size() - at < 4) return false;
    value = static_cast<std::uint32_t>(model[at] | (model[at + 1] << 8) | (model[at + 2] << 16)) |
            (static_cast<std::uint32_t>(model[at + 3]) << 24);
    at += 4;
    return true;
  };
  auto skip = [&](std::uint64_t count) {
    if (model.size() - at < count) return false;
    at += static_cast<std::size_t>(count);
    return true;
  };
  std::uint32_t marker = 0;
  std::uint32_t value = 0;
  // A zero first byte or a zero marker word ends the walk without changes.
  if (model.empty() || model[0] == 0) return;
  at = 1;
  if (!u32(marker) || marker == 0) return;
  // The walk skips a length-prefixed block, then 25 bytes, then 2 bytes whose little-endian value
  // is taken as the bone count just below.
  if (!u32(value) || !skip(value) || !skip(25) || !skip(2)) return;
  const std::uint32_t bones = model[at - 2] | (model[at - 1] << 8);
  std::uint32_t texts = 0;
  // It then skips 2 bytes per bone plus 24, and skips each length-prefixed text by its count.
  if (!skip(2ull * bones + 24) || !u32(texts)) return;
  for (std::uint32_t i = 0; i < texts; ++i) {
    if (!u32(value) || !skip(value)) return;
  }
  std::uint32_t meshes = 0;
  if (!skip(8) || !u32(meshes)) return;
  // With M = 2, back is 88, so in a 200-byte model byte 115 is zeroed. That is the top byte of the
  // little-endian word at 112, which keeps the word below 2^24.
  const std::uint64_t back = 24ull * meshes + 40;
  if (back <= model.size()) model[model.size() - back + 3] = 0;
}

// A failed parse is accepted; only a parsed model that fails validate aborts.
void check(const kestrune::AssetResult<ravlin::model::Model>& model) {
  if (model && !model->validate()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Folder& game = folder();
  const bool in_container = (data[0] & 1) != 0;
  // Bit 0 selects the container style and bits 1 and 2 index kVersions.
  const std::uint32_t version = kVersions[(data[0] >> 1) & 3];
  std::vector<std::uint8_t> model(data + 1, data + size);
  // The raw-size bound applies only to entries in their container with version 35.
  if (in_container && version == 35) bound_raw_size(model);

  // Every input rewrites the same model file and entry name.
  ResourceEntry entry = stored_entry(game.root / "model.resources", kModelName, model, in_container);
  entry.version = version;
  const auto context = kestrune::asset_context(game.manager, nullptr);
  // All three parsers run on the same entry, and the skeleton result is checked with its own
  // validate.
  check(kestrune::parse_base_model(entry, context, std::nullopt));
  check(kestrune::parse_model(entry, context, std::nullopt));
  auto skeleton = kestrune::parse_skeleton(entry);
  if (skeleton && !skeleton->validate()) std::abort();
  return 0;
}
