// The Linux and the Windows builds export the same games with the same
// settings to the same files: the Linux program kestrune-export-tree (the
// host's build, started through run_tool) writes the test games and exports
// them, this program exports them again under Wine through the same Export
// All, and the two trees are compared name by name and byte by byte. Every
// difference must be one that the file system rules of the two systems
// give, each listed in the table below with its rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export_tree.hpp"
#include "ravlin/utils/utf8.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::istringstream text(read_bytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool ends_with(const std::string& text, std::string_view end) { return text.ends_with(end); }

// A difference the two systems' rules give. `file` is the end of the
// relative path of each file the rule covers, in every game and variant.
struct OsRule {
  enum class Kind {
    NoFileOnWindows,    // the Linux build writes the file, the Windows build cannot
    SeparatorInText,    // the same text once each run of "\\" in the Windows file is one "/"
    SeparatorInBinary,  // the same bytes but for "\\" in the Windows file where Linux has "/"
  };
  Kind kind;
  std::string file;
  const char* rule;
};

const OsRule kRules[] = {
    // Device names: CON, PRN, AUX, NUL, COM1-9 and LPT1-9, also with an
    // extension, name a device in every Windows folder. The sanitiser leaves
    // those with an extension or a digit as they are; the export of such an
    // asset fails on Windows and writes nothing, there or elsewhere.
    {OsRule::Kind::NoFileOnWindows, "raw_files/maps/CON.txt", "a device name with an extension"},
    {OsRule::Kind::NoFileOnWindows, "raw_files/maps/nul.txt", "a device name with an extension"},
    {OsRule::Kind::NoFileOnWindows, "raw_files/maps/COM1", "a device name with a digit"},
    {OsRule::Kind::NoFileOnWindows, "raw_files/maps/lpt1.log", "a device name with a digit and an extension"},
    // Model files refer to their material images, and world files to their
    // models and to the models folder, by relative paths joined with the
    // system's separator (Maya ASCII strings write a backslash twice).
    {OsRule::Kind::SeparatorInBinary, ".tesk", "model and world paths use the system's separator"},
    {OsRule::Kind::SeparatorInBinary, ".fbx", "image paths use the system's separator"},
    {OsRule::Kind::SeparatorInText, ".mtl", "image paths use the system's separator"},
    {OsRule::Kind::SeparatorInText, ".ma", "image paths use the system's separator, escaped"},
    {OsRule::Kind::SeparatorInText, ".mesh.ascii", "image paths use the system's separator"},
    {OsRule::Kind::SeparatorInText, ".xmodel_export", "image paths use the system's separator"},
};

const OsRule* rule_for(const std::string& file, OsRule::Kind kind) {
  for (const OsRule& rule : kRules) {
    if (rule.kind == kind && ends_with(file, rule.file)) return &rule;
  }
  return nullptr;
}

// The text with each run of backslashes made one "/".
std::string with_slashes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i == 0 || text[i - 1] != '\\') {
      out += '/';
    }
  }
  return out;
}

// The Windows bytes with "/" wherever they hold "\\" and the Linux bytes "/".
std::string slashes_where(const std::string& linux_bytes, std::string windows_bytes) {
  for (std::size_t i = 0; i < std::min(linux_bytes.size(), windows_bytes.size()); ++i) {
    if (linux_bytes[i] == '/' && windows_bytes[i] == '\\') windows_bytes[i] = '/';
  }
  return windows_bytes;
}

// Where two contents first differ, for the failure message.
std::string first_difference(const std::string& linux_bytes, const std::string& windows_bytes) {
  const auto [a, b] = std::mismatch(linux_bytes.begin(), linux_bytes.end(), windows_bytes.begin(), windows_bytes.end());
  return "sizes " + std::to_string(linux_bytes.size()) + " and " + std::to_string(windows_bytes.size()) +
         ", first difference at byte " + std::to_string(a - linux_bytes.begin());
}

// The file types of the program's exports; each must be in the Linux tree.
const char* const kExportedTypes[] = {".tesk", ".fbx", ".obj", ".mtl", ".smd", ".mesh.ascii", ".xmodel_export",
                                      ".ma",   ".dds", ".png", ".tiff", ".tga", ".wav", ".flac"};

// Removes the host program's trees on the host before the folder goes: the
// Linux tree holds files with device names (COM1, CON.txt ...), which
// Windows would take for the devices themselves.
class HostTrees {
 public:
  explicit HostTrees(std::vector<fs::path> trees) : trees_(std::move(trees)) {}
  ~HostTrees() {
    for (const fs::path& tree : trees_) testkit::run_tool("rm", {"-rf", tree.string()});
  }
  HostTrees(const HostTrees&) = delete;
  HostTrees& operator=(const HostTrees&) = delete;

 private:
  std::vector<fs::path> trees_;
};

