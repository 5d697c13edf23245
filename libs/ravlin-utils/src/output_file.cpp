#include "ravlin/utils/output_file.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/system.hpp"
#include "platform/text_case.hpp"
#include "platform/unnamed_file.hpp"
#include "ravlin/utils/atomic_file.hpp"
#include "ravlin/utils/unicode_case.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::utils {
namespace {

// Temporary names tried before a commit gives up (each is unique to this
// process; a taken one is left by a dead process of the same id).
constexpr int kTemporaryAttempts = 8;

// How long a temporary of another process id is kept after its last write
// although no process of that id runs here: its writer may run where this
// system does not see it (another process namespace, another machine
// writing to the same network share) and still hold it.
constexpr std::chrono::hours kForeignTemporaryAge{1};

// A temporary of this process's own id is an earlier process's (the id
// came again: Windows reuses ids, and under Wine a session's first process
// always has the same one) when it is older than this process by more
// than the clocks tell apart: file times are kept to 2 s on FAT.
constexpr std::chrono::seconds kClockSlack{2};

void remove_quietly(const std::filesystem::path& path) { (void)platform::remove_file(path); }

thread_local OutputOwner t_owner;

}  // namespace

OutputOwner current_output_owner() { return t_owner; }

ScopedOutputOwner::ScopedOutputOwner(OutputOwner owner) : previous_(t_owner) { t_owner = owner; }

ScopedOutputOwner::~ScopedOutputOwner() { t_owner = previous_; }

std::optional<bool> folder_ignores_case(const std::filesystem::path& folder) {
  const std::filesystem::path made = unique_temporary_beside(folder / "probe");
  std::string other_case = path_to_utf8(made.filename());
  bool has_letter = false;
  for (char& c : other_case) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      has_letter = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      has_letter = true;
    }
  }
  if (!has_letter) return std::nullopt;
  std::error_code error;
  std::FILE* file = platform::open_file_to_write(made, true, error);
  if (file == nullptr) return std::nullopt;
  std::fclose(file);
  const bool one_file = platform::file_exists(folder / path_from_utf8(other_case));
  remove_quietly(made);
  return one_file;
}

std::filesystem::path::string_type ExportedFiles::normal_key(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  return absolute.lexically_normal().native();
}

bool ExportedFiles::folder_folds_case(const std::filesystem::path& folder) const {
  auto key = normal_key(folder);
  {
    std::lock_guard lock(mutex_);
    if (const auto found = folders_folding_.find(key); found != folders_folding_.end()) return found->second;
  }
  // Asked outside the lock; a folder where nothing can be made yet is asked
  // again next time.
  const std::optional<bool> ignores = folder_ignores_case(folder);
  if (!ignores) return false;
  std::lock_guard lock(mutex_);
  return folders_folding_.try_emplace(std::move(key), *ignores).first->second;
}

std::filesystem::path::string_type ExportedFiles::key_of(const std::filesystem::path& target) const {
  std::filesystem::path::string_type key = normal_key(target);
#ifdef _WIN32
  // Windows compares file names without case, by its own upper-case table
  // (of every script, not only A to Z).
  return platform::file_system_upper_case(key);
#else
  // The whole path is folded: the folders above are the same for every
  // file of an export, so only the names below its folder decide.
  if (folder_folds_case(std::filesystem::path(key).parent_path())) return file_name_upper_case(key);
  return key;
#endif
}

bool ExportedFiles::may_take(const Holder* holder, std::uint64_t source, WorkOrder order) {
  return holder == nullptr || holder->source == source || order < holder->order;
}

bool ExportedFiles::available(const std::filesystem::path& target, std::uint64_t source, WorkOrder order) {
  const auto key = key_of(target);
  std::lock_guard lock(mutex_);
  const auto found = holders_.find(key);
  if (found == holders_.end() || may_take(&found->second, source, order)) return true;
  refused(target, order, found->second);
  return false;
}

void ExportedFiles::refused(const std::filesystem::path& target, WorkOrder order, const Holder& holder) {
  refused_.try_emplace(order, Refused{order, target, holder.order});
}

std::optional<ExportedFiles::Refused> ExportedFiles::refusal_of(WorkOrder order) const {
  std::lock_guard lock(mutex_);
  const auto found = refused_.find(order);
  if (found == refused_.end()) return std::nullopt;
  return found->second;
}

void ExportedFiles::took(std::filesystem::path::string_type key, const std::filesystem::path& target,
                         std::uint64_t source, WorkOrder order) {
  const auto [at, inserted] = holders_.try_emplace(std::move(key), Holder{source, order, target});
  if (inserted) return;
  if (at->second.source == source) {
    at->second.order = std::min(at->second.order, order);
    return;
  }
  displaced_.push_back({at->second.order, at->second.target, order});
  at->second = Holder{source, order, target};
}

std::vector<ExportedFiles::Displaced> ExportedFiles::displaced() const {
  std::lock_guard lock(mutex_);
  return displaced_;
}

bool ExportedFiles::first_visit(const std::filesystem::path& folder) {
#ifdef _WIN32
  auto key = platform::file_system_upper_case(normal_key(folder));
#else
  auto key = normal_key(folder);
#endif
  std::lock_guard lock(mutex_);
  return folders_.insert(std::move(key)).second;
}

