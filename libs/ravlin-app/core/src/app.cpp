/*
 * Turns every application message into state changes and follow-up work: handle_message visits the
 * message's variant and hands it to a handler that updates AppState or a window and returns a
 * Task. app_update keeps handling batches, feeding the messages the tasks yield back in as the
 * next batch and collecting their actions in order. The loading and exporting flags keep sorting,
 * exports and reloads away from a catalogue that is being replaced. reload_required holds a
 * deferred reload until no load, export or settings view is in the way. preview_counter and
 * preview_request_state match preview results to the newest request. app_run prepares the process,
 * runs the UI runtime and ends a cancelled export at exit.
 */
#include "ravlin/app/app.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/file_system.hpp"
#include "platform/system.hpp"
#include "platform/window_icon.hpp"
#include "ravlin/app/asset_manager_task.hpp"
#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/windows/main_window.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/crash_report.hpp"
#include "ravlin/utils/failure_log.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/utf8.hpp"
#include "queue_message.hpp"

namespace ravlin::app {

namespace {

using detail::queue;

// How long the process waits at exit for the assets of a cancelled export
// that are still being exported.
constexpr std::chrono::seconds kExportEndAtExit{10};

// Takes last_load_request and starts it again.
void reload(AppState& state) {
  // Moving out of an optional leaves it engaged with a moved-from vector, so the reset is what
  // makes the request empty and keeps the same load from being started twice.
  std::optional<std::vector<std::filesystem::path>> request = std::move(state.last_load_request);
  state.last_load_request.reset();
  if (!request) return;
  // An empty path list stands for a whole-game load; a non-empty one reloads exactly those files.
  if (request->empty()) {
    start_load_game(state);
  } else {
    start_load_files(state, std::move(*request));
  }
}

// Sorting, exports and deferred reloads all refuse to run while either flag is set.
bool busy(const AppState& state) { return state.loading || state.exporting; }

// Whether a row of a message still exists: the list may have shrunk since
// the row was shown (a load or a search), and the game must never be asked
// about a row at or beyond visible_count. While a load runs the catalogue is
// being replaced, so no row exists for the update.
bool row_exists(const AppState& state, RowIndex row) {
  // For example, with a visible_count of 3, rows 0 to 2 exist and row 3 does not.
  return !state.loading && row.value < state.asset_manager->visible_count();
}

// A Loaded preview message for the component that shows previews: the
// separate window's when it is open, else the main window's.
Task deliver_to_preview(App& app, ComponentMessage message) {
  if (app.preview_window) {
    return preview_window_update(*app.preview_window, app.state,
                                 PreviewWindowMessage{PreviewWindowMessage::Component{std::move(message)}});
  }
  return main_window_update(app.main_window, app.state,
                            MainWindowMessage{MainWindowMessage::Component{std::move(message)}});
}

// Clears the loading flag and the progress, then resets the built rows to the top: end_row is the
// smaller of the new visible count and kMaxBuiltRows.
Task on_load_finished(App& app, std::optional<std::string> error) {
  AppState& state = app.state;
  state.loading = false;
  state.progress = 0;
  state.first_row = 0;
  state.end_row = std::min(state.asset_manager->visible_count(), kMaxBuiltRows);
  // The logo is taken on both paths, so the header also shows the new catalogue's logo after a
  // failed load.
  std::optional<LogoImage> logo = state.asset_manager->logo_image();
  Message set_logo = main_window_message(
      MainWindowMessage{MainWindowMessage::Header{HeaderAction{HeaderAction::SetLogo{std::move(logo)}}}});
  if (error) {
    // A failed request is forgotten, so a later deferred reload does not repeat it.
    state.last_load_request.reset();
    return Task::batch({queue(main_window_message(MainWindowMessage{MainWindowMessage::ShowError{std::move(*error)}})),
                        queue(std::move(set_logo))});
  }
  // On success, the search is submitted again so its filter applies to the new catalogue, and a
  // Sort without a column applies the columns' current sort states to it.
  Task queued = Task::batch({
      queue(main_window_message(
          MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::Submit{}}}})),
      queue(std::move(set_logo)),
      queue(Message{Message::Sort{std::nullopt}}),
  });
  // When exporting or with settings open, reload_required stays set; export end or
  // ReloadIfRequired picks it up later.
  if (state.reload_required && !state.exporting && !app.main_window.settings_open) {
    // The reload starts now, before the queued messages are handled, so the
    // queued Sort finds a load running.
    state.reload_required = false;
    reload(state);
  }
  return queued;
}

