#include "ravlin/utils/atomic_file.hpp"

#include "ravlin/utils/buffered_writer.hpp"

namespace ravlin::utils {

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  return temporary;
}

Result<void, std::error_code> write_temporary_beside(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path temporary = temporary_beside(target);
  auto written = [&]() -> Result<void, std::error_code> {
    RAVLIN_TRY_ASSIGN(BufferedFileWriter writer, BufferedFileWriter::create(temporary));
    RAVLIN_TRY(writer.write(bytes));
    RAVLIN_TRY(writer.sync_to_disk());
    return writer.finish();
  }();
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return written;
}

Result<void, std::error_code> commit_temporary(const std::filesystem::path& target) {
  const std::filesystem::path temporary = temporary_beside(target);
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return Err{error};
  }
  return ok;
}

Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  RAVLIN_TRY(write_temporary_beside(target, bytes));
  return commit_temporary(target);
}

}  // namespace ravlin::utils
