#include <gtest/gtest.h>

#include "game_fixture.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/app/search.hpp"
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
  for (std::uint64_t row = 0; row < manager.visible_count(); ++row) names.push_back(manager.asset_row(row)[0].text);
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

}  // namespace
}  // namespace kestrune
