/*
 * Drives main_window_update, splash_window_update, preview_window_update and open_preview_window
 * through a Fixture that pairs a ScriptedManager with an App, and checks the Task each one
 * returns: shortcuts, toolbar and window events, the live search limit, custom scale parsing, the
 * About and settings toggles, logos, drops, pop-out windows and error boxes. Small helpers unwrap
 * a Task into a queued Message, the MainWindowMessage inside it, an Action or a batch. A global
 * gtest environment holds a ConfigFolder for the whole run. On non-Windows builds the dialog tests
 * point the platform layer at a generated shell script whose printed bytes serve as the dialog
 * answer and whose arguments are saved to a file for comparison.
 */
#include "ravlin/app/windows/main_window.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "config_folder.hpp"
#include "platform/file_dialog.hpp"
#include "platform/system.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/threads/channel.hpp"
#include "scripted_manager.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::app {
namespace {

using namespace std::chrono_literals;
using testing::scripted_app;
using testing::ScriptedManager;

// Settings written by apply_settings go to a folder of this test on Linux;
// on Windows the user's settings file is put back at the end.
class ConfigHome : public ::testing::Environment {
 public:
  // The folder is made once before any test. Resetting the optional destroys it once after the
  // last test.
  void SetUp() override { folder_.emplace(std::vector<std::string>{"kestrune.dat"}); }
  void TearDown() override { folder_.reset(); }

