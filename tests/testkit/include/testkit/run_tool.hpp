#pragma once
// Runs a third-party tool (pngcheck, Pillow through python3, tiffdump ...)
// that checks a file our code wrote, and captures what it prints.

#include <string>
#include <vector>

namespace testkit {

struct ToolResult {
  int exit_code = -1;  // -1 when the tool could not be started or was killed
  std::string output;  // standard output and standard error, interleaved
};

// Runs `program` with `arguments` directly (no shell), waits for it and
// returns its exit code and output.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& arguments);

// True when `program` can be found on PATH (or is an executable path).
bool tool_available(const std::string& program);

}  // namespace testkit
