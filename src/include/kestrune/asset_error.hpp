#pragma once
// The error of the game's readers and decoders: one kind with its payload.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "kestrune/binary_reader.hpp"
#include "ravlin/app/export_files.hpp"
#include "ravlin/audio/audio_error.hpp"
#include "ravlin/texture/image_error.hpp"

namespace kestrune {

// Status of the raw deflate inflater and the bytes it had decoded.
struct InflateError {
  int status = 0;
  std::uint64_t decoded = 0;
  friend bool operator==(const InflateError&, const InflateError&) = default;
};

// A readable one-line description, e.g. "inflate failed with status -3 after 12 bytes".
std::string describe(const InflateError& error);

class AssetError {
 public:
  enum class Kind : std::uint8_t {
    Io = 0,                   // carries an IoError
    DecompressionFailed = 2,  // carries the decoder's one-byte reason
    InflateFailed = 3,        // carries an InflateError
    Image = 5,                // carries an ImageError
    Audio = 6,                // carries an AudioError
    NotFound = 10,
    Unsupported = 11,
    Export = 12,  // carries the export routine's ExportFailure
    Failed = 13,  // carries the text of what was wrong
  };

  AssetError(IoError error) : kind_(Kind::Io), payload_(error) {}  // NOLINT: an I/O error is an asset error
  static AssetError decompression_failed(std::uint8_t reason = 0) {
    return AssetError(Kind::DecompressionFailed, reason);
  }
  static AssetError inflate_failed(InflateError error) { return AssetError(Kind::InflateFailed, error); }
  AssetError(ravlin::texture::ImageError error)  // NOLINT: an image error is an asset error
      : kind_(Kind::Image), payload_(std::move(error)) {}
  AssetError(ravlin::audio::AudioError error)  // NOLINT: an audio error is an asset error
      : kind_(Kind::Audio), payload_(std::move(error)) {}
  static AssetError export_failed(ravlin::app::ExportFailure failure) {
    return AssetError(Kind::Export, std::move(failure));
  }
  // A failure that none of the other kinds names, with what was wrong.
  static AssetError failed(std::string why) { return AssetError(Kind::Failed, std::move(why)); }
  static AssetError not_found() { return AssetError(Kind::NotFound, std::monostate{}); }
  static AssetError unsupported() { return AssetError(Kind::Unsupported, std::monostate{}); }
  // The same with what the reader did not support.
  static AssetError unsupported(std::string what) { return AssetError(Kind::Unsupported, std::move(what)); }

  Kind kind() const { return kind_; }
  // The payload of the kinds that carry one; null for the others.
  const IoError* io() const { return std::get_if<IoError>(&payload_); }
  const InflateError* inflate() const { return std::get_if<InflateError>(&payload_); }
  const ravlin::texture::ImageError* image() const { return std::get_if<ravlin::texture::ImageError>(&payload_); }
  const ravlin::app::ExportFailure* export_failure() const {
    return std::get_if<ravlin::app::ExportFailure>(&payload_);
  }
  const ravlin::audio::AudioError* audio() const { return std::get_if<ravlin::audio::AudioError>(&payload_); }
  const std::string* failure_text() const { return std::get_if<std::string>(&payload_); }

  // The file whose bytes were wrong or could not be read, when a reader
  // named it ("" otherwise).
  const std::string& file() const { return file_; }
  // What was being read there, outermost first ("" when not known).
  const std::string& context() const { return context_; }
  // Names the file the failure happened in, unless a reader inside already
  // did (the innermost knows best), and puts `context` (what was being read
  // there) before the context known so far.
  AssetError in_file(const std::filesystem::path& file, std::string_view context = {}) &&;

  std::uint8_t decompression_reason() const {
    const auto* reason = std::get_if<std::uint8_t>(&payload_);
    return reason != nullptr ? *reason : 0;
  }

 private:
  using Payload = std::variant<std::monostate, IoError, std::uint8_t, InflateError, ravlin::texture::ImageError,
                               ravlin::audio::AudioError, ravlin::app::ExportFailure, std::string>;
  AssetError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
  std::string file_;
  std::string context_;
};

// What was wrong, in one line: the context (when known), then the payload's
// text for the kinds that carry one, else the kind's.
std::string describe_cause(const AssetError& error);

// describe_cause with the failing file in front, when known.
std::string describe(const AssetError& error);

template <class T>
using AssetResult = ravlin::Result<T, AssetError>;

}  // namespace kestrune