 private:
  std::optional<testing::ConfigFolder> folder_;
};
// gtest takes ownership of the environment. Registering it in a namespace-scope initializer makes
// it exist before RUN_ALL_TESTS starts.
const auto* const kConfigHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

struct Fixture {
  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  App app;
  // rows is set before scripted_app so the app sees that many loaded rows, as the live search
  // cases need.
  explicit Fixture(std::uint64_t rows = 10) {
    manager->rows = rows;
    app = scripted_app(manager);
  }
  // update calls main_window_update on the app's own window and state; event and settings only
  // wrap their argument in the matching MainWindowMessage.
  Task update(MainWindowMessage message) { return main_window_update(app.main_window, app.state, std::move(message)); }
  Task event(Event e) { return update(MainWindowMessage{MainWindowMessage::Event{std::move(e)}}); }
  Task settings(SettingsPageAction action) {
    return update(MainWindowMessage{MainWindowMessage::SettingsPage{std::move(action)}});
  }
  AppState& state() { return app.state; }
};

template <class T>
const T* queued(const Task& task) {
  const auto* message = std::get_if<Message>(&task.value);
  return message == nullptr ? nullptr : std::get_if<T>(&message->value);
}

template <class T>
const T* queued_main(const Task& task) {
  const auto* main = queued<Message::MainWindow>(task);
  return main == nullptr ? nullptr : std::get_if<T>(&main->message.value);
}

template <class T>
const T* action(const Task& task) {
  const auto* a = std::get_if<Action>(&task.value);
  return a == nullptr ? nullptr : std::get_if<T>(&a->value);
}

// std::get throws bad_variant_access when the task is not a batch, which gtest reports as a
// failure of the running test.
const std::vector<Task>& batch(const Task& task) { return std::get<std::vector<Task>>(task.value); }

// A short name for what a shortcut did.
std::string shortcut_result(const Task& task) {
  // An empty task maps to "", which is what the cases expect for keys that do nothing.
  if (task.is_none()) return "";
  if (const auto* clip = action<Action::WriteClipboard>(task)) return "clipboard:" + clip->text;
  if (queued<Message::ShowPreview>(task)) return "preview";
  if (queued<Message::ExportSelected>(task)) return "export";
  if (const auto* box = queued_main<MainWindowMessage::SearchBox>(task)) {
    // "search?" marks a search box message other than Focus, which no case expects.
    return std::holds_alternative<SearchBoxAction::Focus>(box->action.value) ? "focus" : "search?";
  }
  if (const auto* component = queued_main<MainWindowMessage::Component>(task)) {
    // std::get throws if the component message is not a List, so any other component message fails
    // the test.
    const auto& list = std::get<ComponentMessage::List>(component->message.value).action.value;
    if (std::holds_alternative<ListAction::SelectNext>(list)) return "next";
    if (std::holds_alternative<ListAction::SelectPrevious>(list)) return "previous";
    if (std::holds_alternative<ListAction::PageDown>(list)) return "pagedown";
    if (std::holds_alternative<ListAction::PageUp>(list)) return "pageup";
  }
  return "other";
}

TEST(MainWindowUpdate, Shortcuts) {
  constexpr std::uint32_t kCtrl = Modifiers::kCtrl;
  constexpr std::uint32_t kShift = Modifiers::kShift;
  // Arrow and page keys act whatever the modifiers. "p" previews even while loading. "e" exports
  // only with a selection. "f" needs Ctrl. Ctrl+C copies the selected rows' names, one per line,
  // and copies nothing with an empty selection or during a load.
  const struct {
    Key key;
    const char* text;
    std::uint32_t modifiers;
    std::set<std::uint64_t> selection;
    bool loading;
    const char* expected;
  } cases[] = {
      {Key::ArrowDown, "", 0, {}, false, "next"},
      {Key::ArrowUp, "", 0, {}, false, "previous"},
      {Key::PageDown, "", 0, {}, false, "pagedown"},
      {Key::PageUp, "", kCtrl, {}, false, "pageup"},
      {Key::Character, "p", 0, {}, false, "preview"},
      {Key::Character, "p", kCtrl, {}, true, "preview"},  // any modifiers
      {Key::Character, "P", kShift, {}, false, ""},       // only the lower-case letter
      {Key::Character, "e", 0, {2}, false, "export"},
      {Key::Character, "e", kCtrl, {2}, false, "export"},
      {Key::Character, "e", 0, {}, false, ""},
      {Key::Character, "f", kCtrl, {}, false, "focus"},
      {Key::Character, "f", 0, {}, false, ""},
      // Ascending row order; row 12 is beyond the 10 visible rows.
      {Key::Character, "c", kCtrl, {7, 1, 4, 12}, false, "clipboard:asset1\nasset4\nasset7"},
      {Key::Character, "c", kCtrl, {3}, false, "clipboard:asset3"},
      {Key::Character, "c", kCtrl, {}, false, ""},
      {Key::Character, "c", kCtrl, {1, 2}, true, ""},
      {Key::Character, "c", 0, {1, 2}, false, ""},
      {Key::Character, "x", kCtrl, {1}, false, ""},
      {Key::Enter, "", 0, {1}, false, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.state().selection = c.selection;
    f.state().loading = c.loading;
    // A fresh Fixture for each case keeps selection and flags from leaking between cases.
    const Task task = f.event(KeyPressed{c.key, c.text, Modifiers{c.modifiers}});
    EXPECT_EQ(shortcut_result(task), c.expected) << "key " << int(c.key) << " text '" << c.text << "'";
  }
  Fixture f;
  f.state().selection = {1};
  EXPECT_TRUE(f.event(KeyReleased{Key::Character, "p", {}}).is_none());
  // ModifiersChanged returns nothing but stores the modifiers in state, where row clicks read
  // them.
  EXPECT_TRUE(f.event(ModifiersChanged{Modifiers{kCtrl}}).is_none());
  EXPECT_EQ(f.state().modifiers, Modifiers{kCtrl});
}

TEST(MainWindowUpdate, WindowEventsAndToolbar) {
  Fixture f;
  // Opening queues SetWindowIcon for the main window's own id, closing the main window exits, and
  // focus does nothing.
  const Task opened = f.event(WindowOpened{});
  const auto* icon = queued<Message::SetWindowIcon>(opened);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->window, f.app.main_window.id);
  EXPECT_NE(action<Action::Exit>(f.event(WindowClosed{})), nullptr);
  EXPECT_TRUE(f.event(WindowFocused{}).is_none());

  // Each button queues one message. LoadFile goes through OpenFileDialog on the main window
  // instead of loading directly.
  auto toolbar = [&](ToolbarButton button) { return f.update(MainWindowMessage{MainWindowMessage::Toolbar{button}}); };
  EXPECT_NE(queued<Message::LoadGame>(toolbar(ToolbarButton::LoadGame)), nullptr);
  EXPECT_NE(queued_main<MainWindowMessage::OpenFileDialog>(toolbar(ToolbarButton::LoadFile)), nullptr);
  EXPECT_NE(queued<Message::ExportSelected>(toolbar(ToolbarButton::ExportSelected)), nullptr);
  EXPECT_NE(queued<Message::ExportAll>(toolbar(ToolbarButton::ExportAll)), nullptr);
  EXPECT_NE(queued<Message::CancelExport>(toolbar(ToolbarButton::Cancel)), nullptr);
}

TEST(MainWindowUpdate, LiveSearchOnlyUpToTheLimit) {
  // At 600000 loaded rows, typing does not search, but empty text still ends the search. 500000
  // rows and fewer search on every change. The text is stored in every case.
  const struct {
    std::uint64_t loaded;
    const char* text;
    bool searches;
  } cases[] = {
      {600000, "abc", false},
      {600000, "", true},
      {500000, "abc", true},
      {10, "abc", true},
  };
  for (const auto& c : cases) {
    Fixture f(c.loaded);
    // Both counters are summed because empty text ends the search through search_none instead of
    // running a search.
    const std::size_t before = f.manager->calls("search") + f.manager->calls("search_none");
    f.update(MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::TextChanged{c.text}}}});
    EXPECT_EQ(f.app.main_window.search_text, c.text);
    const std::size_t after = f.manager->calls("search") + f.manager->calls("search_none");
    EXPECT_EQ(after - before, c.searches ? 1u : 0u) << c.loaded << " '" << c.text << "'";
  }
  // Submit searches whatever the count.
  Fixture f(600000);
  f.update(MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::TextChanged{"abc"}}}});
  f.update(MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::Submit{}}}});
  // Exactly one search: the TextChanged before it made none at 600000 rows.
  EXPECT_EQ(f.manager->calls("search"), 1u);
  // Focus: focus, then select all of the search box.
  const Task focus =
      f.update(MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::Focus{}}}});
  // The same search input id is both focused and fully selected, in that order.
  ASSERT_EQ(batch(focus).size(), 2u);
  EXPECT_EQ(action<Action::FocusWidget>(batch(focus)[0])->widget, f.app.main_window.search_input_id);
  EXPECT_EQ(action<Action::SelectAll>(batch(focus)[1])->widget, f.app.main_window.search_input_id);
}

