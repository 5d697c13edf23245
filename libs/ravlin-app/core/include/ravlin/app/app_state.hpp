#pragma once
// The application's state records (App with its windows, AppState), the
// boot that builds App, the window settings and titles, and the header
// logo's corner rounding. Only the main thread reads or changes App.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlin/app/asset_manager.hpp"
#include "ravlin/app/components/audio_playback.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/app/task.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/viewport/viewport_state.hpp"

namespace ravlin::app {

// Asset table: rows are 28 pixels high and 50 are built at a time, more
// (up to kMaxWindowRows) only when more fit in the rows area.
inline constexpr double kRowHeight = 28.0;
inline constexpr std::uint64_t kMaxBuiltRows = 50;
inline constexpr std::uint64_t kMaxWindowRows = 400;
// Column widths are shown within these bounds and return to them when a
// drag ends.
inline constexpr float kMinColumnWidth = 50.0f;
inline constexpr float kMaxColumnWidth = 1000.0f;
// Preview request state while no preview load runs.
inline constexpr std::uint8_t kPreviewIdle = 2;

enum class PreviewMode : std::uint8_t { Viewport = 0, Text = 1, Binary = 2, Audio = 3 };

// The Text tab's content before anything is loaded.
std::shared_ptr<const PreviewText> empty_preview_text();

// An open preview.
struct PreviewState {
  std::optional<double> seek;  // seek slider value while dragged
  // Bounds, dirty time, renderer and last frame; none when no GPU could be
  // had. Mutable: the view's viewport widget renders frames into it.
  mutable std::optional<viewport::ViewportState> viewport;
  // What the Text tab shows (never null), its cursor and the other end of
  // its selection (byte offsets).
  std::shared_ptr<const PreviewText> text = empty_preview_text();
  std::uint64_t text_cursor = 0;
  std::optional<std::uint64_t> text_anchor;
  std::string name;  // raw or sound preview's display name
  // A raw preview's bytes, shared with its result and (when they are text)
  // with `text`.
  std::optional<utils::SharedBytes> raw_bytes;
  // A sound preview's playback. Mutable: the view polls the device position.
  mutable std::optional<AudioPlayback> audio;
  // Opens the audio output a sound preview plays on (tests give a stand-in).
  std::function<std::unique_ptr<platform::AudioOut>()> audio_out = platform::make_audio_out;
  WidgetId text_scroll_id = WidgetId::unique();
  bool failed = false;
  bool unsupported = false;
  PreviewMode mode = PreviewMode::Viewport;
  // What the shown result keeps charged to the memory budget; the next
  // result replaces it.
  utils::HeldCharge charge;
};

// The asset table's part of the main window's component.
struct ListState {
  WidgetId header_scroll_id = WidgetId::unique();
  WidgetId rows_scroll_id = WidgetId::unique();
  std::optional<ScrollViewport> last_viewport;
  bool column_resizing = false;
};

// A list-and-preview component: the main window's holds the list, the
// separate preview window's only a preview.
struct PreviewComponent {
  std::optional<PreviewState> preview;  // none: closed
  std::optional<ListState> list;
};

struct MainWindowState {
  PreviewComponent component;
  std::shared_ptr<const LogoImage> logo;  // after corner rounding; none shows no logo
  bool about_open = false;
  bool settings_open = false;
  std::string search_text;
  WidgetId search_input_id;
  std::optional<std::string> custom_scale_text;
  std::uint8_t settings_tab = 0;
  WindowId id;
};

struct PreviewWindowState {
  PreviewComponent component;
  WindowId id;
};

struct SplashWindowState {
  WindowId id;
  bool active = true;
};

// A sender whose channel has no receiver: everything sent through it is
// dropped.
ResultSender disconnected_sender();

struct AppState {
  std::vector<FileFilter> file_filters;
  std::vector<std::filesystem::path> dropped_files;
  std::vector<ColumnSpec> columns;
  // None: nothing loaded or the last load failed; empty: load_game; else the paths.
  std::optional<std::vector<std::filesystem::path>> last_load_request;
  utils::Settings settings;
  RowIndex preview_row;
  std::uint64_t preview_counter = 0;
  std::uint8_t preview_request_state = kPreviewIdle;  // else the raw flag of the newest request
  std::string app_name;
  std::string version;
  std::string description;
  AssetManagerHandle asset_manager;
  ResultSender result_sender = disconnected_sender();
  std::uint64_t first_row = 0;
  std::uint64_t end_row = 0;
  std::set<std::uint64_t> selection;
  std::uint32_t progress = 0;
  Modifiers modifiers;
  bool loading = false;
  bool exporting = false;
  bool cancel_sent = false;
  bool reload_required = false;
};

struct App {
  MainWindowState main_window;
  std::optional<PreviewWindowState> preview_window;
  AppState state;
  SplashWindowState splash;
};

// The main window: 980 x 625 and at least that, opened hidden, resizable,
// decorated, accepting drops, in the taskbar.
WindowSettings main_window_settings();
// The splash window: 865 x 570 and at least that, visible, fixed size, no
// decorations, no drops, not in the taskbar.
WindowSettings splash_window_settings();

// The toolkit's first call: new ids for the main window (first), the splash
// window and the widgets the update addresses; the App; and the batch that
// opens the main window and then the splash window.
std::pair<App, Task> boot(AppState state);

// "Kestrune v0.1.0" for the main and splash windows, "Kestrune | Asset
// Preview" for the open separate preview window, "" for any other id.
std::string window_title(const App& app, WindowId window);

// The text with its first character replaced by its full upper-case mapping.
std::string capitalize_first(std::string_view text);

// The logo with its corners rounded (radius the smallest of 12 and half of
// each side) by lowering alpha; colour bytes stay.
LogoImage round_icon_corners(LogoImage image);

}  // namespace ravlin::app
