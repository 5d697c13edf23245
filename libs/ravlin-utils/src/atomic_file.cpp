/*
 * Makes a file's content change all at once: write_file_atomically writes the bytes to a fresh
 * temporary file beside the target, syncs it to disk and then renames it over the target.
 * write_temporary_beside and commit_temporary are those two steps and run in that order. On
 * failure the temporary is removed and the target is left untouched.
 */
#include "ravlin/utils/atomic_file.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "platform/file_system.hpp"
#include "ravlin/utils/buffered_writer.hpp"

namespace ravlin::utils {

namespace {

// Names tried before a save gives up on finding a free temporary name.
constexpr int kTemporaryAttempts = 16;
// Retries of a rename that Windows refused for a moment, 10 ms apart.
[[maybe_unused]] constexpr int kReplaceAttempts = 100;

std::uint64_t random_u64() {
  // One generator per thread, seeded once from the random device on first use, so threads draw
  // names without sharing state.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator();
}

}  // namespace

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  std::array<char, 16> digits{};
  const std::uint64_t value = random_u64();
  // Sixteen hex digits, most significant nibble first: a value of 1 gives fifteen zeros and then
  // "1", and a target "a.json" becomes "a.json.<digits>.tmp".
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
  std::filesystem::path temporary = target;
  temporary += ".";
  temporary += std::string_view(digits.data(), digits.size());
  temporary += ".tmp";
  return temporary;
}

Result<std::filesystem::path, std::error_code> write_temporary_beside(const std::filesystem::path& target,
                                                                      std::string_view bytes) {
  // Creation is exclusive, so a name that is already taken fails with file_exists and a new name
  // is drawn; the sixteenth such failure is returned.
  for (int attempt = 1;; ++attempt) {
    const std::filesystem::path temporary = temporary_beside(target);
    auto created = BufferedFileWriter::create_new(temporary);
    if (!created) {
      // Another save holds this name: draw another.
      if (created.error() == std::errc::file_exists && attempt < kTemporaryAttempts) continue;
      return Err{created.error()};
    }
    // The writer lives only inside this lambda, so its file is already closed when the temporary
    // is removed after a failure.
    auto written = [&]() -> Result<void, std::error_code> {
      BufferedFileWriter writer = std::move(created).value();
      RAVLIN_TRY(writer.write(bytes));
      RAVLIN_TRY(writer.sync_to_disk());
      return writer.finish();
    }();
    if (!written) {
      (void)platform::remove_file(temporary);
      return Err{written.error()};
    }
    return temporary;
  }
}

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
  error = platform::rename_file(from, to);
#ifdef _WIN32
  // Windows may refuse a rename for a moment while another process holds the target; the rename is
  // retried up to 100 times, about a second in all.
  for (int attempt = 0; error == std::errc::permission_denied && attempt < kReplaceAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    error = platform::rename_file(from, to);
  }
#endif
}

Result<void, std::error_code> commit_temporary(const std::filesystem::path& temporary,
                                               const std::filesystem::path& target) {
  std::error_code error;
  rename_replacing(temporary, target, error);
  if (error) {
    (void)platform::remove_file(temporary);
    return Err{error};
  }
  return ok;
}

Result<void, std::error_code> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  RAVLIN_TRY_ASSIGN(const std::filesystem::path temporary, write_temporary_beside(target, bytes));
  return commit_temporary(temporary, target);
}

}  // namespace ravlin::utils
