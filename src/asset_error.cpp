#include "kestrune/asset_error.hpp"

namespace kestrune {

std::string describe(const InflateError& error) {
  return "inflate failed with status " + std::to_string(error.status) + " after " + std::to_string(error.decoded) +
         " bytes";
}

std::string describe(const AssetError& error) {
  switch (error.kind()) {
    case AssetError::Kind::Io: return describe(*error.io());
    case AssetError::Kind::DecompressionFailed:
      return "decompression failed (reason " + std::to_string(error.decompression_reason()) + ")";
    case AssetError::Kind::InflateFailed: return describe(*error.inflate());
    case AssetError::Kind::Image: return describe(*error.image());
    case AssetError::Kind::Audio: return describe(*error.audio());
    case AssetError::Kind::Export: return describe(*error.export_failure());
    case AssetError::Kind::NotFound: return "not found";
    case AssetError::Kind::Unsupported: return "unsupported";
  }
  return "asset error " + std::to_string(static_cast<int>(error.kind()));
}

}  // namespace kestrune