TEST(MainWindowUpdate, CustomScale) {
  {
    Fixture f;
    f.settings(SettingsPageAction{SettingsPageAction::CustomScaleEdited{"1.23456789"}});
    // The text is cut to eight characters: "1.23456789" keeps "1.234567".
    EXPECT_EQ(f.app.main_window.custom_scale_text, "1.234567");
    // Eight characters, not bytes: "ä" is two bytes.
    f.settings(
        SettingsPageAction{SettingsPageAction::CustomScaleEdited{"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4xyzw"}});
    // Five two-byte characters plus "xyz" make eight characters, so only "w" is dropped.
    EXPECT_EQ(f.app.main_window.custom_scale_text, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4xyz");
  }
  // An optional sign, an exponent and a leading dot are accepted. Words, inf, nan, 1e99 (too large
  // for a float), trailing or leading characters, a doubled sign, an empty string, hex and a comma
  // are refused, and 1.0 is applied instead.
  const struct {
    const char* text;
    float applied;
    bool error;
  } cases[] = {
      {"2.5", 2.5f, false}, {"+0.5", 0.5f, false}, {"-3", -3.0f, false}, {"1e2", 100.0f, false}, {".25", 0.25f, false},
      {"abc", 1.0f, true},  {"inf", 1.0f, true},   {"nan", 1.0f, true},  {"1e99", 1.0f, true},   {"1.5x", 1.0f, true},
      {" 1", 1.0f, true},   {"+-1", 1.0f, true},   {"", 1.0f, true},     {"0x10", 1.0f, true},   {"1,5", 1.0f, true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.app.main_window.custom_scale_text = c.text;
    const Task task = f.settings(SettingsPageAction{SettingsPageAction::ApplyCustomScale{}});
    // custom_scale has a value after every apply, even a refused one.
    ASSERT_TRUE(f.state().settings.custom_scale.has_value()) << c.text;
    EXPECT_EQ(*f.state().settings.custom_scale, c.applied) << c.text;
    // A refused value yields a batch: ShowError first, then the Preview message. An accepted one
    // yields just the Preview message.
    if (c.error) {
      const auto* error = queued_main<MainWindowMessage::ShowError>(batch(task).at(0));
      ASSERT_NE(error, nullptr) << c.text;
      EXPECT_EQ(error->text, "Custom scale value must be a valid floating point number!");
      EXPECT_NE(queued<Message::Preview>(batch(task).at(1)), nullptr);
    } else {
      EXPECT_NE(queued<Message::Preview>(task), nullptr) << c.text;
    }
  }
  // Without a prior edit nothing happens.
  Fixture f;
  f.state().settings.custom_scale = 4.0f;
  // Without edited text, ApplyCustomScale is a no-op, and the stored 4.0 stays.
  f.app.main_window.custom_scale_text.reset();
  EXPECT_TRUE(f.settings(SettingsPageAction{SettingsPageAction::ApplyCustomScale{}}).is_none());
  EXPECT_EQ(f.state().settings.custom_scale, 4.0f);
}

TEST(MainWindowUpdate, AboutAndSettingsQueueReloads) {
  Fixture f;
  auto header = [&](HeaderAction a) { return f.update(MainWindowMessage{MainWindowMessage::Header{std::move(a)}}); };
  const HeaderAction about{HeaderAction::ToggleAbout{}};
  const HeaderAction settings{HeaderAction::ToggleSettings{}};
  // About and settings never stay open together. ReloadIfRequired is queued whenever the step
  // leaves the settings page closed, and never when it leaves it open.
  const struct {
    HeaderAction action;
    bool about_open;
    bool settings_open;
    bool reload;
  } steps[] = {
      {about, true, false, true},      // open About
      {about, false, false, true},     // close About
      {settings, false, true, false},  // open settings
      {about, true, false, true},      // About closes the settings page
      {settings, false, true, false},  // settings closes About
      {settings, false, false, true},  // close settings
  };
  // n is the step index shown with a failing check.
  int n = 0;
  for (const auto& step : steps) {
    const Task task = header(step.action);
    EXPECT_EQ(f.app.main_window.about_open, step.about_open) << n;
    EXPECT_EQ(f.app.main_window.settings_open, step.settings_open) << n;
    EXPECT_EQ(queued<Message::ReloadIfRequired>(task) != nullptr, step.reload) << n;
    ++n;
  }
}

TEST(MainWindowUpdate, InitializeLogoClearBrowseAndTab) {
  Fixture f;
  // The logo is a 32×32 RGBA image, fully opaque white.
  f.manager->logo = LogoImage{std::vector<std::uint8_t>(32 * 32 * 4, 255), 32, 32};
  // Initialize shows the main window, then asks for the game's logo.
  const Task init = f.update(MainWindowMessage{MainWindowMessage::Initialize{}});
  ASSERT_EQ(batch(init).size(), 2u);
  EXPECT_EQ(action<Action::ShowWindow>(batch(init)[0])->window, f.app.main_window.id);
  const auto* header = queued_main<MainWindowMessage::Header>(batch(init)[1]);
  ASSERT_NE(header, nullptr);
  const auto& set_logo = std::get<HeaderAction::SetLogo>(header->action.value);
  EXPECT_EQ(set_logo.logo, f.manager->logo);

  // A logo is stored with its corners rounded (radius 12: the corner pixel
  // lies 4.26 beyond the rounding, the centre inside); none clears it.
  EXPECT_TRUE(f.update(MainWindowMessage{*header}).is_none());
  ASSERT_NE(f.app.main_window.logo, nullptr);
  const LogoImage& stored = *f.app.main_window.logo;
  ASSERT_EQ(stored.rgba.size(), 32u * 32 * 4);
  EXPECT_EQ(stored.rgba[3], 0);                         // (0, 0) alpha
  EXPECT_EQ(stored.rgba[0], 255);                       // colour untouched
  // (16 × 32 + 16) × 4 + 3 = 2115 is the alpha byte of pixel (16, 16).
  EXPECT_EQ(stored.rgba[(16 * 32 + 16) * 4 + 3], 255);  // centre alpha
  f.update(MainWindowMessage{MainWindowMessage::Header{HeaderAction{HeaderAction::SetLogo{std::nullopt}}}});
  EXPECT_EQ(f.app.main_window.logo, nullptr);

  // Clear empties the text and ends the search.
  f.app.main_window.search_text = "abc";
  f.update(MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::Clear{}}}});
  EXPECT_EQ(f.app.main_window.search_text, "");
  // Clearing ends the search through search_none, once.
  EXPECT_EQ(f.manager->calls("search_none"), 1u);

  // Browse only queues BrowseExportFolder; the picker itself runs when that message is handled.
  EXPECT_NE(
      queued_main<MainWindowMessage::BrowseExportFolder>(f.settings(SettingsPageAction{SettingsPageAction::Browse{}})),
      nullptr);
  // SelectTab stores the index and returns nothing.
  EXPECT_TRUE(f.settings(SettingsPageAction{SettingsPageAction::SelectTab{2}}).is_none());
  EXPECT_EQ(f.app.main_window.settings_tab, 2u);
}

