// The program's windows over the real game on the real runtime: a game that
// the test kit writes is dropped on the main window as SDL_DROPFILE events,
// loads through the worker pool and the controller, and tesseract reads the
// count of loaded assets in the drawn frame.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "../ravlin-app-ui/gui_support.hpp"
#include "../ravlin-app/scripted_manager.hpp"
#include "game_fixture.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/app/runtime/app_runtime.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
namespace app = ravlin::app;
namespace ui = ravlin::app::ui;
using namespace std::chrono_literals;

// An index-style game: base/chunk1.index of three materials, its data in
// base/chunk1.resources.
fs::path write_index_game(const fs::path& root) {
  tk::GameFolder game(root, tk::GameFolder::Style::Index);
  fs::create_directories(root / "virtualtextures");
  tk::IndexContainer chunk;
  chunk.entries = {tk::IndexEntryDescription::plain("material", "stone", {1}),
                   tk::IndexEntryDescription::plain("material", "brick", {2}),
                   tk::IndexEntryDescription::plain("material", "glass", {3})};
  const fs::path file = game.base() / "chunk1.index";
  chunk.write(file);
  return file;
}

// The program's state as its entry gives it.
app::AppState program_state(std::shared_ptr<const GameAssetManager> manager) {
  app::AppState state = app::testing::entry_state(std::move(manager));
  state.description = "gui test";
  state.result_sender = app::disconnected_sender();
  return state;
}

class GameWindows : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    gui_test::GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    runtime_ = std::make_unique<ui::Runtime>();
    runtime_->set_capture(true);
    program_ = std::make_unique<ui::AppProgram>(program_state(manager_));
    runtime_->step(*program_);
    // The splash hands over to the main window at once.
    std::vector<ui::AnyMessage> finished;
    finished.emplace_back(app::Message{app::Message::Splash{app::SplashMessage{app::SplashMessage::Finished{}}}});
    program_->update(*runtime_, {}, std::move(finished));
    runtime_->step(*program_);
    main_window_ = program_->app().main_window.id.value;
  }

  void drop(const fs::path& path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.windowID = runtime_->sdl_window_id(main_window_);
    e.drop.file = SDL_strdup(path.c_str());
    gui_test::push(e);
  }

  // Turns the loop (waking for the controller's reports) until the load
  // that the drop started has finished, then draws the main window again.
  void run_load() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool started = false;
    while (std::chrono::steady_clock::now() < deadline) {
      runtime_->step(*program_, 20ms);
      started = started || program_->app().state.loading;
      if (started && !program_->app().state.loading) break;
    }
    ASSERT_TRUE(started) << "no load started";
    ASSERT_FALSE(program_->app().state.loading) << "the load did not finish";
    runtime_->request_redraw(main_window_);
    runtime_->step(*program_);
  }

  // The status text at the right of the search row, as tesseract reads it.
  std::string status_read(const std::string& name) {
    const ui::CapturedFrame* frame = runtime_->last_frame(main_window_);
    if (frame == nullptr) return "(no frame)";
    return gui_test::ocr_line(*frame, 560, 58, 420, 32, name);
  }

  testkit::TempDir home_{"kestrune-game-gui"};
  std::shared_ptr<const GameAssetManager> manager_ = std::make_shared<const GameAssetManager>();
  std::unique_ptr<ui::Runtime> runtime_;
  std::unique_ptr<ui::AppProgram> program_;
  ui::WindowId main_window_ = 0;
};

TEST_F(GameWindows, DroppedGameFillsTheList) {
  EXPECT_EQ(status_read("status-empty"), "0 assets loaded");
  drop(testing::write_resources_game(home_ / "wolf"));
  run_load();
  EXPECT_EQ(manager_->visible_count(), 6u);
  EXPECT_EQ(status_read("status-loaded"), "6 assets loaded");
}

// One drop of a container's data file and the index: the index filter comes
// first, so only the index loads.
TEST_F(GameWindows, DroppedResourcesAndIndexLoadOnlyTheIndex) {
  const fs::path index = write_index_game(home_ / "wolf");
  drop(fs::path(index).replace_extension("resources"));
  drop(index);
  run_load();
  EXPECT_EQ(program_->app().state.last_load_request, std::vector<fs::path>{index});
  EXPECT_EQ(manager_->visible_count(), 3u);
  EXPECT_EQ(status_read("status-index"), "3 assets loaded");
}

}  // namespace
}  // namespace kestrune
