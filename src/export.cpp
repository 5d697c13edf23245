/*
 * Exports chosen catalogue assets to files, one job per asset key. export_assets builds the shared
 * context, a worklist, an ExportWorkOrder ranking keys by selection and one registry of written
 * files. It then runs export_asset_job for each key through run_export_worklist. Each job runs
 * inside a DecodeFrame on the shared budget, holds the asset map's read lock, claims its output
 * files under its order and dispatches on kind through export_asset. Failures are logged naming
 * any earlier asset that holds a wanted file name, and mark_displaced_assets finally flags assets
 * whose files were replaced.
 */
#include "kestrune/export.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <utility>

#include "kestrune/animation_asset.hpp"
#include "kestrune/asset_list.hpp"
#include "kestrune/asset_names.hpp"
#include "kestrune/dct_asset.hpp"
#include "kestrune/decode_budget.hpp"
#include "kestrune/entities_asset.hpp"
#include "kestrune/image_asset.hpp"
#include "kestrune/material_asset.hpp"
#include "kestrune/model_asset.hpp"
#include "kestrune/sound_asset.hpp"
#include "kestrune/texdb_cache.hpp"
#include "ravlin/app/export_files.hpp"
#include "platform/system.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/utils/failure_log.hpp"
#include "ravlin/utils/output_file.hpp"
#include "ravlin/utils/utf8.hpp"