TEST(MainWindowUpdate, Drops) {
  {  // during an export or a load: nothing, nothing waiting
    // While either flag is set, a drop is neither queued nor kept for later.
    for (const bool exporting : {true, false}) {
      Fixture f;
      (exporting ? f.state().exporting : f.state().loading) = true;
      EXPECT_TRUE(f.event(FileDropped{"/games/a.index"}).is_none());
      EXPECT_TRUE(f.state().dropped_files.empty());
    }
  }
  {  // through the job channel, once per drop; the bytes of the path kept
    Fixture f;
    auto [sender, receiver] = threads::make_channel<Message>();
    f.state().result_sender = sender;
    // The path holds bytes that are not valid text; they must come back unchanged in
    // dropped_files.
    const std::filesystem::path odd = std::string("/games/\xFF\xFE.index");
    EXPECT_TRUE(f.event(FileDropped{odd}).is_none());
    EXPECT_TRUE(f.event(FileDropped{"/games/b.resources"}).is_none());
    EXPECT_EQ(f.state().dropped_files, (std::vector<std::filesystem::path>{odd, "/games/b.resources"}));
    // Two drops produce only one LoadDroppedFiles message on the channel, while both paths are
    // kept in order.
    auto sent = receiver.try_recv();
    ASSERT_TRUE(sent.has_value());
    EXPECT_TRUE(std::holds_alternative<Message::LoadDroppedFiles>(sent->value));
    EXPECT_FALSE(receiver.try_recv().has_value());
  }
  {  // no receiver yet: queued directly instead of being lost
    Fixture f;
    EXPECT_NE(queued<Message::LoadDroppedFiles>(f.event(FileDropped{"/games/a.index"})), nullptr);
    EXPECT_EQ(f.state().dropped_files.size(), 1u);
  }
}

