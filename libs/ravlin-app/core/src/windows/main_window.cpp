/*
 * Turns the main, splash and preview windows' messages into Tasks for the application core. Each
 * handler changes MainWindowState or AppState in place and returns a Task. That Task is usually a
 * Message queued back through detail::queue, or an Action for the runtime (windows, clipboard,
 * dialogs, focus), batched when several are needed. main_window_update sends each
 * MainWindowMessage alternative to one helper, and keys, drops and window events go through
 * main_window_event. File and folder dialogs are wrapped in RunWithHandle actions whose callables
 * later receive the native window handle and hand back a Message.
 */
#include "ravlin/app/windows/main_window.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

#include "platform/fatal_signals.hpp"
#include "platform/file_dialog.hpp"
#include "platform/shell_open.hpp"
#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/app/search.hpp"
#include "ravlin/utils/failure_log.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/overloaded.hpp"
#include "ravlin/utils/utf8.hpp"
#include "../queue_message.hpp"

namespace ravlin::app {

namespace {

// Upper limit, counted in Unicode scalar values rather than bytes, on the custom scale text kept
// by CustomScaleEdited.
constexpr std::size_t kCustomScaleChars = 8;
// Scale applied in place of a custom scale text that fails to parse; it goes out together with the
// error dialog.
constexpr float kReplacementCustomScale = 1.0f;
constexpr const char* kInvalidCustomScale = "Custom scale value must be a valid floating point number!";

// Set while a file dialog's thread runs. Windows disables the owner window
// meanwhile; elsewhere a second "Load File" is ignored instead.
std::atomic<bool> g_file_dialog_open{false};

// Only a Win32 handle yields an owner for the dialogs; X11, Wayland and the other kinds give null,
// so the dialog opens without an owner.
void* win32_owner(const NativeWindowHandle& handle) {
  return handle.kind == NativeWindowHandle::Kind::Win32 ? handle.window : nullptr;
}

// Opens an address in the default browser. A failure shows nothing; its
// cause goes to the standard error stream.
void open_address(std::string_view address) {
  if (const std::error_code failed = platform::shell_open(utils::path_from_utf8(address)))
    utils::log_failure("open address failed", address, failed.message());
}

using detail::queue;

// Shorthand used by the arrow and page keys: the list action is wrapped as a main window message
// and queued instead of being applied here.
Task queue_list(ListAction action) { return queue(main_window_list(std::move(action))); }

// Ctrl+C: the Name cells of the selected rows, ascending, joined by line
// feeds. Rows the list no longer has are skipped.
Task copy_selected_names(const AppState& state) {
  // The count is read once, up front. For example, with 10 visible rows and selection {3, 12}, row
  // 12 is skipped and the text is row 3's name alone.
  const std::uint64_t count = state.asset_manager->visible_count();
  std::string text;
  // first puts the line feed only between names: rows 2 and 5 give "name2\nname5", with no
  // trailing line feed.
  bool first = true;
  for (const std::uint64_t row : state.selection) {
    if (row >= count) continue;
    std::vector<AssetRowCell> cells = state.asset_manager->asset_row(RowIndex{row});
    if (!first) text += '\n';
    first = false;
    // A row without cells still takes its line, so it shows as an empty line between its
    // neighbours.
    if (!cells.empty()) text += cells.front().text;
  }
  return Task::action(Action{Action::WriteClipboard{std::move(text)}});
}

// Handles one translated event of the main window. The navigation keys return before any letter
// test. The letter shortcuts compare key->text, and only c and f also require Ctrl.
Task main_window_event(MainWindowState& window, AppState& state, Event event) {
  if (auto* key = std::get_if<KeyPressed>(&event)) {
    switch (key->key) {
      case Key::ArrowDown:
        return queue_list(ListAction{ListAction::SelectNext{}});
      case Key::ArrowUp:
        return queue_list(ListAction{ListAction::SelectPrevious{}});
      case Key::PageDown:
        return queue_list(ListAction{ListAction::PageDown{}});
      case Key::PageUp:
        return queue_list(ListAction{ListAction::PageUp{}});
      default:
        break;
    }
    // Copy needs a selection and no load in progress. Otherwise the key falls through to the e, f
    // and p tests, which "c" never matches, and ends as Task::none.
    if (key->text == "c" && key->modifiers.ctrl() && !state.selection.empty() && !state.loading) {
      return copy_selected_names(state);
    }
    // 'e' exports without a modifier; with an empty selection it falls through and ends as
    // Task::none.
    if (key->text == "e" && !state.selection.empty()) return queue(Message{Message::ExportSelected{}});
    if (key->text == "f" && key->modifiers.ctrl()) {
      return queue(main_window_message(
          MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::Focus{}}}}));
    }
    // 'p' asks for the preview whatever the selection is.
    if (key->text == "p") return queue(Message{Message::ShowPreview{}});
    return Task::none();
  }
  if (auto* modifiers = std::get_if<ModifiersChanged>(&event)) {
    // The modifier state is only stored; nothing is queued.
    state.modifiers = modifiers->modifiers;
    return Task::none();
  }
  // Opening asks for this window's icon by id; closing the main window exits the whole
  // application.
  if (std::holds_alternative<WindowOpened>(event)) return queue(Message{Message::SetWindowIcon{window.id}});
  if (std::holds_alternative<WindowClosed>(event)) return Task::action(Action{Action::Exit{}});
  if (auto* dropped = std::get_if<FileDropped>(&event)) {
    // A drop during a load or export is discarded, not kept for later.
    if (state.loading || state.exporting) return Task::none();
    // One LoadDroppedFiles per drop: sent through the job channel, it arrives
    // after every file of the drop.
    // When the channel has no receiver (before ControllerReady) the message
    // is queued directly, so the drop is never left waiting.
    Task task = Task::none();
    // Only the first file, seen while dropped_files is still empty, sends the message; later files
    // of the same drop only join the list. A false result from send is the no-receiver case.
    if (state.dropped_files.empty() && !state.result_sender.send(Message{Message::LoadDroppedFiles{}})) {
      task = queue(Message{Message::LoadDroppedFiles{}});
    }
    // The path is appended whether or not a message went out, and whichever way it went.
    state.dropped_files.push_back(std::move(dropped->path));
    return task;
  }
  return Task::none();
}

