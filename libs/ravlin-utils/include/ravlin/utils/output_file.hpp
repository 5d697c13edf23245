#pragma once
// Export files appear under their names only when complete, so a failed or
// interrupted write never leaves a partial file under the export name, and
// two writers of one target leave one whole file. Where the file system
// allows (Linux, O_TMPFILE) the file is written without a name and linked
// under its name when complete, so a process killed meanwhile leaves
// nothing behind; elsewhere it is written under a temporary name beside the
// target and renamed over it.
//
//   auto written = write_output_file<MyError>(target, [&](BufferedFileWriter& w) -> Result<void, MyError> {...},
//                                             [](std::error_code e) { return MyError::io(e); });

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "ravlin/utils/buffered_writer.hpp"
#include "ravlin/utils/output_owner.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::utils {

// The files one export has written, each with the source that wrote it.
// A source may write its own files again (a texture that several models
// share is the same file each time); another source is refused the name.
class ExportedFiles {
 public:
  // Whether `source` may write `target`.
  bool available(const std::filesystem::path& target, std::uint64_t source) const;
  // Takes `target` for `source`: false when another source has it. `added`
  // tells whether the name was new.
  bool claim(const std::filesystem::path& target, std::uint64_t source, bool& added);
  // Gives up a name that claim added (its file was not written after all).
  void release(const std::filesystem::path& target);

 private:
  static std::filesystem::path::string_type key_of(const std::filesystem::path& target);

  mutable std::mutex mutex_;
  std::unordered_map<std::filesystem::path::string_type, std::uint64_t> sources_;
};

// The temporary name for `target`: ".kestrune-<process id>-<n>.tmp" in the
// target's folder, n counting up within the process, so no two writers of
// this or another running process share one.
std::filesystem::path unique_temporary_beside(const std::filesystem::path& target);

// A file being written without its name. `commit` finishes the writer and
// gives the file the target's name (an unnamed file is linked under it, or
// under a temporary name renamed over an existing target); a file that was
// not committed is closed and removed when the OutputFile ends. Made while
// the thread has an output owner, the target must be free for the owner's
// source in its ExportedFiles, at creation and at the commit (else
// std::errc::file_exists, and nothing is named).
class OutputFile {
 public:
  // A target that exists and is not a regular file (a folder, device, pipe
  // or socket, or a symbolic link to one) is refused before anything is
  // created: is_a_directory for a folder, invalid_argument otherwise.
  static Result<OutputFile, std::error_code> create(std::filesystem::path target);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  BufferedFileWriter& writer() { return *writer_; }

  Result<void, std::error_code> commit();

 private:
  OutputFile(std::filesystem::path target, std::filesystem::path temporary, std::FILE* unnamed,
             BufferedFileWriter writer, OutputOwner owner);
  Result<void, std::error_code> name_complete_file();
  Result<void, std::error_code> name_file();
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // the file's temporary name, if it has one
  std::FILE* unnamed_ = nullptr;     // the writer's stream of a file made without a name
  std::optional<BufferedFileWriter> writer_;
  OutputOwner owner_;
  bool done_ = false;
};

// Creates the file, runs `write` on its writer and commits it. Any failure
// (creation, `write`'s error, the final flush or the naming) leaves no file
// behind; a file-system error becomes E through `io_error`.
template <class E, class Write, class IoError>
Result<void, E> write_output_file(const std::filesystem::path& target, Write&& write, IoError&& io_error) {
  auto created = OutputFile::create(target);
  if (!created) return Err{io_error(created.error())};
  OutputFile& file = *created;
  Result<void, E> written = std::forward<Write>(write)(file.writer());
  if (!written) return written;
  auto committed = file.commit();
  if (!committed) return Err{io_error(committed.error())};
  return ok;
}

}  // namespace ravlin::utils
