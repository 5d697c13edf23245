#include "ravlin/utils/crash_report.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#if defined(__GLIBCXX__) || defined(_LIBCPPABI_VERSION)
#include <cxxabi.h>
#endif

#include "platform/fatal_signals.hpp"
#include "platform/stack_trace.hpp"

namespace ravlin::utils {
namespace {

// What the hook writes with, prepared when it is installed: nothing on the
// failure path allocates except naming the stack, which has a fallback.
struct CrashHook {
  std::filesystem::path path;
  std::string version;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
};

constexpr std::size_t kReportCapacity = 64 * 1024;
constexpr std::size_t kMaxVersion = 256;
constexpr std::size_t kMaxFrames = 128;
constexpr SourceLocation kUnknownLocation{"<unknown>", 0, 0};

std::atomic<CrashHook*> g_hook{nullptr};
std::atomic<bool> g_failure_claimed{false};
thread_local bool t_in_failure = false;

// Makes the calling thread the one that reports. A second failure on the same
// thread (a fault inside the report) ends the process at once; a failure on
// another thread waits until the reporting thread ends the process.
void claim_failure() {
  if (t_in_failure) platform::abort_process();
  t_in_failure = true;
  if (g_failure_claimed.exchange(true)) platform::park_forever();
}

// Formats the whole report into the hook's buffer. `signal_context` keeps
// the call stack to what is safe in a signal handler.
std::string_view format_report(CrashHook* hook, char* fallback, std::size_t fallback_size, const SourceLocation& where,
                               std::optional<std::string_view> message, bool signal_context) {
  std::array<void*, kMaxFrames> frames{};
  // Leave out format_report, the hook and its entry point.
  const std::size_t frame_count = platform::capture_stack(frames, 2);
  const std::span<void* const> stack(frames.data(), frame_count);

  const std::string_view version = hook != nullptr ? std::string_view(hook->version) : std::string_view{};
  FixedTextBuffer out(hook != nullptr ? std::span<char>(hook->buffer.get(), hook->capacity)
                                      : std::span<char>(fallback, fallback_size));
  // The version suffix always fits: the first two pieces stop short of it.
  const std::size_t suffix = version.size() + 3;
  const std::size_t room = out.free_space().size();
  out.limit(room > suffix ? room - suffix : 0);
  format_panic_message(out, where, message);
  out.append(" ");
  bool described = false;
  if (!signal_context) {
    try {
      out.append(platform::describe_stack(stack));
      described = true;
    } catch (...) {
      // Out of memory: the in-place form below needs none.
    }
  }
  if (!described) out.commit(platform::describe_stack_in_place(stack, out.free_space()));
  out.unlimit();
  out.append(" (");
  out.append(version);
  out.append(")");
  return out.view();
}

[[noreturn]] void report_and_end(const SourceLocation& where, std::optional<std::string_view> message,
                                 bool signal_context) {
  claim_failure();
  CrashHook* hook = g_hook.load(std::memory_order_acquire);
  static char fallback[8192];
  const std::string_view report = format_report(hook, fallback, sizeof fallback, where, message, signal_context);
  if (hook == nullptr) {
    // No hook installed: the plain report goes to the standard error stream.
    platform::write_to_stderr(report);
    platform::write_to_stderr(std::string_view("\n"));
  } else {
    std::span<char> bytes(hook->buffer.get(), report.size());
    scramble_crash_report(bytes);
    (void)platform::write_file_in_place(hook->path, bytes);
  }
  platform::abort_process();
}

void on_fatal_signal(const char* description) {
  static constexpr std::string_view kPrefix = "fatal signal ";
  char message[96];
  FixedTextBuffer text(message);
  text.append(kPrefix);
  text.append(description);
  report_and_end(kUnknownLocation, text.view(), true);
}

// The text of the exception being handled, if it has one.
std::optional<std::string> current_exception_text() {
  std::optional<std::string> message;
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      try {
        message = std::string(error.what());
      } catch (...) {
      }
    } catch (...) {
      // An exception of another type carries no text.
    }
  }
  return message;
}

// The demangled type of the exception being handled, where the runtime
// tells it.
std::string current_exception_type() {
#if defined(__GLIBCXX__) || defined(_LIBCPPABI_VERSION)
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = -1;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type->name());
  }
#endif
  return {};
}

[[noreturn]] void on_terminate() { report_and_end(kUnknownLocation, current_exception_text(), false); }

}  // namespace

void FixedTextBuffer::append(std::string_view text) {
  const std::size_t take = text.size() < limit_ - size_ ? text.size() : limit_ - size_;
  if (take == 0) return;  // an empty view may have no data at all
  std::memcpy(storage_.data() + size_, text.data(), take);
  size_ += take;
}

void FixedTextBuffer::append_decimal(std::uint64_t value) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) append(std::string_view(&digits[--n], 1));
}

void format_panic_message(FixedTextBuffer& out, const SourceLocation& where, std::optional<std::string_view> message) {
  out.append("panicked at ");
  out.append(where.file != nullptr ? where.file : "<unknown>");
  out.append(":");
  out.append_decimal(where.line);
  out.append(":");
  out.append_decimal(where.column);
  if (message) {
    out.append(":\n");
    out.append(*message);
  }
}

void scramble_crash_report(std::span<char> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ kCrashReportKey[i % 8]);
}

void install_crash_hook(std::filesystem::path crash_path, std::string_view version) {
  auto hook = std::make_unique<CrashHook>();
  hook->path = std::move(crash_path);
  hook->version = std::string(version.substr(0, kMaxVersion));
  hook->capacity = kReportCapacity;
  hook->buffer = std::make_unique<char[]>(hook->capacity);
  platform::prepare_stack_capture();
  // Installed once per process and kept until it ends.
  delete g_hook.exchange(hook.release(), std::memory_order_acq_rel);
  std::set_terminate(on_terminate);
  platform::install_fatal_signal_handler(on_fatal_signal);
}

void crash_hook(const SourceLocation& where, std::optional<std::string_view> message) {
  report_and_end(where, message, false);
}

void fatal_uncaught_exception(std::string_view work, SourceLocation where) {
  std::optional<std::string> message;
  try {
    std::string text = "uncaught exception in ";
    text.append(work);
    const std::string type = current_exception_type();
    if (!type.empty()) text.append(": ").append(type);
    if (const std::optional<std::string> what = current_exception_text()) text.append(": ").append(*what);
    message = std::move(text);
  } catch (...) {
    // Out of memory: the report names no exception.
  }
  report_and_end(where, message, false);
}

void fatal(std::string_view message, SourceLocation where) { report_and_end(where, message, false); }

void fatal(SourceLocation where) { report_and_end(where, std::nullopt, false); }

}  // namespace ravlin::utils
