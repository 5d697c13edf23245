/*
 * Parses a binary FBX buffer into the Node and File tree. read_fbx_bytes checks the magic and the
 * version, then calls Reader::record on each top-level record until a null record. Each record
 * recurses into its children, bounded by its end offset, and property decodes every typed scalar
 * or array through element. A framing fault leaves its message in Reader::error and returns no
 * file. The look-ups scan linearly and fall back to one shared empty node.
 */
#include "testkit/fbx/fbx_reader.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

namespace testkit::fbx {
namespace {

struct Reader {
  const std::vector<std::uint8_t>& data;
  std::string error;

  // Only the first shortfall's message is kept. Callers must test the result before reading the
  // bytes.
  bool need(std::uint64_t pos, std::uint64_t size, const char* what) {
    if (pos + size <= data.size()) return true;
    if (error.empty()) error = std::string(what) + " runs past the end at " + std::to_string(pos);
    return false;
  }
  // Reads little-endian with no bounds check, so callers first call need for four bytes.
  std::uint32_t u32(std::uint64_t pos) const {
    return std::uint32_t{data[pos]} | std::uint32_t{data[pos + 1]} << 8 | std::uint32_t{data[pos + 2]} << 16 |
           std::uint32_t{data[pos + 3]} << 24;
  }
  // The low word comes first: bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
  std::uint64_t u64(std::uint64_t pos) const { return u32(pos) | std::uint64_t{u32(pos + 4)} << 32; }

  // Gives the byte width of a scalar code or an array element code, and 0 for an unknown code. S
  // and R are handled before this is asked.
  static int width(char type) {
    switch (type) {
      case 'C':
      case 'B':
      case 'b':
      case 'c':
        return 1;
      case 'Y':
      case 'y':
        return 2;
      case 'I':
      case 'F':
      case 'i':
      case 'f':
        return 4;
      case 'L':
      case 'D':
      case 'l':
      case 'd':
        return 8;
      default:
        return 0;
    }
  }

  void element(Property& p, char type, std::uint64_t pos) {
    const int w = width(type);
    p.raw.insert(p.raw.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + w));
    // An array code becomes its scalar code by subtracting 32, so 'f' becomes 'F' and one decode
    // serves both.
    const char base = static_cast<char>(type >= 'a' ? type - 32 : type);
    // The little-endian value of any width lands in the low bits of one 64-bit word.
    std::uint64_t bits = w == 1 ? data[pos] : w == 2 ? (data[pos] | data[pos + 1] << 8) : w == 4 ? u32(pos) : u64(pos);
    if (base == 'F') {
      float f;
      const auto b32 = static_cast<std::uint32_t>(bits);
      std::memcpy(&f, &b32, 4);
      p.numbers.push_back(f);
    } else if (base == 'D') {
      double d;
      std::memcpy(&d, &bits, 8);
      p.numbers.push_back(d);
    } else {
      std::int64_t v = base == 'Y'   ? static_cast<std::int16_t>(bits)
                       : base == 'I' ? static_cast<std::int32_t>(bits)
                       : base == 'L' ? static_cast<std::int64_t>(bits)
                                     : static_cast<std::int64_t>(bits);
      p.integers.push_back(v);
      // Integers are copied into numbers as well, so a test can read any numeric property the same
      // way.
      p.numbers.push_back(static_cast<double>(v));
    }
  }

  bool property(std::uint64_t& pos, Property& p) {
    if (!need(pos, 1, "property")) return false;
    p.type = static_cast<char>(data[pos++]);
    // A u32 length, then that many bytes with no terminator. The text may hold NUL bytes, as in
    // object_name.
    if (p.type == 'S' || p.type == 'R') {
      if (!need(pos, 4, "string length")) return false;
      const std::uint32_t n = u32(pos);
      pos += 4;
      if (!need(pos, n, "string")) return false;
      p.text.assign(reinterpret_cast<const char*>(data.data() + pos), n);
      pos += n;
      return true;
    }
    const int w = width(p.type);
    if (w == 0) {
      error = std::string("unknown type code ") + p.type + " at " + std::to_string(pos - 1);
      return false;
    }
    // Uppercase codes are inline scalars and lowercase codes are arrays.
    if (p.type >= 'A' && p.type <= 'Z') {
      if (!need(pos, static_cast<std::uint64_t>(w), "value")) return false;
      element(p, p.type, pos);
      pos += static_cast<std::uint64_t>(w);
      return true;
    }
    if (!need(pos, 12, "array header")) return false;
    // The array header holds the element count, the encoding and the byte length. Only encoding 0
    // passes, and the length must equal count times width, so 3 doubles need 24.
    const std::uint32_t count = u32(pos), encoding = u32(pos + 4), length = u32(pos + 8);
    pos += 12;
    if (encoding != 0 || std::uint64_t{length} != std::uint64_t{count} * static_cast<std::uint64_t>(w)) {
      // pos is 12 past the header and 1 past the type code, so pos - 13 is the type code's offset.
      error = "bad array header at " + std::to_string(pos - 13);
      return false;
    }
    if (!need(pos, length, "array")) return false;
    for (std::uint32_t i = 0; i < count; ++i)
      element(p, p.type, pos + std::uint64_t{i} * static_cast<std::uint64_t>(w));
    pos += length;
    return true;
  }

