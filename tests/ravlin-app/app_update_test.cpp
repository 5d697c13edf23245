#include "ravlin/app/app.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ravlin/app/asset_manager_task.hpp"
#include "ravlin/app/windows/main_window.hpp"
#include "scripted_manager.hpp"

namespace ravlin::app {
namespace {

using testing::PreviewCall;
using testing::scripted_app;
using testing::ScriptedManager;

struct Fixture {
  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  App app;
  explicit Fixture(std::uint64_t rows = 10) {
    manager->rows = rows;
    app = scripted_app(manager);
  }
  std::vector<Action> update(std::vector<Message> messages) { return app_update(app, std::move(messages)); }
  std::vector<Action> update(Message message) {
    std::vector<Message> batch;
    batch.push_back(std::move(message));
    return update(std::move(batch));
  }
  AppState& state() { return app.state; }
};

Message preview_loaded(std::uint64_t counter, PreviewResult result = PreviewUnsupported{}) {
  return Message{Message::PreviewLoaded{std::move(result), counter}};
}

Task queue_of(Message message) { return Task::message(std::move(message)); }

// The messages a task queues, in order (its actions left out).
std::vector<Message> queued(Task task) {
  std::vector<Message> messages;
  std::vector<Action> actions;
  flatten(std::move(task), messages, actions);
  return messages;
}

// The main-window message of the kind T that `message` carries, if any.
template <class T>
const T* main_window_kind(const Message& message) {
  const auto* main = std::get_if<Message::MainWindow>(&message.value);
  return main == nullptr ? nullptr : std::get_if<T>(&main->message.value);
}

TEST(Task, FlattenKeepsTheOrderTheTaskYields) {
  // A batch inside a batch, with a task that yields nothing: its parts in
  // order, depth first; messages and actions each in their own list.
  std::vector<Task> inner;
  inner.push_back(queue_of(Message{Message::PreviewSelection{}}));
  inner.push_back(Task::none());
  inner.push_back(Task::action(Action{Action::WriteClipboard{"inner"}}));
  std::vector<Task> outer;
  outer.push_back(queue_of(Message{Message::Noop{}}));
  outer.push_back(Task::action(Action{Action::Exit{}}));
  outer.push_back(Task::batch(std::move(inner)));
  outer.push_back(queue_of(Message{Message::ReloadIfRequired{}}));
  std::vector<Message> messages{Message{Message::CancelExport{}}};  // appended to
  std::vector<Action> actions;
  flatten(Task::batch(std::move(outer)), messages, actions);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Message::CancelExport>(messages[0].value));
  EXPECT_TRUE(std::holds_alternative<Message::Noop>(messages[1].value));
  EXPECT_TRUE(std::holds_alternative<Message::PreviewSelection>(messages[2].value));
  EXPECT_TRUE(std::holds_alternative<Message::ReloadIfRequired>(messages[3].value));
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Action::Exit>(actions[0].value));
  const auto* clip = std::get_if<Action::WriteClipboard>(&actions[1].value);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->text, "inner");
}

TEST(AppUpdate, PreviewsAreSingleFlight) {
  // Rows 1, 2 and 3 asked for while row 1 loads: only 1 and 3 are loaded.
  Fixture f;
  f.update({Message{Message::PreviewAsset{1, false}}, Message{Message::PreviewAsset{2, false}},
            Message{Message::PreviewAsset{3, true}}});
  EXPECT_EQ(f.state().preview_counter, 2u);
  EXPECT_EQ(f.state().preview_row, RowIndex{3});
  EXPECT_EQ(f.state().preview_request_state, 1);
  ASSERT_TRUE(f.manager->wait_calls("preview", 1));
  // The docked preview opened (OpenPreview was queued and handled).
  EXPECT_TRUE(f.app.main_window.component.preview.has_value());

  f.update(preview_loaded(0));  // stale: the newest request starts instead
  ASSERT_TRUE(f.manager->wait_calls("preview", 2));
  EXPECT_EQ(f.state().preview_request_state, 1);
  EXPECT_TRUE(f.app.main_window.component.preview->unsupported == false);  // not shown

  f.update(preview_loaded(2));
  EXPECT_EQ(f.state().preview_request_state, kPreviewIdle);
  EXPECT_TRUE(f.app.main_window.component.preview->unsupported);  // shown
  f.update(preview_loaded(2));                                    // no load runs: dropped
  EXPECT_EQ(f.manager->locked([&] { return f.manager->preview_calls; }),
            (std::vector<PreviewCall>{{1, false, 0}, {3, true, 2}}));
}

