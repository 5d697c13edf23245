#pragma once
// Replacing a file so that a crash or a failed write at any moment leaves
// either the old file or the new one, never a partial file: the new bytes go
// to a temporary file beside the target, are put on the disk, and the
// temporary file is renamed over the target.
//
// Each write has a temporary file of its own, created exclusively, so two
// processes saving the same file at once never write into one temporary
// file: the file ends up as one of the two saves. A temporary file left by a
// crash is not removed (it may be another process's save in progress).

#include <filesystem>
#include <string_view>
#include <system_error>

#include "ravlin/utils/result.hpp"

namespace ravlin::utils {

// A fresh temporary name for `target`: its name with ".<16 hex digits>.tmp"
// appended, the digits drawn at random on each call.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Step one: writes `bytes` to a new temporary file beside `target` and puts
// them on the disk; gives its path. On failure the temporary file is removed.
Result<std::filesystem::path, std::error_code> write_temporary_beside(const std::filesystem::path& target,
                                                                      std::string_view bytes);

// Renames `from` over `to`. Windows refuses for a moment to replace a name
// that another rename is replacing at the same time (access denied): there
// the rename is tried again, 10 ms apart, for up to a second.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// Step two: renames `temporary` over `target` (removing it on failure).
Result<void, std::error_code> commit_temporary(const std::filesystem::path& temporary,
                                               const std::filesystem::path& target);

// Both steps.
Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace ravlin::utils
