#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "game_fixture.hpp"
#include "kestrune/asset_preview.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/app/search.hpp"
#include "ravlin/threads/channel.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
using namespace ravlin::app;
using namespace std::chrono_literals;

using testing::game_state;
using testing::write_resources_game;

std::vector<std::string> shown_names(const AssetManager& manager) {
  std::vector<std::string> names;
  for (std::uint64_t row = 0; row < manager.visible_count(); ++row) {
    names.push_back(manager.asset_row(RowIndex{row})[0].text);
  }
  return names;
}

bool is_scroll_to_top(const Task& task) {
  const auto* message = std::get_if<Message>(&task.value);
  if (message == nullptr) return false;
  const auto* main = std::get_if<Message::MainWindow>(&message->value);
  if (main == nullptr) return false;
  const auto* component = std::get_if<MainWindowMessage::Component>(&main->message.value);
  if (component == nullptr) return false;
  const auto* list = std::get_if<ComponentMessage::List>(&component->message.value);
  return list != nullptr && std::holds_alternative<ListAction::ScrollToTop>(list->action.value);
}

TEST(AppFlow, SearchTextsOnTheGame) {
  testkit::TempDir dir;
  const fs::path file = write_resources_game(dir / "wolf");
  auto manager = std::make_shared<const GameAssetManager>();
  ASSERT_EQ(manager->load_files(ravlin::utils::Settings{}, {file}), std::nullopt);
  const std::vector<std::string> all = {"anim/walk", "textures/wall", "stone", "models/body", "models/rock", "maps/m1"};
  ASSERT_EQ(shown_names(*manager), all);

  struct Case {
    std::string text;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"   ", all},  // no terms, no limits
      {"Body", {"models/body"}},
      {"body", {"models/body"}},
      {"!o", {"anim/walk", "textures/wall", "maps/m1"}},
      {"bonecount:>50", {"models/body"}},
      {"framerate:<1", {"textures/wall", "stone", "models/body", "models/rock", "maps/m1"}},
      {"WIDTH:>=512", {"textures/wall"}},
      {"width:512, height:512", {}},  // the second piece is a name term
      {"meshcount:>4294967295", {}},
      {"width:-512", all},  // dropped piece
      {"mo,!rock", {"models/body"}},
      {"", all},
  };
  AppState state = game_state(manager);
  for (const Case& c : cases) {
    state.selection = {0, 2};
    state.first_row = 3;
    state.end_row = 4;
    const Task task = parse_search(c.text, state);
    EXPECT_EQ(shown_names(*manager), c.shown) << c.text;
    EXPECT_TRUE(state.selection.empty()) << c.text;
    EXPECT_EQ(state.first_row, 0u) << c.text;
    EXPECT_EQ(state.end_row, c.shown.size()) << c.text;
    EXPECT_TRUE(is_scroll_to_top(task)) << c.text;
  }
  EXPECT_FALSE(manager->search_result()->read()->has_value());  // the empty text ended the search

  std::string text = "body";
  parse_search(text, state);
  const Task cleared = clear_search(text, state);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(manager->search_result()->read()->has_value());
  EXPECT_EQ(state.end_row, 6u);
  EXPECT_TRUE(is_scroll_to_top(cleared));
}

