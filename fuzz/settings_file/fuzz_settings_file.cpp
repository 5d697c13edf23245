// Reads arbitrary bytes as a settings file; an accepted file must write back
// to text that reads as the same record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ravlin/utils/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = ravlin::utils::parse_settings(text);
  if (!read) return 0;
  // A non-finite scale is written as null.
  if (read->custom_scale && !std::isfinite(*read->custom_scale)) read->custom_scale.reset();
  const auto again = ravlin::utils::parse_settings(ravlin::utils::serialize_settings(*read));
  if (!again || !(*again == *read)) std::abort();
  return 0;
}
