#pragma once
// A child process that talks to its parent over one two-way byte channel,
// which is the child's standard input and output (its standard error is the
// parent's). The program runs work that may crash or hang, such as a
// third-party decoder fed untrusted bytes, in such a process.
//
// Every transfer has a deadline; a child that has died or stopped answering
// makes the transfer fail instead of blocking or signalling the parent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // Ends a child that still runs.
  ~ChildProcess();

  // Starts `program` (a full path; nothing is searched) with `arguments`.
  static std::optional<ChildProcess> start(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments, std::error_code& error);

  bool is_started() const;

  // Sends every byte; false when the child has gone or the deadline passed.
  bool write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout);
  // Receives exactly bytes.size() bytes; false at the end of the child's
  // output, on an error, or when the deadline passed.
  bool read_exact(std::span<std::uint8_t> bytes, std::chrono::milliseconds timeout);

  // Closes the channel, waits for the child to end (ending it when the
  // deadline passes) and returns its exit code; none when it did not exit
  // normally.
  std::optional<int> finish(std::chrono::milliseconds timeout);

  // Ends the child at once and reaps it.
  void kill();

 private:
#ifdef _WIN32
  void* process_ = nullptr;
  void* to_child_ = nullptr;
  void* from_child_ = nullptr;
#else
  int pid_ = -1;
  int channel_ = -1;
#endif
};

}  // namespace platform
