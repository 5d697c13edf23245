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
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ravlin/utils/buffered_writer.hpp"
#include "ravlin/utils/output_owner.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::utils {

// The files one export has written, each with the source that wrote it and
// that source's place in the work order; names are told apart as the file
// system tells them: on Windows without case, by the system's upper-case
// table; on Linux byte for byte, except in a folder whose file system
// ignores case (folder_ignores_case, asked once a folder in each export),
// where names are compared by file_name_upper_case. A source may write its
// own files again (a texture that several models share is the same file
// each time); another source gets the name only when it comes earlier in
// the work order (its file replaces the other's, which counts as
// displaced), so which of two clashing assets keeps a file does not depend
// on timing.
class ExportedFiles {
 public:
  // A file that lost its name to an earlier asset of the work order.
  struct Displaced {
    WorkOrder order;               // the asset that had written it
    std::filesystem::path target;  // its name for the file
    WorkOrder holder;              // the asset whose file replaced it
  };
  // A name an asset was refused, since an earlier asset of the work order
  // holds it.
  struct Refused {
    WorkOrder order;               // the asset refused
    std::filesystem::path target;  // its name for the file
    WorkOrder holder;
  };

  // Whether `source` at `order` may write `target`; a refusal is kept (refusal_of).
  bool available(const std::filesystem::path& target, std::uint64_t source, WorkOrder order);
  // Runs `name` (which gives the file its name) when `source` at `order` may
  // have `target`, and takes the name for it when `name` succeeds; all of it
  // under this record's lock, so the files of two sources are named in the
  // order of their claims. std::errc::file_exists when refused (the refusal
  // is kept).
  template <class Name>
  Result<void, std::error_code> claim_and_name(const std::filesystem::path& target, std::uint64_t source,
                                               WorkOrder order, Name&& name);
  // The files that were replaced by an earlier asset's, in the order it happened.
  std::vector<Displaced> displaced() const;
  // The first name the asset at `order` was refused, if any.
  std::optional<Refused> refusal_of(WorkOrder order) const;
  // True the first time a folder is named here (for the folder's clean-up).
  bool first_visit(const std::filesystem::path& folder);

 private:
  struct Holder {
    std::uint64_t source;
    WorkOrder order;
    std::filesystem::path target;  // the name as the holder spelled it
  };
  // The absolute, normal form of `path`, as the system spells it.
  static std::filesystem::path::string_type normal_key(const std::filesystem::path& path);
  // `target` as the file system of its folder compares names.
  std::filesystem::path::string_type key_of(const std::filesystem::path& target) const;
  // Whether the folder (normal_key) ignores case: asked of its file system
  // the first time, remembered after.
  bool folder_folds_case(const std::filesystem::path& folder) const;
  // Whether the holder (if any) lets `source` at `order` have the name.
  static bool may_take(const Holder* holder, std::uint64_t source, WorkOrder order);
  // Keeps a refusal; the caller holds the lock.
  void refused(const std::filesystem::path& target, WorkOrder order, const Holder& holder);
  void took(std::filesystem::path::string_type key, const std::filesystem::path& target, std::uint64_t source,
            WorkOrder order);

  mutable std::mutex mutex_;
  std::unordered_map<std::filesystem::path::string_type, Holder> holders_;
  std::vector<Displaced> displaced_;
  std::map<WorkOrder, Refused> refused_;  // each asset's first refusal
  std::unordered_set<std::filesystem::path::string_type> folders_;
  // Folders whose file system was asked, and whether it ignores case.
  mutable std::unordered_map<std::filesystem::path::string_type, bool> folders_folding_;
};

// Whether the file system of `folder` takes two names that differ only in
// case for one file: a file made there under a name of
// unique_temporary_beside is looked up under that name in the other case,
// then removed (one left by a process killed meanwhile goes with the stale
// temporaries). None when nothing can be made there.
std::optional<bool> folder_ignores_case(const std::filesystem::path& folder);

template <class Name>
Result<void, std::error_code> ExportedFiles::claim_and_name(const std::filesystem::path& target, std::uint64_t source,
                                                            WorkOrder order, Name&& name) {
  auto key = key_of(target);
  std::lock_guard lock(mutex_);
  const auto found = holders_.find(key);
  if (found != holders_.end() && !may_take(&found->second, source, order)) {
    refused(target, order, found->second);
    return Err{std::make_error_code(std::errc::file_exists)};
  }
  Result<void, std::error_code> named = std::forward<Name>(name)();
  if (named) took(std::move(key), target, source, order);
  return named;
}

// Removes from `folder` the temporary files of output files (the names
// unique_temporary_beside makes) that no writer can still hold: what a
// process that ended between naming its file and renaming it over the
// target left behind. A temporary goes when no process of its id runs and
// it was last written over an hour ago (a writer this system does not see,
// in another process namespace or on another machine writing to the same
// share, may still hold a younger one), or when it bears this process's
// own id and is older than this process (an earlier process had the id).
// Only regular files directly in the folder with exactly that form of name
// go; a symbolic link is never followed nor removed.
void remove_stale_temporaries(const std::filesystem::path& folder);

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
// std::errc::file_exists, and nothing is named); the first file of an
// export in a folder first clears the folder's stale temporaries
// (remove_stale_temporaries).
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