// The whole message flow without a window: the controller hands over the
// job channel, a load runs on the pool and reports through it.
TEST(AppFlow, HeadlessLoadThroughTheController) {
  testkit::TempDir dir;
  const fs::path file = write_resources_game(dir / "wolf");
  auto manager = std::make_shared<const GameAssetManager>();
  App app = boot(game_state(manager)).first;

  StreamReceiver stream = app_subscription().controller({});
  std::optional<Message> ready = stream->pop_for(10s);
  ASSERT_TRUE(ready.has_value());
  ASSERT_TRUE(std::holds_alternative<Message::ControllerReady>(ready->value));
  app_update(app, {std::move(*ready)});

  // A drop sends LoadDroppedFiles through the job channel; it arrives after the files.
  app_update(app, {Message{Message::WindowEvent{FileDropped{dir / "wolf/base/notes.txt"}, app.main_window.id}},
                   Message{Message::WindowEvent{FileDropped{file}, app.main_window.id}}});
  std::optional<Message> dropped = stream->pop_for(10s);
  ASSERT_TRUE(dropped.has_value());
  ASSERT_TRUE(std::holds_alternative<Message::LoadDroppedFiles>(dropped->value));
  app_update(app, {std::move(*dropped)});
  EXPECT_TRUE(app.state.loading);
  EXPECT_EQ(app.state.last_load_request, (std::vector<fs::path>{file}));

  std::optional<Message> finished = stream->pop_for(30s);
  ASSERT_TRUE(finished.has_value());
  const auto* result = std::get_if<Message::LoadFinished>(&finished->value);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->error, std::nullopt);
  app_update(app, {std::move(*finished)});
  EXPECT_FALSE(app.state.loading);
  EXPECT_EQ(manager->loaded_count(), 6u);
  EXPECT_EQ(manager->visible_count(), 6u);
  EXPECT_EQ(app.state.end_row, 6u);

  // Typing searches at once (few assets); the list scrolls to its top.
  const auto actions = app_update(app, {Message{Message::MainWindow{MainWindowMessage{MainWindowMessage::SearchBox{
                                           SearchBoxAction{SearchBoxAction::TextChanged{"models"}}}}}}});
  EXPECT_EQ(manager->visible_count(), 2u);
  EXPECT_EQ(app.state.end_row, 2u);
  ASSERT_EQ(actions.size(), 1u);
  const auto* scroll = std::get_if<Action::ScrollTo>(&actions[0].value);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->widget, app.main_window.component.list->rows_scroll_id);

  // An export of the selection and a preview come back through the channel.
  // The export reports its progress, then (100, finished) last.
  app.state.selection = {1};
  app.state.settings.output_directory = dir / "exported";
  app_update(app, {Message{Message::ExportSelected{}}, Message{Message::PreviewAsset{0, false}}});
  EXPECT_TRUE(app.state.exporting);
  std::vector<Message> reports;
  bool export_finished = false;
  bool preview_loaded = false;
  while (!export_finished || !preview_loaded) {
    std::optional<Message> report = stream->pop_for(10s);
    ASSERT_TRUE(report.has_value());
    if (const auto* progress = std::get_if<Message::ExportProgress>(&report->value)) {
      EXPECT_FALSE(export_finished);
      export_finished = progress->finished;
    }
    preview_loaded = preview_loaded || std::holds_alternative<Message::PreviewLoaded>(report->value);
    reports.push_back(std::move(*report));
  }
  app_update(app, std::move(reports));
  EXPECT_FALSE(app.state.exporting);
  EXPECT_EQ(app.state.preview_request_state, kPreviewIdle);
  ASSERT_TRUE(app.main_window.component.preview.has_value());
  // Row 0 of the search is models/body: its entry holds only the model
  // header (and its skeleton is missing), so the preview fails.
  EXPECT_TRUE(app.main_window.component.preview->failed);
  EXPECT_FALSE(app.main_window.component.preview->unsupported);
}

Message search_text(std::string text) {
  return Message{Message::MainWindow{
      MainWindowMessage{MainWindowMessage::SearchBox{SearchBoxAction{SearchBoxAction::TextChanged{std::move(text)}}}}}};
}