namespace {

// The process id in a name unique_temporary_beside made, else none.
std::optional<unsigned long> temporary_owner(const std::string& name) {
  static constexpr std::string_view kPrefix = ".kestrune-";
  static constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    return std::nullopt;
  }
  const std::string_view middle(name.data() + kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = middle.substr(0, dash), counter = middle.substr(dash + 1);
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(pid) || !digits(counter) || pid.size() > 10) return std::nullopt;
  const unsigned long long value = std::stoull(std::string(pid));
  if (value == 0 || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<unsigned long>(value);
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& folder) {
  std::error_code error;
  const std::vector<platform::FolderEntry> entries = platform::list_folder(folder, error);
  const unsigned long self = platform::current_process_id();
  const std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  const std::optional<std::chrono::system_clock::time_point> started = platform::process_start_time();
  for (const platform::FolderEntry& entry : entries) {
    const std::optional<unsigned long> owner = temporary_owner(path_to_utf8(entry.name));
    // The entry itself, never what a link points to.
    if (!owner || entry.kind != platform::FileKind::Regular) continue;
    std::error_code time_error;
    const auto written = platform::modification_time(folder / entry.name, time_error);
    if (!written) continue;
    const bool stale = *owner == self ? started && *written < *started - kClockSlack
                                      : *written < now - kForeignTemporaryAge && !platform::process_is_running(*owner);
    if (stale) remove_quietly(folder / entry.name);
  }
}

std::filesystem::path unique_temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned long long> counter{0};
  const unsigned long long n = counter.fetch_add(1, std::memory_order_relaxed);
  std::string name = ".kestrune-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(n) + ".tmp";
  return target.parent_path() / name;
}

Result<OutputFile, std::error_code> OutputFile::create(std::filesystem::path target) {
  // The rename would replace a device, pipe, socket or folder (or the
  // target of a symbolic link to one) with a regular file; refuse those.
  // A link to a regular file, or a dangling one, is replaced as a name.
  std::error_code status_error;
  const platform::FileKind kind = platform::file_kind(target, status_error);
  if (kind != platform::FileKind::None && kind != platform::FileKind::Regular) {
    return Err{std::make_error_code(kind == platform::FileKind::Folder ? std::errc::is_a_directory
                                                                       : std::errc::invalid_argument)};
  }
  // A name an earlier asset of the export wrote is refused before any work.
  const OutputOwner owner = current_output_owner();
  if (owner.files != nullptr) {
    if (!owner.files->available(target, owner.source, owner.order)) {
      return Err{std::make_error_code(std::errc::file_exists)};
    }
    if (owner.files->first_visit(target.parent_path())) remove_stale_temporaries(target.parent_path());
  }
  std::error_code unnamed_error;
  if (std::FILE* unnamed = platform::open_unnamed_file(target.parent_path(), unnamed_error)) {
    return OutputFile(std::move(target), {}, unnamed, BufferedFileWriter::adopt(unnamed), owner);
  }
  // The file system has no unnamed files: a named temporary file instead.
  std::filesystem::path temporary = unique_temporary_beside(target);
  RAVLIN_TRY_ASSIGN(BufferedFileWriter writer, BufferedFileWriter::create(temporary));
  return OutputFile(std::move(target), std::move(temporary), nullptr, std::move(writer), owner);
}

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path temporary, std::FILE* unnamed,
                       BufferedFileWriter writer, OutputOwner owner)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      unnamed_(unnamed),
      writer_(std::move(writer)),
      owner_(owner) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      unnamed_(std::exchange(other.unnamed_, nullptr)),
      writer_(std::move(other.writer_)),
      owner_(other.owner_),
      done_(other.done_) {
  other.temporary_.clear();
  other.writer_.reset();
  other.done_ = true;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (done_) return;
  done_ = true;
  if (writer_) {
    // Closing an unnamed file ends it.
    (void)writer_->finish();
    writer_.reset();
  }
  if (!temporary_.empty()) remove_quietly(temporary_);
}

Result<void, std::error_code> OutputFile::name_complete_file() {
  RAVLIN_TRY(writer_->flush());
  // A target that does not exist yet takes the name directly; one that
  // exists is replaced by a rename from a name of the file's own, so the
  // target never shows a partial file.
  std::error_code named = platform::name_unnamed_file(unnamed_, target_);
  if (!named) return ok;
  if (named != std::errc::file_exists) return Err{named};
  for (int attempt = 0; attempt < kTemporaryAttempts && named == std::errc::file_exists; ++attempt) {
    temporary_ = unique_temporary_beside(target_);
    named = platform::name_unnamed_file(unnamed_, temporary_);
  }
  if (named) {
    temporary_.clear();
    return Err{named};
  }
  return ok;
}

Result<void, std::error_code> OutputFile::commit() {
  if (done_ || !writer_) return Err{std::make_error_code(std::errc::bad_file_descriptor)};
  if (owner_.files == nullptr) return name_file();
  // The export's claim comes first: a file refused its name is not named.
  auto named = owner_.files->claim_and_name(target_, owner_.source, owner_.order, [this] { return name_file(); });
  if (!named) discard();
  return named;
}

Result<void, std::error_code> OutputFile::name_file() {
  const bool unnamed = unnamed_ != nullptr;
  if (unnamed) {
    if (auto named = name_complete_file(); !named) {
      discard();
      return named;
    }
  }
  auto finished = writer_->finish();
  writer_.reset();
  if (!finished) {
    // A file that took the target's name directly goes again.
    if (unnamed && temporary_.empty()) remove_quietly(target_);
    discard();
    return finished;
  }
  if (!temporary_.empty()) {
    // Writers of one shared file may replace it at the same time.
    std::error_code error;
    rename_replacing(temporary_, target_, error);
    if (error) {
      discard();
      return Err{error};
    }
  }
  done_ = true;
  return ok;
}

}  // namespace ravlin::utils