Task on_export_progress(App& app, std::uint32_t percent, bool finished) {
  AppState& state = app.state;
  if (!finished) {
    // Clamped for display, so a reported 130 shows as 100.
    state.progress = std::min<std::uint32_t>(percent, 100);
    return Task::none();
  }
  // Finishing also clears cancel_sent, so the next export can be cancelled again.
  state.loading = false;
  state.exporting = false;
  state.cancel_sent = false;
  state.progress = 0;
  // exporting was just cleared, so only the settings view can hold the reload back here.
  if (state.reload_required && !app.main_window.settings_open) {
    state.reload_required = false;
    reload(state);
  }
  return Task::none();
}

Task on_preview_loaded(App& app, PreviewResult result, std::uint64_t counter, utils::HeldCharge charge) {
  AppState& state = app.state;
  // A result that arrives after the preview went idle is discarded.
  if (state.preview_request_state == kPreviewIdle) return Task::none();
  // Only the newest request's result is shown. For example, with requests 4 and then 5, the result
  // for 4 arrives while preview_counter is 5, so the code below starts row 5's job instead.
  if (counter == state.preview_counter) {
    state.preview_request_state = kPreviewIdle;
    return deliver_to_preview(
        app, ComponentMessage{ComponentMessage::Preview{PreviewMessage{PreviewMessage::Loaded{std::move(result), std::move(charge)}}}});
  }
  // A newer request arrived while this one ran: start the newest instead,
  // unless its row no longer exists (the list emptied or shrank, or a load
  // runs), in which case the preview goes idle.
  if (state.loading || state.asset_manager->is_empty() || !row_exists(state, state.preview_row)) {
    state.preview_request_state = kPreviewIdle;
    return Task::none();
  }
  // The restarted job carries the current counter, so its result passes the test above.
  spawn_preview_job(state, state.preview_row, state.preview_request_state == 1, state.preview_counter);
  return Task::none();
}

Task on_preview_asset(App& app, RowIndex row, bool raw) {
  AppState& state = app.state;
  // Checked first, so no request is ever made for a row that has gone.
  if (!row_exists(state, row)) return Task::none();
  if (app.preview_window) {
    request_preview(state, row, raw);
    return Task::none();
  }
  if (state.settings.preview_window) {
    // With the pop-out setting on, the window's opening task is returned while the request starts
    // at once.
    Task open = open_preview_window_only(app);
    request_preview(state, row, raw);
    return open;
  }
  request_preview(state, row, raw);
  // Otherwise the main window's preview component is opened through a queued message.
  return queue(main_window_component(ComponentMessage{ComponentMessage::OpenPreview{}}));
}

// The extension of a path as text, without the dot; invalid text replaced.
std::string extension_text(const std::filesystem::path& path) {
  // The comparison with filter extensions is exact and case-sensitive: "Model.PAK" gives "PAK".
  std::string extension = utils::to_valid_utf8(utils::path_to_utf8(path.extension()));
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  return extension;
}

Task on_load_dropped_files(AppState& state) {
  // Taken and cleared, so a second LoadDroppedFiles finds nothing to load.
  std::vector<std::filesystem::path> dropped = std::move(state.dropped_files);
  state.dropped_files.clear();
  if (state.file_filters.empty() || dropped.empty()) return Task::none();
  std::vector<std::string> extensions;
  extensions.reserve(dropped.size());
  for (const auto& path : dropped) extensions.push_back(extension_text(path));
  std::optional<std::string> deciding;
  // Filters are tried in their order, and the dropped files in theirs within each filter. For
  // example, with a.x and b.y dropped and the first filter listing only "y", "y" decides and only
  // b.y is loaded.
  for (const FileFilter& filter : state.file_filters) {
    for (const std::string& extension : extensions) {
      if (std::find(filter.extensions.begin(), filter.extensions.end(), extension) != filter.extensions.end()) {
        deciding = extension;
        break;
      }
    }
    if (deciding) break;
  }
  if (!deciding) return Task::none();
  std::vector<std::filesystem::path> kept;
  // Files with any other extension are ignored, so one load never mixes kinds.
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    if (extensions[i] == *deciding) kept.push_back(std::move(dropped[i]));
  }
  start_load_files(state, std::move(kept));
  return Task::none();
}

