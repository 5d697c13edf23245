// Archive names are untrusted: whatever they hold, a confined join stays
// below its root, and sanitised file names never hold a separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ravlin/utils/sanitize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path root = "/export/root";
  const std::filesystem::path joined = ravlin::utils::join_confined(root, text);
  const std::filesystem::path inside = joined.lexically_normal().lexically_relative(root);
  if (joined.root_path() != root.root_path()) std::abort();
  if (!inside.empty() && *inside.begin() == "..") std::abort();
  const std::string name = ravlin::utils::sanitize_file_name(text);
  if (name.find_first_of("/\\") != std::string::npos) std::abort();
  (void)ravlin::utils::sanitize_path(text);
  return 0;
}
