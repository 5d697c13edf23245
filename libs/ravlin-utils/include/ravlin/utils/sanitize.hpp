#pragma once
// Turning asset names from game files into safe file names and paths.
//
// Names are UTF-8 text. Paths are split by the Windows rules on every system
// ("\" and "/" both separate, drive, UNC and verbatim prefixes are recognised)
// because the names come from Windows games; the result is joined with the
// native separator.

#include <filesystem>
#include <string>
#include <string_view>

namespace ravlin::utils {

// One name as a file name Windows accepts: reserved characters, control
// characters and leading dots become "_", trailing white space and dots are
// replaced by one "_" each, and the device names aux, con, nul and prn get a
// "_" in front. Ill-formed UTF-8 becomes U+FFFD.
std::string sanitize_file_name(std::string_view name);

// Every ordinary component of the path through sanitize_file_name; the
// prefix, the root, a leading "." and every ".." are kept as they are. This
// makes names valid; it does not confine the path (see join_confined).
std::filesystem::path sanitize_path(std::string_view path);

// `relative` below `root`, whatever it holds: prefixes, drive letters and
// roots are dropped, "." components are dropped, ".." becomes "__" and every
// other component goes through sanitize_file_name. The result always lies
// inside `root`; a well-formed relative name comes out unchanged.
std::filesystem::path join_confined(const std::filesystem::path& root, std::string_view relative);

}  // namespace ravlin::utils
