/*
 * Handles messages for the main window, the splash window and the separate preview window, turning
 * events and widget actions into state changes and follow-up tasks. main_window_update visits a
 * MainWindowMessage and sends each kind to a helper. Keys become list actions, copy, export,
 * search focus or preview requests. Header, search box, toolbar and settings actions update
 * MainWindowState and AppState, and component messages go to preview_update. Most helpers return a
 * Task that queues a Message or widget Action rather than doing the work, so the effects follow in
 * later updates.
 */
#include "ravlin/app/windows/main_window.hpp"

#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/app/search.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {

namespace {

// The custom scale field keeps at most this many Unicode scalar values.
constexpr std::size_t kCustomScaleChars = 8;

Task queue(Message message) { return Task::message(std::move(message)); }

// List actions are wrapped as main-window messages so they return through main_window_list's
// routing.
Task queue_list(ListAction action) { return queue(main_window_list(std::move(action))); }

// Ctrl+C: the Name cells of the selected rows, ascending, joined by line
// feeds. Rows the list no longer has are skipped.
Task copy_selected_names(const AppState& state) {
  // Rows are checked against the visible count: with rows 2, 7 and 9 selected and 8 visible, the
  // text is row 2's Name, a line feed, then row 7's Name.
  const std::uint64_t count = state.asset_manager->visible_count();
  std::string text;
  bool first = true;
  for (const std::uint64_t row : state.selection) {
    if (row >= count) continue;
    std::vector<AssetRowCell> cells = state.asset_manager->asset_row(row);
    if (!first) text += '\n';
    first = false;
    // A row with no cells still adds its line, left empty.
    if (!cells.empty()) text += cells.front().text;
  }
  return Task::action(Action{Action::WriteClipboard{std::move(text)}});
}

Task main_window_event(MainWindowState& window, AppState& state, Event event) {
  if (auto* key = std::get_if<KeyPressed>(&event)) {
    // Navigation keys are matched first, by key code, before any check of the key's text.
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
    // Copy needs a selection and is skipped while a load is in progress.
    if (key->text == "c" && key->modifiers.ctrl() && !state.selection.empty() && !state.loading) {
      return copy_selected_names(state);
    }
    // An e key exports the selection, but only when something is selected.
    if (key->text == "e" && !state.selection.empty()) return queue(Message{Message::ExportSelected{}});
    if (key->text == "f" && key->modifiers.ctrl()) {
      return queue(main_window_message(
          MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::Focus{}}}}));
    }
    if (key->text == "p") return queue(Message{Message::ShowPreview{}});
    return Task::none();
  }
  if (auto* modifiers = std::get_if<ModifiersChanged>(&event)) {
    // Stored in AppState; nothing is queued.
    state.modifiers = modifiers->modifiers;
    return Task::none();
  }
  if (std::holds_alternative<WindowOpened>(event)) return queue(Message{Message::SetWindowIcon{window.id}});
  if (std::holds_alternative<WindowClosed>(event)) return Task::action(Action{Action::Exit{}});
  if (auto* dropped = std::get_if<FileDropped>(&event)) {
    // Drops are ignored while a load or export runs.
    if (state.loading || state.exporting) return Task::none();
    // One LoadDroppedFiles per drop: sent through the job channel, it arrives
    // after every file of the drop.
    if (state.dropped_files.empty()) send_load_dropped_files(state.result_sender);
    // Paths collect until the queued LoadDroppedFiles arrives; an empty list marks the first file
    // of a new drop.
    state.dropped_files.push_back(std::move(dropped->path));
  }
  return Task::none();
}

