#pragma once
// Reads a binary FBX 7400 file into a tree of records, for tests. Framing
// faults (bad offsets, unknown codes, a short file) give no tree and a message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit::fbx {

struct Property {
  char type = 0;
  std::string text;                    // S and R
  std::vector<double> numbers;         // every numeric type, scalar or array
  std::vector<std::int64_t> integers;  // integer types, scalar or array
  std::vector<std::uint8_t> raw;       // the value or element bytes as stored
};

struct Node {
  std::string name;
  std::vector<Property> properties;
  std::vector<Node> children;  // null records left out
  bool has_null_end = false;   // the last child record was a null record

  // The first child with that name (a failed look-up gives an empty node).
  const Node& child(std::string_view child_name) const;
  std::vector<const Node*> all(std::string_view child_name) const;
  std::int64_t id() const {
    return properties.empty() || properties[0].integers.empty() ? -1 : properties[0].integers[0];
  }
  // The second property's text (object name).
  std::string object_name() const { return properties.size() > 1 ? properties[1].text : std::string(); }
};

struct File {
  std::vector<Node> top;  // the top-level records
  const Node& top_node(std::string_view name) const;
  // Objects whose name (second property) is `object_name`, or null.
  const Node* object(std::string_view object_name) const;
  // ("OO" or "OP", child id, parent id, slot) of every "C" record.
  struct Link {
    std::string kind;
    std::int64_t child = 0;
    std::int64_t parent = 0;
    std::string slot;
    friend bool operator==(const Link&, const Link&) = default;
  };
  std::vector<Link> links() const;
};

struct ReadResult {
  std::optional<File> file;
  std::string error;
  std::uint64_t size = 0;
};

ReadResult read_fbx(const std::filesystem::path& path);
ReadResult read_fbx_bytes(const std::vector<std::uint8_t>& bytes);

// "name\0\x01class" built without string-literal escapes.
std::string object_name(std::string_view name, std::string_view class_name);

}  // namespace testkit::fbx
