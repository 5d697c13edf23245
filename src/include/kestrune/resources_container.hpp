#pragma once
// ".resources" containers of the resources-style games (".pack" files are
// read the same way): a 120-byte header, 144-byte entry records, a string
// table of NUL-terminated names, a skipped block of 32-bit values and an
// array of 64-bit string identifiers. All numbers little-endian.

#include <filesystem>
#include <memory>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/resource_file.hpp"

namespace kestrune {

inline constexpr std::uint64_t kResourcesHeaderSize = 120;
inline constexpr std::uint64_t kResourcesRecordSize = 144;

// The container's entries with their type strings, in entry-table order;
// entries without stored bytes are left out. A table offset that does not
// match gives Unsupported, as does a compression code above 6; an identifier
// outside its array, or one naming no string, is InvalidData.
AssetResult<std::vector<TypedEntry>> read_resources_container(std::shared_ptr<const std::filesystem::path> path);
// The same through a reader already open on the container at its start.
AssetResult<std::vector<TypedEntry>> read_resources_container(std::shared_ptr<const std::filesystem::path> path,
                                                              StreamReader& reader);

}  // namespace kestrune