Task header(MainWindowState& window, HeaderAction action) {
  if (std::holds_alternative<HeaderAction::ToggleAbout>(action.value)) {
    // About and settings panes are exclusive, so opening one closes the other.
    window.about_open = !window.about_open;
    window.settings_open = false;
    // Each About toggle queues the reload check.
    return queue(Message{Message::ReloadIfRequired{}});
  }
  if (std::holds_alternative<HeaderAction::ToggleSettings>(action.value)) {
    window.about_open = false;
    window.settings_open = !window.settings_open;
    // Only closing the settings pane, where applied settings can set reload_required, queues the
    // reload check; opening it queues nothing.
    return window.settings_open ? Task::none() : queue(Message{Message::ReloadIfRequired{}});
  }
  if (auto* set_logo = std::get_if<HeaderAction::SetLogo>(&action.value)) {
    // A present logo is stored with rounded corners; an absent one clears it.
    if (set_logo->logo) {
      window.logo = std::make_shared<const LogoImage>(round_icon_corners(std::move(*set_logo->logo)));
    } else {
      window.logo.reset();
    }
  }
  // Donate opens the maker's page through the platform's shell service.
  return Task::none();
}

Task search_box(MainWindowState& window, AppState& state, SearchBoxAction action) {
  if (auto* changed = std::get_if<SearchBoxAction::TextChanged>(&action.value)) {
    window.search_text = std::move(changed->text);
    // Searches as you type only for empty text or when the loaded count is within
    // kLiveSearchLimit; larger sets wait for Submit.
    if (window.search_text.empty() || state.asset_manager->loaded_count() <= kLiveSearchLimit) {
      return parse_search(window.search_text, state);
    }
    return Task::none();
  }
  if (std::holds_alternative<SearchBoxAction::Clear>(action.value)) return clear_search(window.search_text, state);
  if (std::holds_alternative<SearchBoxAction::Submit>(action.value)) return parse_search(window.search_text, state);
  // Any other action, such as the Focus sent by Ctrl+F, focuses the search input and selects its
  // text.
  return Task::batch({Task::action(Action{Action::FocusWidget{window.search_input_id}}),
                      Task::action(Action{Action::SelectAll{window.search_input_id}})});
}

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
  // Reached only for a value outside the listed enumerators.
  return Task::none();
}

Task settings_page(MainWindowState& window, AppState& state, SettingsPageAction action) {
  if (auto* apply = std::get_if<SettingsPageAction::Apply>(&action.value)) {
    // After apply_settings updates the settings, the reload flag and the settings file, the
    // preview is told so that volume, far plane and camera pick up the new values.
    utils::apply_settings(window.custom_scale_text, state.settings, state.reload_required,
                          utils::settings_file_path(state.app_name), std::move(apply->settings));
    return queue(Message{Message::Preview{
        ComponentMessage{ComponentMessage::Preview{PreviewMessage{PreviewMessage::PreviewSettingsChanged{}}}}}});
  }
  if (std::holds_alternative<SettingsPageAction::Browse>(action.value)) {
    return queue(main_window_message(MainWindowMessage{MainWindowMessage::BrowseExportFolder{}}));
  }
  if (auto* edited = std::get_if<SettingsPageAction::CustomScaleEdited>(&action.value)) {
    // The first eight characters (scalar values), not bytes.
    std::size_t end = 0;
    // decode_utf8 moves end past one scalar per pass: for 1.2345678, end stops after eight
    // characters and keeps 1.234567, and a multi-byte character is never cut.
    for (std::size_t n = 0; n < kCustomScaleChars && end < edited->text.size(); ++n) {
      utils::decode_utf8(edited->text, end);
    }
    window.custom_scale_text = edited->text.substr(0, end);
    return Task::none();
  }
  if (auto* tab = std::get_if<SettingsPageAction::SelectTab>(&action.value)) {
    window.settings_tab = tab->index;
    return Task::none();
  }
  // Opening folders in the shell and the custom scale's parsing come with
  // the platform's shell and dialog services.
  return Task::none();
}

}  // namespace