  // Returns false on error; `null` tells a null record.
  bool record(std::uint64_t& pos, Node& node, bool& null) {
    // The 13-byte header holds the u32 end offset, the u32 property count, the u32 property-list
    // length and the u8 name length. The end offset is absolute in the file.
    if (!need(pos, 13, "record header")) return false;
    const std::uint32_t end = u32(pos), count = u32(pos + 4), list = u32(pos + 8);
    const std::uint8_t name_length = data[pos + 12];
    const std::uint64_t start = pos;
    pos += 13;
    // A header of all zeros ends a list of children or the top level, and carries no name or
    // properties.
    null = end == 0 && count == 0 && list == 0 && name_length == 0;
    if (null) return true;
    if (!need(pos, name_length, "name")) return false;
    node.name.assign(reinterpret_cast<const char*>(data.data() + pos), name_length);
    pos += name_length;
    const std::uint64_t list_start = pos;
    for (std::uint32_t i = 0; i < count; ++i) {
      node.properties.emplace_back();
      if (!property(pos, node.properties.back())) return false;
    }
    // The declared list length must equal the bytes the properties actually used.
    if (pos - list_start != list) {
      error = "property list length of " + node.name + " at " + std::to_string(start);
      return false;
    }
    // The end offset is checked against the current position and the file size before any child is
    // read, so the child loop stays inside the buffer.
    if (end < pos || end > data.size()) {
      error = "end offset of " + node.name + " at " + std::to_string(start);
      return false;
    }
    while (pos < end) {
      Node child;
      bool child_null = false;
      if (!record(pos, child, child_null)) return false;
      // Each child overwrites this flag, so it ends up telling whether the final child was a null
      // record.
      node.has_null_end = child_null;
      if (!child_null) node.children.push_back(std::move(child));
    }
    // A child that runs past end leaves pos beyond it, and this check catches that.
    if (pos != end) {
      error = "children of " + node.name + " overrun its end offset";
      return false;
    }
    return true;
  }
};

const Node& empty_node() {
  // The node is a function-local static, so references that failed look-ups return stay valid.
  static const Node node;
  return node;
}

}  // namespace

const Node& Node::child(std::string_view child_name) const {
  for (const Node& c : children) {
    if (c.name == child_name) return c;
  }
  return empty_node();
}

std::vector<const Node*> Node::all(std::string_view child_name) const {
  std::vector<const Node*> found;
  for (const Node& c : children) {
    if (c.name == child_name) found.push_back(&c);
  }
  return found;
}

const Node& File::top_node(std::string_view name) const {
  for (const Node& n : top) {
    if (n.name == name) return n;
  }
  return empty_node();
}

// Only direct children of "Objects" are searched. Each is matched on the whole text of its second
// property, including the class suffix that object_name builds.
const Node* File::object(std::string_view name) const {
  for (const Node& o : top_node("Objects").children) {
    if (o.object_name() == name) return &o;
  }
  return nullptr;
}

std::vector<File::Link> File::links() const {
  std::vector<Link> result;
  for (const Node* c : top_node("Connections").all("C")) {
    Link link;
    const auto& p = c->properties;
    // A "C" record with fewer than three properties still yields a Link, with an empty kind and
    // ids of 0.
    if (p.size() >= 3) {
      link.kind = p[0].text;
      // The id is -1 when the property holds no integer, for example a string.
      link.child = p[1].integers.empty() ? -1 : p[1].integers[0];
      link.parent = p[2].integers.empty() ? -1 : p[2].integers[0];
    }
    if (p.size() >= 4) link.slot = p[3].text;
    result.push_back(link);
  }
  return result;
}

ReadResult read_fbx_bytes(const std::vector<std::uint8_t>& bytes) {
  ReadResult result;
  result.size = bytes.size();
  Reader reader{bytes, {}};
  static const char magic[] = "Kaydara FBX Binary  \0\x1a";
  // 23 bytes are compared, covering the embedded \0 and \x1a but not the literal's terminator. The
  // u32 at 23 must be 7400, and records start at 27.
  if (bytes.size() < 27 || std::memcmp(bytes.data(), magic, 23) != 0 || reader.u32(23) != 7400) {
    result.error = "bad header";
    return result;
  }
  File file;
  std::uint64_t pos = 27;
  while (true) {
    Node node;
    bool null = false;
    if (!reader.record(pos, node, null)) {
      result.error = reader.error;
      return result;
    }
    if (null) break;
    file.top.push_back(std::move(node));
  }
  // Exactly 166 bytes must follow the top-level null record, or the file gets no tree.
  if (bytes.size() - pos != 166) {
    result.error = "footer is " + std::to_string(bytes.size() - pos) + " bytes";
    return result;
  }
  result.file = std::move(file);
  return result;
}

ReadResult read_fbx(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened gives an empty buffer, which then fails as "bad header".
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_fbx_bytes(bytes);
}

std::string object_name(std::string_view name, std::string_view class_name) {
  std::string text(name);
  // Pushing the NUL byte by itself keeps it inside the std::string, where a literal would end at
  // it.
  text.push_back('\0');
  text.push_back('\x01');
  text.append(class_name);
  return text;
}

}  // namespace testkit::fbx