namespace kestrune {
namespace fs = std::filesystem;
using ravlin::app::ExportFailure;

namespace {

AssetError export_error(ExportFailure failure) { return AssetError::export_failed(std::move(failure)); }

// Reads little-endian, and the caller must make sure at + 8 bytes exist. The bytes 01 02 00 00 00
// 00 00 00 read as 513.
std::uint64_t read_u64_le(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

// Write errors and open errors both become OS I/O errors of the asset.
AssetResult<void> write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return ravlin::utils::write_output_file<AssetError>(
      path,
      [&](ravlin::utils::BufferedFileWriter& out) -> AssetResult<void> {
        auto written = out.write(bytes.data(), bytes.size());
        if (!written) return ravlin::Err{AssetError(IoError::os(written.error()))};
        return ravlin::ok;
      },
      [](std::error_code error) { return AssetError(IoError::os(error)); });
}

// The asset of an export at `holder`, for a failure line that names it.
std::string earlier_asset_text(const AssetMap& assets, ravlin::utils::WorkOrder holder) {
  const auto found = assets.find(holder.key);
  // A holder key that is not in the map gets the generic text.
  if (found == assets.end()) return "an asset earlier in the export";
  return std::string(found->second.entry.name.str()) + ", an asset earlier in the export";
}

// Resources-style entries keep their data in the container itself.
float default_scale(const ResourceEntry& entry) { return entry.in_container ? 100.0f : 2.0f; }

AssetResult<void> export_model(const Asset& asset, const AssetMap& assets, const AssetContext& context) {
  const std::string name = model_display_name(asset.entry);
  auto folder = ravlin::app::model_export_path(context.settings, name);
  if (!folder) return ravlin::Err{export_error(folder.error())};
  const auto* info = std::get_if<ModelInfo>(&asset.info);
  // Skinned models go through parse_base_model. Other models, and assets without ModelInfo, go
  // through parse_model.
  const bool base_model = info != nullptr && info->skinned;
  MaterialFailures failed_materials;
  const MaterialResolver resolver = [&failed_materials](const std::vector<std::string>& names, const AssetMap& map,
                                                        const std::optional<fs::path>& model_folder,
                                                        const AssetContext& model_context) {
    return resolve_model_materials_counting_failures(names, map, model_folder, model_context, failed_materials);
  };
  // The job holds the asset map's read lock: the parsers get the map.
  auto model = base_model ? parse_base_model(asset.entry, context, *folder, resolver, &assets)
                          : parse_model(asset.entry, context, *folder, resolver, &assets);
  if (!model) return ravlin::Err{model.error()};
  // Scale comes from default_scale: 100 for container entries, 2 otherwise.
  const ravlin::app::ModelExportRequest request{*folder, std::nullopt, default_scale(asset.entry)};
  auto written = ravlin::app::export_model_files(context.settings, name, *model, request);
  if (!written) return ravlin::Err{export_error(written.error())};
  // The model's files are written, but a material whose images failed (as
  // its own export would) fails the model's export too.
  if (failed_materials.count() != 0) {
    return ravlin::Err{material_images_failed(failed_materials.count(), failed_materials.first())};
  }
  return ravlin::ok;
}

AssetResult<void> export_sound(const Asset& asset, const AssetContext& context) {
  RAVLIN_TRY_ASSIGN(ravlin::audio::Audio audio, load_sound_asset(asset.entry));
  auto written = ravlin::app::export_sound_files(context.settings, sound_display_name(asset.entry), audio);
  if (!written) return ravlin::Err{export_error(written.error())};
  return ravlin::ok;
}

AssetResult<void> export_dct_image(const Asset& asset, const AssetContext& context) {
  RAVLIN_TRY_ASSIGN(ravlin::texture::Image image, decode_dct_image(asset.entry));
  auto written = ravlin::app::export_image_file(context.settings, name_before_dot(asset.entry), std::move(image), {});
  if (!written) return ravlin::Err{export_error(written.error())};
  return ravlin::ok;
}

AssetResult<void> export_material(const Asset& asset, const AssetMap& assets, const AssetContext& context) {
  // The writer writes the material's texture images while load_material reads the material.
  const MaterialImageWriter writer = material_image_writer(context);
  RAVLIN_TRY_ASSIGN(const LoadedMaterial loaded, load_material(asset.entry, context, assets, std::nullopt, &writer));
  // A texture image that failed to write fails the material's export.
  if (loaded.failed_images != 0) return ravlin::Err{material_images_failed(loaded.failed_images, loaded.first_failure)};
  return ravlin::ok;
}

AssetResult<void> export_animation_asset(const Asset& asset, const AssetMap& assets, const AssetContext& context) {
  const std::string name = name_before_dot(asset.entry);
  return export_animation(
      asset.entry, assets, [&](ravlin::animation::Animation& animation, float scale) -> AssetResult<void> {
        auto written =
            ravlin::app::export_animation_files(context.settings, name, animation, {std::nullopt, std::nullopt, scale});
        if (!written) return ravlin::Err{export_error(written.error())};
        return ravlin::ok;
      });
}

// model_path gives each instance the relative path of its model's .tesk file. queue_model adds the
// model's key to the context's dependency set, the one handed to run_export_worklist. Scene write
// errors are reported as animation failures.
AssetResult<void> export_world_asset(const Asset& asset, const AssetMap& assets, const AssetContext& context) {
  const std::string name = world_display_name(asset.entry.name);
  const ModelPathFunction model_path = [](const ResourceEntry& model) -> AssetResult<std::string> {
    auto stem = ravlin::app::asset_relative_stem_path(model_display_name(model));
    if (!stem) return ravlin::Err{export_error(stem.error())};
    return ravlin::utils::path_to_utf8(*stem) + ".tesk";
  };
  const QueueModelFunction queue_model = [&](const ResourceEntry& model) {
    push_to_shared_list(context.dependencies.get(), model);
  };
  const WorldSceneSink write_scene = [&](ravlin::animation::WorldScene scene, float scale) -> AssetResult<void> {
    auto written = ravlin::animation::write_world_tesk(context.settings, name, std::move(scene), {std::nullopt, scale});
    if (!written) return ravlin::Err{export_error(ExportFailure::animation(written.error()))};
    return ravlin::ok;
  };
  return export_world(asset.entry, assets, model_path, queue_model, write_scene);
}

}  // namespace

// Rows that map to no key are dropped; the rest keep their row order.
std::vector<ravlin::app::AssetKey> export_keys_of_rows(const SearchResult& search, const AssetKeyList& keys,
                                                       const std::vector<ravlin::app::RowIndex>& rows) {
  std::vector<ravlin::app::AssetKey> out;
  out.reserve(rows.size());
  for (const ravlin::app::RowIndex row : rows) {
    if (const std::optional<std::uint64_t> key = key_of_row(search, keys, row)) out.push_back({*key});
  }
  return out;
}

AssetResult<Bytes> decode_compfile(const Bytes& payload) {
  // A 16-byte header holds the raw and stored sizes, both little-endian.
  if (payload.size() < 16) return ravlin::Err{AssetError(IoError::unexpected_eof())};
  const std::uint64_t raw_size = read_u64_le(payload, 0);
  const std::uint64_t stored_size = read_u64_le(payload, 8);
  // Checked against the bytes present before anything is allocated.
  if (stored_size > payload.size() - 16) return ravlin::Err{AssetError(IoError::unexpected_eof())};
  // The subtraction cannot wrap after the 16-byte check. A 20-byte payload allows a stored size up
  // to 4, and bytes after the stored ones are ignored.
  return decode_oodle_payload(std::span<const std::uint8_t>(payload).subspan(16, stored_size), raw_size);
}

// Raw files go under raw_files by their entry name. Compfile entries are decoded first; others are
// written as read.
AssetResult<void> export_raw_file(const Asset& asset, const AssetContext& context) {
  auto path = ravlin::app::named_export_path(context.settings, asset.entry.name, {"raw_files", true});
  if (!path) return ravlin::Err{export_error(path.error())};
  RAVLIN_TRY_ASSIGN(MemoryReader data, read_resource_entry(asset.entry, false));
  const auto* info = std::get_if<RawFileInfo>(&asset.info);
  if (info != nullptr && info->compfile) {
    RAVLIN_TRY_ASSIGN(const Bytes raw, decode_compfile(data.bytes()));
    return write_bytes(*path, raw);
  }
  return write_bytes(*path, data.bytes());
}

// Skeletons succeed without writing anything. A kind value outside the listed ones ends as
// unsupported.
AssetResult<void> export_asset(const Asset& asset, const AssetMap& assets, const AssetContext& context) {
  switch (asset.kind()) {
    case AssetKind::Image:
      return export_image_asset(asset, context, std::nullopt);
    case AssetKind::Model:
      return export_model(asset, assets, context);
    case AssetKind::Skeleton:
      return ravlin::ok;
    case AssetKind::Sound:
      return export_sound(asset, context);
    case AssetKind::RawFile:
      return export_raw_file(asset, context);
    case AssetKind::DctImage:
      return export_dct_image(asset, context);
    case AssetKind::Material:
      return export_material(asset, assets, context);
    case AssetKind::Animation:
      return export_animation_asset(asset, assets, context);
    case AssetKind::World:
      return export_world_asset(asset, assets, context);
  }
  return ravlin::Err{AssetError::unsupported()};
}

// Positions are selection indices. try_emplace keeps a duplicate key's first position, and later_,
// the selection's size, ranks every unselected key after all selected ones. For example, selecting
// A, B, A gives A position 0, B position 1 and any other key 3.
ExportWorkOrder::ExportWorkOrder(const std::vector<ravlin::app::AssetKey>& selected) : later_(selected.size()) {
  for (std::size_t i = 0; i < selected.size(); ++i) positions_.try_emplace(selected[i].value, i);
}

ravlin::utils::WorkOrder ExportWorkOrder::of(std::uint64_t key) const {
  const auto found = positions_.find(key);
  return {found != positions_.end() ? found->second : later_, key};
}

// Holds the asset map's read lock while marking. Displaced keys no longer in the map are skipped.
void mark_displaced_assets(const AssetContext& context, const ravlin::utils::ExportedFiles& files) {
  const std::vector<ravlin::utils::ExportedFiles::Displaced> displaced = files.displaced();
  if (displaced.empty()) return;
  const auto assets = context.asset_map->read();
  for (const auto& lost : displaced) {
    const auto found = assets->find(lost.order.key);
    if (found == assets->end()) continue;
    found->second.status.store(AssetStatus::Error);
    ravlin::utils::log_failure("export failed", found->second.entry.name.str(),
                               "its file " + ravlin::utils::path_message_text(lost.target) +
                                   " was replaced by the file of " + earlier_asset_text(*assets, lost.holder));
  }
}

// The frame and the read lock live in the inner block, so the job's decode bytes are given back
// and the lock is released before the job counts as done. Placeholder and not-supported assets,
// and keys gone from the map, are counted done without exporting. Without an order, the job claims
// files under a default WorkOrder.
void export_asset_job(const ExportShared& shared, std::uint64_t key) {
  {
    const DecodeFrame frame(shared.budget, DecodeBudget::Release::AtFrameEnd);
    const auto assets = shared.context.asset_map->read();
    const auto found = assets->find(key);
    if (found != assets->end()) {
      const Asset& asset = found->second;
      const std::optional<AssetStatus> status = asset.status.load();
      if (status != AssetStatus::Placeholder && status != AssetStatus::NotSupported) {
        asset.status.store(AssetStatus::Exporting);
        // The progress sent at the start shows the jobs done so far, not counting this one.
        ravlin::app::send_export_progress(
            shared.sender, ravlin::app::export_percent(shared.progress.done.load(), shared.progress.total.load()));
        // The files the asset writes are claimed for it (its entry in the
        // map, which stays put while the export holds the read lock).
        const ravlin::utils::WorkOrder order =
            shared.order != nullptr ? shared.order->of(key) : ravlin::utils::WorkOrder{};
        const ravlin::utils::ScopedOutputOwner owner({shared.files, output_source_of(asset.entry), order});
        const AssetResult<void> exported = export_asset(asset, *assets, shared.context);
        asset.status.store(exported ? AssetStatus::Exported : AssetStatus::Error);
        if (!exported) {
          std::string cause = describe(exported.error());
          // A name refused since an earlier asset holds it: which one.
          const bool ordered = shared.files != nullptr && shared.order != nullptr;
          if (const auto refusal = ordered ? shared.files->refusal_of(order) : std::nullopt) {
            cause += "; its file's name " + ravlin::utils::path_message_text(refusal->target) + " is held by " +
                     earlier_asset_text(*assets, refusal->holder);
          }
          ravlin::utils::log_failure("export failed", asset.entry.name.str(), cause);
        }
      }
    }
  }
  // fetch_add returns the old count, so done includes this job.
  const std::uint64_t done = shared.progress.done.fetch_add(1) + 1;
  ravlin::app::send_export_progress(shared.sender, ravlin::app::export_percent(done, shared.progress.total.load()));
}

void export_assets(const Catalog& catalog, ravlin::utils::Settings settings,
                   std::optional<ravlin::app::ResultSender> sender, std::vector<ravlin::app::AssetKey> keys,
                   std::shared_ptr<DecodeBudget> budget) {
  const AssetContext context =
      asset_context(catalog, std::make_shared<DependencySet>(), std::move(settings));
  std::unordered_set<std::uint64_t> seen;
  std::vector<std::uint64_t> work;
  work.reserve(keys.size());
  // Keys are pushed in reverse order and each is marked seen. A key listed twice is pushed twice.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    seen.insert(key->value);
    work.push_back(key->value);
  }

  ravlin::app::ExportProgressCounts progress;
  // The total starts at the worklist's length, duplicates included.
  progress.total.store(work.size());
  // The number of jobs allowed at once is derived from the logical processor count.
  ravlin::app::ExportPermits permits(ravlin::app::export_permit_count(platform::logical_processor_count()));
  ravlin::utils::ExportedFiles files;
  // The order is built from keys in selection order, not from the reversed worklist.
  const ExportWorkOrder order(keys);
  const ExportShared shared{context, progress, sender, &files, std::move(budget), &order};
  ravlin::app::run_export_worklist(std::move(work), seen, permits, progress, *catalog.export_cancelled(),
                                   *context.dependencies,
                                   [&shared](std::uint64_t key) { export_asset_job(shared, key); });
  // Runs after every job has finished, so every file claim is known.
  mark_displaced_assets(context, files);
  // A final message reports 100 percent once all jobs are done.
  if (sender) sender->send(ravlin::app::Message{ravlin::app::Message::ExportProgress{100, true}});
}

}  // namespace kestrune
