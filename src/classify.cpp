/*
 * Turns each typed entry of a container into assets, chosen by its type string and the container's
 * style, and appends them to a ContainerAssets. Resources-style and index-style containers
 * recognise different type names. The load-all-as-raw setting bypasses both and makes every entry
 * a raw file. Image, model and animation probes come in through EntryProbes; a failed probe either
 * fails the whole container (add) or drops only its entry (add_or_drop). Sound headers and
 * bank-file existence are cached in the ContainerAssets across entries. Index-style skeletons are
 * gathered by name and appended last by finish.
 */
#include "kestrune/classify.hpp"

#include "kestrune/animation_asset.hpp"
#include "kestrune/image_asset.hpp"
#include "kestrune/index_container.hpp"
#include "kestrune/model_asset.hpp"
#include "platform/file_system.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

namespace {

constexpr std::uint64_t kDctHeightAt = 159;
constexpr std::uint64_t kDctWidthAt = 161;
// The height and width are big-endian 16-bit numbers at 159 and 161, so the header needs 161 + 2 =
// 163 bytes.
constexpr std::uint64_t kDctHeaderSize = 163;

// Only resources-style compfile entries pass true for the compfile flag.
Asset raw_file(ResourceEntry entry, SharedText type, bool compfile = false) {
  return Asset(std::move(entry), AssetStatus::Loaded, RawFileInfo{std::move(type), compfile});
}

Asset plain(ResourceEntry entry, AssetInfo info) {
  return Asset(std::move(entry), AssetStatus::Loaded, std::move(info));
}

// Only reads the dimensions from the header, without decoding the picture; a file under 163 bytes
// fails with unexpected end of file.
AssetResult<Asset> dct_image(ResourceEntry entry) {
  RAVLIN_TRY_ASSIGN(const MemoryReader reader, read_resource_entry(entry, true));
  const Bytes& data = reader.bytes();
  if (data.size() < kDctHeaderSize) return ravlin::Err{AssetError(IoError::unexpected_eof())};
  DctImageInfo info;
  info.height = load_be<std::uint16_t>(data.data() + kDctHeightAt);
  info.width = load_be<std::uint16_t>(data.data() + kDctWidthAt);
  return plain(std::move(entry), info);
}

// The key is the container pointer, the entry's location, sizes and compression, and whether it
// has a stream record. The header read is done once per key and its result is cached, error
// included. Each later entry with the same key reuses it, so a cached failure fails each of them
// too.
AssetResult<Asset> sound(ResourceEntry entry, ContainerAssets& out) {
  const ContainerAssets::SoundData data{entry.container.get(), entry.in_container,       entry.offset,
                                        entry.stored_size,     entry.uncompressed_size, entry.compression,
                                        entry.stream_record.has_value()};
  auto header = out.sound_headers.find(data);
  if (header == out.sound_headers.end()) header = out.sound_headers.emplace(data, read_sound_header(entry)).first;
  if (!header->second) return ravlin::Err{header->second.error()};

  // Whether the bank file exists is checked once per path and cached in out.bank_files.
  std::filesystem::path bank = sound_bank_path(entry);
  auto known = out.bank_files.find(bank);
  if (known == out.bank_files.end()) {
    const bool exists = platform::file_exists(bank);
    known = out.bank_files.emplace(std::move(bank), exists).first;
  }
  // The asset's status and info both come from examine_sound, given the header and whether the
  // bank file exists.
  const SoundExamination examined = examine_sound(*header->second, known->second);
  return Asset(std::move(entry), examined.status, examined.info);
}

// Adds a probe's asset, or fails the container with its error.
AssetResult<void> add(ContainerAssets& out, AssetResult<Asset> probed) {
  RAVLIN_TRY_ASSIGN(Asset asset, std::move(probed));
  out.assets.push_back(std::move(asset));
  return ravlin::ok;
}

// Adds a probe's asset; a failed probe drops the entry.
void add_or_drop(ContainerAssets& out, AssetResult<Asset> probed) {
  if (probed) out.assets.push_back(std::move(probed).value());
}

// Animation and model probes fail the container on error, while image and decal atlas probes only
// drop the entry. Unknown types become raw files only when raw files are to be loaded.
AssetResult<void> classify_resources(TypedEntry& typed, std::uint32_t load_settings, ContainerAssets& out,
                                     const EntryProbes& probes) {
  const bool keep_unknown = (load_settings & ravlin::utils::kLoadRawFiles) != 0;
  const std::string_view type = typed.type;
  ResourceEntry& entry = typed.entry;
  // Models in resources-style containers are always probed with this shared empty skeleton map.
  static const AssetNameMap kNoSkeletons;
  if (type == "anim") return add(out, probes.animation(std::move(entry)));
  if (type == "image" || type == "decalatlas") {
    // A header the probe rejects leaves the image out of the list.
    add_or_drop(out, probes.image(std::move(entry), type == "decalatlas"));
    return ravlin::ok;
  }
  if (type == "model") return add(out, probes.model(std::move(entry), false, kNoSkeletons));
  if (type == "baseModel") return add(out, probes.model(std::move(entry), true, kNoSkeletons));
  if (type == "skeleton") {
    out.assets.push_back(plain(std::move(entry), SkeletonInfo{}));
  } else if (type == "material") {
    out.assets.push_back(plain(std::move(entry), MaterialInfo{}));
  } else if (type == "compfile") {
    const std::string_view name = entry.name;
    // The entry is copied here, not moved, because the next line may still turn the same entry
    // into a raw file. Both spellings of the suffix are matched.
    if (name.ends_with(".entities") || name.ends_with(".entites")) out.assets.push_back(plain(entry, WorldInfo{}));
    if (keep_unknown) out.assets.push_back(raw_file(std::move(entry), std::move(typed.type), true));
  } else if (type == "modelAsset") {
    out.assets.push_back(raw_file(std::move(entry), std::move(typed.type)));
  } else if (type == "rs_emb_sfile") {
    // An rs_emb_sfile entry whose name starts with "basemodel#" is kept even when unknown types
    // are not.
    if (keep_unknown || entry.name.starts_with("basemodel#")) {
      out.assets.push_back(raw_file(std::move(entry), std::move(typed.type)));
    }
  } else if (keep_unknown) {
    out.assets.push_back(raw_file(std::move(entry), std::move(typed.type)));
  }
  return ravlin::ok;
}

// Models receive the skeletons gathered so far from this container, so only skeletons classified
// before them are in the map.
AssetResult<void> classify_index(TypedEntry& typed, std::uint32_t load_settings, ContainerAssets& out,
                                 const EntryProbes& probes) {
  const bool keep_unknown = (load_settings & ravlin::utils::kLoadRawFiles) != 0;
  const std::string_view type = typed.type;
  ResourceEntry& entry = typed.entry;
  if (type == "image") return add(out, probes.image(std::move(entry), false));
  if (type == "model") return add(out, probes.model(std::move(entry), false, out.skeletons));
  if (type == "baseModel") return add(out, probes.model(std::move(entry), true, out.skeletons));
  if (type == "anim") return add(out, probes.animation(std::move(entry)));
  if (type == "file") {
    const std::string_view name = entry.name;
    // Files ending in ".dct" are probed as DCT images, ".entities" files become worlds, and all
    // other files become raw files.
    if (name.ends_with(".dct")) return add(out, dct_image(std::move(entry)));
    if (name.ends_with(".entities")) {
      out.assets.push_back(plain(std::move(entry), WorldInfo{}));
    } else {
      out.assets.push_back(raw_file(std::move(entry), std::move(typed.type)));
    }
  } else if (type == "sample") {
    return add(out, sound(std::move(entry), out));
  } else if (type == "skeleton") {
    // The name is copied before the entry is moved. insert_or_assign makes a later skeleton of the
    // same name replace an earlier one, and each skeleton gets its own new bone count object.
    SharedText name = entry.name;
    out.skeletons.insert_or_assign(std::move(name),
                                   plain(std::move(entry), SkeletonInfo{std::make_shared<SkeletonBoneCount>()}));
  } else if (type == "material") {
    out.assets.push_back(plain(std::move(entry), MaterialInfo{}));
  } else if (type == "jointconversion" || keep_unknown) {
    out.assets.push_back(raw_file(std::move(entry), std::move(typed.type)));
  }
  return ravlin::ok;
}

}  // namespace

