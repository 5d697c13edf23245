#pragma once
// The asset errors of malformed and truncated data.

#include "kestrune/asset_error.hpp"

namespace kestrune::detail {

inline AssetError invalid_data() { return AssetError(IoError::invalid_data()); }
inline AssetError unexpected_eof() { return AssetError(IoError::unexpected_eof()); }

}  // namespace kestrune::detail
