#pragma once
// FbxDocument: an FBX document held in memory as a tree of node records and
// written once in the binary FBX encoding of version 7400 (32-bit record
// end offsets): the 27-byte header, the top-level records, a closing null
// record and the fixed 166-byte footer. This library only writes FBX.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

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

// One property. Scalars and array elements are kept as contiguous
// little-endian bytes in `data` (exactly the bytes a list of FbxValue of the
// type's width writes); S and R keep their text or raw bytes there.
struct FbxProperty {
  char type = 'I';
  std::vector<std::byte> data{};

  // Appends one value in little-endian order. The value must have the width
  // of the type code; an array property takes any number of them.
  void push(const FbxValue& value);
  // Appends many elements at once (arrays of i, l, f, d, ...).
  template <typename T>
  void push_elements(std::span<const T> values) {
    const std::size_t at = data.size();
    data.resize(at + values.size_bytes());
    store_little_endian(data.data() + at, values);
  }
  void set_bytes(std::string_view bytes);

  // Element count of an array, 1 for a scalar, byte length for S and R.
  std::uint64_t count() const;
  // The bytes this property occupies in the file, type code included.
  std::uint64_t size() const;
  // The first value of a scalar L property, else 0.
  std::int64_t as_int64() const;

  template <typename T>
  static void store_little_endian(std::byte* out, std::span<const T> values) {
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
};

using IdCounter = std::shared_ptr<std::atomic<std::int64_t>>;

struct FbxNode {
  FbxNode() = default;
  FbxNode(std::string name, IdCounter ids) : name(std::move(name)), ids(std::move(ids)) {}

  std::string name{};
  std::vector<FbxProperty> properties{};
  std::vector<FbxNode> children{};
  IdCounter ids{};

  bool is_null() const { return name.empty() && properties.empty() && children.empty(); }

  // Appends an empty property of the type code and returns it for filling.
  FbxProperty& add_property(char type);
  // Shorthands for the common scalar and text properties; each returns *this.
  FbxNode& add_int32(std::int32_t value);
  FbxNode& add_int64(std::int64_t value);
  FbxNode& add_double(double value);
  FbxNode& add_bool(bool value);
  FbxNode& add_string(std::string_view text);
  FbxNode& add_raw(std::span<const std::uint8_t> bytes);

  // Takes the next id of the document (atomic fetch-and-add) and appends it
  // as an L property; returns the id.
  std::int64_t add_object_id();
  // The id of an object: the Int64 of its first property, else 0.
  std::int64_t object_id() const;

  // Appends a child with this node's id counter and returns it.
  FbxNode& add_child(std::string child_name);

  // The record's size in bytes, subtree included.
  std::uint64_t size() const;
  // Ends every record that needs it with a null record (children first).
  void terminate();
};

// Appends "C": "OO", child id, parent id to the Connections record.
void fbx_connect_objects(FbxNode& connections, const FbxValue& child_id, const FbxValue& parent_id);

// Writes one record and its subtree. End offsets come from the writer's
// byte count, which equals the file position (the writer started the file).
Result<void, FbxError> fbx_write_node(const FbxNode& node, utils::BufferedFileWriter& out);

struct FbxDocument {
  // The fixed frame: twelve top-level records; "RootNode" takes id 0.
  static FbxDocument create();

  std::vector<FbxNode> nodes{};
  IdCounter ids = std::make_shared<std::atomic<std::int64_t>>(0);
  std::size_t objects = 0;
  std::size_t connections = 0;
  std::size_t takes = 0;
  std::size_t documents = 0;

  FbxNode& add_node(std::string name);
  FbxNode& objects_node() { return nodes[objects]; }
  FbxNode& connections_node() { return nodes[connections]; }
  // Documents / Document / RootNode, first property; 0 when missing.
  std::int64_t scene_root_id() const;

  // Terminates every record, works out the file's size in 64 bits (4 GiB
  // or more, or a name longer than 255 bytes, is TooLarge and no file is
  // created), then writes header, records, closing null record and footer
  // at `path` and checks the final flush. A document is written once.
  Result<void, FbxError> write_file(const std::filesystem::path& path);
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
