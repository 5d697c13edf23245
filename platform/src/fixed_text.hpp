#pragma once
// Text appended to a fixed span without allocating (safe in signal
// handlers); what does not fit is cut.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace platform::detail {

class FixedText {
 public:
  explicit FixedText(std::span<char> out) : out_(out) {}
  void add(std::string_view text) {
    const std::size_t take = std::min(text.size(), out_.size() - used_);
    if (take == 0) return;
    std::memcpy(out_.data() + used_, text.data(), take);
    used_ += take;
  }
  // In base 10 or 16, right-aligned with blanks to `min_width`.
  void add_unsigned(std::uintptr_t value, unsigned base, std::size_t min_width = 1) {
    char digits[32];
    std::size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (n < min_width && n < sizeof digits) digits[n++] = ' ';
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  std::size_t used() const { return used_; }

 private:
  std::span<char> out_;
  std::size_t used_ = 0;
};

}  // namespace platform::detail

#include <string>

namespace platform::detail {

// The entries of a described call stack: "   N: function", then
// "             at file:line:column" on the next line where known.
inline void append_frame(std::string& out, std::size_t index, std::string_view function, const void* frame) {
  char head[64];
  FixedText text(head);
  if (index != 0) text.add("\n");
  text.add_unsigned(index, 10, 4);
  text.add(": ");
  if (function.empty()) {
    text.add("0x");
    text.add_unsigned(reinterpret_cast<std::uintptr_t>(frame), 16);
  }
  out.append(head, text.used());
  out.append(function);
}

// "at file:line", where the debug information has no column.
inline void append_source(std::string& out, std::string_view file, unsigned line) {
  out += "\n             at ";
  out.append(file);
  out += ':' + std::to_string(line);
}

inline void append_source(std::string& out, std::string_view file, unsigned line, unsigned column) {
  append_source(out, file, line);
  out += ':' + std::to_string(column);
}

// The in-place form's start of an entry: "   N: 0xADDRESS".
inline void add_frame_address(FixedText& text, std::size_t index, const void* frame) {
  if (index != 0) text.add("\n");
  text.add_unsigned(index, 10, 4);
  text.add(": 0x");
  text.add_unsigned(reinterpret_cast<std::uintptr_t>(frame), 16);
}

}  // namespace platform::detail
