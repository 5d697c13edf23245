// The window updates on the real runtime, stepped in-process: the error box
// (a native window found by its title) while frames go on, Ctrl+C on the
// system clipboard, the separate preview window, and the export folder
// picked in the real kestrune-dialogs helper.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "../ravlin-app/scripted_manager.hpp"
#include "gui_support.hpp"
#include "platform/file_dialog.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/runtime/app_runtime.hpp"
#include "ravlin/utils/folders.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/textmodels/text_model_fixtures.hpp"

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;
using namespace std::chrono_literals;

namespace {

// The X id of the window titled exactly "Kestrune" (the message box), or "".
std::string box_id() {
  const testkit::ToolResult found = testkit::run_tool("xwininfo", {"-name", "Kestrune"});
  if (found.exit_code != 0) return std::string();
  const std::size_t at = found.output.find("Window id: ");
  if (at == std::string::npos) return std::string();
  return found.output.substr(at + 11, found.output.find(' ', at + 11) - at - 11);
}

// SDL shows its X11 box from a forked child. Under AddressSanitizer or
// ThreadSanitizer (the runtimes of GCC 12 and Clang 14) a child forked while
// another thread holds a lock of the sanitizer (AddressSanitizer's
// allocator, ThreadSanitizer's stack depot) waits for that lock forever:
// the box may never appear, and the child spins until the test ends.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kForkedBoxMayHang = true;
#else
constexpr bool kForkedBoxMayHang = false;
#endif
constexpr const char* kForkedBoxSkip =
    "SDL's X11 box runs in a forked child, which can deadlock on a lock of the sanitizer's runtime "
    "(AddressSanitizer's allocator, ThreadSanitizer's stack depot)";

// Presses OK on the box.
void press_ok(const std::string& id) {
  testkit::run_tool("timeout", {"10", "xdotool", "windowfocus", "--sync", id});
  std::this_thread::sleep_for(300ms);
  testkit::run_tool("timeout", {"10", "xdotool", "key", "Return"});
}

class WindowUpdates : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    gui_test::GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    options_.clock = clock_.fn();
    runtime_ = std::make_unique<ui::Runtime>(options_);
  }

  std::unique_ptr<ui::AppProgram> start(bool preview_window = false) {
    manager_->rows = 5;
    app::App booted = app::testing::scripted_app(manager_);
    booted.state.settings.preview_window = preview_window;
    auto program = std::make_unique<ui::AppProgram>(std::move(booted.state));
    runtime_->step(*program);
    // The splash hands over to the main window.
    send(*program, app::Message{app::Message::Splash{app::SplashMessage{app::SplashMessage::Finished{}}}});
    return program;
  }

  void send(ui::AppProgram& program, app::Message message) {
    std::vector<ui::AnyMessage> messages;
    messages.emplace_back(std::move(message));
    program.update(*runtime_, {}, std::move(messages));
    step(program);
  }

  void step(ui::AppProgram& program, int turns = 3) {
    for (int i = 0; i < turns; ++i) {
      clock_.now += 16ms;
      runtime_->step(program);
    }
  }

  testkit::TempDir home_{"kestrune-window-gui"};
  gui_test::ManualClock clock_;
  ui::RuntimeOptions options_;
  std::unique_ptr<ui::Runtime> runtime_;
  std::shared_ptr<app::testing::ScriptedManager> manager_ = std::make_shared<app::testing::ScriptedManager>();
};