Task main_window_update(MainWindowState& window, AppState& state, MainWindowMessage message) {
  struct Handler {
    MainWindowState& window;
    AppState& state;

    Task operator()(MainWindowMessage::Event& m) { return main_window_event(window, state, std::move(m.event)); }
    // Shows the window and sets the asset manager's logo through a Header message;
    // splash_window_update queues this once the splash finishes.
    Task operator()(MainWindowMessage::Initialize&) {
      return Task::batch({Task::action(Action{Action::ShowWindow{window.id}}),
                          queue(main_window_message(MainWindowMessage{MainWindowMessage::Header{
                              HeaderAction{HeaderAction::SetLogo{state.asset_manager->logo_image()}}}}))});
    }
    Task operator()(MainWindowMessage::Header& m) { return header(window, std::move(m.action)); }
    Task operator()(MainWindowMessage::SearchBox& m) { return search_box(window, state, std::move(m.action)); }
    Task operator()(MainWindowMessage::Component& m) {
      // The embedded panel shares preview_update with the separate preview window.
      return preview_update(window.component, state, std::move(m.message));
    }
    Task operator()(MainWindowMessage::Toolbar& m) { return toolbar(m.button); }
    Task operator()(MainWindowMessage::SettingsPage& m) { return settings_page(window, state, std::move(m.action)); }
    // The native dialogs (file, folder, message) come with the platform's
    // dialog services.
    Task operator()(MainWindowMessage::OpenFileDialog&) { return Task::none(); }
    Task operator()(MainWindowMessage::BrowseExportFolder&) { return Task::none(); }
    Task operator()(MainWindowMessage::ShowError&) { return Task::none(); }
  };
  return std::visit(Handler{window, state}, message.value);
}

Task splash_window_update(SplashWindowState& splash, SplashMessage message) {
  if (auto* event = std::get_if<SplashMessage::Event>(&message.value)) {
    if (std::holds_alternative<WindowOpened>(event->event)) return queue(Message{Message::SetWindowIcon{splash.id}});
    // Closing the splash exits the app only while it is still active, so the close that Finished
    // requests is not an exit.
    if (std::holds_alternative<WindowClosed>(event->event) && splash.active) {
      return Task::action(Action{Action::Exit{}});
    }
    return Task::none();
  }
  if (std::holds_alternative<SplashMessage::Finished>(message.value) && splash.active) {
    // Clearing active makes Finished take effect only once.
    splash.active = false;
    return Task::batch({Task::action(Action{Action::CloseWindow{splash.id}}),
                        queue(main_window_message(MainWindowMessage{MainWindowMessage::Initialize{}}))});
  }
  return Task::none();
}

Task preview_window_update(PreviewWindowState& window, AppState& state, PreviewWindowMessage message) {
  if (auto* event = std::get_if<PreviewWindowMessage::Event>(&message.value)) {
    if (std::holds_alternative<WindowOpened>(event->event)) return queue(Message{Message::SetWindowIcon{window.id}});
    // Closing is reported as PreviewWindowClosed rather than handled here.
    if (std::holds_alternative<WindowClosed>(event->event)) return queue(Message{Message::PreviewWindowClosed{}});
    return Task::none();
  }
  // Any message that isn't an event must be Component; otherwise std::get throws
  // std::bad_variant_access.
  auto& component = std::get<PreviewWindowMessage::Component>(message.value);
  return preview_update(window.component, state, std::move(component.message));
}

Task open_preview_window_only(App& app) {
  const WindowId id = WindowId::unique();
  // Reuses the main window's settings, forced visible, and gives the window a fresh preview state
  // with a viewport when one can be created.
  WindowSettings settings = main_window_settings();
  settings.visible = true;
  PreviewComponent component;
  component.preview = new_preview_state();
  app.preview_window = PreviewWindowState{std::move(component), id};
  return Task::action(Action{Action::OpenWindow{id, settings}});
}

Task open_preview_window(App& app) {
  // Same as open_preview_window_only, plus a request that loads the current selection into the new
  // window.
  Task open = open_preview_window_only(app);
  return Task::batch({std::move(open), queue(Message{Message::PreviewSelection{}})});
}

}  // namespace ravlin::app