// About and Settings are exclusive: toggling either one closes the other.
Task header(MainWindowState& window, HeaderAction action) {
  return std::visit(utils::Overloaded{
                        [&](HeaderAction::ToggleAbout&) {
                          window.about_open = !window.about_open;
                          window.settings_open = false;
                          // About requests a reload on every toggle, whether it opens or closes,
                          // while Settings requests one only when the toggle closes the page.
                          return queue(Message{Message::ReloadIfRequired{}});
                        },
                        [&](HeaderAction::ToggleSettings&) {
                          window.about_open = false;
                          window.settings_open = !window.settings_open;
                          return window.settings_open ? Task::none() : queue(Message{Message::ReloadIfRequired{}});
                        },
                        [&](HeaderAction::SetLogo& set_logo) {
                          if (set_logo.logo) {
                            // The corners are rounded once, here, and the image is shared
                            // read-only; an empty logo clears the stored one.
                            window.logo =
                                std::make_shared<const LogoImage>(round_icon_corners(std::move(*set_logo.logo)));
                          } else {
                            window.logo.reset();
                          }
                          return Task::none();
                        },
                        [](HeaderAction::Donate&) {
                          open_address(kDonationAddress);
                          return Task::none();
                        },
                    },
                    action.value);
}

// Typing searches live only while the text is empty or the loaded count is at most
// kLiveSearchLimit. Above that limit the text is only stored and the search waits for Submit.
// Clear always searches, even over the limit.
Task search_box(MainWindowState& window, AppState& state, SearchBoxAction action) {
  return std::visit(utils::Overloaded{
                        [&](SearchBoxAction::TextChanged& changed) {
                          window.search_text = std::move(changed.text);
                          if (window.search_text.empty() || state.asset_manager->loaded_count() <= kLiveSearchLimit) {
                            return parse_search(window.search_text, state);
                          }
                          return Task::none();
                        },
                        [&](SearchBoxAction::Clear&) { return clear_search(window.search_text, state); },
                        [&](SearchBoxAction::Submit&) { return parse_search(window.search_text, state); },
                        [&](SearchBoxAction::Focus&) {
                          // Focus is given first and then all text is selected, so typing replaces
                          // the old query.
                          return Task::batch({Task::action(Action{Action::FocusWidget{window.search_input_id}}),
                                              Task::action(Action{Action::SelectAll{window.search_input_id}})});
                        },
                    },
                    action.value);
}

