#pragma once
// Fatal failures and the crash report.
//
// Every impossible condition ends the process through fatal(). Once
// install_crash_hook has run, a fatal failure on any thread (fatal(), an
// uncaught exception or another std::terminate, a fatal signal, on Windows an
// unhandled structured exception) writes one crash report and ends the
// process, printing nothing anywhere else. The report is UTF-8 text:
//
//   panicked at <file>:<line>:<column>[:\n<message>] <call stack> (<version>)
//
// every byte XORed with the key "quorlent" repeated. The key is not a secret
// (the report's fixed start reveals it): it only keeps the text from being
// read by accident. Only the first failure of a process writes; a thread that
// fails while another one writes waits for the process to end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#if __has_include(<source_location>)
#include <source_location>
#endif

namespace ravlin::utils {

inline constexpr std::string_view kCrashReportKey = "quorlent";

// Where a failure happened. current() is the caller's position (Clang 14
// with libstdc++ has no std::source_location, hence the builtins).
struct SourceLocation {
  const char* file = "<unknown>";
  std::uint32_t line = 0;
  std::uint32_t column = 0;

#if defined(__cpp_lib_source_location)
  static constexpr SourceLocation current(std::source_location here = std::source_location::current()) {
    return {here.file_name(), here.line(), here.column()};
  }
#else
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), std::uint32_t line = __builtin_LINE(),
                                          std::uint32_t column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#endif
};

// Text appended to a fixed buffer without allocating (safe in a signal
// handler); what does not fit is cut.
class FixedTextBuffer {
 public:
  explicit FixedTextBuffer(std::span<char> storage) : storage_(storage) {}
  void append(std::string_view text);
  void append_decimal(std::uint64_t value);
  // Lowers the capacity (never raises it past the storage).
  void limit(std::size_t capacity) { limit_ = capacity < storage_.size() ? capacity : storage_.size(); }
  void unlimit() { limit_ = storage_.size(); }
  std::size_t size() const { return size_; }
  std::span<char> free_space() { return storage_.subspan(size_, limit_ - size_); }
  void commit(std::size_t bytes) { size_ += bytes < limit_ - size_ ? bytes : limit_ - size_; }
  std::string_view view() const { return {storage_.data(), size_}; }

 private:
  std::span<char> storage_;
  std::size_t limit_ = storage_.size();
  std::size_t size_ = 0;
};

// Piece one of the report: "panicked at file:line:column", then ":", a line
// feed and the message when the failure carries one.
void format_panic_message(FixedTextBuffer& out, const SourceLocation& where, std::optional<std::string_view> message);

// XORs byte i with key byte i mod 8; applying it twice restores the bytes.
void scramble_crash_report(std::span<char> bytes);

// Installs the hook for the whole process with the two values it writes:
// the report's path (crash_file_path of the application name) and the
// application's version. Call once, early, from the main thread; the
// report's folder must already exist.
void install_crash_hook(std::filesystem::path crash_path, std::string_view version);

// The hook itself: writes the report of a failure at `where` (first failure
// only) and ends the process.
[[noreturn]] void crash_hook(const SourceLocation& where, std::optional<std::string_view> message);

// The fatal failure of an exception that escaped the work named `work` (a
// pool job, a thread): call it inside the catch handler. The message names
// the work, the exception's type where the runtime tells it, and its text.
[[noreturn]] void fatal_uncaught_exception(std::string_view work, SourceLocation where = SourceLocation::current());

// A fatal failure at the caller's position, with or without a message.
[[noreturn]] void fatal(std::string_view message, SourceLocation where = SourceLocation::current());
[[noreturn]] void fatal(SourceLocation where = SourceLocation::current());

}  // namespace ravlin::utils
