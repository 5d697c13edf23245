#pragma once
// The application's interface to a game: the abstract AssetManager and the
// records its operations exchange with the application core and the views
// (row cells, colours, the header logo, column specs, open-file filters and
// the loaded preview). The game implements it; the core never includes the
// game.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ravlin/app/search.hpp"
#include "ravlin/audio/audio.hpp"
#include "ravlin/model/model.hpp"
#include "ravlin/texture/image.hpp"
#include "ravlin/threads/channel.hpp"
#include "ravlin/utils/line_index.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/utils/shared_bytes.hpp"

namespace ravlin::app {

struct Message;  // message.hpp

// The sending end of the result channel (result_channel.hpp). A sender whose
// channel has no receiver drops every message.
using ResultSender = threads::Sender<Message>;

// Colour components 0 to 1.
struct Rgba {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// One cell of a row; without a colour the column's text colour is used.
struct AssetRowCell {
  std::string text;
  std::optional<Rgba> colour;
  friend bool operator==(const AssetRowCell&, const AssetRowCell&) = default;
};

// An optional header image: RGBA bytes (4 a pixel), rows top to bottom.
struct LogoImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const LogoImage&, const LogoImage&) = default;
};

// (column index, sort state) pairs.
using ColumnSortStates = std::vector<std::pair<std::size_t, std::uint8_t>>;

// Sort states of a column: 0 unsorted, 1 and 2 sorted one way or the other.
inline constexpr std::uint8_t kNotSortable = 3;

// One column of the asset table.
struct ColumnSpec {
  std::string name;
  std::optional<Rgba> colour;  // the cells' text colour when a cell brings none
  float width = 0.0f;          // logical pixels
  std::uint8_t sort = kNotSortable;
  friend bool operator==(const ColumnSpec&, const ColumnSpec&) = default;
};

// An open-file filter: display name and extensions without the dot.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// A row of the shown list: a position in the search result while a search
// is active, else in the whole list. What a row names changes with every
// search and load.
struct RowIndex {
  std::uint64_t value = 0;
  friend auto operator<=>(const RowIndex&, const RowIndex&) = default;
};

// The game's key of one asset: it names the same asset whatever is shown.
struct AssetKey {
  std::uint64_t value = 0;
  friend auto operator<=>(const AssetKey&, const AssetKey&) = default;
};

// The preview of one asset, by kind (the variant index is the kind number).
struct PreviewUnsupported {};
struct PreviewFailed {};
// Text for the preview's text view with its line index. The text is a raw
// preview's bytes themselves (kept alive by `owner`, never copied) or a
// fixed text of static storage (no owner).
struct PreviewText {
  std::string_view text;
  utils::LineIndex lines;
  std::shared_ptr<const void> owner;
};
struct PreviewRaw {
  std::string name;
  utils::SharedBytes bytes;
  // The bytes as text with its line index when they pass the panel's text
  // test, null when they do not; the loading job fills it
  // (raw_preview_text) so the UI never scans a large file.
  std::shared_ptr<const PreviewText> text;
};
struct PreviewImage {
  std::string name;
  texture::Image image;
};
struct PreviewModel {
  std::string name;
  model::Model model;
  std::vector<std::optional<texture::Image>> material_images;  // one per material, in material order
};
struct PreviewMaterial {
  std::string name;
  std::vector<std::pair<std::uint32_t, texture::Image>> textures;  // (MaterialTextureUsage number, image)
};
struct PreviewSound {
  std::string name;
  audio::Audio audio;
};
using PreviewResult = std::variant<PreviewUnsupported, PreviewFailed, PreviewRaw, PreviewImage, PreviewModel,
                                   PreviewMaterial, PreviewSound>;

// The game. Operations in slot order. Every operation is const and may be
// called from any thread: the implementation locks its own data. Rows are
// indices of the shown list (the search result while a search is active).
class AssetManager {
 public:
  virtual ~AssetManager() = default;

  virtual bool supports_file_loading() const = 0;
  virtual bool supports_game_loading() const = 0;
  // The cells of a shown row, in column order. The row must be below
  // visible_count().
  virtual std::vector<AssetRowCell> asset_row(RowIndex row) const = 0;
  virtual std::uint64_t visible_count() const = 0;
  virtual std::uint64_t loaded_count() const = 0;
  virtual bool is_empty() const = 0;
  // None ends the search; a query replaces the shown list with the matching
  // rows. The calling thread waits for the filter.
  virtual void search_assets(const std::optional<SearchQuery>& query) const = 0;
  // The column is absent for the default order after a load.
  virtual ColumnSortStates sort_by_column(std::optional<std::size_t> column, ColumnSortStates states) const = 0;
  // Runs on a worker; none on success, else the error text.
  virtual std::optional<std::string> load_files(utils::Settings settings,
                                                std::vector<std::filesystem::path> paths) const = 0;
  virtual std::optional<std::string> load_game(utils::Settings settings) const = 0;
  virtual std::optional<LogoImage> logo_image() const = 0;
  // Called on the main thread when an export is asked for: the keys of the
  // assets the shown rows name now, in row order, for export_assets (a row
  // past the shown list is left out).
  virtual std::vector<AssetKey> export_keys(std::vector<RowIndex> rows) const = 0;
  // Runs on a worker; exports the assets of the keys from export_keys,
  // reports ExportProgress through the sender and ends with (100, finished).
  virtual void export_assets(utils::Settings settings, std::optional<ResultSender> sender,
                             std::vector<AssetKey> keys) const = 0;
  virtual void cancel_export() const = 0;
  // Called on the main thread when an export is queued, before its job
  // starts: a cancel pressed from now on belongs to this export, an earlier
  // one is forgotten.
  virtual void export_queued() const {}
  // Runs on a worker; sends exactly one PreviewLoaded with the counter.
  virtual void load_preview(utils::Settings settings, ResultSender sender, RowIndex row, bool raw,
                            std::uint64_t counter) const = 0;

  // The counter of the newest preview request. request_preview stores it
  // before it starts or queues a load; a running load whose own counter
  // differs has been superseded and may stop at its next stage (it still
  // sends its one PreviewLoaded).
  void note_preview_request(std::uint64_t counter) const {
    newest_preview_request_.store(counter, std::memory_order_release);
  }
  std::uint64_t newest_preview_request() const { return newest_preview_request_.load(std::memory_order_acquire); }
  bool preview_superseded(std::uint64_t counter) const { return newest_preview_request() != counter; }

 private:
  mutable std::atomic<std::uint64_t> newest_preview_request_{0};
};

// The shared handle the application state keeps and every job clones.
using AssetManagerHandle = std::shared_ptr<const AssetManager>;

}  // namespace ravlin::app