TEST(AppUpdate, PreviewRequestsOnAnEmptyListDoNothing) {
  Fixture f(0);
  f.update(Message{Message::PreviewAsset{0, false}});
  EXPECT_EQ(f.state().preview_request_state, kPreviewIdle);
  f.state().selection = {0};
  f.update(Message{Message::PreviewSelection{}});
  EXPECT_EQ(f.state().preview_request_state, kPreviewIdle);
}

// Rows in messages can be stale: a load or search shrank the list since
// they were shown. None of them may reach the game.
TEST(AppUpdate, StaleRowsAreDropped) {
  Fixture f(3);
  f.state().selection = {7};
  struct Case {
    const char* what;
    Message message;
  };
  std::vector<Case> cases;
  cases.push_back({"export asset", Message{Message::ExportAsset{3}}});
  cases.push_back({"preview asset", Message{Message::PreviewAsset{5, false}}});
  cases.push_back({"preview selection", Message{Message::PreviewSelection{}}});
  cases.push_back({"copy column", Message{Message::CopyColumn{4, 0}}});
  cases.push_back({"copy column past the cells", Message{Message::CopyColumn{1, 4}}});
  for (Case& c : cases) {
    const auto actions = f.update(std::move(c.message));
    EXPECT_TRUE(actions.empty()) << c.what;
    EXPECT_FALSE(f.state().exporting) << c.what;
    EXPECT_EQ(f.state().preview_request_state, kPreviewIdle) << c.what;
  }
  EXPECT_EQ(f.manager->calls("asset_row"), 1u);  // only row 1 of the column case exists

  // Export Selected keeps only the rows that still exist.
  f.state().selection = {1, 7};
  f.update(Message{Message::ExportSelected{}});
  ASSERT_TRUE(f.manager->wait_calls("export", 1));
  EXPECT_EQ(f.manager->locked([&] { return f.manager->export_calls; }), (std::vector<std::vector<std::uint64_t>>{{1}}));

  // A stale preview result whose newest row has gone: the preview goes idle.
  f.update(Message{Message::PreviewAsset{2, false}});
  f.update(Message{Message::PreviewAsset{2, true}});
  ASSERT_TRUE(f.manager->wait_calls("preview", 1));
  f.manager->rows = 2;
  f.update(preview_loaded(0));
  EXPECT_EQ(f.state().preview_request_state, kPreviewIdle);
  EXPECT_EQ(f.manager->calls("preview"), 1u);

  // A row that exists copies its cell.
  const auto actions = f.update(Message{Message::CopyColumn{1, 1}});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<Action::WriteClipboard>(actions[0].value).text, "Model");
}

TEST(AppUpdate, ExportProgressAndCancel) {
  Fixture f;
  f.update(Message{Message::ExportAll{}});
  ASSERT_TRUE(f.state().exporting);
  // The manager hears of the export when it is queued (it clears its cancel
  // flag then, so a cancel pressed before the job starts is kept).
  EXPECT_EQ(f.manager->calls("queued"), 1u);
  ASSERT_TRUE(f.manager->wait_calls("export", 1));
  EXPECT_EQ(f.manager->locked([&] { return f.manager->export_calls[0].size(); }), 10u);

  struct Step {
    std::uint32_t percent;
    std::uint32_t shown;
  };
  for (const Step step : {Step{37, 37}, Step{250, 100}, Step{0, 0}}) {
    f.update(Message{Message::ExportProgress{step.percent, false}});
    EXPECT_EQ(f.state().progress, step.shown) << step.percent;
  }

  f.update({Message{Message::CancelExport{}}, Message{Message::CancelExport{}}});
  EXPECT_EQ(f.manager->calls("cancel"), 1u);
  // Busy: no second export, no load, no sort.
  f.update({Message{Message::ExportAsset{1}}, Message{Message::Sort{std::nullopt}},
            Message{Message::LoadFiles{{"g/base/chunk0.index"}}}});
  EXPECT_FALSE(f.state().loading);
  EXPECT_EQ(f.manager->calls("sort"), 0u);
  EXPECT_EQ(f.state().last_load_request, std::nullopt);

  f.update(Message{Message::ExportProgress{100, true}});
  EXPECT_FALSE(f.state().exporting);
  EXPECT_FALSE(f.state().cancel_sent);
  EXPECT_EQ(f.state().progress, 0u);

  // The next export can be cancelled again; an empty selection exports no rows.
  f.update({Message{Message::ExportSelected{}}, Message{Message::CancelExport{}}});
  EXPECT_EQ(f.manager->calls("cancel"), 2u);
  EXPECT_EQ(f.manager->calls("queued"), 2u);
  ASSERT_TRUE(f.manager->wait_calls("export", 2));
  EXPECT_TRUE(f.manager->locked([&] { return f.manager->export_calls[1].empty(); }));
}

