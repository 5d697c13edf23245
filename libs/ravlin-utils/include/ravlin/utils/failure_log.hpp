#pragma once
// Failures that the window shows only as a fixed text or a status ("Error")
// also leave one line on the standard error stream with their cause.

#include <string>
#include <string_view>

namespace ravlin::utils {

// The line "<what>: <which>: <cause>" ending in a line feed, control
// characters (a line feed in a name from a game file) replaced by '?'.
std::string failure_line(std::string_view what, std::string_view which, std::string_view cause);

// Writes failure_line to the standard error stream in one write, so that
// lines of concurrent failures do not mix. Safe on any thread.
void log_failure(std::string_view what, std::string_view which, std::string_view cause);

}  // namespace ravlin::utils
