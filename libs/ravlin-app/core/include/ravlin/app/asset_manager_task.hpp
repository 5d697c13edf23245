#pragma once
// Background jobs: the starters the update calls on the main thread (with
// the busy rules and the request side of the single-flight preview) and the
// job bodies, which run on the worker pool with their own copies and clones
// and report only through the result channel.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ravlin/app/app_state.hpp"

namespace ravlin::app {

// Refused (paths dropped) while loading or exporting.
void start_load_files(AppState& state, std::vector<std::filesystem::path> paths);
void start_load_game(AppState& state);
// No busy test: callers test it. The rows become asset keys here, on the
// main thread (AssetManager::export_keys); the job gets the keys.
void start_export(AppState& state, std::vector<RowIndex> rows);
// At the application's exit: an export job that has not ended is cancelled
// (AssetManager::cancel_export: no further asset starts; those that run
// finish, each naming its files or removing its temporaries) and waited
// for, at most `bound`. True when no export job runs.
bool end_export_before_exit(const AssetManager& manager, std::chrono::milliseconds bound);
// Starts a preview job when none runs; else only records the newest request.
void request_preview(AppState& state, RowIndex row, bool raw);
// Spawns preview_job with copies of the state's settings and clones.
void spawn_preview_job(const AppState& state, RowIndex row, bool raw, std::uint64_t counter);

void load_files_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender,
                    std::vector<std::filesystem::path> paths);
void load_game_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender);
void export_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender,
                std::vector<AssetKey> keys);
void preview_job(AssetManagerHandle manager, utils::Settings settings, ResultSender sender, RowIndex row, bool raw,
                 std::uint64_t counter);

}  // namespace ravlin::app