// At exit a running export is cancelled and waited for, so that its
// running assets finish before the process ends; one that goes on past the
// bound is left running.
TEST(AppUpdate, ExitCancelsTheRunningExportAndWaitsForIt) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::milliseconds finishing;
    std::chrono::milliseconds bound;
    bool ended;
  };
  for (const Case c : {Case{50ms, 10000ms, true}, Case{500ms, 100ms, false}}) {
    Fixture f;
    f.manager->export_until_cancel = c.finishing;
    f.update(Message{Message::ExportAll{}});
    ASSERT_TRUE(f.manager->wait_calls("export", 1));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(end_export_before_exit(*f.manager, c.bound), c.ended) << c.finishing.count();
    EXPECT_EQ(f.manager->calls("cancel"), 1u);
    EXPECT_EQ(f.manager->calls("exported"), c.ended ? 1u : 0u);
    if (!c.ended) {
      EXPECT_GE(std::chrono::steady_clock::now() - asked, c.bound);
      ASSERT_TRUE(end_export_before_exit(*f.manager, 10s));
      EXPECT_EQ(f.manager->calls("exported"), 1u);
    }
  }
  // With no export running there is nothing to cancel.
  Fixture f;
  EXPECT_TRUE(end_export_before_exit(*f.manager, 0ms));
  EXPECT_EQ(f.manager->calls("cancel"), 0u);
}

TEST(AppUpdate, LoadFilesDuringAnExportKeepsTheLastRequest) {
  Fixture f;
  f.state().last_load_request = std::vector<std::filesystem::path>{"old/base/chunk0.index"};
  f.state().exporting = true;
  f.update(Message{Message::LoadFiles{{"new/base/chunk0.index"}}});
  EXPECT_FALSE(f.state().loading);
  EXPECT_EQ(f.state().last_load_request, (std::vector<std::filesystem::path>{"old/base/chunk0.index"}));
}

