/*
 * Builds a tree of nodes holding typed, named properties and serializes it to a little-endian
 * binary file. Numeric properties keep their elements packed as little-endian bytes in bytes_,
 * text properties keep strings in texts_, and element_count and payload_size derive the written
 * counts from whichever store the type uses. Every node of one tree shares a hash counter through
 * a shared_ptr and takes one value from it when constructed. write_tesk_file checks the whole tree
 * against the limits, then writes a 16-byte file header and each node depth-first as a 24-byte
 * header, its properties, then its children.
 */
#include "ravlin/tesk/tesk_property.hpp"

#include <array>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/crash_report.hpp"
#include "ravlin/utils/output_file.hpp"

namespace ravlin::tesk {
namespace {

// Appends the low N bytes of value, least significant first; e.g. N = 2, value 0x1234 appends 0x34
// then 0x12, and any bits above N bytes are dropped.
template <std::size_t N>
void append_le(std::vector<std::byte>& out, std::uint64_t value) {
  std::array<std::byte, N> bytes;
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::byte>(value >> (8 * i));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Same byte order as append_le, written into a caller buffer that must have N writable bytes.
template <std::size_t N>
void put_le(std::byte* out, std::uint64_t value) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::byte>(value >> (8 * i));
}

// One error for every count, size or name length that does not fit its field or limit; the io code
// stays default.
Err<TeskError> too_large() { return Err{TeskError{TeskErrorKind::TooLarge, {}}}; }

}  // namespace

std::string describe(const TeskError& error) {
  switch (error.kind) {
    case TeskErrorKind::Io:
      return error.io.message();
    case TeskErrorKind::Allocation:
      return "out of memory";
    case TeskErrorKind::TooLarge:
      return "too large for a tesk file";
  }
  // Reached only when kind holds a value outside the listed enumerators.
  return "tesk error";
}

// ---- TeskProperty ----

std::uint64_t TeskProperty::element_count() const {
  if (type_ == TeskTypeCode::String) return texts_.size();
  // Integer division, so a partial trailing element appended through push_bytes is not counted.
  return bytes_.size() / tesk_property_element_size(type_);
}

std::uint64_t TeskProperty::payload_size() const {
  if (type_ != TeskTypeCode::String) return bytes_.size();
  std::uint64_t total = 0;
  // Each text counts its length plus the NUL written after it; e.g. texts "ab" and "" give 3 + 1 =
  // 4.
  for (const std::string& text : texts_) total += std::uint64_t{text.size()} + 1;
  return total;
}

// count is the number of elements to add beyond those held; the resulting total must fit the
// 32-bit element count of the file. For text properties only the list of strings is reserved, not
// their characters, so byte_count is 0.
Result<void, TeskError> TeskProperty::reserve(std::uint64_t count) {
  const std::uint64_t total = element_count() + count;
  if (count > 0xFFFFFFFFu || total > 0xFFFFFFFFu) return too_large();
  // At most 16 x 2^32 bytes: no overflow in 64 bits.
  const std::uint64_t byte_count = type_ == TeskTypeCode::String ? 0 : total * tesk_property_element_size(type_);
  // Only possible where size_t is narrower than 64 bits.
  if (byte_count > std::numeric_limits<std::size_t>::max()) return Err{TeskError{TeskErrorKind::Allocation, {}}};
  const bool reserved = utils::try_allocate([&] {
    if (type_ == TeskTypeCode::String) {
      texts_.reserve(static_cast<std::size_t>(total));
    } else {
      bytes_.reserve(static_cast<std::size_t>(byte_count));
    }
  });
  // A false result from try_allocate is reported as Allocation, and the property keeps its
  // contents.
  if (!reserved) return Err{TeskError{TeskErrorKind::Allocation, {}}};
  return ok;
}

// Every numeric push calls this first, so bytes never go into a String property.
void TeskProperty::expect_numbers() const {
  if (type_ == TeskTypeCode::String) utils::fatal("a number was added to a tesk text property");
}

void TeskProperty::push_u8(std::uint8_t value) {
  expect_numbers();
  bytes_.push_back(static_cast<std::byte>(value));
}

void TeskProperty::push_u16(std::uint16_t value) {
  expect_numbers();
  append_le<2>(bytes_, value);
}

void TeskProperty::push_u32(std::uint32_t value) {
  expect_numbers();
  append_le<4>(bytes_, value);
}

void TeskProperty::push_u64(std::uint64_t value) {
  expect_numbers();
  append_le<8>(bytes_, value);
}

// Stored as its IEEE bit pattern; e.g. 1.0f has bits 0x3F800000 and appends 00 00 80 3F.
void TeskProperty::push_f32(float value) { push_u32(std::bit_cast<std::uint32_t>(value)); }

void TeskProperty::push_f64(double value) { push_u64(std::bit_cast<std::uint64_t>(value)); }

// The value is truncated to the property's width, e.g. 0x1FF into a Byte property stores 0xFF;
// float and vector types reach the fatal call.
void TeskProperty::push_integer(std::uint64_t value) {
  switch (type_) {
    case TeskTypeCode::Byte:
      push_u8(static_cast<std::uint8_t>(value));
      return;
    case TeskTypeCode::Short:
      push_u16(static_cast<std::uint16_t>(value));
      return;
    case TeskTypeCode::Int:
      push_u32(static_cast<std::uint32_t>(value));
      return;
    case TeskTypeCode::Long:
      push_u64(value);
      return;
    default:
      break;
  }
  utils::fatal("an integer was added to a tesk property that holds no integers");
}

// The bytes are appended as given, with no check that they make whole elements.
void TeskProperty::push_bytes(std::span<const std::byte> bytes) {
  expect_numbers();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void TeskProperty::push_text(std::string_view text) {
  if (type_ != TeskTypeCode::String) utils::fatal("a text was added to a tesk number property");
  // NULs are replaced with '_' in the stored copy because the writer ends each text with a NUL, so
  // an embedded one would cut the text short.
  std::string& stored = texts_.emplace_back(text);
  for (char& c : stored) {
    if (c == '\0') c = '_';
  }
}

// ---- TeskNode ----

TeskNode::TeskNode(std::uint32_t identifier, std::shared_ptr<TeskHashCounter> counter)
    : identifier_(identifier), hash_(counter->take()), counter_(std::move(counter)) {}

// The root makes a fresh counter; every descendant made by create_child shares it, so all hashes
// of one tree come from one sequence.
TeskNode TeskNode::create_root() { return TeskNode(tesk_identifier("root"), std::make_shared<TeskHashCounter>()); }

TeskNode& TeskNode::create_child(std::string_view identifier) {
  return children_.emplace_back(TeskNode(tesk_identifier(identifier), counter_));
}

TeskProperty& TeskNode::add_property(std::string_view name, TeskTypeCode type) {
  // Returns the new property for the caller to fill; names are not checked for duplicates.
  return properties_.emplace_back(name, type);
}

void TeskNode::add_text(std::string_view name, std::string_view text) {
  add_property(name, TeskTypeCode::String).push_text(text);
}

void TeskNode::add_byte(std::string_view name, std::uint8_t value) {
  add_property(name, TeskTypeCode::Byte).push_u8(value);
}

void TeskNode::add_int(std::string_view name, std::uint32_t value) {
  add_property(name, TeskTypeCode::Int).push_u32(value);
}

void TeskNode::add_long(std::string_view name, std::uint64_t value) {
  add_property(name, TeskTypeCode::Long).push_u64(value);
}

void TeskNode::add_float(std::string_view name, float value) {
  add_property(name, TeskTypeCode::Float).push_f32(value);
}

void TeskNode::add_vec3(std::string_view name, float x, float y, float z) {
  TeskProperty& property = add_property(name, TeskTypeCode::Vec3);
  property.push_f32(x);
  property.push_f32(y);
  property.push_f32(z);
}

void TeskNode::add_vec4(std::string_view name, float x, float y, float z, float w) {
  TeskProperty& property = add_property(name, TeskTypeCode::Vec4);
  property.push_f32(x);
  property.push_f32(y);
  property.push_f32(z);
  property.push_f32(w);
}

// Header of 24 bytes, plus 8 bytes, name and payload per property, plus every child's size; e.g.
// an empty node after add_int("n", 7) has size 24 + 8 + 1 + 4 = 37.
std::uint64_t TeskNode::size() const {
  // Every term is bounded by memory actually held, so 64 bits cannot wrap.
  std::uint64_t total = 24;
  for (const TeskProperty& property : properties_) {
    total += 8 + std::uint64_t{property.name().size()} + property.payload_size();
  }
  for (const TeskNode& child : children_) total += child.size();
  return total;
}

// ---- limits and writing ----

namespace {

// Fills the node's size; false when something in the subtree does not fit.
bool within_limits(const TeskNode& node, const TeskLimits& limits, std::uint64_t& size) {
  // Mirrors TeskNode::size while checking counts, name lengths and the size of every node,
  // stopping at the first failure; size is written only when the whole subtree passes.
  if (node.properties().size() > limits.max_count || node.children().size() > limits.max_count) return false;
  std::uint64_t total = 24;
  for (const TeskProperty& property : node.properties()) {
    if (property.name().size() > limits.max_name_length || property.element_count() > limits.max_count) return false;
    total += 8 + std::uint64_t{property.name().size()} + property.payload_size();
  }
  for (const TeskNode& child : node.children()) {
    std::uint64_t child_size = 0;
    if (!within_limits(child, limits, child_size)) return false;
    total += child_size;
  }
  size = total;
  return total <= limits.max_node_size;
}

Result<void, TeskError> write_bytes(utils::BufferedFileWriter& writer, const void* data, std::size_t size) {
  if (auto written = writer.write(data, size); !written) return Err{TeskError{TeskErrorKind::Io, written.error()}};
  return ok;
}

}  // namespace

Result<void, TeskError> check_tesk_limits(const TeskNode& root, const TeskLimits& limits) {
  std::uint64_t size = 0;
  if (!within_limits(root, limits, size)) return too_large();
  return ok;
}

// These checks keep the header's 32-bit fields from truncating whether or not check_tesk_limits
// ran first.
Result<void, TeskError> tesk_write_node(const TeskNode& node, utils::BufferedFileWriter& writer) {
  const std::uint64_t size = node.size();
  if (size > 0xFFFFFFFFu || node.properties().size() > 0xFFFFFFFFu || node.children().size() > 0xFFFFFFFFu) {
    return too_large();
  }
  // Layout: identifier at 0, size at 4 (this header plus everything below), hash at 8, property
  // count at 16, child count at 20.
  std::array<std::byte, 24> header;
  put_le<4>(header.data(), node.identifier());
  put_le<4>(header.data() + 4, size);
  put_le<8>(header.data() + 8, node.hash());
  put_le<4>(header.data() + 16, node.properties().size());
  put_le<4>(header.data() + 20, node.children().size());
  RAVLIN_TRY(write_bytes(writer, header.data(), header.size()));

  for (const TeskProperty& property : node.properties()) {
    const std::uint64_t count = property.element_count();
    // The name length has a 16-bit field and the element count a 32-bit one.
    if (property.name().size() > 0xFFFFu || count > 0xFFFFFFFFu) return too_large();
    std::array<std::byte, 8> property_header;
    // Property header: type code and name length as 2 bytes each, element count as 4; the name
    // follows without a terminator, then the payload.
    put_le<2>(property_header.data(), static_cast<std::uint16_t>(property.type_code()));
    put_le<2>(property_header.data() + 2, property.name().size());
    put_le<4>(property_header.data() + 4, count);
    RAVLIN_TRY(write_bytes(writer, property_header.data(), property_header.size()));
    RAVLIN_TRY(write_bytes(writer, property.name().data(), property.name().size()));
    if (property.type_code() == TeskTypeCode::String) {
      for (const std::string& text : property.texts()) {
        // c_str() ends in the NUL the file wants after every text.
        RAVLIN_TRY(write_bytes(writer, text.c_str(), text.size() + 1));
      }
    } else {
      // Numeric payloads are already little-endian, so the stored bytes go out as they are.
      RAVLIN_TRY(write_bytes(writer, property.bytes().data(), property.bytes().size()));
    }
  }
  // Children follow all properties, in the order size() counts them.
  for (const TeskNode& child : node.children()) RAVLIN_TRY(tesk_write_node(child, writer));
  return ok;
}

Result<void, TeskError> write_tesk_file(const std::filesystem::path& path, const TeskNode& root) {
  RAVLIN_TRY(check_tesk_limits(root));
  auto write = [&](utils::BufferedFileWriter& writer) -> Result<void, TeskError> {
    // Zero-initialized, so after the magic, version and root count the last four bytes stay 0.
    std::array<std::byte, 16> header{};
    constexpr std::string_view magic = "tesk";
    for (std::size_t i = 0; i < magic.size(); ++i) header[i] = static_cast<std::byte>(magic[i]);
    put_le<4>(header.data() + 4, 1);  // version
    put_le<4>(header.data() + 8, 1);  // one root node
    RAVLIN_TRY(write_bytes(writer, header.data(), header.size()));
    return tesk_write_node(root, writer);
  };
  // The lambda runs on a writer for the path; a failing error_code becomes an Io TeskError.
  return utils::write_output_file<TeskError>(path, write, [](std::error_code error) {
    return TeskError{TeskErrorKind::Io, error};
  });
}

// Returns the new child so the caller can add further entries to it.
TeskNode& add_tesk_meta(TeskNode& root) {
  TeskNode& meta = root.create_child("meta");
  meta.add_text("a", "Halvgrim");
  meta.add_text("s", "Exported by RavlinLib");
  return meta;
}

}  // namespace ravlin::tesk