// Load File goes through the main window's OpenFileDialog instead of loading directly. The final
// return covers values outside the enum.
Task toolbar(ToolbarButton button) {
  switch (button) {
    case ToolbarButton::LoadGame:
      return queue(Message{Message::LoadGame{}});
    case ToolbarButton::LoadFile:
      return queue(main_window_message(MainWindowMessage{MainWindowMessage::OpenFileDialog{}}));
    case ToolbarButton::ExportSelected:
      return queue(Message{Message::ExportSelected{}});
    case ToolbarButton::ExportAll:
      return queue(Message{Message::ExportAll{}});
    case ToolbarButton::Cancel:
      return queue(Message{Message::CancelExport{}});
  }
  return Task::none();
}

Task apply(MainWindowState& window, AppState& state, utils::Settings settings) {
  // The custom scale text, the settings, the reload flag and the settings file path derived from
  // the app name are all handed to apply_settings. Afterwards the preview is told that its
  // settings changed.
  utils::apply_settings(window.custom_scale_text, state.settings, state.reload_required,
                        utils::settings_file_path(state.app_name), std::move(settings));
  return queue(Message{Message::Preview{
      ComponentMessage{ComponentMessage::Preview{PreviewMessage{PreviewMessage::PreviewSettingsChanged{}}}}}});
}

// The error comes back as ShowError, which show_message turns into a message dialog titled with
// the application name.
Task show_error(std::string text) {
  return queue(main_window_message(MainWindowMessage{MainWindowMessage::ShowError{std::move(text)}}));
}

// The custom scale: the whole text in the usual decimal notation (optional
// sign, fraction and exponent), read without the locale. Values that are not
// finite (inf, nan, out of range) are refused: such a scale would wreck every
// exported model.
std::optional<float> parse_custom_scale(std::string_view text) {
  // std::from_chars rejects a leading '+', so one is stripped here. A '-' right after it would
  // then be read as a negative number, hence the check: "+2.5" gives 2.5 and "+-1" is refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // "+-1"
  }
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // end must reach the end of the text, so "1.5x" is refused although 1.5 parses. "1e40" fails as
  // out of range, "inf" and "nan" parse but fail isfinite, and empty text or a lone "+" fail to
  // parse at all.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Runs only when an edited text is pending. The text is taken and the pending state cleared before
// parsing, so a second Apply without a new edit does nothing. An invalid text still applies
// settings, with custom_scale set to 1.0, and the error is first in the batch.
Task apply_custom_scale(MainWindowState& window, AppState& state) {
  if (!window.custom_scale_text) return Task::none();
  const std::string text = std::move(*window.custom_scale_text);
  window.custom_scale_text.reset();
  utils::Settings settings = state.settings;
  if (const std::optional<float> value = parse_custom_scale(text)) {
    settings.custom_scale = *value;
    return apply(window, state, std::move(settings));
  }
  settings.custom_scale = kReplacementCustomScale;
  Task error = show_error(kInvalidCustomScale);
  return Task::batch({std::move(error), apply(window, state, std::move(settings))});
}

Task settings_page(MainWindowState& window, AppState& state, SettingsPageAction action) {
  return std::visit(utils::Overloaded{
                        [&](SettingsPageAction::Apply& apply_action) {
                          return apply(window, state, std::move(apply_action.settings));
                        },
                        [&](SettingsPageAction::OpenExportFolder&) {
                          // Opens the configured output directory, or the default export directory
                          // when none is set.
                          utils::open_in_shell(state.settings.output_directory.value_or(utils::default_export_dir()));
                          return Task::none();
                        },
                        [](SettingsPageAction::OpenConfigFolder&) {
                          utils::open_in_shell(utils::config_dir());
                          return Task::none();
                        },
                        [&](SettingsPageAction::ApplyCustomScale&) { return apply_custom_scale(window, state); },
                        [](SettingsPageAction::Browse&) {
                          return queue(main_window_message(MainWindowMessage{MainWindowMessage::BrowseExportFolder{}}));
                        },
                        [&](SettingsPageAction::CustomScaleEdited& edited) {
                          // The first eight characters (scalar values), not bytes.
                          std::size_t end = 0;
                          // end moves forward one decoded scalar per step. For example,
                          // "1.2345678" keeps "1.234567", and a two-byte character counts once. A
                          // shorter text is kept whole.
                          for (std::size_t n = 0; n < kCustomScaleChars && end < edited.text.size(); ++n) {
                            utils::decode_utf8(edited.text, end);
                          }
                          // The trimmed text is only stored as pending; ApplyCustomScale parses
                          // and applies it.
                          window.custom_scale_text = edited.text.substr(0, end);
                          return Task::none();
                        },
                        [&](SettingsPageAction::SelectTab& tab) {
                          window.settings_tab = tab.index;
                          return Task::none();
                        },
                    },
                    action.value);
}