Task on_sort(AppState& state, std::optional<std::size_t> column) {
  // Sorting is refused while the catalogue is being loaded or exported.
  if (busy(state)) return Task::none();
  ColumnSortStates states;
  states.reserve(state.columns.size());
  for (std::size_t i = 0; i < state.columns.size(); ++i) {
    const std::uint8_t sort = state.columns[i].sort;
    // A non-sortable column is passed as state 0 and is never overwritten by the result below.
    states.emplace_back(i, sort == kNotSortable ? std::uint8_t{0} : sort);
  }
  // Returned states for indices beyond the column list are skipped.
  for (const auto& [index, sort] : state.asset_manager->sort_by_column(column, std::move(states))) {
    if (index < state.columns.size() && state.columns[index].sort != kNotSortable) state.columns[index].sort = sort;
  }
  return Task::none();
}

// Events for a window that matches none of these, such as a preview window already closed, are
// dropped.
Task route_window_event(App& app, Event event, WindowId window) {
  if (window == app.main_window.id) {
    return main_window_update(app.main_window, app.state,
                              MainWindowMessage{MainWindowMessage::Event{std::move(event)}});
  }
  if (window == app.splash.id) {
    return splash_window_update(app.splash, SplashMessage{SplashMessage::Event{std::move(event)}});
  }
  if (app.preview_window && window == app.preview_window->id) {
    return preview_window_update(*app.preview_window, app.state,
                                 PreviewWindowMessage{PreviewWindowMessage::Event{std::move(event)}});
  }
  return Task::none();
}

// The window icon: the program's icon is set on a Win32 window; other
// handles keep the system's icon.
Message apply_window_icon(const NativeWindowHandle& handle) {
  // The Noop gives the RunWithHandle action a message to yield.
  if (handle.kind == NativeWindowHandle::Kind::Win32) platform::apply_window_icon(handle.window);
  return Message{Message::Noop{}};
}

}  // namespace

// Each message variant has exactly one handler; the Handler holds references, so every change
// lands in `app`.
Task handle_message(App& app, Message message) {
  AppState& state = app.state;
  struct Handler {
    App& app;
    AppState& state;

    Task operator()(Message::Noop&) { return Task::none(); }
    Task operator()(Message::WindowEvent& m) { return route_window_event(app, std::move(m.event), m.window); }
    Task operator()(Message::SetWindowIcon& m) {
      return Task::action(Action{Action::RunWithHandle{m.window, &apply_window_icon}});
    }
    Task operator()(Message::ControllerReady& m) {
      // From now on, jobs report through the sender the controller created.
      state.result_sender = std::move(m.sender);
      return Task::none();
    }
    Task operator()(Message::Splash& m) { return splash_window_update(app.splash, std::move(m.message)); }
    Task operator()(Message::MainWindow& m) { return main_window_update(app.main_window, state, std::move(m.message)); }
    Task operator()(Message::Preview& m) { return deliver_to_preview(app, std::move(m.message)); }
    Task operator()(Message::PreviewWindow& m) {
      // Messages that reach a closed separate preview window are dropped.
      if (!app.preview_window) return Task::none();
      return preview_window_update(*app.preview_window, state, std::move(m.message));
    }
    Task operator()(Message::LoadFinished& m) { return on_load_finished(app, std::move(m.error)); }
    Task operator()(Message::ExportProgress& m) { return on_export_progress(app, m.percent, m.finished); }
    Task operator()(Message::PreviewLoaded& m) {
      return on_preview_loaded(app, std::move(m.result), m.counter, std::move(m.charge));
    }
    Task operator()(Message::PopOutPreview&) { return open_preview_window(app); }
    Task operator()(Message::PreviewWindowClosed&) {
      // Reset after the window closed, so the next pop-out opens a new one.
      app.preview_window.reset();
      return Task::none();
    }
    Task operator()(Message::ShowPreview&) {
      // With the separate window already open this does nothing; otherwise the setting chooses
      // between the separate window and toggling the main window's preview.
      if (app.preview_window) return Task::none();
      if (state.settings.preview_window) return open_preview_window(app);
      return queue(main_window_component(ComponentMessage{ComponentMessage::TogglePreview{}}));
    }
    Task operator()(Message::PreviewSelection&) {
      if (state.selection.empty()) return Task::none();
      const RowIndex row{*state.selection.begin()};
      // The selection's first element is previewed; holding Alt passes raw.
      if (row_exists(state, row)) request_preview(state, row, state.modifiers.alt());
      return Task::none();
    }
    Task operator()(Message::PreviewAsset& m) { return on_preview_asset(app, RowIndex{m.row}, m.raw); }
    Task operator()(Message::ExportAsset& m) {
      if (!busy(state) && row_exists(state, RowIndex{m.row})) start_export(state, {RowIndex{m.row}});
      return Task::none();
    }
    Task operator()(Message::ExportSelected&) {
      if (busy(state)) return Task::none();
      std::vector<RowIndex> rows;
      if (!state.selection.empty()) {
        const std::uint64_t count = state.asset_manager->visible_count();
        for (const std::uint64_t row : state.selection) {
          // Selected rows at or beyond the visible count are skipped; an empty list is still
          // handed to start_export.
          if (row < count) rows.push_back(RowIndex{row});
        }
      }
      start_export(state, std::move(rows));
      return Task::none();
    }
    Task operator()(Message::ExportAll&) {
      if (busy(state)) return Task::none();
      // Every visible row from 0 to count - 1, in order.
      std::vector<RowIndex> rows(static_cast<std::size_t>(state.asset_manager->visible_count()));
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = RowIndex{i};
      start_export(state, std::move(rows));
      return Task::none();
    }
    Task operator()(Message::CancelExport&) {
      // Repeated cancels make one cancel_export call until the export's finish clears the flag.
      if (state.cancel_sent) return Task::none();
      state.cancel_sent = true;
      state.asset_manager->cancel_export();
      return Task::none();
    }
    Task operator()(Message::CopyColumn& m) {
      const RowIndex row{m.row};
      if (!row_exists(state, row)) return Task::none();
      std::vector<AssetRowCell> cells = state.asset_manager->asset_row(row);
      // A column that the row lacks is ignored.
      if (m.column >= cells.size()) return Task::none();
      return Task::action(Action{Action::WriteClipboard{std::move(cells[static_cast<std::size_t>(m.column)].text)}});
    }
    Task operator()(Message::LoadFiles& m) {
      start_load_files(state, std::move(m.paths));
      return Task::none();
    }
    Task operator()(Message::LoadDroppedFiles&) { return on_load_dropped_files(state); }
    Task operator()(Message::LoadGame&) {
      start_load_game(state);
      return Task::none();
    }
    Task operator()(Message::Sort& m) { return on_sort(state, m.column); }
    Task operator()(Message::ReloadIfRequired&) {
      // These are the same conditions under which a finished load or export starts the deferred
      // reload.
      if (state.reload_required && !busy(state) && !app.main_window.settings_open) {
        state.reload_required = false;
        reload(state);
      }
      return Task::none();
    }
  };
  return std::visit(Handler{app, state}, message.value);
}

