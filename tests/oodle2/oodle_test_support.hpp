#pragma once
// Captures the decompressor's log texts and wraps the entry point for tests;
// small byte-vector builders.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "oodle2/oodle2.h"

namespace oodle_test {

// Collects every text the decompressor logs while it lives.
class LogCapture {
 public:
  LogCapture() {
    texts().clear();
    OodleCore_Plugins_SetDebugSink(&sink);
  }
  ~LogCapture() { OodleCore_Plugins_SetDebugSink(nullptr); }
  const std::vector<std::string>& lines() const { return texts(); }
  void clear() { texts().clear(); }

 private:
  static std::vector<std::string>& texts() {
    static std::vector<std::string> all;
    return all;
  }
  static void sink(const char* text) { texts().emplace_back(text); }
};

// Decodes with the arguments the program passes.
inline std::int64_t decompress(std::span<const std::uint8_t> comp, std::uint8_t* out, std::int64_t raw_len) {
  return OodleLZ_Decompress(comp.data(), static_cast<std::int64_t>(comp.size()), out, raw_len, 0, 0, 0, nullptr, 0,
                            nullptr, nullptr, nullptr, 0, 3);
}

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The parts one after the other.
inline std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace oodle_test
