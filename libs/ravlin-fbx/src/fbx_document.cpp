#include "ravlin/fbx/fbx_document.hpp"

#include <array>
#include <limits>
#include <type_traits>

#include "ravlin/utils/output_file.hpp"

namespace ravlin::fbx {
namespace {

constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 32;
constexpr std::size_t kNullRecordSize = 13;

constexpr std::array<std::uint8_t, kFbxFooterSize> footer_bytes() {
  std::array<std::uint8_t, kFbxFooterSize> footer{};
  constexpr std::uint8_t head[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                                     0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};
  constexpr std::uint8_t tail[16] = {0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E,
                                     0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B};
  for (std::size_t i = 0; i < 16; ++i) {
    footer[i] = head[i];
    footer[150 + i] = tail[i];
  }
  footer[26] = 0xE8;  // 7400, little-endian
  footer[27] = 0x1C;
  return footer;
}

void put_u32(std::byte* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

Result<void, FbxError> write_bytes(utils::BufferedFileWriter& out, const void* data, std::size_t size) {
  auto written = out.write(data, size);
  if (!written) return Err{FbxError::from_io(written.error())};
  return ok;
}

// Names fit one length byte; walked before the file exists.
bool names_fit(const FbxNode& node) {
  if (node.name.size() > 255) return false;
  for (const FbxNode& child : node.children) {
    if (!names_fit(child)) return false;
  }
  return true;
}

// Terminates every record and returns the byte size of the whole file.
Result<std::uint64_t, FbxError> terminate_and_measure(std::vector<FbxNode>& nodes) {
  std::uint64_t total = kFbxHeaderSize + kNullRecordSize + kFbxFooterSize;
  for (FbxNode& node : nodes) {
    node.terminate();
    if (!names_fit(node)) return Err{FbxError::too_large()};
    total += node.size();
  }
  if (total >= kFileLimit) return Err{FbxError::too_large()};
  return total;
}

}  // namespace

std::size_t fbx_element_width(char type) {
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

bool fbx_is_array_type(char type) {
  switch (type) {
    case 'b':
    case 'c':
    case 'y':
    case 'i':
    case 'f':
    case 'l':
    case 'd':
      return true;
    default:
      return false;
  }
}

void FbxProperty::push(const FbxValue& value) {
  std::visit(
      [this](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          data.push_back(std::byte{v ? std::uint8_t{1} : std::uint8_t{0}});
        } else if constexpr (std::is_same_v<T, Byte>) {
          data.push_back(std::byte{v.value});
        } else {
          push_elements(std::span<const T>(&v, 1));
        }
      },
      value);
}

void FbxProperty::set_bytes(std::string_view bytes) {
  data.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(data.data(), bytes.data(), bytes.size());
}

std::uint64_t FbxProperty::count() const {
  if (type == 'S' || type == 'R') return data.size();
  const std::size_t width = fbx_element_width(type);
  return width == 0 ? 0 : data.size() / width;
}

std::uint64_t FbxProperty::size() const {
  if (type == 'S' || type == 'R') return 5 + std::uint64_t{data.size()};
  if (fbx_is_array_type(type)) return 13 + std::uint64_t{data.size()};
  return 1 + std::uint64_t{fbx_element_width(type)};
}

std::int64_t FbxProperty::as_int64() const {
  if (type != 'L' || data.size() < 8) return 0;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint64_t>(data[static_cast<std::size_t>(i)]);
  return static_cast<std::int64_t>(value);
}

FbxProperty& FbxNode::add_property(char type) {
  properties.push_back(FbxProperty{type, {}});
  return properties.back();
}

FbxNode& FbxNode::add_int32(std::int32_t value) {
  add_property('I').push(value);
  return *this;
}
FbxNode& FbxNode::add_int64(std::int64_t value) {
  add_property('L').push(value);
  return *this;
}
FbxNode& FbxNode::add_double(double value) {
  add_property('D').push(value);
  return *this;
}
FbxNode& FbxNode::add_bool(bool value) {
  add_property('C').push(value);
  return *this;
}
FbxNode& FbxNode::add_string(std::string_view text) {
  add_property('S').set_bytes(text);
  return *this;
}
FbxNode& FbxNode::add_raw(std::span<const std::uint8_t> bytes) {
  add_property('R').set_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return *this;
}

std::int64_t FbxNode::add_object_id() {
  const std::int64_t id = ids ? ids->fetch_add(1) : 0;
  add_int64(id);
  return id;
}

std::int64_t FbxNode::object_id() const { return properties.empty() ? 0 : properties.front().as_int64(); }

FbxNode& FbxNode::add_child(std::string child_name) {
  children.emplace_back(std::move(child_name), ids);
  return children.back();
}

std::uint64_t FbxNode::size() const {
  std::uint64_t total = kNullRecordSize + name.size();
  for (const FbxProperty& property : properties) total += property.size();
  for (const FbxNode& child : children) total += child.size();
  return total;
}

void FbxNode::terminate() {
  for (FbxNode& child : children) child.terminate();
  if (!children.empty() || (!name.empty() && properties.empty())) children.emplace_back(std::string{}, ids);
}

void fbx_connect_objects(FbxNode& connections, const FbxValue& child_id, const FbxValue& parent_id) {
  FbxNode& link = connections.add_child("C");
  link.add_string("OO");
  link.add_property('L').push(child_id);
  link.add_property('L').push(parent_id);
}

Result<void, FbxError> fbx_write_node(const FbxNode& node, utils::BufferedFileWriter& out) {
  std::byte header[13] = {};
  if (node.is_null()) return write_bytes(out, header, sizeof header);
  if (node.name.size() > 255) return Err{FbxError::too_large()};

  std::uint64_t property_bytes = 0;
  for (const FbxProperty& property : node.properties) property_bytes += property.size();
  std::uint64_t total = kNullRecordSize + node.name.size() + property_bytes;
  for (const FbxNode& child : node.children) total += child.size();
  const std::uint64_t end = out.bytes_written() + total;
  if (end >= kFileLimit) return Err{FbxError::too_large()};

  put_u32(header, static_cast<std::uint32_t>(end));
  put_u32(header + 4, static_cast<std::uint32_t>(node.properties.size()));
  put_u32(header + 8, static_cast<std::uint32_t>(property_bytes));
  header[12] = static_cast<std::byte>(node.name.size());
  RAVLIN_TRY(write_bytes(out, header, sizeof header));
  RAVLIN_TRY(write_bytes(out, node.name.data(), node.name.size()));

  for (const FbxProperty& property : node.properties) {
    std::byte head[13] = {};
    head[0] = static_cast<std::byte>(property.type);
    std::size_t head_size = 1;
    if (property.type == 'S' || property.type == 'R') {
      put_u32(head + 1, static_cast<std::uint32_t>(property.data.size()));
      head_size = 5;
    } else if (fbx_is_array_type(property.type)) {
      put_u32(head + 1, static_cast<std::uint32_t>(property.count()));
      put_u32(head + 5, 0);  // encoding: never compressed
      put_u32(head + 9, static_cast<std::uint32_t>(property.data.size()));
      head_size = 13;
    }
    RAVLIN_TRY(write_bytes(out, head, head_size));
    RAVLIN_TRY(write_bytes(out, property.data.data(), property.data.size()));
  }
  for (const FbxNode& child : node.children) RAVLIN_TRY(fbx_write_node(child, out));
  return ok;
}

FbxNode& FbxDocument::add_node(std::string name) {
  nodes.emplace_back(std::move(name), ids);
  return nodes.back();
}

std::int64_t FbxDocument::scene_root_id() const {
  if (documents >= nodes.size()) return 0;
  const FbxNode& documents_node = nodes[documents];
  if (documents_node.children.size() < 2) return 0;
  const FbxNode& document = documents_node.children[1];
  if (document.children.empty()) return 0;
  return document.children.front().object_id();
}

void fbx_header_extension(FbxDocument& document) {
  FbxNode& extension = document.add_node("FBXHeaderExtension");
  extension.add_child("FBXHeaderVersion").add_int32(1003);
  extension.add_child("FBXVersion").add_int32(static_cast<std::int32_t>(kFbxVersion));
  extension.add_child("EncryptionType").add_int32(0);

  FbxNode& stamp = document.add_node("CreationTimeStamp");
  constexpr std::pair<const char*, std::int32_t> fields[] = {{"Version", 1000}, {"Year", 2019},      {"Month", 4},
                                                             {"Day", 26},       {"Hour", 10},        {"Minute", 39},
                                                             {"Second", 36},    {"Millisecond", 240}};
  for (const auto& [name, value] : fields) stamp.add_child(name).add_int32(value);
}

void fbx_file_id_and_creator(FbxDocument& document) {
  constexpr std::uint8_t file_id[16] = {0x28, 0xB3, 0x2A, 0xEB, 0xB6, 0x24, 0xCC, 0xC2,
                                        0xBF, 0xC8, 0xB0, 0x2A, 0xA9, 0x2B, 0xFC, 0xF1};
  document.add_node("FileId").add_raw(file_id);
  document.add_node("CreationTime").add_string("1970-01-01 10:00:00:000");
  document.add_node("Creator").add_string("Exported by Halvgrim");
}

void fbx_global_settings(FbxDocument& document) {
  FbxNode& settings = document.add_node("GlobalSettings");
  settings.add_child("Version").add_int32(1000);
  FbxNode& properties = settings.add_child("Properties70");
  properties.add_child("P").add_string("UpAxis").add_string("int").add_string("Integer").add_string("").add_int32(1);
  properties.add_child("P").add_string("FrontAxis").add_string("int").add_string("Integer").add_string("").add_int32(2);
}

void fbx_documents(FbxDocument& document) {
  document.documents = document.nodes.size();
  FbxNode& documents = document.add_node("Documents");
  documents.add_child("Count").add_int32(1);
  FbxNode& scene = documents.add_child("Document");
  scene.add_int64(318825901).add_string("Scene").add_string("Scene");
  scene.add_child("RootNode").add_object_id();
}

void fbx_definitions(FbxDocument& document) {
  FbxNode& definitions = document.add_node("Definitions");
  definitions.add_child("Version").add_int32(100);
  definitions.add_child("Count").add_int32(8);
  constexpr std::pair<const char*, const char*> types[] = {{"GlobalSettings", nullptr},
                                                           {"NodeAttribute", nullptr},
                                                           {"Geometry", "FbxMesh"},
                                                           {"Model", "FbxNode"},
                                                           {"Pose", nullptr},
                                                           {"Deformer", nullptr},
                                                           {"Material", "FbxSurfacePhong"},
                                                           {"Texture", "FbxFileTexture"}};
  for (const auto& [type, template_name] : types) {
    FbxNode& object_type = definitions.add_child("ObjectType");
    object_type.add_string(type);
    object_type.add_child("Count").add_int32(1);
    if (template_name) object_type.add_child("PropertyTemplate").add_string(template_name);
  }
}

FbxDocument FbxDocument::create() {
  FbxDocument document;
  fbx_header_extension(document);
  fbx_file_id_and_creator(document);
  fbx_global_settings(document);
  fbx_documents(document);
  document.add_node("References");
  fbx_definitions(document);
  document.objects = document.nodes.size();
  document.add_node("Objects");
  document.connections = document.nodes.size();
  document.add_node("Connections");
  document.takes = document.nodes.size();
  document.add_node("Takes").add_child("Current").add_string("");
  return document;
}

Result<void, FbxError> FbxDocument::write_file(const std::filesystem::path& path) {
  RAVLIN_TRY(terminate_and_measure(nodes));
  // Written under a temporary name and renamed over `path` when complete:
  // a failure leaves no partial file and keeps an earlier one.
  return utils::write_output_file<FbxError>(
      path,
      [&](utils::BufferedFileWriter& out) -> Result<void, FbxError> {
        std::byte header[kFbxHeaderSize] = {};
        std::memcpy(header, "Kaydara FBX Binary  ", 20);
        header[21] = std::byte{0x1A};
        put_u32(header + 23, kFbxVersion);
        RAVLIN_TRY(write_bytes(out, header, sizeof header));
        for (const FbxNode& node : nodes) RAVLIN_TRY(fbx_write_node(node, out));
        const std::byte null_record[kNullRecordSize] = {};
        RAVLIN_TRY(write_bytes(out, null_record, sizeof null_record));
        static constexpr auto footer = footer_bytes();
        RAVLIN_TRY(write_bytes(out, footer.data(), footer.size()));
        return ok;
      },
      [](std::error_code error) { return FbxError::from_io(error); });
}

}  // namespace ravlin::fbx
