/*
 * Sets up a temporary directory holding one data file, plus an asset map that animation and world
 * lookups can read. Each call to add appends the bytes, rewrites the data file and records a
 * Loaded asset. Every entry shares a single container path, chosen by the catalogue's style.
 */
#pragma once
// A small catalogue for the animation and world tests: entries written into
// one data file, the asset map keyed as the catalogue keys them (asset_key).

#include <memory>
#include <string>

#include "kestrune/asset_names.hpp"
#include "kestrune/asset_records.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/temp_dir.hpp"

namespace anim_test {

class Catalogue {
 public:
  // container_ joins dir_ in this initializer list. That works only because dir_ is declared
  // before container_, so it is built first; reordering the fields would break it.
  explicit Catalogue(bool resources_style)
      : resources_(resources_style),
        container_(
            std::make_shared<const std::filesystem::path>(dir_ / (resources_style ? "game.resources" : "game.index"))) {
  }

  kestrune::ResourceEntry add(std::string name, const testkit::catalog::ByteVec& bytes, kestrune::AssetInfo info,
                              std::uint32_t version = 0) {
    kestrune::ResourceEntry entry;
    entry.name = std::move(name);
    entry.container = container_;
    entry.offset = data_.add(bytes);
    entry.stored_size = entry.uncompressed_size = bytes.size();
    entry.version = version;
    entry.in_container = resources_;
    // The file is rewritten after every add, so readers always see every entry added so far.
    data_.write(dir_ / "game.resources");
    kestrune::Asset asset(entry, kestrune::AssetStatus::Loaded, std::move(info));
    const std::uint64_t key = kestrune::asset_key(asset);
    // A later add with an equal asset_key replaces the earlier asset in the map.
    assets_[key] = std::move(asset);
    return entry;
  }

  const kestrune::AssetMap& assets() const { return assets_; }
  const testkit::TempDir& dir() const { return dir_; }

 private:
  bool resources_;
  testkit::TempDir dir_;
  std::shared_ptr<const std::filesystem::path> container_;
  testkit::catalog::DataFileBuilder data_;
  kestrune::AssetMap assets_;
};

}  // namespace anim_test
