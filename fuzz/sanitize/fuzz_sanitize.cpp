// Archive names are untrusted: whatever they hold, a confined join stays
// below its root, sanitised file names never hold a separator, and every
// export path built from a name stays below its kind folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ravlin/app/export_files.hpp"
#include "ravlin/utils/sanitize.hpp"

namespace {

void check_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (path.root_path() != folder.root_path()) std::abort();
  const std::filesystem::path inside = path.lexically_normal().lexically_relative(folder);
  if (inside.empty() || *inside.begin() == "..") std::abort();
}

}  // namespace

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

  // The export paths (nothing is created: no folder request asks for it).
  ravlin::utils::Settings settings;
  settings.output_directory = root;
  auto raw = ravlin::app::named_export_path(settings, text, {"raw_files", false});
  if (!raw) std::abort();
  if (!text.empty()) check_below(*raw / "x", root / "raw_files");
  auto material = ravlin::app::material_export_path(settings, text, {std::nullopt, false});
  if (!material) std::abort();
  check_below(*material / "x", root / "materials");
  if (auto stem = ravlin::app::asset_relative_stem_path(text)) check_below(root / "models" / *stem, root / "models");
  return 0;
}
