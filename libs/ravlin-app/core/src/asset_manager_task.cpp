/*
 * Starts background load, export and preview work and runs it on worker threads. Each start
 * function copies the asset manager handle, result sender and settings out of AppState, sets the
 * state's flags (loading or exporting, progress, selection), then hands a job to spawn_job. Each
 * *_job function runs on the worker and calls the matching AssetManager method; only load jobs
 * report their outcome here, through send_load_finished. Export jobs are counted in one
 * process-wide record, so end_export_before_exit can cancel them and wait for them at shutdown.
 */
#include "ravlin/app/asset_manager_task.hpp"

#include <condition_variable>
#include <mutex>

#include "ravlin/app/result_channel.hpp"
#include "ravlin/threads/worker_pool.hpp"

namespace ravlin::app {

namespace {

// Jobs own what they use; std::function needs copyable captures, so the
// move-only parts travel in a shared record.
template <class Body>
void spawn_job(std::string_view name, Body body) {
  // The body moves into one heap record. The lambda given to threads::spawn then captures only the
  // shared pointer, which is copyable even when Body holds move-only values.
  auto shared = std::make_shared<Body>(std::move(body));
  threads::spawn(name, [shared] { (*shared)(); });
}

// The export jobs spawned and not yet ended.
struct ExportJobs {
  std::mutex mutex;
  std::condition_variable ended;
  // Read and written only under mutex. Each finishing job lowers it and notifies ended.
  int running = 0;
};

// Every export job and end_export_before_exit share this one record, created on the first call.
ExportJobs& export_jobs() {
  // Never destroyed: a job may still end while the process exits.
  static ExportJobs* jobs = new ExportJobs;
  return *jobs;
}

}  // namespace

void start_load_files(AppState& state, std::vector<std::filesystem::path> paths) {
  // A second load, or a load during an export, is dropped rather than queued. start_export does
  // not check either flag.
  if (state.loading || state.exporting) return;
  AssetManagerHandle manager = state.asset_manager;
  ResultSender sender = state.result_sender;
  utils::Settings settings = state.settings;
  state.loading = true;
  state.progress = 0;
  // Copied before paths is moved into the job below, so this order must stay.
  state.last_load_request = paths;
  state.selection.clear();
  spawn_job("load_files", [manager = std::move(manager), settings = std::move(settings), sender = std::move(sender),
                           paths = std::move(paths)]() mutable {
    load_files_job(std::move(manager), std::move(settings), std::move(sender), std::move(paths));
  });
}

void start_load_game(AppState& state) {
  if (state.loading || state.exporting) return;
  AssetManagerHandle manager = state.asset_manager;
  ResultSender sender = state.result_sender;
  utils::Settings settings = state.settings;
  state.loading = true;
  state.progress = 0;
  // A game load records an empty file list as its request.
  state.last_load_request = std::vector<std::filesystem::path>{};
  state.selection.clear();
  spawn_job("load_game", [manager = std::move(manager), settings = std::move(settings),
                          sender = std::move(sender)]() mutable {
    load_game_job(std::move(manager), std::move(settings), std::move(sender));
  });
}

void start_export(AppState& state, std::vector<RowIndex> rows) {
  AssetManagerHandle manager = state.asset_manager;
  ResultSender sender = state.result_sender;
  utils::Settings settings = state.settings;
  manager->export_queued();
  // The rows are the list shown now: a search typed before the job starts
  // must not change what is exported.
  std::vector<AssetKey> keys = manager->export_keys(std::move(rows));
  state.exporting = true;
  // cancel_sent is cleared so that a new export starts uncancelled.
  state.cancel_sent = false;
  state.progress = 0;
  ExportJobs& jobs = export_jobs();
  {
    const std::lock_guard lock(jobs.mutex);
    // Counted on the calling thread before the spawn, so end_export_before_exit sees the job even
    // if it has not started running yet.
    ++jobs.running;
  }
  spawn_job("export_assets", [manager = std::move(manager), settings = std::move(settings),
                              sender = std::move(sender), keys = std::move(keys), &jobs]() mutable {
    export_job(std::move(manager), std::move(settings), std::move(sender), std::move(keys));
    // Lowered only after export_job returns, and notified under the lock, so a waiter cannot miss
    // the change.
    const std::lock_guard lock(jobs.mutex);
    --jobs.running;
    jobs.ended.notify_all();
  });
}

// Returns true when no export runs or all end within bound, and false on timeout. Cancel is
// requested under the mutex, and wait_for releases the mutex while waiting so that jobs can lower
// the count.
bool end_export_before_exit(const AssetManager& manager, std::chrono::milliseconds bound) {
  ExportJobs& jobs = export_jobs();
  std::unique_lock lock(jobs.mutex);
  if (jobs.running == 0) return true;
  manager.cancel_export();
  return jobs.ended.wait_for(lock, bound, [&jobs] { return jobs.running == 0; });
}

void spawn_preview_job(const AppState& state, RowIndex row, bool raw, std::uint64_t counter) {
  spawn_job("load_preview", [manager = state.asset_manager, settings = state.settings,
                             sender = state.result_sender, row, raw, counter]() mutable {
    preview_job(std::move(manager), std::move(settings), std::move(sender), row, raw, counter);
  });
}

// Nothing happens for an empty manager. When idle, a job is spawned with counter 0. While a load
// runs, only the row and flag are replaced and the counter rises: two such requests take it 0, 1,
// 2, while the running job still carries 0.
void request_preview(AppState& state, RowIndex row, bool raw) {
  if (state.asset_manager->is_empty()) return;
  if (state.preview_request_state != kPreviewIdle) {
    // A load runs: only the newest request is remembered; its result will be
    // recognised as stale.
    state.preview_row = row;
    state.preview_request_state = raw ? 1 : 0;
    ++state.preview_counter;
    state.asset_manager->note_preview_request(state.preview_counter);
    return;
  }
  // The manager is told counter 0 first, which matches the counter the spawned job carries.
  state.asset_manager->note_preview_request(0);
  spawn_preview_job(state, row, raw, 0);
  state.preview_row = row;
  state.preview_counter = 0;
  state.preview_request_state = raw ? 1 : 0;
}

void load_files_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender,
                    std::vector<std::filesystem::path> paths) {
  // An empty optional means the load succeeded. It is reported either way.
  std::optional<std::string> error = manager->load_files(std::move(settings), std::move(paths));
  send_load_finished(sender, std::move(error));
}

void load_game_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender) {
  std::optional<std::string> error = manager->load_game(std::move(settings));
  send_load_finished(sender, std::move(error));
}

void export_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender,
                std::vector<AssetKey> keys) {
  // The export reports through the sender it is given; this function sends no finished message
  // itself.
  manager->export_assets(std::move(settings), std::move(sender), std::move(keys));
}

void preview_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender, RowIndex row, bool raw,
                 std::uint64_t counter) {
  // The counter travels with the job so that its result can be compared with the newest request
  // noted on the manager.
  manager->load_preview(std::move(settings), std::move(sender), row, raw, counter);
}

}  // namespace ravlin::app
