/*
 * Builds readable messages for asset errors. AssetError::in_file records the file and adds context
 * as an error is passed outward. describe then joins file, context and payload text into one line,
 * and describe_payload picks the payload text by error kind, handing most kinds to their own
 * describe overloads.
 */
#include "kestrune/asset_error.hpp"

#include "ravlin/utils/utf8.hpp"

namespace kestrune {

std::string describe(const InflateError& error) {
  return "inflate failed with status " + std::to_string(error.status) + " after " + std::to_string(error.decoded) +
         " bytes";
}

// The file is set only when none is recorded yet, so the first call's file is kept. Each new
// context goes in front, so a context of "read header" followed by in_file(path, "load") reads
// "load: read header".
AssetError AssetError::in_file(const std::filesystem::path& file, std::string_view context) && {
  if (file_.empty()) file_ = ravlin::utils::path_message_text(file);
  if (!context.empty()) context_ = context_.empty() ? std::string(context) : std::string(context) + ": " + context_;
  return std::move(*this);
}

namespace {

std::string describe_payload(const AssetError& error) {
  switch (error.kind()) {
    case AssetError::Kind::Io: return describe(*error.io());
    case AssetError::Kind::DecompressionFailed:
      return "decompression failed (reason " + std::to_string(error.decompression_reason()) + ")";
    case AssetError::Kind::InflateFailed: return describe(*error.inflate());
    case AssetError::Kind::Image: return describe(*error.image());
    case AssetError::Kind::Audio: return describe(*error.audio());
    case AssetError::Kind::Export: return describe(*error.export_failure());
    case AssetError::Kind::NotFound: return "not found";
    case AssetError::Kind::Unsupported:
      return error.failure_text() != nullptr ? "unsupported: " + *error.failure_text() : std::string("unsupported");
    case AssetError::Kind::Failed: return *error.failure_text();
  }
  // Reached for a kind value outside the listed cases, and gives its number.
  return "asset error " + std::to_string(static_cast<int>(error.kind()));
}

}  // namespace

std::string describe_cause(const AssetError& error) {
  return error.context().empty() ? describe_payload(error) : error.context() + ": " + describe_payload(error);
}

// Present parts are joined with ": " as "file: context: payload", and an empty file or context
// drops both its part and its separator.
std::string describe(const AssetError& error) {
  return error.file().empty() ? describe_cause(error) : error.file() + ": " + describe_cause(error);
}

}  // namespace kestrune
