/*
 * Builds the preview for one catalog row and hands it to the UI through a result sender.
 * load_preview turns the row into an asset key, then keeps the asset map held while preview_key
 * picks a decoder by the asset's kind and the result is sent. Decoders come from a PreviewDecoders
 * table of function objects, so callers can pass their own; default_preview_decoders builds a
 * shared table once. Decoding runs inside a DecodeFrame that charges decoded memory to a budget,
 * and the bytes the result still holds stay charged alongside it. A superseded callback lets the
 * model and material paths stop after their first parse.
 */
#include "kestrune/asset_preview.hpp"

#include <type_traits>
#include <variant>

#include "kestrune/asset_list.hpp"
#include "kestrune/asset_names.hpp"
#include "kestrune/dct_asset.hpp"
#include "kestrune/decode_budget.hpp"
#include "kestrune/image_asset.hpp"
#include "kestrune/material_asset.hpp"
#include "kestrune/material_textures.hpp"
#include "kestrune/model_asset.hpp"
#include "kestrune/resource_file.hpp"
#include "kestrune/sound_asset.hpp"
#include "kestrune/texdb_cache.hpp"
#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/utils/failure_log.hpp"
#include "ravlin/utils/shared_bytes.hpp"

namespace kestrune {

namespace {

using ravlin::app::PreviewFailed;
using ravlin::app::PreviewImage;
using ravlin::app::PreviewMaterial;
using ravlin::app::PreviewModel;
using ravlin::app::PreviewRaw;
using ravlin::app::PreviewSound;
using ravlin::app::PreviewUnsupported;

// Each slot forwards to the matching library loader, so the table holds no state of its own.
PreviewDecoders make_default_decoders() {
  PreviewDecoders decoders;
  decoders.read_entry = [](const ResourceEntry& entry) -> AssetResult<Bytes> {
    // The entry's own buffer, charged once as it was read or decoded: the
    // preview shows it without a copy.
    RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, false));
    return std::move(reader).take_bytes();
  };
  decoders.load_image = [](const Asset& asset, const AssetContext& context) {
    return load_image_asset(asset, context);
  };
  decoders.decode_dct = [](const ResourceEntry& entry) { return decode_dct_image(entry); };
  decoders.parse_model = [](const ResourceEntry& entry, bool skinned, const AssetContext& context,
                            const AssetMap& assets) {
    // Skinned models go through the base-model parser. Both parsers get the asset map so that
    // material references can be resolved to other assets.
    return skinned ? parse_base_model(entry, context, std::nullopt, resolve_model_materials, &assets)
                   : parse_model(entry, context, std::nullopt, resolve_model_materials, &assets);
  };
  decoders.load_material = [](const ResourceEntry& entry, const AssetContext& context,
                              const AssetMap& assets) -> AssetResult<std::vector<ravlin::model::MaterialTexture>> {
    RAVLIN_TRY_ASSIGN(LoadedMaterial loaded, load_material(entry, context, assets, std::nullopt, nullptr));
    // The textures are copied into an owned vector, so the result does not refer to `loaded`,
    // which ends with this lambda.
    const auto textures = loaded.material.textures();
    return std::vector<ravlin::model::MaterialTexture>(textures.begin(), textures.end());
  };
  // Two overloads of load_material_textures: a model's deduplicated slots, some of which may be
  // empty, and a material's list, which is moved in.
  decoders.model_textures = [](const AssetMap& assets, const AssetContext& context,
                               std::span<const std::optional<ravlin::model::MaterialTexture>> textures) {
    return load_material_textures(assets, context, textures);
  };
  decoders.material_textures = [](const AssetMap& assets, const AssetContext& context,
                                  std::vector<ravlin::model::MaterialTexture> textures) {
    return load_material_textures(assets, context, std::move(textures));
  };
  decoders.load_sound = [](const ResourceEntry& entry) { return load_sound_asset(entry); };
  return decoders;
}

// A preview that could not be decoded: the panel shows its fixed text, the
// cause goes to the standard error stream.
PreviewFailed preview_failed(const Asset& asset, const AssetError& error) {
  ravlin::utils::log_failure("preview failed", asset.entry.name.str(), describe(error));
  return PreviewFailed{};
}

// The asset of a key, or null for no key or one missing from the map (a
// stale row).
const Asset* asset_of_key(const AssetMap& assets, std::optional<std::uint64_t> key) {
  if (!key) return nullptr;
  const auto found = assets.find(*key);
  return found == assets.end() ? nullptr : &found->second;
}

// Sums frame capacities rather than sizes, so the charge follows what is allocated. For example,
// frames of capacity 1024 and 4096 give 5120.
std::uint64_t image_bytes(const ravlin::texture::Image& image) {
  std::uint64_t bytes = 0;
  for (const std::vector<std::uint8_t>& frame : image.frames) bytes += frame.capacity();
  return bytes;
}

