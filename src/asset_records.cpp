#include "kestrune/asset_records.hpp"

#include <array>

namespace kestrune {

std::string_view asset_kind_name(AssetKind kind) {
  static constexpr std::array<std::string_view, 9> kNames = {"Image",     "Image", "Model",    "Skeleton", "Material",
                                                             "Animation", "Sound", "Raw File", "World"};
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

std::string_view asset_status_text(std::uint64_t value) {
  static constexpr std::array<std::string_view, 6> kTexts = {"Loaded",      "Exported",     "Error",
                                                             "Placeholder", "Exporting...", "Not Supported"};
  return value < kTexts.size() ? kTexts[static_cast<std::size_t>(value)] : std::string_view("<unset>");
}

}  // namespace kestrune