TEST(SplashWindowUpdate, ClosingBeforeAndAfterFinished) {
  {
    // Closing the splash while it is active exits the app.
    SplashWindowState splash{WindowId{7}, true};
    EXPECT_NE(action<Action::Exit>(splash_window_update(splash, SplashMessage{SplashMessage::Event{WindowClosed{}}})),
              nullptr);
  }
  SplashWindowState splash{WindowId{7}, true};
  const Task opened = splash_window_update(splash, SplashMessage{SplashMessage::Event{WindowOpened{}}});
  const auto* icon = queued<Message::SetWindowIcon>(opened);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->window, WindowId{7});
  // Finished clears active, closes the splash and then initializes the main window. After that,
  // closing the splash or finishing again does nothing, so the app keeps running.
  const Task finished = splash_window_update(splash, SplashMessage{SplashMessage::Finished{}});
  EXPECT_FALSE(splash.active);
  ASSERT_EQ(batch(finished).size(), 2u);
  EXPECT_EQ(action<Action::CloseWindow>(batch(finished)[0])->window, WindowId{7});
  EXPECT_NE(queued_main<MainWindowMessage::Initialize>(batch(finished)[1]), nullptr);
  EXPECT_TRUE(splash_window_update(splash, SplashMessage{SplashMessage::Event{WindowClosed{}}}).is_none());
  EXPECT_TRUE(splash_window_update(splash, SplashMessage{SplashMessage::Finished{}}).is_none());
}