// Each pass handles the whole batch, and the messages it yields become the next batch, so the
// messages LoadFinished queues are handled in a second pass of the same call. Actions from all
// passes are returned in the order they were yielded.
std::vector<Action> app_update(App& app, std::vector<Message> batch) {
  std::vector<Action> actions;
  while (!batch.empty()) {
    std::vector<Message> ready;
    for (Message& message : batch) flatten(handle_message(app, std::move(message)), ready, actions);
    batch = std::move(ready);
  }
  // The subscription never changes (one event listener, one controller), so
  // the runtime keeps the one it started; nothing is rebuilt here.
  return actions;
}

void app_run(AppState state, const UiRuntime& runtime) {
  const std::string name = state.app_name;
  const std::string version = state.version;
  const std::filesystem::path crash_path = utils::crash_file_path(name);
  (void)platform::make_folders(utils::config_dir());
  utils::install_crash_hook(crash_path, version);
  state.settings = utils::load_settings_file(name);
  threads::init_worker_pool();
  // The process stops if the variable cannot be set before the runtime starts.
  if (!platform::set_environment_variable("DISABLE_VULKAN_OBS_CAPTURE", "1")) {
    utils::fatal("failed to set DISABLE_VULKAN_OBS_CAPTURE");
  }
  // Copied before the state moves into the runtime, so the export can still be reached after the
  // loop ends.
  const AssetManagerHandle manager = state.asset_manager;
  runtime(std::move(state));
  // The loop ended (the window was closed): an export that still runs is
  // cancelled and its running assets finish before the process ends, so
  // no temporary file of theirs stays behind.
  if (manager && !end_export_before_exit(*manager, kExportEndAtExit)) {
    utils::log_failure("export cancelled at exit", "the assets being exported",
                       "they did not finish within " + std::to_string(kExportEndAtExit.count()) +
                           " s; the temporary files they write stay behind until a later export into the same "
                           "folder removes them");
  }
}

}  // namespace ravlin::app
