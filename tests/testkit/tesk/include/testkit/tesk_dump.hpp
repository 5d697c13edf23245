#pragma once
// The tree of a tesk file as tests/tools/tesk_dump.py prints it, run with
// Debian's /usr/bin/python3.
//
// Lines (leading blanks removed here):
//   #<n> <id> size=<bytes> props=<count> children=<count>
//   <id>.<name> <type>[<count>] <values>
// 64-bit values that are hashes of the file's nodes print as #<n>.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

struct TeskDump {
  bool ok = false;                 // the reader accepted the file
  std::string output;              // everything it printed
  std::vector<std::string> lines;  // output lines, leading blanks removed

  // True when one line equals `line`.
  bool has(std::string_view line) const;
  // The lines that start with `prefix`, in file order.
  std::vector<std::string> starting_with(std::string_view prefix) const;
  // The node lines ("#<n> ...") in file order, identifiers only.
  std::vector<std::string> node_ids() const;
};

TeskDump tesk_dump(const std::filesystem::path& file);

}  // namespace testkit