// Built once, on first use, and shared by every caller.
const EntryProbes& default_entry_probes() {
  static const EntryProbes probes{probe_image_asset, probe_model_asset, probe_animation_asset};
  return probes;
}

// Only callable on an rvalue. The assets keep their order, and the skeletons follow in the map's
// iteration order.
std::vector<Asset> ContainerAssets::finish() && {
  std::vector<Asset> all = std::move(assets);
  all.reserve(all.size() + skeletons.size());
  for (auto& [name, skeleton] : skeletons) all.push_back(std::move(skeleton));
  return all;
}

// The load-all-as-raw setting is checked before the style, so it overrides every type rule.
AssetResult<void> classify_entry_from(ContainerStyle style, TypedEntry& typed, std::uint32_t load_settings,
                                      ContainerAssets& out, const EntryProbes& probes) {
  if ((load_settings & ravlin::utils::kLoadAllAsRaw) != 0) {
    out.assets.push_back(raw_file(std::move(typed.entry), std::move(typed.type)));
    return ravlin::ok;
  }
  return style == ContainerStyle::Resources ? classify_resources(typed, load_settings, out, probes)
                                            : classify_index(typed, load_settings, out, probes);
}

// Takes the typed entry by value, so moves inside the classifiers act on this copy and not on the
// caller's entry.
AssetResult<void> classify_entry(ContainerStyle style, TypedEntry typed, std::uint32_t load_settings,
                                 ContainerAssets& out, const EntryProbes& probes) {
  return classify_entry_from(style, typed, load_settings, out, probes);
}

}  // namespace kestrune
