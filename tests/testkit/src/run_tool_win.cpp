// run_tool for the Windows test programs, which run under Wine: the tools
// (pngcheck, Pillow, assimp, flac ...) are the host's, so each one runs as a
// host program. Wine starts a host (ELF) program but neither waits for it nor
// passes on its exit code or output, so the tool runs inside a host shell
// script that writes its output and then its exit code to files, and the
// test waits for the exit code file. Arguments that are Windows paths
// ("C:\..." or "Z:/...") are handed to the tool as host paths, through the
// Wine prefix's drive links.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace testkit {
namespace {

// How long a tool may run before the test gives up on it.
constexpr auto kToolDeadline = std::chrono::minutes(10);

bool is_windows_path(const std::string& text) {
  return text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

std::string single_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A shell word for `text`: a Windows path becomes the host path through the
// prefix's drive links ($WINEPREFIX/dosdevices/c: and so on).
std::string host_word(const std::string& text) {
  if (!is_windows_path(text)) return single_quoted(text);
  std::string rest = text.substr(2);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  const char drive = static_cast<char>(text[0] | 0x20);
  return "\"$WINEPREFIX\"" + single_quoted(std::string("/dosdevices/") + drive + ":" + rest);
}

std::string host_path_word(const std::filesystem::path& path) { return host_word(path.generic_string()); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the shell `command` on the host; its standard output and error are
// the result's output, its exit status the result's exit code.
ToolResult run_on_host(const std::string& command) {
  ToolResult result;
  const TempDir dir("kestrune-host-tool");
  const std::filesystem::path script = dir / "run.sh";
  const std::filesystem::path output = dir / "output";
  const std::filesystem::path status = dir / "status";
  {
    std::ofstream out(script, std::ios::binary);
    out << "cd " << host_path_word(std::filesystem::current_path()) << " || exit 1\n"
        << "(" << command << ") >" << host_path_word(output) << " 2>&1 </dev/null\n"
        << "echo $? >" << host_path_word(status) << ".part\n"
        << "mv " << host_path_word(status) << ".part " << host_path_word(status) << "\n";
  }
  // The script's own path is a shell word too: sh gets it through a -c line.
  std::error_code error;
  auto shell = platform::ChildProcess::start("Z:\\bin\\sh", {"-c", ". " + host_path_word(script)}, error);
  if (!shell) return result;
  shell->finish(std::chrono::seconds(10));
  const auto deadline = std::chrono::steady_clock::now() + kToolDeadline;
  while (!std::filesystem::exists(status)) {
    if (std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.output = read_file(output);
  std::istringstream code(read_file(status));
  code >> result.exit_code;
  return result;
}

}  // namespace

ToolResult run_tool(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = "exec " + host_word(program);
  for (const std::string& argument : arguments) command += " " + host_word(argument);
  return run_on_host(command);
}

bool tool_available(const std::string& program) {
  return run_on_host("command -v " + single_quoted(program)).exit_code == 0;
}

}  // namespace testkit
