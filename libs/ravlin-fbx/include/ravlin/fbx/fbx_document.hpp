#pragma once
// FbxDocument: an FBX document held in memory as its records' bytes in the
// file's own form and written once in the binary FBX encoding of version
// 7400 (32-bit record end offsets): the 27-byte header, the top-level
// records, a closing null record and the fixed 166-byte footer. This
// library only writes FBX.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include "ravlin/utils/buffered_writer.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::fbx {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

enum class FbxErrorKind : std::uint8_t {
  // Creating, writing or closing the file failed; `io` holds the system error.
  Io,
  // The file would reach 4 GiB, or a name is longer than 255 bytes: the
  // 32-bit end offsets and the one-byte name length cannot hold it.
  TooLarge,
};

struct FbxError {
  FbxErrorKind kind = FbxErrorKind::Io;
  std::error_code io{};
  static FbxError from_io(std::error_code code) { return {FbxErrorKind::Io, code}; }
  static FbxError too_large() { return {FbxErrorKind::TooLarge, {}}; }
  friend bool operator==(const FbxError&, const FbxError&) = default;
};

// One scalar of a property; every value has its own width.
struct Byte {
  std::uint8_t value = 0;
  friend bool operator==(Byte, Byte) = default;
};
using FbxValue = std::variant<bool, Byte, std::int16_t, std::int32_t, std::int64_t, float, double>;

// The byte width of one element of a scalar or array type code (0 for S, R
// and unknown codes).
std::size_t fbx_element_width(char type);
bool fbx_is_array_type(char type);

// Stores `values` at `out` in little-endian order.
template <typename T>
void fbx_store_little_endian(std::byte* out, std::span<const T> values) {
  if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
    if (!values.empty()) std::memcpy(out, values.data(), values.size_bytes());
  } else {
    for (const T& value : values) {
      std::byte bytes[sizeof(T)];
      std::memcpy(bytes, &value, sizeof(T));
      for (std::size_t i = 0; i < sizeof(T); ++i) *out++ = bytes[sizeof(T) - 1 - i];
    }
  }
}

namespace detail {
struct FbxRecords;
}

// A record of a document being built: a handle, cheap to copy. Records are
// held in the form the file takes (header, name, then each property's type
// code and bytes), one top-level record's subtree after another, so a
// record costs about the bytes it writes. They are built in file order: a
// record takes properties until its first child is added, and adding to a
// record closes every record opened below it since (its children and their
// subtrees are complete); a closed record cannot be added to again (a
// programming error: the process ends with a message). A record ends with
// a null record when it has children, or a name and no properties.
class FbxNode {
 public:
  FbxNode() = default;

  // Scalar and text properties; each returns this record.
  FbxNode add_int32(std::int32_t value);
  FbxNode add_int64(std::int64_t value);
  FbxNode add_double(double value);
  FbxNode add_bool(bool value);
  FbxNode add_string(std::string_view text);
  FbxNode add_raw(std::span<const std::uint8_t> bytes);
  // A scalar of a type code whose width the value has (C, Y, I, L, F, D).
  FbxNode add_value(char type, const FbxValue& value);
  // An array property of `values` (type codes b, c, y, i, f, l, d of T's width).
  template <typename T>
  FbxNode add_array(char type, std::span<const T> values) {
    fbx_store_little_endian(add_array(type, values.size()), values);
    return *this;
  }
  // An array property of `count` elements of the type's width; returns its
  // element bytes, to be filled in little-endian order before the document
  // is written.
  std::byte* add_array(char type, std::size_t count);

  // Takes the next id of the document and appends it as an L property;
  // returns the id.
  std::int64_t add_object_id();
  // The id add_object_id took through this handle (or the copy it was made
  // from), else 0.
  std::int64_t object_id() const { return id_; }

  // Appends a child record and returns it.
  FbxNode add_child(std::string_view child_name);

 private:
  friend class FbxDocument;
  friend struct detail::FbxRecords;
  FbxNode(detail::FbxRecords* records, std::uint32_t stream, std::uint32_t depth, std::uint64_t serial)
      : records_(records), stream_(stream), depth_(depth), serial_(serial) {}
  // Room for one property of `bytes` bytes (type code included).
  std::byte* add_property(std::size_t bytes);

  detail::FbxRecords* records_ = nullptr;
  std::uint32_t stream_ = 0;
  std::uint32_t depth_ = 0;
  std::uint64_t serial_ = 0;
  std::int64_t id_ = 0;
};

// Appends "C": "OO", child id, parent id to the Connections record.
void fbx_connect_objects(FbxNode connections, const FbxValue& child_id, const FbxValue& parent_id);

class FbxDocument {
 public:
  FbxDocument();
  ~FbxDocument();
  FbxDocument(FbxDocument&&) noexcept;
  FbxDocument& operator=(FbxDocument&&) noexcept;
  FbxDocument(const FbxDocument&) = delete;
  FbxDocument& operator=(const FbxDocument&) = delete;

  // The fixed frame: twelve top-level records; "RootNode" takes id 0.
  static FbxDocument create();

  // Appends a top-level record.
  FbxNode add_node(std::string_view name);
  // The top-level records of the frame (made by create()).
  FbxNode objects_node() const;
  FbxNode connections_node() const;
  // The id of Documents / Document / RootNode; 0 when missing.
  std::int64_t scene_root_id() const { return scene_root; }

  // The bytes of the records so far (closing null records not yet added).
  std::uint64_t record_bytes() const;
  // The memory the document holds: its blocks of record bytes and its lists.
  std::uint64_t held_bytes() const;

  // Closes every record and writes the top-level records at the writer's
  // position (end offsets count from the start of the file the writer
  // started). TooLarge when a name is longer than 255 bytes or the records
  // would end at 4 GiB or beyond; nothing is written then.
  Result<void, FbxError> write_records(utils::BufferedFileWriter& out);
  // Closes every record, works out the file's size in 64 bits (4 GiB or
  // more, or a name longer than 255 bytes, is TooLarge and no file is
  // created), then writes header, records, closing null record and footer
  // at `path` and checks the final flush. A document is written once and
  // nothing is added to it after.
  Result<void, FbxError> write_file(const std::filesystem::path& path);

  // Top-level records of the frame, by their place; set by create().
  std::uint32_t objects = 0;
  std::uint32_t connections = 0;
  std::int64_t scene_root = 0;

 private:
  FbxNode top_level_node(std::uint32_t index) const;

  std::unique_ptr<detail::FbxRecords> records_;
};

// The five builders of the fixed frame.
void fbx_header_extension(FbxDocument& document);
void fbx_file_id_and_creator(FbxDocument& document);
void fbx_global_settings(FbxDocument& document);
void fbx_documents(FbxDocument& document);
void fbx_definitions(FbxDocument& document);

inline constexpr std::size_t kFbxHeaderSize = 27;
inline constexpr std::size_t kFbxFooterSize = 166;
inline constexpr std::uint32_t kFbxVersion = 7400;

}  // namespace ravlin::fbx