TEST(AppUpdate, DroppedFilesPickTheFirstMatchingFilter) {
  struct Case {
    std::vector<std::filesystem::path> dropped;
    std::optional<std::vector<std::filesystem::path>> loaded;
  };
  const std::vector<Case> cases = {
      // The index filter comes first, so the index file decides.
      {{"g/base/a.resources", "g/base/chunk0.index"}, std::vector<std::filesystem::path>{"g/base/chunk0.index"}},
      {{"g/base/a.resources", "g/base/b.pack", "g/base/c.resources"},
       std::vector<std::filesystem::path>{"g/base/a.resources", "g/base/c.resources"}},
      {{"g/base/CHUNK0.INDEX"}, std::nullopt},  // case-sensitive
      {{"g/base/readme"}, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.state().dropped_files = c.dropped;
    f.update(Message{Message::LoadDroppedFiles{}});
    EXPECT_TRUE(f.state().dropped_files.empty());
    EXPECT_EQ(f.state().loading, c.loaded.has_value()) << c.dropped.front();
    EXPECT_EQ(f.state().last_load_request, c.loaded) << c.dropped.front();
  }
}

TEST(AppUpdate, FileDropsDuringAnExportAreDropped) {
  Fixture f;
  f.state().exporting = true;
  f.update(Message{Message::WindowEvent{FileDropped{"g/base/chunk0.index"}, f.app.main_window.id}});
  EXPECT_TRUE(f.state().dropped_files.empty());
  f.state().exporting = false;
  // Without a receiver for the job channel LoadDroppedFiles is queued
  // directly: the drop loads at once instead of waiting.
  f.update(Message{Message::WindowEvent{FileDropped{"g/base/chunk0.index"}, f.app.main_window.id}});
  EXPECT_TRUE(f.state().dropped_files.empty());
  ASSERT_TRUE(f.manager->wait_calls("load_files", 1));
  EXPECT_EQ(f.manager->locked([&] { return f.manager->load_calls; }),
            (std::vector<std::vector<std::filesystem::path>>{{"g/base/chunk0.index"}}));
}

TEST(AppUpdate, LoadFinishedQueuesSearchLogoAndSort) {
  Fixture f(70);
  f.state().loading = true;
  const std::vector<Message> messages = queued(handle_message(f.app, Message{Message::LoadFinished{std::nullopt}}));
  EXPECT_FALSE(f.state().loading);
  EXPECT_EQ(f.state().end_row, 50u);
  // The search box submits, the header takes the logo, then the sort.
  ASSERT_EQ(messages.size(), 3u);
  const auto* search_box = main_window_kind<MainWindowMessage::SearchBox>(messages[0]);
  ASSERT_NE(search_box, nullptr);
  EXPECT_TRUE(std::holds_alternative<SearchBoxAction::Submit>(search_box->action.value));
  const auto* header = main_window_kind<MainWindowMessage::Header>(messages[1]);
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(std::holds_alternative<HeaderAction::SetLogo>(header->action.value));
  EXPECT_TRUE(std::holds_alternative<Message::Sort>(messages[2].value));

  // Handled in one pass: the search is re-applied, then the default order asked.
  f.state().loading = true;
  f.update(Message{Message::LoadFinished{std::nullopt}});
  const auto log = f.manager->call_log();
  const auto search = std::find(log.begin(), log.end(), "search_none");
  const auto sort = std::find(log.begin(), log.end(), "sort");
  ASSERT_NE(search, log.end());
  ASSERT_NE(sort, log.end());
  EXPECT_LT(search, sort);
  const auto sort_calls = f.manager->locked([&] { return f.manager->sort_calls; });
  ASSERT_EQ(sort_calls.size(), 1u);
  EXPECT_EQ(sort_calls[0].first, std::nullopt);
  EXPECT_EQ(sort_calls[0].second, (ColumnSortStates{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

TEST(AppUpdate, ReloadStartsBeforeTheQueuedSort) {
  Fixture f;
  f.state().last_load_request = std::vector<std::filesystem::path>{"g/base/chunk0.index"};
  f.state().loading = true;
  f.state().reload_required = true;
  f.update(Message{Message::LoadFinished{std::nullopt}});
  EXPECT_TRUE(f.state().loading);  // the reload runs
  EXPECT_FALSE(f.state().reload_required);
  EXPECT_EQ(f.manager->calls("sort"), 0u);
  ASSERT_TRUE(f.manager->wait_calls("load_files", 1));
  EXPECT_EQ(f.state().last_load_request, (std::vector<std::filesystem::path>{"g/base/chunk0.index"}));
}

TEST(AppUpdate, FailedLoadForgetsTheRequest) {
  Fixture f;
  f.state().last_load_request = std::vector<std::filesystem::path>{"g/base/chunk0.index"};
  f.state().loading = true;
  const std::vector<Message> messages =
      queued(handle_message(f.app, Message{Message::LoadFinished{"Failed to load resource file!"}}));
  ASSERT_EQ(messages.size(), 2u);
  const auto* error = main_window_kind<MainWindowMessage::ShowError>(messages[0]);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text, "Failed to load resource file!");
  EXPECT_TRUE(std::holds_alternative<Message::MainWindow>(messages[1].value));
  EXPECT_EQ(f.state().last_load_request, std::nullopt);
  f.state().reload_required = true;
  f.update(Message{Message::ReloadIfRequired{}});
  EXPECT_FALSE(f.state().loading);
}

TEST(AppUpdate, WindowEventsRouteByWindow) {
  Fixture f;
  EXPECT_TRUE(f.update(Message{Message::WindowEvent{WindowClosed{}, WindowId::unique()}}).empty());
  // Splash closed before it finished: exit.
  auto actions = f.update(Message{Message::WindowEvent{WindowClosed{}, f.app.splash.id}});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Action::Exit>(actions[0].value));
  // Finished closes the splash and shows the main window, once.
  f.app.splash.active = true;
  actions = f.update({Message{Message::Splash{SplashMessage{SplashMessage::Finished{}}}},
                      Message{Message::Splash{SplashMessage{SplashMessage::Finished{}}}}});
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Action::CloseWindow>(actions[0].value));
  EXPECT_TRUE(std::holds_alternative<Action::ShowWindow>(actions[1].value));
  EXPECT_TRUE(f.update(Message{Message::WindowEvent{WindowClosed{}, f.app.splash.id}}).empty());
  // Modifiers reach the state.
  f.update(Message{Message::WindowEvent{ModifiersChanged{Modifiers{Modifiers::kAlt}}, f.app.main_window.id}});
  EXPECT_TRUE(f.state().modifiers.alt());
}

TEST(AppUpdate, PreviewRequestsByWindowSetting) {
  struct Case {
    bool setting;
    bool window_open;
    bool window_after;
    bool docked_open;
  };
  const Case cases[] = {
      {true, false, true, false},  // opens the separate window, no PreviewSelection
      {true, true, true, false},
      {false, true, true, false},
      {false, false, false, true},  // the docked panel opens
  };
  for (const Case& c : cases) {
    Fixture f;
    f.state().settings.preview_window = c.setting;
    f.state().selection = {4};
    if (c.window_open) open_preview_window_only(f.app);
    const auto actions = f.update(Message{Message::PreviewAsset{6, true}});
    EXPECT_EQ(f.app.preview_window.has_value(), c.window_after) << c.setting << c.window_open;
    EXPECT_EQ(f.app.main_window.component.preview.has_value(), c.docked_open) << c.setting << c.window_open;
    EXPECT_EQ(actions.size(), c.setting && !c.window_open ? 1u : 0u);
    EXPECT_EQ(f.state().preview_row, RowIndex{6});
    EXPECT_EQ(f.state().preview_counter, 0u);  // no PreviewSelection followed the request
    ASSERT_TRUE(f.manager->wait_calls("preview", 1));
    EXPECT_EQ(f.manager->calls("preview"), 1u);  // row 4 (the selection) was never asked for
  }
}

TEST(AppUpdate, StartersAndBusyRules) {
  Fixture f;
  f.state().selection = {1, 2};
  f.state().cancel_sent = true;  // left from an earlier export
  f.update(Message{Message::ExportSelected{}});
  EXPECT_TRUE(f.state().exporting);
  EXPECT_FALSE(f.state().cancel_sent);
  EXPECT_EQ(f.state().selection, (std::set<std::uint64_t>{1, 2}));  // an export keeps the selection
  f.update(Message{Message::ExportProgress{100, true}});

  f.update(Message{Message::LoadFiles{{"g/base/chunk0.index"}}});
  EXPECT_TRUE(f.state().loading);
  EXPECT_TRUE(f.state().selection.empty());  // a load clears it
  // While loading: no second load, no export, no sort, no copy.
  f.state().selection = {1};
  const auto actions = f.update({Message{Message::LoadGame{}}, Message{Message::ExportAll{}},
                                 Message{Message::Sort{std::size_t{0}}}, Message{Message::CopyColumn{1, 0}}});
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(f.state().exporting);
  EXPECT_EQ(f.state().last_load_request, (std::vector<std::filesystem::path>{"g/base/chunk0.index"}));
  EXPECT_EQ(f.manager->calls("sort"), 0u);
  ASSERT_TRUE(f.manager->wait_calls("load_files", 1));
  EXPECT_EQ(f.manager->calls("load_game"), 0u);
}

TEST(AppUpdate, ControllerReadyReplacesTheSender) {
  Fixture f;
  auto [sender, receiver] = threads::make_channel<Message>();
  f.update(Message{Message::ControllerReady{sender}});
  f.state().result_sender.send(Message{Message::LoadGame{}});
  EXPECT_TRUE(receiver.try_recv().has_value());
}

}  // namespace
}  // namespace ravlin::app
