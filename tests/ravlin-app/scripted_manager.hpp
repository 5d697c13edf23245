#pragma once
// An AssetManager whose answers the test sets and whose calls it records.
// Jobs call it from pool threads, so the record is locked and tests wait
// for calls with a deadline.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/asset_manager.hpp"

namespace ravlin::app::testing {

struct PreviewCall {
  std::uint64_t row = 0;
  bool raw = false;
  std::uint64_t counter = 0;
  friend bool operator==(const PreviewCall&, const PreviewCall&) = default;
};

class ScriptedManager final : public AssetManager {
 public:
  // Rows "asset0", "asset1", ... with the type "Model".
  std::uint64_t rows = 0;
  std::optional<std::string> load_error;
  std::optional<LogoImage> logo;
  bool file_loading = true;
  bool game_loading = false;
  std::optional<std::uint64_t> loaded;  // loaded_count when it differs from rows
  std::map<std::uint64_t, std::string> names;  // rows named otherwise than "asset<r>"
  // When set, export_assets goes on until cancel_export is called (10 s at
  // most) and this long after it (its running assets finishing), then
  // records "exported".
  std::optional<std::chrono::milliseconds> export_until_cancel;

  bool supports_file_loading() const override { return file_loading; }
  bool supports_game_loading() const override { return game_loading; }
  std::vector<AssetRowCell> asset_row(RowIndex row) const override {
    record("asset_row");
    const auto name = names.find(row.value);
    return {{name != names.end() ? name->second : "asset" + std::to_string(row.value), std::nullopt},
            {"Model", std::nullopt},
            {"Loaded", std::nullopt},
            {"N/A", std::nullopt}};
  }
  std::uint64_t visible_count() const override { return rows; }
  std::uint64_t loaded_count() const override { return loaded.value_or(rows); }
  bool is_empty() const override { return rows == 0; }
  void search_assets(const std::optional<SearchQuery>& query) const override {
    record(query ? "search" : "search_none");
  }
  ColumnSortStates sort_by_column(std::optional<std::size_t> column, ColumnSortStates states) const override {
    std::lock_guard lock(mutex_);
    sort_calls.emplace_back(column, std::move(states));
    calls_.push_back("sort");
    changed_.notify_all();
    return {};
  }
  std::optional<std::string> load_files(utils::Settings, std::vector<std::filesystem::path> paths) const override {
    std::lock_guard lock(mutex_);
    load_calls.push_back(std::move(paths));
    calls_.push_back("load_files");
    changed_.notify_all();
    return load_error;
  }
  std::optional<std::string> load_game(utils::Settings) const override {
    record("load_game");
    return std::nullopt;
  }
  std::optional<LogoImage> logo_image() const override {
    record("logo_image");
    return logo;
  }
  // The scripted list's asset of row r has the key r.
  std::vector<AssetKey> export_keys(std::vector<RowIndex> shown) const override {
    std::vector<AssetKey> keys;
    for (const RowIndex row : shown) keys.push_back(AssetKey{row.value});
    return keys;
  }
  void export_assets(utils::Settings, std::optional<ResultSender>, std::vector<AssetKey> keys) const override {
    std::vector<std::uint64_t> values;
    for (const AssetKey key : keys) values.push_back(key.value);
    std::unique_lock lock(mutex_);
    export_calls.push_back(std::move(values));
    calls_.push_back("export");
    changed_.notify_all();
    if (!export_until_cancel) return;
    const std::size_t cancels = count_locked("cancel");
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_locked("cancel") > cancels; });
    lock.unlock();
    std::this_thread::sleep_for(*export_until_cancel);
    record("exported");
  }
  void cancel_export() const override { record("cancel"); }
  void export_queued() const override { record("queued"); }
  void load_preview(utils::Settings, ResultSender, RowIndex row, bool raw, std::uint64_t counter) const override {
    std::lock_guard lock(mutex_);
    preview_calls.push_back({row.value, raw, counter});
    calls_.push_back("preview");
    changed_.notify_all();
  }

  // Waits until `name` was called `count` times (false after 10 s).
  bool wait_calls(const std::string& name, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_locked(name) >= count; });
  }
  std::size_t calls(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return count_locked(name);
  }
  std::vector<std::string> call_log() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  template <class F>
  auto locked(F f) const {
    std::lock_guard lock(mutex_);
    return f();
  }

  mutable std::vector<std::vector<std::filesystem::path>> load_calls;
  mutable std::vector<std::vector<std::uint64_t>> export_calls;  // the keys' values
  mutable std::vector<PreviewCall> preview_calls;
  mutable std::vector<std::pair<std::optional<std::size_t>, ColumnSortStates>> sort_calls;

 private:
  void record(const std::string& name) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    changed_.notify_all();
  }
  std::size_t count_locked(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& call : calls_) n += call == name ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::string> calls_;
};

// The state the program's entry builds, without its description and result
// sender: the game's two file filters, four unsortable columns, the name and
// the version, over `manager`.
inline AppState entry_state(std::shared_ptr<const AssetManager> manager) {
  AppState state;
  state.file_filters = {{"Wolfenstein (WNO/WOB) Resource Files (*.index)", {"index"}},
                        {"Wolfenstein (WNC/WYB) Resource files (*.resources, *.pack)", {"resources", "pack"}}};
  state.columns = {{"Name", std::nullopt, 350.0f, kNotSortable},
                   {"Type", std::nullopt, 115.0f, kNotSortable},
                   {"Status", std::nullopt, 150.0f, kNotSortable},
                   {"Info", Rgba{0.75f, 0.75f, 0.75f, 1.0f}, 250.0f, kNotSortable}};
  state.app_name = "kestrune";
  state.version = "0.1.0";
  state.asset_manager = std::move(manager);
  return state;
}

// An App over a scripted manager as the entry and boot build it.
inline App scripted_app(std::shared_ptr<ScriptedManager> manager) {
  return boot(entry_state(std::move(manager))).first;
}

}  // namespace ravlin::app::testing