TEST(ExportTree, LinuxAndWindowsWriteTheSameFiles) {
  const testkit::TempDir dir("kestrune-export-tree");
  const HostTrees host_trees({dir / "linux", dir / "games"});
  const testkit::ToolResult host = testkit::run_tool(KESTRUNE_HOST_EXPORT_TREE, {dir.path().string()});
  ASSERT_EQ(host.exit_code, 0) << KESTRUNE_HOST_EXPORT_TREE << " (the Linux program of the release build): "
                               << host.output;
  const std::vector<std::string> linux_files = read_lines(dir / "linux-files.txt");
  ASSERT_FALSE(linux_files.empty());
  for (const char* type : kExportedTypes) {
    EXPECT_TRUE(std::any_of(linux_files.begin(), linux_files.end(), [&](const std::string& f) { return ends_with(f, type); }))
        << "no " << type << " file in the export";
  }
  EXPECT_TRUE(std::any_of(linux_files.begin(), linux_files.end(),
                          [](const std::string& f) { return f.find("/raw_files/") != std::string::npos; }));

  const auto exported = testing::export_every_game(dir / "games", dir / "windows");
  ASSERT_EQ(exported, std::nullopt) << *exported;
  const std::vector<std::string> windows_files = testing::files_below(dir / "windows");
  const std::set<std::string> on_windows(windows_files.begin(), windows_files.end());
  const std::set<std::string> on_linux(linux_files.begin(), linux_files.end());

  std::vector<std::string> faults;
  std::map<const OsRule*, std::size_t> used;
  std::size_t same = 0;
  std::size_t by_rule = 0;
  for (const std::string& file : linux_files) {
    if (on_windows.count(file) == 0) {
      if (const OsRule* rule = rule_for(file, OsRule::Kind::NoFileOnWindows)) {
        ++used[rule];
        ++by_rule;
      } else {
        faults.push_back("only on Linux: " + file);
      }
      continue;
    }
    const std::string linux_bytes = read_bytes(dir / "linux" / ravlin::utils::path_from_utf8(file));
    std::string windows_bytes = read_bytes(dir / "windows" / ravlin::utils::path_from_utf8(file));
    if (linux_bytes == windows_bytes) {
      ++same;
      continue;
    }
    const OsRule* text_rule = rule_for(file, OsRule::Kind::SeparatorInText);
    const OsRule* binary_rule = rule_for(file, OsRule::Kind::SeparatorInBinary);
    if (text_rule != nullptr) windows_bytes = with_slashes(windows_bytes);
    if (binary_rule != nullptr) windows_bytes = slashes_where(linux_bytes, windows_bytes);
    if (const OsRule* rule = text_rule != nullptr ? text_rule : binary_rule) {
      if (linux_bytes == windows_bytes) {
        ++used[rule];
        ++by_rule;
        continue;
      }
    }
    faults.push_back("different bytes: " + file + " (" + first_difference(linux_bytes, windows_bytes) + ")");
  }
  for (const std::string& file : windows_files) {
    if (on_linux.count(file) == 0) faults.push_back("only on Windows: " + file);
  }
  std::printf("%zu files on Linux, %zu on Windows: %zu the same, %zu by the systems' rules, %zu faults\n",
              linux_files.size(), windows_files.size(), same, by_rule, faults.size());
  for (const OsRule& rule : kRules) {
    std::printf("  %zu files: %s (%s)\n", used[&rule], rule.file.c_str(), rule.rule);
    EXPECT_GT(used[&rule], 0u) << "no file followed the rule for " << rule.file << ": " << rule.rule;
  }
  std::string listed;
  for (const std::string& fault : faults) listed += "\n  " + fault;
  EXPECT_TRUE(faults.empty()) << faults.size() << " differences:" << listed;
}

// Export paths pass MAX_PATH below a folder whose name is 200 characters
// long, where Windows refuses a plain path (Wine does not, but this program
// fails when a plain one reached a file call). The games are read from
// there and exported into it and into a folder of a short name: the same
// files are written, byte for byte, so every relative path inside the model
// and world files is the same too.
TEST(ExportTree, AFolderOfALongNameTakesEveryFile) {
  const testkit::TempDir dir("kestrune-export-long");
  const fs::path folder = dir / std::string(200, 'x');
  testing::write_export_games(folder / "games");
  const auto into_short = testing::export_every_game(folder / "games", dir / "short");
  ASSERT_EQ(into_short, std::nullopt) << *into_short;
  const auto into_long = testing::export_every_game(folder / "games", folder / "export");
  ASSERT_EQ(into_long, std::nullopt) << *into_long;

  const std::vector<std::string> files = testing::files_below(dir / "short");
  EXPECT_EQ(testing::files_below(folder / "export"), files);
  std::size_t over_max_path = 0;
  for (const std::string& file : files) {
    const fs::path path = folder / "export" / ravlin::utils::path_from_utf8(file);
    if (path.native().size() >= 260) ++over_max_path;
    EXPECT_EQ(read_bytes(path), read_bytes(dir / "short" / ravlin::utils::path_from_utf8(file))) << file;
  }
  std::printf("%zu files, %zu of them at paths of 260 characters or more\n", files.size(), over_max_path);
  EXPECT_EQ(over_max_path, files.size());
}

}  // namespace
}  // namespace kestrune
