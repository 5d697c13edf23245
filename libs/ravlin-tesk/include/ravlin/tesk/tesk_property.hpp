#pragma once
// The tesk node tree and its file.
//
// A tesk file is a tree of nodes. Every node has a four-letter identifier, a
// 64-bit hash taken from the file's hash counter, typed named properties and
// child nodes; nodes refer to each other by hash. A writer builds the whole
// tree in memory (every node header carries the byte size of its subtree),
// then writes it in one pass.
//
// File: "tesk", u32 version 1, u32 root count 1, u32 0, then the root node.
// Node: u32 identifier, u32 size (header, properties and descendants), u64
// hash, u32 property count, u32 child count, the properties, the children.
// Property: u16 type code, u16 name length, u32 element count, the name, the
// values (for "s" each text followed by one 0x00 byte). All numbers are
// little-endian; nothing is padded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ravlin/utils/buffered_writer.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::tesk {

// The ten type codes (stored as little-endian u16).
enum class TeskTypeCode : std::uint16_t {
  Byte = 0x0062,    // "b", unsigned byte
  Short = 0x0068,   // "h", 16-bit integer
  Int = 0x0069,     // "i", 32-bit integer
  Long = 0x006C,    // "l", 64-bit integer
  Float = 0x0066,   // "f", f32
  Double = 0x0064,  // "d", f64
  String = 0x0073,  // "s", NUL-terminated texts
  Vec2 = 0x7632,    // "v2", 2 x f32
  Vec3 = 0x7633,    // "v3", 3 x f32
  Vec4 = 0x7634,    // "v4", 4 x f32
};

// Bytes per element; 0 for String, whose texts are counted one by one.
constexpr std::uint32_t tesk_property_element_size(TeskTypeCode code) {
  switch (code) {
    case TeskTypeCode::Byte:
      return 1;
    case TeskTypeCode::Short:
      return 2;
    case TeskTypeCode::Int:
      return 4;
    case TeskTypeCode::Long:
      return 8;
    case TeskTypeCode::Float:
      return 4;
    case TeskTypeCode::Double:
      return 8;
    case TeskTypeCode::String:
      return 0;
    case TeskTypeCode::Vec2:
      return 8;
    case TeskTypeCode::Vec3:
      return 12;
    case TeskTypeCode::Vec4:
      return 16;
  }
  return 0;
}

// The integer type of a list of indices, counts or frames by its largest
// value: Byte up to 255, Short up to 65535, else Int.
constexpr TeskTypeCode tesk_index_type(std::uint64_t largest) {
  if (largest <= 0xFF) return TeskTypeCode::Byte;
  if (largest <= 0xFFFF) return TeskTypeCode::Short;
  return TeskTypeCode::Int;
}

// The identifier of four ASCII letters: their bytes in reading order, as a
// little-endian u32 ("root" is stored as 72 6F 6F 74).
constexpr std::uint32_t tesk_identifier(std::string_view letters) {
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < 4 && i < letters.size(); ++i) {
    id |= std::uint32_t{static_cast<unsigned char>(letters[i])} << (8 * i);
  }
  return id;
}

// The first hash of every file: the bytes "KVELMORA" as a little-endian u64.
inline constexpr std::uint64_t kTeskHashStart = 0x41524F4D4C45564BULL;

enum class TeskErrorKind : std::uint8_t {
  Io,          // creating, writing or flushing the file failed; `io` holds the system error
  Allocation,  // memory for a value run could not be had
  TooLarge,    // a size or count does not fit its field
};

struct TeskError {
  TeskErrorKind kind = TeskErrorKind::Io;
  std::error_code io{};
  friend bool operator==(const TeskError&, const TeskError&) = default;
};

// A one-line English description.
std::string describe(const TeskError& error);

// One typed, named property. Values are kept as the bytes the file stores
// (little-endian), or as texts for String.
class TeskProperty {
 public:
  TeskProperty(std::string_view name, TeskTypeCode type) : type_(type), name_(name) {}

  TeskTypeCode type_code() const { return type_; }
  const std::string& name() const { return name_; }
  // The value bytes (empty for String).
  std::span<const std::byte> bytes() const { return bytes_; }
  // The texts of a String property.
  std::span<const std::string> texts() const { return texts_; }

  // Texts for String; value bytes / element size otherwise.
  std::uint64_t element_count() const;
  // The value bytes as written: for String each text and its terminator.
  std::uint64_t payload_size() const;

