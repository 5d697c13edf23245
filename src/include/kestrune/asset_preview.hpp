#pragma once
// Preview loading: one shown row turned into what the preview panel shows
// (the entry's bytes, an image, a model with its material textures, a
// material's textures or a sound), sent back as PreviewLoaded.
//
// The search result and the key list are read only to turn the row into its
// key (a search on the main thread never waits for a preview); the asset
// map's read access is then held for the whole run and handed down to every
// decoder, so no second lock of it is ever taken on this thread (a writer
// queued in between could otherwise block it forever).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/catalog.hpp"
#include "kestrune/decode_budget.hpp"
#include "ravlin/app/asset_manager.hpp"
#include "ravlin/audio/audio.hpp"
#include "ravlin/model/material.hpp"
#include "ravlin/model/model.hpp"
#include "ravlin/texture/image.hpp"

namespace kestrune {

// The preview result: None, Failed, Raw, Image, Model, Material, Sound.
using AssetPreview = ravlin::app::PreviewResult;

// An entry that claims more uncompressed bytes than this is not previewed.
inline constexpr std::uint64_t kPreviewSizeLimit = std::uint64_t{1} << 30;

// Models with more materials than this after de-duplication are shown
// without textures.
inline constexpr std::size_t kPreviewMaterialLimit = 50;

// Resources-style models are stored in metres; the preview shows inches.
inline constexpr float kResourcesModelScale = 39.3701f;

// The decoders a preview calls; tests give stand-ins. `assets` is always the
// asset map the preview holds read access to.
struct PreviewDecoders {
  // The entry's bytes, held by the preview as they are (never copied).
  std::function<AssetResult<Bytes>(const ResourceEntry& entry)> read_entry;
  std::function<AssetResult<ravlin::texture::Image>(const Asset& asset, const AssetContext& context)> load_image;
  std::function<AssetResult<ravlin::texture::Image>(const ResourceEntry& entry)> decode_dct;
  std::function<AssetResult<ravlin::model::Model>(const ResourceEntry& entry, bool skinned,
                                                  const AssetContext& context, const AssetMap& assets)>
      parse_model;
  // The material's texture list (the material itself is dropped).
  std::function<AssetResult<std::vector<ravlin::model::MaterialTexture>>(
      const ResourceEntry& entry, const AssetContext& context, const AssetMap& assets)>
      load_material;
  std::function<std::vector<std::optional<ravlin::texture::Image>>(
      const AssetMap& assets, const AssetContext& context,
      std::span<const std::optional<ravlin::model::MaterialTexture>> textures)>
      model_textures;
  std::function<std::vector<std::pair<ravlin::model::MaterialTextureUsage, ravlin::texture::Image>>(
      const AssetMap& assets, const AssetContext& context, std::vector<ravlin::model::MaterialTexture> textures)>
      material_textures;
  std::function<AssetResult<ravlin::audio::Audio>(const ResourceEntry& entry)> load_sound;
};

// The game's own decoders.
const PreviewDecoders& default_preview_decoders();

// The last component of a display name read as a path ("/" and "\"
// separate; empty and "." components are skipped); empty when there is
// none or it is "..".
std::string preview_name(std::string_view display_name);

// The preview of a shown row, computed under the held catalogue view.
// `superseded` tells whether a newer request has arrived; a superseded
// preview stops at its next stage with None. A row beyond the shown list
// or a key missing from the map gives None.
AssetPreview preview_row(const CatalogReadView& view, const AssetContext& context, ravlin::app::RowIndex row, bool raw,
                         const PreviewDecoders& decoders, const std::function<bool()>& superseded);

// The preview of the asset of `key` in `assets`, whose read access the
// caller holds; no key or a key missing from the map gives None.
AssetPreview preview_key(const AssetMap& assets, std::optional<std::uint64_t> key, const AssetContext& context,
                         bool raw, const PreviewDecoders& decoders, const std::function<bool()>& superseded);

// Computes the preview of `row` and sends exactly one PreviewLoaded with
// `counter` through `sender`, the asset map held until it is sent.
// `superseded` tells whether a newer request has replaced this one (the
// manager's preview_superseded for `counter`). What it decodes is charged
// to `budget` (the process's) until it ends, and what the sent result holds
// until the result is dropped (the message's charge).
void load_preview(const Catalog& catalog, ravlin::utils::Settings settings, const ravlin::app::ResultSender& sender,
                  ravlin::app::RowIndex row, bool raw, std::uint64_t counter, const std::function<bool()>& superseded,
                  const PreviewDecoders& decoders = default_preview_decoders(),
                  const std::shared_ptr<DecodeBudget>& budget = process_decode_budget());

}  // namespace kestrune