// The decoded bytes a preview's result holds: what stays charged while it
// is sent and shown.
std::uint64_t held_bytes(const AssetPreview& preview) {
  // One overload per AssetPreview alternative. std::visit fails to compile if an alternative is
  // added without a matching overload here.
  struct Measure {
    std::uint64_t operator()(const PreviewUnsupported&) const { return 0; }
    std::uint64_t operator()(const PreviewFailed&) const { return 0; }
    // The text, when there is one, is the bytes themselves.
    std::uint64_t operator()(const PreviewRaw& raw) const { return raw.bytes.held; }
    std::uint64_t operator()(const PreviewImage& image) const { return image_bytes(image.image); }
    std::uint64_t operator()(const PreviewModel& model) const {
      std::uint64_t bytes = 0;
      for (const ravlin::model::Mesh& mesh : model.model.meshes) {
        // Vertex storage is counted by its byte span, while faces are counted by capacity times
        // the face size.
        bytes += mesh.vertices.bytes().size() + mesh.faces.capacity() * sizeof(ravlin::model::Face);
      }
      // Material slots whose texture could not be loaded add nothing.
      for (const auto& image : model.material_images) bytes += image ? image_bytes(*image) : 0;
      return bytes;
    }
    std::uint64_t operator()(const PreviewMaterial& material) const {
      std::uint64_t bytes = 0;
      for (const auto& texture : material.textures) bytes += image_bytes(texture.second);
      return bytes;
    }
    std::uint64_t operator()(const PreviewSound& sound) const { return sound.audio.data.capacity(); }
  };
  return std::visit(Measure{}, preview);
}

// Used both for the raw toggle and for RawFile assets. On a read failure the error is logged and
// the panel shows the failed state.
AssetPreview raw_preview(const Asset& asset, std::string name, const PreviewDecoders& decoders) {
  auto bytes = decoders.read_entry(asset.entry);
  if (!bytes) return preview_failed(asset, bytes.error());
  // The text field starts null and is filled on the next line.
  PreviewRaw result{std::move(name), ravlin::utils::share_bytes(std::move(bytes).value()), nullptr};
  // The text test runs here, off the UI thread.
  result.text = ravlin::app::raw_preview_text(result.bytes);
  return result;
}

// Gives up with PreviewUnsupported when the preview has been superseded, once the model is parsed
// and before any texture is decoded.
AssetPreview model_preview(const Asset& asset, std::string name, const AssetMap& assets,
                           const AssetContext& context, const PreviewDecoders& decoders,
                           const std::function<bool()>& superseded) {
  // std::get throws if the info is not ModelInfo, so this must only be reached for
  // AssetKind::Model.
  const bool skinned = std::get<ModelInfo>(asset.info).skinned;
  auto parsed = decoders.parse_model(asset.entry, skinned, context, assets);
  if (!parsed) return preview_failed(asset, parsed.error());
  if (superseded()) return PreviewUnsupported{};
  ravlin::model::Model model = std::move(parsed).value();
  if (asset.entry.in_container) model.scale(kResourcesModelScale);
  // One entry per distinct material, which keeps the texture count and the limit check below from
  // counting repeats.
  const std::vector<std::optional<ravlin::model::MaterialTexture>> textures = model.deduplicate_materials();
  std::vector<std::optional<ravlin::texture::Image>> images;
  // Above the limit, images stays empty and the model is shown without textures rather than
  // decoding every one.
  if (textures.size() <= kPreviewMaterialLimit) images = decoders.model_textures(assets, context, textures);
  return PreviewModel{std::move(name), std::move(model), std::move(images)};
}

AssetPreview material_preview(const Asset& asset, std::string name, const AssetMap& assets,
                              const AssetContext& context, const PreviewDecoders& decoders,
                              const std::function<bool()>& superseded) {
  auto loaded = decoders.load_material(asset.entry, context, assets);
  if (!loaded) return preview_failed(asset, loaded.error());
  if (superseded()) return PreviewUnsupported{};
  // Repeated and empty entries are dropped before anything is decoded.
  std::vector<ravlin::model::MaterialTexture> textures = ravlin::model::unique_nonempty_entries(loaded.value());
  auto pairs = decoders.material_textures(assets, context, std::move(textures));
  PreviewMaterial result{std::move(name), {}};
  result.textures.reserve(pairs.size());
  // The usage value is stored as a plain 32-bit number in the preview.
  for (auto& [usage, image] : pairs) result.textures.emplace_back(static_cast<std::uint32_t>(usage), std::move(image));
  return result;
}

}  // namespace

// A function-local static is initialised once, even when first reached from several threads.
const PreviewDecoders& default_preview_decoders() {
  static const PreviewDecoders decoders = make_default_decoders();
  return decoders;
}