  // Makes room for `count` more elements (texts for String) at once. A count
  // the element count field cannot hold is TooLarge; memory that cannot be
  // had is Allocation.
  Result<void, TeskError> reserve(std::uint64_t count);

  // Appends one element (or one component of a vector element) in file byte
  // order. Only the String property takes texts, only the others take numbers.
  void push_u8(std::uint8_t value);
  void push_u16(std::uint16_t value);
  void push_u32(std::uint32_t value);
  void push_u64(std::uint64_t value);
  void push_f32(float value);
  void push_f64(double value);
  // An unsigned value narrowed to the property's integer width (Byte,
  // Short, Int or Long).
  void push_integer(std::uint64_t value);
  // Raw element bytes, already in file order.
  void push_bytes(std::span<const std::byte> bytes);
  // One text; a NUL inside it would end it early in the file, so it becomes "_".
  void push_text(std::string_view text);

 private:
  void expect_numbers() const;

  TeskTypeCode type_;
  std::string name_;
  std::vector<std::byte> bytes_{};
  std::vector<std::string> texts_{};
};

// The hash counter one file's nodes share.
struct TeskHashCounter {
  std::atomic<std::uint64_t> next{kTeskHashStart};
  std::uint64_t take() { return next.fetch_add(1, std::memory_order_relaxed); }
};

class TeskNode {
 public:
  // The root ("root") of a new file, with a new counter; its hash is kTeskHashStart.
  static TeskNode create_root();

  // Appends a child that takes the counter's next value as its hash. The
  // reference stays valid until the next child is appended to this node.
  TeskNode& create_child(std::string_view identifier);
  // Appends an empty property and returns it (valid until the next property
  // is added to this node).
  TeskProperty& add_property(std::string_view name, TeskTypeCode type);

  // One-value properties.
  void add_text(std::string_view name, std::string_view text);
  void add_byte(std::string_view name, std::uint8_t value);
  void add_bool(std::string_view name, bool value) { add_byte(name, value ? 1 : 0); }
  void add_int(std::string_view name, std::uint32_t value);
  void add_long(std::string_view name, std::uint64_t value);
  void add_float(std::string_view name, float value);
  void add_vec3(std::string_view name, float x, float y, float z);
  void add_vec4(std::string_view name, float x, float y, float z, float w);

  std::uint32_t identifier() const { return identifier_; }
  std::uint64_t hash() const { return hash_; }
  std::span<const TeskProperty> properties() const { return properties_; }
  std::span<const TeskNode> children() const { return children_; }

  // Bytes of the node in the file: 24, plus 8 + name length + payload per
  // property, plus each child's size. Computed in 64 bits; the file field
  // is 32 bits (see check_tesk_limits).
  std::uint64_t size() const;

 private:
  TeskNode(std::uint32_t identifier, std::shared_ptr<TeskHashCounter> counter);

  std::uint32_t identifier_;
  std::uint64_t hash_;
  std::vector<TeskProperty> properties_{};
  std::vector<TeskNode> children_{};
  std::shared_ptr<TeskHashCounter> counter_;
};

// The field widths a tree must fit. Tests pass smaller ones.
struct TeskLimits {
  std::uint64_t max_node_size = 0xFFFFFFFFu;
  std::uint64_t max_count = 0xFFFFFFFFu;  // properties, children and elements
  std::uint64_t max_name_length = 0xFFFFu;
};

// TooLarge when a node size, a count or a property name does not fit its field.
Result<void, TeskError> check_tesk_limits(const TeskNode& root, const TeskLimits& limits = {});

// Writes the node and its subtree; the first I/O error is returned, a field
// that does not fit is TooLarge.
Result<void, TeskError> tesk_write_node(const TeskNode& node, utils::BufferedFileWriter& writer);

// The whole file: the limits are checked before anything is created; then
// the 16-byte header and the root go through an 8192-byte buffered writer
// into a temporary file beside `path`, which is flushed, closed and renamed
// over `path` (utils::write_output_file). On any failure the temporary file
// is removed and no file carries the name.
Result<void, TeskError> write_tesk_file(const std::filesystem::path& path, const TeskNode& root);

// The "meta" node every writer puts first under the root, with "a"
// ("Halvgrim") and "s" ("Exported by RavlinLib"); the writer adds the rest.
TeskNode& add_tesk_meta(TeskNode& root);

}  // namespace ravlin::tesk