// The file dialog runs on a thread of its own and reports chosen files
// through its own clone of the result sender; a cancel sends nothing.
Task open_file_dialog(MainWindowState& window, AppState& state) {
  // Nothing opens during a load or export.
  if (state.loading || state.exporting) return Task::none();
  std::string title = capitalize_first(state.app_name) + " | Select game files to load";
  std::vector<platform::DialogFilter> filters;
  // The app's file filters are copied into the platform's filter type so that the callables can
  // own them.
  for (const FileFilter& filter : state.file_filters) filters.push_back({filter.name, filter.extensions});
  // The copy is moved through both lambdas, so the dialog thread owns a sender of its own.
  ResultSender sender = state.result_sender;
  auto run = [title = std::move(title), filters = std::move(filters),
              sender = std::move(sender)](const NativeWindowHandle& handle) mutable {
    bool expected = false;
    // Only one dialog at a time: if the flag is already set, this run returns Noop and opens
    // nothing.
    if (!g_file_dialog_open.compare_exchange_strong(expected, true)) return Message{Message::Noop{}};
    void* owner = win32_owner(handle);
    // The blocking dialog runs on a detached thread, so the callable returns Noop at once and the
    // chosen files arrive later through the sender.
    platform::start_thread([owner, title = std::move(title), filters = std::move(filters), sender = std::move(sender)] {
      std::optional<std::vector<std::filesystem::path>> paths = platform::open_files_dialog(owner, title, filters);
      // The flag is cleared before anything is sent, whether files were chosen or the dialog was
      // cancelled.
      g_file_dialog_open.store(false);
      if (paths) sender.send(Message{Message::LoadFiles{std::move(*paths)}});
    }).detach();
    return Message{Message::Noop{}};
  };
  // The runtime calls run with the main window's native handle and keeps its returned message for
  // a later pass.
  return Task::action(Action{Action::RunWithHandle{window.id, std::move(run)}});
}

// The folder picker is modal: it runs on the main thread inside the toolkit's
// operation and yields the settings page's Apply with the chosen folder; the
// input that reached the program meanwhile is dropped after it.
Task browse_export_folder(MainWindowState& window, AppState& state) {
  std::string title = capitalize_first(state.app_name) + " | Select an export directory";
  // The callable captures a copy of the settings as they are now. The chosen folder replaces only
  // its output directory, and that whole copy goes back as Apply.
  auto run = [title = std::move(title), settings = state.settings](const NativeWindowHandle& handle) mutable {
    std::optional<std::filesystem::path> folder = platform::pick_folder_dialog(win32_owner(handle), title);
    // Cancelling the picker yields Noop and leaves the settings unchanged.
    if (!folder) return Message{Message::Noop{}};
    settings.output_directory = utils::path_from_utf8(utils::path_to_utf8(*folder));
    return main_window_message(MainWindowMessage{
        MainWindowMessage::SettingsPage{SettingsPageAction{SettingsPageAction::Apply{std::move(settings)}}}});
  };
  // The trailing true asks the runtime to drop queued input once the callable has returned.
  return Task::action(Action{Action::RunWithHandle{window.id, std::move(run), true}});
}

Task show_message(MainWindowState& window, AppState& state, std::string text) {
  // The dialog's title is the application name with its first letter capitalized.
  return Task::action(Action{Action::ShowMessageDialog{window.id, capitalize_first(state.app_name), std::move(text)}});
}

}  // namespace