TEST(PreviewWindowUpdate, OpenAndClose) {
  Fixture f;
  // The pop-out gets a preview component but no list. The batch opens the window first, then
  // queues PreviewSelection.
  const Task open = open_preview_window(f.app);
  ASSERT_TRUE(f.app.preview_window.has_value());
  EXPECT_TRUE(f.app.preview_window->component.preview.has_value());
  EXPECT_FALSE(f.app.preview_window->component.list.has_value());
  const auto* window = action<Action::OpenWindow>(batch(open).at(0));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->window, f.app.preview_window->id);
  // The minimum size equals the opening size, so the window cannot shrink below it.
  EXPECT_EQ(window->settings.width, 980.0f);
  EXPECT_EQ(window->settings.height, 625.0f);
  EXPECT_EQ(window->settings.min_width, 980.0f);
  EXPECT_EQ(window->settings.min_height, 625.0f);
  EXPECT_TRUE(window->settings.visible);
  EXPECT_NE(queued<Message::PreviewSelection>(batch(open).at(1)), nullptr);
  EXPECT_EQ(window_title(f.app, f.app.preview_window->id), "Kestrune | Asset Preview");

  // A second pop-out brings the open window forward: still one window, same id.
  const WindowId first = f.app.preview_window->id;
  const Task again = open_preview_window(f.app);
  ASSERT_TRUE(f.app.preview_window.has_value());
  EXPECT_EQ(f.app.preview_window->id, first);
  EXPECT_EQ(action<Action::OpenWindow>(batch(again).at(0)), nullptr);
  const auto* shown = action<Action::ShowWindow>(batch(again).at(0));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->window, first);

  PreviewWindowState& state = *f.app.preview_window;
  // Closing the pop-out only queues PreviewWindowClosed; the window state is not touched here.
  EXPECT_NE(queued<Message::PreviewWindowClosed>(preview_window_update(
                state, f.state(), PreviewWindowMessage{PreviewWindowMessage::Event{WindowClosed{}}})),
            nullptr);
  const Task opened =
      preview_window_update(state, f.state(), PreviewWindowMessage{PreviewWindowMessage::Event{WindowOpened{}}});
  const auto* icon = queued<Message::SetWindowIcon>(opened);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->window, state.id);
}

#ifndef _WIN32
// The dialogs of the Linux build run in a helper program (kestrune-dialogs);
// the Windows build calls the system's dialogs in the process.

// A stand-in for kestrune-dialogs: records its arguments, then prints
// `answer` (printf escapes).
std::filesystem::path fake_helper(const testkit::TempDir& temp, const std::string& name, const std::string& answer) {
  // The script writes each argument followed by "|" to <name>.args, then prints answer with
  // printf, which turns the octal escapes into raw bytes.
  const std::filesystem::path script = temp / name;
  std::ofstream out(script);
  out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" << (temp / (name + ".args")).native()
      << "'\nprintf '" << answer << "'\n";
  out.close();
  ::chmod(script.c_str(), 0755);
  return script;
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exactly as written, so the arguments compare as they are.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MainWindowDialogs, FileDialogSendsLoadFilesThroughTheChannel) {
  testkit::TempDir temp("kestrune-dialogs");
  Fixture f;
  auto [sender, receiver] = threads::make_channel<Message>();
  f.state().result_sender = sender;
  // run checks that OpenFileDialog yields a RunWithHandle for the main window and runs its
  // callback at once with an empty handle. The callback returns Noop and sends its result through
  // result_sender.
  const auto run = [&]() {
    const Task task = f.update(MainWindowMessage{MainWindowMessage::OpenFileDialog{}});
    const auto* with_handle = action<Action::RunWithHandle>(task);
    EXPECT_NE(with_handle, nullptr);
    if (with_handle == nullptr) return;
    EXPECT_EQ(with_handle->window, f.app.main_window.id);
    EXPECT_TRUE(std::holds_alternative<Message::Noop>(with_handle->run(NativeWindowHandle{}).value));
  };

  // Two chosen files (18 bytes), one holding a line feed.
  platform::set_dialog_helper_path(
      fake_helper(temp, "pick", "\\022\\000\\000\\000\\000\\000\\000\\000/tmp/a b\\000/tmp/c\\nd\\000"));
  run();
  auto sent = receiver.recv_for(10s);
  ASSERT_TRUE(sent.has_value());
  const auto* load = std::get_if<Message::LoadFiles>(&sent->value);
  ASSERT_NE(load, nullptr);
  // A space and a line feed inside the paths survive as two separate entries.
  EXPECT_EQ(load->paths, (std::vector<std::filesystem::path>{"/tmp/a b", "/tmp/c\nd"}));
  // The mode, title and file filter pairs passed to the helper, each ending in "|".
  EXPECT_EQ(read_file(temp / "pick.args"),
            "open|Kestrune | Select game files to load|Wolfenstein (WNO/WOB) Resource Files (*.index)|index|"
            "Wolfenstein (WNC/WYB) Resource files (*.resources, *.pack)|resources;pack|");

  // Cancel (0 bytes), a short answer, an empty path and a dead helper send nothing.
  for (const char* answer : {"\\000\\000\\000\\000\\000\\000\\000\\000", "\\011\\000\\000\\000\\000\\000\\000\\000/tmp",
                             "\\002\\000\\000\\000\\000\\000\\000\\000\\000\\000"}) {
    platform::set_dialog_helper_path(fake_helper(temp, "cancel", answer));
    run();
    // Each answer must send nothing; waiting 1.5 s catches a late send.
    EXPECT_FALSE(receiver.recv_for(1500ms).has_value()) << answer;
  }
  // A helper path with no file behind it must also send nothing.
  platform::set_dialog_helper_path(temp / "missing");
  run();
  EXPECT_FALSE(receiver.recv_for(500ms).has_value());

  // Refused while a load or an export runs.
  f.state().loading = true;
  // The dialog is refused before it runs, so no RunWithHandle is returned.
  EXPECT_TRUE(f.update(MainWindowMessage{MainWindowMessage::OpenFileDialog{}}).is_none());
  f.state().loading = false;
  f.state().exporting = true;
  EXPECT_TRUE(f.update(MainWindowMessage{MainWindowMessage::OpenFileDialog{}}).is_none());
}

