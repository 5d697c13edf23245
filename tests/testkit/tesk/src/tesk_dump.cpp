/*
 * Runs the Python dump script on a file, keeps its whole output and splits it into lines with
 * leading spaces removed. The member functions then only search those stored lines. ok reflects
 * nothing but exit code 0.
 */
#include "testkit/tesk_dump.hpp"

#include <sstream>

#include "testkit/run_tool.hpp"

namespace testkit {

bool TeskDump::has(std::string_view line) const {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> TeskDump::starting_with(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const std::string& l : lines) {
    // A line shorter than the prefix compares unequal, so it is skipped.
    if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l);
  }
  return found;
}

std::vector<std::string> TeskDump::node_ids() const {
  std::vector<std::string> ids;
  for (const std::string& l : lines) {
    if (l.empty() || l[0] != '#') continue;
    const std::size_t space = l.find(' ');
    // For "#3 abc size=10 ..." the id is "abc", the text between the first and second spaces.
    const std::size_t end = l.find(' ', space + 1);
    ids.push_back(l.substr(space + 1, end - space - 1));
  }
  return ids;
}

TeskDump tesk_dump(const std::filesystem::path& file) {
  const ToolResult run = run_tool("/usr/bin/python3", {TESK_DUMP_SCRIPT, file.string()});
  TeskDump dump;
  dump.ok = run.exit_code == 0;
  dump.output = run.output;
  std::istringstream in(run.output);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    // An all-blank line becomes an empty string, so line positions are kept.
    dump.lines.push_back(first == std::string::npos ? std::string{} : line.substr(first));
  }
  return dump;
}

}  // namespace testkit