TEST_F(WindowUpdates, ErrorBoxTitledKestruneWhileFramesGoOn) {
  if (kForkedBoxMayHang) GTEST_SKIP() << kForkedBoxSkip;
  auto program = start();
  const ui::WindowId main_window = program->app().main_window.id.value;
  send(*program, app::main_window_message(
                     app::MainWindowMessage{app::MainWindowMessage::ShowError{"Failed to read the archive"}}));
  // The update returned at once; the box is found by its exact title while
  // the main window keeps drawing. (xdotool 3.20160805 does not read the
  // UTF8_STRING name SDL's X11 box carries; xwininfo does.)
  const std::uint64_t frames_before = runtime_->frames_drawn(main_window);
  std::string id;
  for (int i = 0; i < 200 && id.empty(); ++i) {
    runtime_->request_redraw(main_window);
    step(*program, 1);
    id = box_id();
    if (id.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(id.empty()) << testkit::run_tool("xwininfo", {"-root", "-tree"}).output;
  for (int i = 0; i < 3; ++i) {
    runtime_->request_redraw(main_window);
    step(*program, 1);
  }
  EXPECT_GT(runtime_->frames_drawn(main_window), frames_before);

  // OK closes the box; the program goes on.
  press_ok(id);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    step(*program, 1);
    gone = box_id().empty();
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(runtime_->exiting());
}

TEST_F(WindowUpdates, DroppedCorruptContainerEndsInTheErrorBox) {
  if (kForkedBoxMayHang) GTEST_SKIP() << kForkedBoxSkip;
  manager_->load_error = "Failed to read the container";
  auto program = start();
  const ui::WindowId main_window = program->app().main_window.id.value;
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.windowID = runtime_->sdl_window_id(main_window);
  drop.drop.file = SDL_strdup("/nowhere/base/broken.resources");
  gui_test::push(drop);
  std::string id;
  for (int i = 0; i < 200 && id.empty(); ++i) {
    step(*program, 1);
    id = box_id();
    if (id.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(manager_->locked([&] { return manager_->load_calls; }),
            (std::vector<std::vector<std::filesystem::path>>{{"/nowhere/base/broken.resources"}}));
  press_ok(id);
  for (int i = 0; i < 100 && !id.empty(); ++i) {
    step(*program, 1);
    id = box_id();
    if (!id.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(id.empty());
  EXPECT_FALSE(runtime_->exiting());
  EXPECT_FALSE(program->app().state.loading);
}

TEST_F(WindowUpdates, CtrlCPutsTheSelectedNamesOnTheClipboard) {
  auto program = start();
  const ui::WindowId main_window = program->app().main_window.id.value;
  // The asset table selects rows; here the selection is set directly.
  const_cast<app::App&>(program->app()).state.selection = {4, 0, 2};
  gui_test::push_key(runtime_->sdl_window_id(main_window), SDLK_c, KMOD_LCTRL);
  step(*program);
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "asset0\nasset2\nasset4");
  SDL_free(text);
}

TEST_F(WindowUpdates, PWithSeparateWindowOpensThePreviewWindowAndClosingItDropsItsState) {
  auto program = start(/*preview_window=*/true);
  const ui::WindowId main_window = program->app().main_window.id.value;
  const_cast<app::App&>(program->app()).state.selection = {1};
  gui_test::push_key(runtime_->sdl_window_id(main_window), SDLK_p);
  step(*program);
  ASSERT_TRUE(program->app().preview_window.has_value());
  const ui::WindowId preview = program->app().preview_window->id.value;
  EXPECT_EQ(runtime_->window_size(preview), (ui::Size{980, 625}));
  EXPECT_EQ(program->title(preview), "Kestrune | Asset Preview");
  EXPECT_EQ(std::string(SDL_GetWindowTitle(SDL_GetWindowFromID(runtime_->sdl_window_id(preview)))),
            "Kestrune | Asset Preview");

  gui_test::push_close(runtime_->sdl_window_id(preview));
  step(*program);
  EXPECT_FALSE(program->app().preview_window.has_value());
  EXPECT_FALSE(runtime_->exiting());

  // Closing the main window exits.
  gui_test::push_close(runtime_->sdl_window_id(main_window));
  step(*program);
  EXPECT_TRUE(runtime_->exiting());
}

// A second pop-out while the separate preview window is open brings that
// window forward: one preview window, still taking events.
TEST_F(WindowUpdates, ASecondPopOutKeepsOnePreviewWindow) {
  auto program = start();
  const std::size_t before = runtime_->windows().size();
  const auto pop_out = [&] {
    send(*program, app::main_window_message(app::MainWindowMessage{
                       app::MainWindowMessage::Component{app::ComponentMessage{app::ComponentMessage::PopOut{}}}}));
  };
  pop_out();
  ASSERT_TRUE(program->app().preview_window.has_value());
  const ui::WindowId preview = program->app().preview_window->id.value;
  pop_out();
  ASSERT_TRUE(program->app().preview_window.has_value());
  EXPECT_EQ(program->app().preview_window->id.value, preview);
  const std::vector<ui::WindowId> windows = runtime_->windows();
  EXPECT_EQ(std::count(windows.begin(), windows.end(), preview), 1);
  EXPECT_EQ(windows.size(), before + 1);

  // The window still hears its events: closing it drops its state.
  gui_test::push_close(runtime_->sdl_window_id(preview));
  step(*program);
  EXPECT_FALSE(program->app().preview_window.has_value());
  EXPECT_EQ(runtime_->windows().size(), before);
}

// Keys typed into the search box go to the box alone: the docked preview's
// viewport beside it, showing a model, reads none of r, g, b, w, m, n.
TEST_F(WindowUpdates, TypingInTheSearchBoxLeavesTheDockedViewportAlone) {
  auto program = start();
  const ui::WindowId main_window = program->app().main_window.id.value;
  const Uint32 window = runtime_->sdl_window_id(main_window);
  send(*program, app::main_window_message(app::MainWindowMessage{app::MainWindowMessage::Component{
                     app::ComponentMessage{app::ComponentMessage::OpenPreview{}}}}));
  const auto& preview = program->app().main_window.component.preview;
  ASSERT_TRUE(preview.has_value());
  if (!preview->viewport) {
    if (gui_test::gui_required()) FAIL() << "no GPU for the preview renderer";
    GTEST_SKIP() << "no GPU for the preview renderer";
  }
  send(*program, app::Message{app::Message::Preview{app::ComponentMessage{app::ComponentMessage::Preview{
                     app::PreviewMessage{app::PreviewMessage::Loaded{
                         app::PreviewModel{"door", testkit::textmodels::small_model(), {}}}}}}}});
  // A key of no meaning to the program makes the runtime build the views again.
  gui_test::push_key(window, SDLK_F1);
  step(*program, 5);
  ASSERT_NE(gui_test::find(runtime_->records(main_window), "viewport"), nullptr);
  const auto& renderer = preview->viewport->renderer;
  const auto flags = [&] {
    return std::array<float, 6>{float(renderer.grid), float(renderer.bones), float(renderer.wireframe),
                                renderer.camera.azimuth, renderer.camera.polar, renderer.camera.distance};
  };
  // Turned away from the start, so that a reset ("r") would show.
  gui_test::push_key(window, SDLK_g);
  gui_test::push_key(window, SDLK_w);
  step(*program);
  const_cast<app::App&>(program->app()).main_window.component.preview->viewport->renderer.camera.azimuth += 0.5f;
  const auto before = flags();
  ASSERT_FALSE(renderer.grid);
  ASSERT_TRUE(renderer.wireframe);

  const auto* search = gui_test::find(runtime_->records(main_window), "text_input");
  ASSERT_NE(search, nullptr);
  gui_test::push_click(window, search->bounds.x + 20, search->bounds.y + search->bounds.height / 2);
  step(*program);
  for (const char c : std::string("bgrwmn")) {
    // As the windowing layer reports a typed letter: the key, then its text.
    gui_test::push_key(window, SDL_Keycode(c));
    gui_test::push_text(window, std::string(1, c));
    step(*program, 1);
  }
  step(*program);
  EXPECT_EQ(program->app().main_window.search_text, "bgrwmn");
  EXPECT_EQ(flags(), before);
}

// Drives the real kestrune-dialogs like a user: waits for the dialog titled
// `title`, focuses it and sends `commands` (xdotool arguments, one command
// each). Runs beside a loop that the dialog may block, so a dialog the keys
// did not close is closed here. Every xdotool call is bounded: without a
// window manager some of its waits would never end. Returns what went
// wrong, or "".
std::string drive_dialog(const std::string& title, const std::vector<std::vector<std::string>>& commands) {
  const testkit::ToolResult found =
      testkit::run_tool("timeout", {"20", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
  std::string failure = found.exit_code == 0 ? std::string() : "no dialog: " + found.output;
  if (failure.empty()) {
    const std::string window = found.output.substr(0, found.output.find('\n'));
    testkit::run_tool("timeout", {"10", "xdotool", "windowfocus", "--sync", window});
    std::this_thread::sleep_for(1500ms);  // GTK maps its widgets and takes the focus
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> arguments{"10", "xdotool"};
      arguments.insert(arguments.end(), command.begin(), command.end());
      testkit::run_tool("timeout", arguments);
      std::this_thread::sleep_for(300ms);
    }
  }
  for (int i = 0; i < 50; ++i) {
    if (testkit::run_tool("timeout", {"10", "xdotool", "search", "--onlyvisible", "--name", title}).exit_code != 0) {
      return failure;
    }
    std::this_thread::sleep_for(200ms);
  }
  testkit::run_tool("timeout", {"10", "xdotool", "search", "--name", title, "windowkill"});
  return failure + " the dialog stayed open";
}

// The real kestrune-dialogs, started in the test's home folder, where the
// typed names are.
class RealDialogs : public WindowUpdates {
 protected:
  void SetUp() override {
    WindowUpdates::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    platform::set_dialog_helper_path(KESTRUNE_DIALOGS);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus for dconf here
    cwd_ = std::filesystem::current_path();
    ASSERT_EQ(::chdir(home_.path().c_str()), 0);
  }
  void TearDown() override {
    if (!cwd_.empty()) {
      EXPECT_EQ(::chdir(cwd_.c_str()), 0);
    }
    WindowUpdates::TearDown();
  }

  void click(ui::AppProgram& program, const std::string& label) {
    const ui::WindowId main_window = program.app().main_window.id.value;
    const auto* button = gui_test::find(runtime_->records(main_window), "button", label);
    ASSERT_NE(button, nullptr) << label;
    gui_test::push_click(runtime_->sdl_window_id(main_window), button->bounds.x + button->bounds.width / 2,
                         button->bounds.y + button->bounds.height / 2);
  }

  std::filesystem::path cwd_;
};

// Settings, then Browse in the main window: the folder picker blocks the
// loop while xdotool types a folder into GTK's location field; Apply stores
// the picked folder in the settings file.
TEST_F(RealDialogs, FolderPickedInTheHelperIsStoredByApply) {
  const std::filesystem::path folder = home_ / "picked";
  std::filesystem::create_directories(folder);
  auto program = start();
  click(*program, "Settings");
  step(*program);
  ASSERT_TRUE(program->app().main_window.settings_open);

  auto driver = std::async(std::launch::async, [] {
    return drive_dialog("Select an export directory",
                        {{"key", "ctrl+l"}, {"type", "--delay", "30", "picked"}, {"key", "Return"}});
  });
  click(*program, "Browse");
  // The picker runs inside this turn; Apply follows in the next ones.
  step(*program);
  EXPECT_EQ(driver.get(), "");
  step(*program);

  EXPECT_EQ(program->app().state.settings.output_directory, std::optional<std::filesystem::path>(folder));
  std::ifstream file(ravlin::utils::settings_file_path("kestrune"), std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(stored.find("\"output_directory\":\"" + folder.string() + "\""), std::string::npos) << stored;
  EXPECT_FALSE(runtime_->exiting());
}

// "Load File": the dialog runs on its own thread while the loop goes on; the
// typed file reaches the game's load_files.
TEST_F(RealDialogs, FileChosenInTheHelperIsLoaded) {
  std::ofstream(home_ / "a b.index") << "x";
  auto program = start();
  auto driver = std::async(std::launch::async, [] {
    return drive_dialog("Select game files to load",
                        {{"key", "ctrl+l"}, {"type", "--delay", "30", "a b.index"}, {"key", "Return"}});
  });
  click(*program, "Load File");
  const auto loaded = [&] { return manager_->locked([&] { return !manager_->load_calls.empty(); }); };
  for (int i = 0; i < 1000 && !loaded() && driver.wait_for(0s) != std::future_status::ready; ++i) {
    clock_.now += 16ms;
    runtime_->step(*program, 20ms);
  }
  EXPECT_EQ(driver.get(), "");
  for (int i = 0; i < 100 && !loaded(); ++i) runtime_->step(*program, 20ms);
  EXPECT_EQ(manager_->locked([&] { return manager_->load_calls; }),
            (std::vector<std::vector<std::filesystem::path>>{{home_ / "a b.index"}}));
  EXPECT_FALSE(runtime_->exiting());
}

}  // namespace
