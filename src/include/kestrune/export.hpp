#pragma once
// Asset export: the rows of the shown list to asset keys, the export work
// list over them, and the export job of one asset with its per-kind steps.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/decode_budget.hpp"
#include "kestrune/resource_file.hpp"
#include "kestrune/catalog.hpp"
#include "ravlin/app/asset_manager.hpp"
#include "ravlin/app/export_worklist.hpp"
#include "ravlin/utils/output_file.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

// The asset keys of shown rows, in row order: a row is a position in the
// search result while a search is active, else in the key list. A row at or
// beyond the shown list's length (a search shrank it since the selection)
// is skipped.
std::vector<ravlin::app::AssetKey> export_keys_of_rows(const SearchResult& search, const AssetKeyList& keys,
                                                       const std::vector<ravlin::app::RowIndex>& rows);

// Exports the assets of `keys` (the rows of the shown list when the export
// was asked for, export_keys_of_rows) and returns when every started job
// ended; then sends ExportProgress (100, finished) when a sender is present.
// The cancel flag is not cleared here (the manager's export_queued does
// it when the export is queued), so a cancel pressed before the job starts
// is kept. The asset exports charge what they decode to `budget`, the
// process's budget unless a test gives its own (decode_budget.hpp).
void export_assets(const Catalog& catalog, ravlin::utils::Settings settings,
                   std::optional<ravlin::app::ResultSender> sender, std::vector<ravlin::app::AssetKey> keys,
                   std::shared_ptr<DecodeBudget> budget = process_decode_budget());

// Where each asset of one export stands in its work order: the selected
// keys by their place in the selection (the order they start in), every
// key found later (a world's models) after all of them, ordered by key.
class ExportWorkOrder {
 public:
  explicit ExportWorkOrder(const std::vector<ravlin::app::AssetKey>& selected);
  ravlin::utils::WorkOrder of(std::uint64_t key) const;

 private:
  std::unordered_map<std::uint64_t, std::uint64_t> positions_;
  std::uint64_t later_ = 0;
};

// What all jobs of one export share.
struct ExportShared {
  const AssetContext& context;
  ravlin::app::ExportProgressCounts& progress;
  const std::optional<ravlin::app::ResultSender>& sender;
  // The files the export has written, each with the asset that wrote it.
  ravlin::utils::ExportedFiles* files = nullptr;
  std::shared_ptr<DecodeBudget> budget;  // what the running asset exports decode
  const ExportWorkOrder* order = nullptr;  // none: every asset at the same place
};

// After the export: every asset whose file an asset earlier in the work
// order replaced (`files`) ends "Error", with a failure line naming the file
// and that asset.
void mark_displaced_assets(const AssetContext& context, const ravlin::utils::ExportedFiles& files);

// One asset's export, its decoded bytes charged to the export's budget in a
// frame of its own: under the asset map's read lock, a missing key, a
// Placeholder and a Not Supported asset are only counted; any other asset
// turns "Exporting...", runs its kind's steps and ends "Exported" or
// "Error" (its failure line names the asset that holds a name it was
// refused). Sends the percent before (not counting it) and after (counting it).
void export_asset_job(const ExportShared& shared, std::uint64_t key);

// The kind's steps for one asset; `assets` is the map whose read lock the
// caller holds.
AssetResult<void> export_asset(const Asset& asset, const AssetMap& assets, const AssetContext& context);

// The decompressed data of a "compfile" payload: raw size (u64 LE), stored
// size (u64 LE), stored bytes (Oodle), decoded by decode_oodle_payload. A
// short payload is Io (unexpected end).
AssetResult<Bytes> decode_compfile(const Bytes& payload);

// A Raw File asset to root/raw_files/<its entry name>; a "compfile" entry
// decompressed first.
AssetResult<void> export_raw_file(const Asset& asset, const AssetContext& context);

}  // namespace kestrune
