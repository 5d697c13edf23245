#include "ravlin/utils/output_file.hpp"

#include <atomic>
#include <string>

#include "platform/system.hpp"

namespace ravlin::utils {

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
  const std::filesystem::file_status status = std::filesystem::status(target, status_error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return Err{std::make_error_code(std::filesystem::is_directory(status) ? std::errc::is_a_directory
                                                                          : std::errc::invalid_argument)};
  }
  std::filesystem::path temporary = unique_temporary_beside(target);
  RAVLIN_TRY_ASSIGN(BufferedFileWriter writer, BufferedFileWriter::create(temporary));
  return OutputFile(std::move(target), std::move(temporary), std::move(writer));
}

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path temporary, BufferedFileWriter writer)
    : target_(std::move(target)), temporary_(std::move(temporary)), writer_(std::move(writer)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      writer_(std::move(other.writer_)),
      done_(other.done_) {
  other.writer_.reset();
  other.done_ = true;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (done_) return;
  done_ = true;
  if (writer_) {
    (void)writer_->finish();
    writer_.reset();
  }
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

Result<void, std::error_code> OutputFile::commit() {
  if (done_ || !writer_) return Err{std::make_error_code(std::errc::bad_file_descriptor)};
  auto finished = writer_->finish();
  writer_.reset();
  if (!finished) {
    discard();
    return finished;
  }
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error) {
    discard();
    return Err{error};
  }
  done_ = true;
  return ok;
}

}  // namespace ravlin::utils