// Each MainWindowMessage alternative goes to one helper. The Handler holds references, so every
// helper changes the caller's window and state.
Task main_window_update(MainWindowState& window, AppState& state, MainWindowMessage message) {
  struct Handler {
    MainWindowState& window;
    AppState& state;

    Task operator()(MainWindowMessage::Event& m) { return main_window_event(window, state, std::move(m.event)); }
    // Shows the window and queues SetLogo with the asset manager's logo image; the splash's
    // Finished queues this message.
    Task operator()(MainWindowMessage::Initialize&) {
      return Task::batch({Task::action(Action{Action::ShowWindow{window.id}}),
                          queue(main_window_message(MainWindowMessage{MainWindowMessage::Header{
                              HeaderAction{HeaderAction::SetLogo{state.asset_manager->logo_image()}}}}))});
    }
    Task operator()(MainWindowMessage::Header& m) { return header(window, std::move(m.action)); }
    Task operator()(MainWindowMessage::SearchBox& m) { return search_box(window, state, std::move(m.action)); }
    Task operator()(MainWindowMessage::Component& m) {
      // The docked component is updated against the same AppState as the separate preview window's
      // component.
      return preview_update(window.component, state, std::move(m.message));
    }
    Task operator()(MainWindowMessage::Toolbar& m) { return toolbar(m.button); }
    Task operator()(MainWindowMessage::SettingsPage& m) { return settings_page(window, state, std::move(m.action)); }
    Task operator()(MainWindowMessage::OpenFileDialog&) { return open_file_dialog(window, state); }
    Task operator()(MainWindowMessage::BrowseExportFolder&) { return browse_export_folder(window, state); }
    Task operator()(MainWindowMessage::ShowError& m) { return show_message(window, state, std::move(m.text)); }
  };
  return std::visit(Handler{window, state}, message.value);
}

Task splash_window_update(SplashWindowState& splash, SplashMessage message) {
  return std::visit(
      utils::Overloaded{
          [&](SplashMessage::Event& event) {
            if (std::holds_alternative<WindowOpened>(event.event))
              return queue(Message{Message::SetWindowIcon{splash.id}});
            // Closing the splash exits only while it is active; once Finished has cleared active,
            // the splash's own CloseWindow no longer ends the program.
            if (std::holds_alternative<WindowClosed>(event.event) && splash.active) {
              return Task::action(Action{Action::Exit{}});
            }
            return Task::none();
          },
          [&](SplashMessage::Finished&) {
            // A repeated Finished does nothing, so Initialize is queued only once.
            if (!splash.active) return Task::none();
            splash.active = false;
            return Task::batch({Task::action(Action{Action::CloseWindow{splash.id}}),
                                queue(main_window_message(MainWindowMessage{MainWindowMessage::Initialize{}}))});
          },
          [](SplashMessage::OpenWebsite&) {
            open_address(kWebsiteAddress);
            return Task::none();
          },
      },
      message.value);
}

Task preview_window_update(PreviewWindowState& window, AppState& state, PreviewWindowMessage message) {
  return std::visit(utils::Overloaded{
                        [&](PreviewWindowMessage::Event& event) {
                          if (std::holds_alternative<WindowOpened>(event.event))
                            return queue(Message{Message::SetWindowIcon{window.id}});
                          // Closing the separate preview reports PreviewWindowClosed instead of
                          // exiting.
                          if (std::holds_alternative<WindowClosed>(event.event))
                            return queue(Message{Message::PreviewWindowClosed{}});
                          return Task::none();
                        },
                        [&](PreviewWindowMessage::Component& component) {
                          return preview_update(window.component, state, std::move(component.message));
                        },
                    },
                    message.value);
}

Task open_preview_window_only(App& app) {
  // At most one separate preview window: a second pop-out brings the open
  // one forward instead of leaving it behind without state.
  if (app.preview_window) return Task::action(Action{Action::ShowWindow{app.preview_window->id}});
  // The preview state is recorded under its new id before OpenWindow is performed. The window uses
  // the main window's settings, made visible.
  const WindowId id = WindowId::unique();
  WindowSettings settings = main_window_settings();
  settings.visible = true;
  PreviewComponent component;
  component.preview = new_preview_state();
  app.preview_window = PreviewWindowState{std::move(component), id};
  return Task::action(Action{Action::OpenWindow{id, settings}});
}

Task open_preview_window(App& app) {
  Task open = open_preview_window_only(app);
  // PreviewSelection is queued in both cases, including when an existing window was only brought
  // forward.
  return Task::batch({std::move(open), queue(Message{Message::PreviewSelection{}})});
}

}  // namespace ravlin::app