// Returns the last path part, splitting on both '/' and '\\' and skipping empty parts and ".". For
// example, "a/b\\c.png" gives "c.png", "a/b/" gives "b", "a/." gives "a", "a/.." gives "" and ""
// gives "".
std::string preview_name(std::string_view display_name) {
  std::string_view last;
  std::size_t start = 0;
  // `<=` lets the loop handle the part after the last separator; it ends once start steps to size
  // + 1.
  while (start <= display_name.size()) {
    std::size_t end = display_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = display_name.size();
    const std::string_view part = display_name.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last == "..") return {};
  return std::string(last);
}

// Resolves the row through the view's search result and key list, then defers to preview_key.
AssetPreview preview_row(const CatalogReadView& view, const AssetContext& context, RowIndex row, bool raw,
                         const PreviewDecoders& decoders, const std::function<bool()>& superseded) {
  return preview_key(*view.assets, key_of_row(*view.search, *view.keys, row), context, raw, decoders, superseded);
}

// Missing keys, placeholder and not-supported assets, oversized entries and kinds without a
// preview all give PreviewUnsupported. Decode errors give PreviewFailed.
AssetPreview preview_key(const AssetMap& assets, std::optional<std::uint64_t> key, const AssetContext& context,
                         bool raw, const PreviewDecoders& decoders, const std::function<bool()>& superseded) {
  const Asset* asset = asset_of_key(assets, key);
  if (asset == nullptr) return PreviewUnsupported{};
  // The status is read once into a local, so both comparisons see the same value.
  const std::optional<AssetStatus> status = asset->status.load();
  if (status == AssetStatus::Placeholder || status == AssetStatus::NotSupported) return PreviewUnsupported{};
  // Checked before anything is read: the bytes would be held in memory whole.
  if (asset->entry.uncompressed_size > kPreviewSizeLimit) return PreviewUnsupported{};

  std::string name = preview_name(asset_display_name(*asset));
  // The raw request overrides the kind, so any asset can be shown as bytes.
  if (raw) return raw_preview(*asset, std::move(name), decoders);
  switch (asset->kind()) {
    case AssetKind::Image: {
      auto image = decoders.load_image(*asset, context);
      if (!image) return preview_failed(*asset, image.error());
      return PreviewImage{std::move(name), std::move(image).value()};
    }
    case AssetKind::DctImage: {
      auto image = decoders.decode_dct(asset->entry);
      if (!image) return preview_failed(*asset, image.error());
      return PreviewImage{std::move(name), std::move(image).value()};
    }
    case AssetKind::Model:
      return model_preview(*asset, std::move(name), assets, context, decoders, superseded);
    case AssetKind::Material:
      return material_preview(*asset, std::move(name), assets, context, decoders, superseded);
    case AssetKind::Sound: {
      auto audio = decoders.load_sound(asset->entry);
      if (!audio) return preview_failed(*asset, audio.error());
      return PreviewSound{std::move(name), std::move(audio).value()};
    }
    case AssetKind::RawFile:
      return raw_preview(*asset, std::move(name), decoders);
    // These kinds have no preview and fall through to PreviewUnsupported.
    case AssetKind::Skeleton:
    case AssetKind::Animation:
    case AssetKind::World:
      break;
  }
  return PreviewUnsupported{};
}

// The settings are taken by value and moved into the asset context. The counter is passed on with
// the result so the receiver can match it to its request.
void load_preview(const Catalog& catalog, ravlin::utils::Settings settings, const ravlin::app::ResultSender& sender,
                  RowIndex row, bool raw, std::uint64_t counter, const std::function<bool()>& superseded,
                  const PreviewDecoders& decoders, const std::shared_ptr<DecodeBudget>& budget) {
  // The search result and the key list are held only while the row becomes
  // its key, so a search typed meanwhile waits for no preview.
  std::optional<std::uint64_t> key;
  {
    const auto search = catalog.search_result()->read();
    const auto keys = catalog.asset_keys()->read();
    key = key_of_row(*search, *keys, row);
  }
  // Read only after the key is known, and held until the send below.
  const auto assets = catalog.asset_map()->read();
  AssetPreview preview;
  // Declared outside the frame's scope so the kept charge outlives the frame.
  ravlin::utils::HeldCharge charge;
  {
    // What the preview decodes is charged to the process's budget until
    // the job ends; what its result holds stays charged while the result
    // is kept (a superseded preview's result holds nothing, and a result
    // dropped or replaced on screen gives its bytes back).
    DecodeFrame frame(budget, DecodeBudget::Release::AtJobEnd);
    const AssetContext context = asset_context(catalog, nullptr, std::move(settings));
    preview = preview_key(*assets, key, context, raw, decoders, superseded);
    // Measured after decoding, so only what the result still holds stays charged. A superseded or
    // unsupported result measures zero.
    charge = frame.keep(held_bytes(preview));
  }
  // Sent while the asset map is still held.
  ravlin::app::send_preview_loaded(sender, counter, std::move(preview), std::move(charge));
}

}  // namespace kestrune
