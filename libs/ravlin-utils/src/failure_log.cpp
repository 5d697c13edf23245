/*
 * Builds one failure line of three parts joined by ": " and ends it with a newline, then writes it
 * to standard error through the platform layer.
 */
#include "ravlin/utils/failure_log.hpp"

#include "platform/fatal_signals.hpp"

namespace ravlin::utils {
namespace {

void append_printable(std::string& line, std::string_view text) {
  // The cast makes UTF-8 bytes of 0x80 and up count as large, so they pass unchanged. Only C0
  // controls and DEL become '?', so no part can end the line early.
  for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
}

}  // namespace

std::string failure_line(std::string_view what, std::string_view which, std::string_view cause) {
  std::string line;
  // The 5 extra bytes are the two ": " separators and the newline.
  line.reserve(what.size() + which.size() + cause.size() + 5);
  append_printable(line, what);
  line += ": ";
  append_printable(line, which);
  line += ": ";
  append_printable(line, cause);
  line += '\n';
  return line;
}

void log_failure(std::string_view what, std::string_view which, std::string_view cause) {
  platform::write_to_stderr(failure_line(what, which, cause));
}

}  // namespace ravlin::utils
