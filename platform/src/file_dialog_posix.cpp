#include <array>
#include <chrono>
#include <mutex>

#include "platform/child_process.hpp"
#include "platform/file_dialog.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The user may leave a dialog open for long; past this the helper is taken
// to hang and the dialog counts as cancelled.
constexpr auto kAnswerTimeout = std::chrono::hours(12);
constexpr auto kTransferTimeout = 10s;
// More than any list of chosen paths; a longer answer is garbage.
constexpr std::uint64_t kMaxAnswer = 64ull << 20;

std::mutex g_path_mutex;
std::filesystem::path g_helper_path;

std::filesystem::path helper_path() {
  std::lock_guard lock(g_path_mutex);
  if (g_helper_path.empty()) {
    if (const auto executable = executable_path()) return executable->parent_path() / "kestrune-dialogs";
  }
  return g_helper_path;
}

// Runs the helper with `arguments` and reads its answer. A helper that cannot
// start, dies, hangs or answers garbage gives none, like a cancel.
std::optional<std::vector<std::filesystem::path>> run_helper(const std::vector<std::string>& arguments) {
  const std::filesystem::path program = helper_path();
  if (program.empty()) return std::nullopt;
  std::error_code error;
  std::optional<ChildProcess> helper = ChildProcess::start(program, arguments, error);
  if (!helper) return std::nullopt;
  std::array<std::uint8_t, 8> header{};
  if (!helper->read_exact(header, kAnswerTimeout)) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < header.size(); ++i) length |= std::uint64_t{header[i]} << (8 * i);
  if (length > kMaxAnswer) return std::nullopt;
  std::vector<std::uint8_t> answer(static_cast<std::size_t>(length));
  if (!helper->read_exact(answer, kTransferTimeout)) return std::nullopt;
  if (helper->finish(kTransferTimeout) != 0) return std::nullopt;
  if (length == 0) return std::nullopt;  // cancelled
  return parse_dialog_answer(answer);
}

}  // namespace

void set_dialog_helper_path(std::filesystem::path path) {
  std::lock_guard lock(g_path_mutex);
  g_helper_path = std::move(path);
}

std::optional<std::vector<std::filesystem::path>> open_files_dialog(void*, std::string_view title,
                                                                    const std::vector<DialogFilter>& filters) {
  // open TITLE, then per filter its name and its extensions joined by ';'.
  std::vector<std::string> arguments{"open", std::string(title)};
  for (const DialogFilter& filter : filters) {
    arguments.push_back(filter.name);
    std::string extensions;
    for (const std::string& extension : filter.extensions) {
      if (!extensions.empty()) extensions += ';';
      extensions += extension;
    }
    arguments.push_back(std::move(extensions));
  }
  return run_helper(arguments);
}

std::optional<std::filesystem::path> pick_folder_dialog(void*, std::string_view title) {
  // No owner: GTK cannot make a foreign X window the parent of its dialog.
  std::optional<std::vector<std::filesystem::path>> picked = run_helper({"folder", std::string(title)});
  if (!picked || picked->size() != 1) return std::nullopt;
  return std::move(picked->front());
}

}  // namespace platform