TEST(MainWindowDialogs, FolderPickerYieldsApply) {
  testkit::TempDir temp("kestrune-dialogs");
  Fixture f;
  f.state().settings.custom_scale = 2.0f;
  const auto pick = [&]() {
    const Task task = f.update(MainWindowMessage{MainWindowMessage::BrowseExportFolder{}});
    const auto* with_handle = action<Action::RunWithHandle>(task);
    EXPECT_NE(with_handle, nullptr);
    // With no RunWithHandle, pick returns Noop so the later checks fail on their own.
    if (with_handle == nullptr) return Message{Message::Noop{}};
    // What was typed or clicked while the modal picker ran is dropped.
    EXPECT_TRUE(with_handle->drop_queued_input);
    return with_handle->run(NativeWindowHandle{});
  };
  platform::set_dialog_helper_path(
      fake_helper(temp, "folder", "\\011\\000\\000\\000\\000\\000\\000\\000/tmp/out\\000"));
  // The callback returns its message directly instead of sending it through the channel.
  const Message picked = pick();
  EXPECT_EQ(read_file(temp / "folder.args"), "folder|Kestrune | Select an export directory|");
  const auto* main = std::get_if<Message::MainWindow>(&picked.value);
  ASSERT_NE(main, nullptr);
  const auto& page = std::get<MainWindowMessage::SettingsPage>(main->message.value);
  const auto& apply = std::get<SettingsPageAction::Apply>(page.action.value);
  EXPECT_EQ(apply.settings.output_directory, std::filesystem::path("/tmp/out"));
  EXPECT_EQ(apply.settings.custom_scale, 2.0f);  // the rest is the current record

  // Apply stores it.
  f.update(MainWindowMessage{page});
  EXPECT_EQ(f.state().settings.output_directory, std::filesystem::path("/tmp/out"));

  platform::set_dialog_helper_path(fake_helper(temp, "none", "\\000\\000\\000\\000\\000\\000\\000\\000"));
  // An answer of zero length yields Noop, and the settings stay unchanged.
  EXPECT_TRUE(std::holds_alternative<Message::Noop>(pick().value));
}

#endif

// The box itself is the toolkit's (message_dialog_test in the toolkit's
// tests); the core asks for it over the main window, titled with the name.
TEST(MainWindowDialogs, ErrorBoxIsAskedOfTheRuntime) {
  Fixture f;
  // ShowError becomes a ShowMessageDialog action on the main window, titled with the app's name
  // and carrying the error text unchanged.
  const Task task = f.update(MainWindowMessage{MainWindowMessage::ShowError{"Failed to open the archive"}});
  const auto* box = action<Action::ShowMessageDialog>(task);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->window, f.app.main_window.id);
  EXPECT_EQ(box->title, "Kestrune");
  EXPECT_EQ(box->text, "Failed to open the archive");
}

}  // namespace
}  // namespace ravlin::app