// The files below `root`, as relative paths, sorted.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files.push_back(fs::relative(item.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The rows of Export All are the rows shown at the click: a search typed in
// the same update pass, before the export's job starts, changes nothing.
TEST(AppFlow, AnExportWritesTheRowsShownWhenItWasAskedFor) {
  testkit::TempDir dir;
  const fs::path file = write_resources_game(dir / "wolf");
  auto manager = std::make_shared<const GameAssetManager>();
  ravlin::utils::Settings raw_files;
  raw_files.load_settings = 0x1f | 0x40;  // every entry a raw file: its export writes the entry's bytes
  ASSERT_EQ(manager->load_files(raw_files, {file}), std::nullopt);
  App app = boot(game_state(manager)).first;
  StreamReceiver stream = app_subscription().controller({});
  std::optional<Message> ready = stream->pop_for(10s);
  ASSERT_TRUE(ready.has_value());
  app_update(app, {std::move(*ready)});
  app.state.settings.output_directory = dir / "exported";
  app_update(app, {search_text("models")});
  ASSERT_EQ(manager->visible_count(), 2u);

  // Every pool thread waits, so the export's job cannot start before the
  // search that follows the click.
  const unsigned threads = ravlin::threads::worker_pool_size();
  std::atomic<unsigned> waiting{0};
  std::promise<void> go;
  const std::shared_future<void> gate = go.get_future().share();
  for (unsigned t = 0; t < threads; ++t) {
    ravlin::threads::spawn([&waiting, gate] {
      ++waiting;
      gate.wait();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (waiting.load() < threads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  app_update(app, {Message{Message::ExportAll{}}, search_text("")});
  EXPECT_EQ(manager->visible_count(), 7u);  // the six assets and the skeleton, all raw files
  go.set_value();

  std::vector<Message> reports;
  for (bool finished = false; !finished;) {
    std::optional<Message> report = stream->pop_for(30s);
    ASSERT_TRUE(report.has_value());
    if (const auto* progress = std::get_if<Message::ExportProgress>(&report->value)) finished = progress->finished;
    reports.push_back(std::move(*report));
  }
  app_update(app, std::move(reports));
  EXPECT_FALSE(app.state.exporting);
  EXPECT_EQ(files_below(dir / "exported"),
            (std::vector<std::string>{"raw_files/models/body.md6", "raw_files/models/rock.lwo"}));
}

// A keystroke during a slow preview is handled at once: the preview holds
// the search result only while it finds its row's key.
TEST(AppFlow, TypingIsNotHeldUpByASlowPreview) {
  testkit::TempDir dir;
  const fs::path file = write_resources_game(dir / "wolf");
  auto manager = std::make_shared<const GameAssetManager>();
  ASSERT_EQ(manager->load_files(ravlin::utils::Settings{}, {file}), std::nullopt);
  App app = boot(game_state(manager)).first;

  std::promise<void> entered;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  PreviewDecoders decoders = default_preview_decoders();
  decoders.read_entry = [&](const ResourceEntry&) -> AssetResult<Bytes> {
    entered.set_value();
    // Slow until the keystroke has been handled (or for 5 s).
    released.wait_for(5s);
    return Bytes{1, 2, 3};
  };
  auto [sender, receiver] = ravlin::threads::make_channel<Message>();
  std::thread preview([&, sender = sender] {
    load_preview(*manager, {}, sender, RowIndex{0}, true, 0, [] { return false; }, decoders);
  });
  entered.get_future().wait();

  const auto start = std::chrono::steady_clock::now();
  app_update(app, {search_text("models")});
  const auto took = std::chrono::steady_clock::now() - start;
  const bool preview_still_running = receiver.try_recv() == std::nullopt;
  release.set_value();
  preview.join();

  EXPECT_EQ(manager->visible_count(), 2u);
  EXPECT_TRUE(preview_still_running);
  // A frame is 16 ms; the bound leaves room for a loaded machine, while a
  // search waiting for the preview would take its 5 s.
  EXPECT_LT(took, 100ms);
  EXPECT_TRUE(receiver.try_recv().has_value());
}

// Two loads at once (the application never starts them, but any operation
// may be called from any thread) run one after the other, and rows drawn
// meanwhile are whole rows or empty ones, never an abort.
TEST(AppFlow, TwoLoadsAtOnceRunOneAfterTheOther) {
  testkit::TempDir dir;
  const fs::path file = write_resources_game(dir / "wolf");
  auto manager = std::make_shared<const GameAssetManager>();
  std::atomic<bool> loading{true};
  std::thread rows([&] {
    while (loading.load()) {
      for (std::uint64_t row = 0; row < 6; ++row) {
        const auto cells = manager->asset_row(RowIndex{row});
        EXPECT_EQ(cells.size(), 4u);
      }
    }
  });
  for (int round = 0; round < 20; ++round) {
    auto first = std::async(std::launch::async, [&] { return manager->load_files({}, {file}); });
    auto second = std::async(std::launch::async, [&] { return manager->load_files({}, {file}); });
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(second.get(), std::nullopt);
    EXPECT_EQ(manager->visible_count(), 6u);
  }
  loading = false;
  rows.join();
}

}  // namespace
}  // namespace kestrune
