/*
 * Builds a binary FBX document in memory as the exact bytes of its records and writes it in one
 * pass. Each top-level record has its own stream of byte runs, cut from shared blocks. An FbxNode
 * handle names a record by stream, depth and serial, and every addition first reopens that record.
 * Reopening closes the deeper records and fills their headers with end offsets counted from the
 * stream's start. Before writing, close_all finishes every record and the total size is checked
 * against 4 GiB. lay_out then turns each end offset into a file position by walking from header to
 * header. create builds the fixed frame, and objects and connections are added to it afterwards.
 */
#include "ravlin/fbx/fbx_document.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "ravlin/utils/output_file.hpp"

namespace ravlin::fbx {

namespace detail {

// The records' bytes live in blocks of the document: small pieces are cut
// from a shared block of kBlockSize bytes, a piece above kLargePiece bytes
// (an array) gets a block of its own. Each top-level record is a stream:
// the runs of bytes that hold its subtree in file order. A stream's run
// grows in place while the stream was the last to cut from the shared
// block, so interleaving two streams (objects and their connections) costs
// a run per switch.
struct FbxRecords {
  // Pieces above kLargePiece get a block of exactly their size. Smaller pieces share 64 KiB
  // blocks, and a shared block is left behind only when a piece no larger than 8 KiB does not fit,
  // so less than 8 KiB of it goes unused.
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;
  static constexpr std::size_t kLargePiece = std::size_t{8} << 10;
  // When top_owner is kNoStream, no stream may extend its last run in place.
  static constexpr std::uint32_t kNoStream = std::numeric_limits<std::uint32_t>::max();

  struct Run {
    std::byte* data;
    std::size_t size;
  };
  // A record still taking properties or children: its header is completed
  // when it closes.
  struct OpenRecord {
    std::byte* header;
    std::uint64_t serial;
    std::uint64_t property_bytes;
    std::uint32_t properties;
    bool named;
    bool has_children;
  };
  struct Stream {
    std::vector<Run> runs;
    std::vector<OpenRecord> open;  // the path from the top-level record down
    // The bytes of the stream so far. This is also the end offset, from the stream's start, of a
    // record closed now.
    std::uint64_t size = 0;
  };

  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::uint64_t block_bytes = 0;
  std::byte* top = nullptr;  // the shared block's free bytes
  std::byte* limit = nullptr;
  std::uint32_t top_owner = kNoStream;  // the stream whose last run ends at `top`
  std::vector<Stream> streams;
  // Serials start at 1. The serial 0 that top_level_node gives for an already closed record
  // therefore matches no open record, and adding through that handle aborts.
  std::uint64_t next_serial = 1;
  // Ids are handed out consecutively per document; fbx_documents is the first caller, so RootNode
  // gets 0.
  std::int64_t next_id = 0;
  bool too_large = false;
  // lay_out runs once. A second pass would add the base to offsets that are already file
  // positions.
  bool laid_out = false;  // end offsets are file positions

  std::byte* new_block(std::size_t size) {
    blocks.emplace_back();
    blocks.back().reset(new std::byte[size]);  // uninitialised: filled as used
    block_bytes += size;
    return blocks.back().get();
  }

  // `size` contiguous bytes at the end of stream `index`.
  std::byte* append(std::uint32_t index, std::size_t size) {
    // Three cases. A large piece gets its own block and run, and it ends the owner's right to
    // extend at top. If this stream owns top and the piece fits, its last run grows in place.
    // Otherwise a new run starts at top, in a fresh block if needed. Example: stream 3 extends its
    // run, stream 4 then cuts a piece and takes ownership, and stream 3's next piece starts a new
    // run.
    Stream& stream = streams[index];
    std::byte* piece = nullptr;
    if (size > kLargePiece) {
      piece = new_block(size);
      stream.runs.push_back({piece, size});
      if (top_owner == index) top_owner = kNoStream;
    } else if (top_owner == index && static_cast<std::size_t>(limit - top) >= size) {
      piece = top;
      top += size;
      stream.runs.back().size += size;
    } else {
      if (static_cast<std::size_t>(limit - top) < size) {
        top = new_block(kBlockSize);
        limit = top + kBlockSize;
      }
      piece = top;
      top += size;
      stream.runs.push_back({piece, size});
      top_owner = index;
    }
    stream.size += size;
    return piece;
  }

  FbxNode open_record(std::uint32_t index, std::string_view name, std::uint32_t depth);
  OpenRecord& reopen(std::uint32_t index, std::uint32_t depth, std::uint64_t serial);
  void close_top(std::uint32_t index);
  void close_all() {
    for (std::uint32_t i = 0; i < streams.size(); ++i) {
      while (!streams[i].open.empty()) close_top(i);
    }
  }
  std::uint64_t total() const {
    std::uint64_t bytes = 0;
    for (const Stream& stream : streams) bytes += stream.size;
    return bytes;
  }
  void lay_out(std::uint64_t base);
};

}  // namespace detail

namespace {

using detail::FbxRecords;

constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 32;
// A null record is three 32-bit fields and a zero name length; a record header has the same 13
// bytes plus its name.
constexpr std::size_t kNullRecordSize = 13;

// Reports a misuse of the builder on stderr and aborts, since the records could no longer be
// completed consistently.
[[noreturn]] void contract_failure(const char* message) {
  std::fprintf(stderr, "ravlin-fbx: %s\n", message);
  std::abort();
}

// Evaluated at compile time: 166 zero bytes with two fixed 16-byte sequences, at the start and at
// offset 150, and the version at bytes 26 and 27.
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

// The byte order is little-endian whatever the host order; get_u32 reads it back the same way.
void put_u32(std::byte* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const std::byte* in) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(in[i]);
  return value;
}

Result<void, FbxError> write_bytes(utils::BufferedFileWriter& out, const void* data, std::size_t size) {
  auto written = out.write(data, size);
  if (!written) return Err{FbxError::from_io(written.error())};
  return ok;
}

}  // namespace

namespace detail {

// A name over 255 bytes is cut so that building can go on, and too_large makes both write
// functions refuse the document before any byte is written.
FbxNode FbxRecords::open_record(std::uint32_t index, std::string_view name, std::uint32_t depth) {
  if (name.size() > 255) {
    too_large = true;  // one length byte: the file is refused before it exists
    name = name.substr(0, 255);
  }
  // The header and name come from one append, so a header is always whole within one run, which
  // lay_out relies on when it reads it.
  std::byte* header = append(index, kNullRecordSize + name.size());
  std::memset(header, 0, 12);
  header[12] = static_cast<std::byte>(name.size());
  if (!name.empty()) std::memcpy(header + kNullRecordSize, name.data(), name.size());
  const std::uint64_t serial = next_serial++;
  streams[index].open.push_back({header, serial, 0, 0, !name.empty(), false});
  return FbxNode(this, index, depth, serial);
}

FbxRecords::OpenRecord& FbxRecords::reopen(std::uint32_t index, std::uint32_t depth, std::uint64_t serial) {
  if (index >= streams.size()) contract_failure("a record of another document was added to");
  Stream& stream = streams[index];
  // The handle must name the record still open at its depth. Example: with open records at depths
  // 0, 1 and 2, adding to the depth-1 record closes depth 2 and anything deeper. If that depth now
  // holds a later sibling with another serial, the process aborts.
  if (depth >= stream.open.size() || stream.open[depth].serial != serial) {
    contract_failure("a record was added to after it was closed");
  }
  while (stream.open.size() > std::size_t{depth} + 1) close_top(index);
  return stream.open.back();
}

void FbxRecords::close_top(std::uint32_t index) {
  const OpenRecord record = streams[index].open.back();
  // Example: the top-level "References" has a name and no properties, so its 23 bytes of header
  // and name are followed by a null record, and its end offset is 36. A record with one int32
  // property and no children has no null record and ends at 18 plus its name's length.
  if (record.has_children || (record.named && record.properties == 0)) {
    std::memset(append(index, kNullRecordSize), 0, kNullRecordSize);
  }
  Stream& stream = streams[index];
  // The end offset counts from the stream's start until the streams are
  // laid out in the file.
  if (stream.size >= kFileLimit || record.property_bytes >= kFileLimit) too_large = true;
  put_u32(record.header, static_cast<std::uint32_t>(stream.size));
  put_u32(record.header + 4, record.properties);
  put_u32(record.header + 8, static_cast<std::uint32_t>(record.property_bytes));
  stream.open.pop_back();
}

// Turns every end offset into a file position: the streams follow one
// another from `base`. Each record's header is whole within a run; the
// walk goes from header to header (a record's children follow its
// properties), a null record being 13 zero bytes.
void FbxRecords::lay_out(std::uint64_t base) {
  // Example: with base 27, a stream whose first record ends at 36 gets 63. The walk then skips 23
  // bytes of header and name, reads the null record (end 0), skips its 13 bytes and reaches the
  // stream's end. The next stream's base becomes 63.
  if (laid_out) return;
  laid_out = true;
  for (Stream& stream : streams) {
    std::size_t run = 0;
    std::size_t at = 0;
    std::uint64_t skip = 0;
    while (true) {
      // skip may pass several runs. Landing exactly on a run's end moves on to the next run, so
      // the header is read at that run's offset 0.
      while (run < stream.runs.size() && skip >= stream.runs[run].size - at) {
        skip -= stream.runs[run].size - at;
        ++run;
        at = 0;
      }
      if (run == stream.runs.size()) break;
      at += static_cast<std::size_t>(skip);
      std::byte* header = stream.runs[run].data + at;
      const std::uint32_t end = get_u32(header);
      // Every closed record has an end offset of at least 13, so only a null record reads 0 here.
      if (end == 0) {
        skip = kNullRecordSize;
        continue;
      }
      put_u32(header, static_cast<std::uint32_t>(base + end));
      // The next header is either the record's first child or whatever follows it, because its
      // property bytes sit right after the name.
      skip = kNullRecordSize + std::to_integer<std::uint64_t>(header[12]) + get_u32(header + 8);
    }
    base += stream.size;
  }
}

}  // namespace detail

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

// Properties must come before children. The walk in lay_out skips exactly the name plus
// property_bytes to reach the first child, so a property placed after a child would break it.
std::byte* FbxNode::add_property(std::size_t bytes) {
  if (!records_) contract_failure("a record of no document was added to");
  FbxRecords::OpenRecord& record = records_->reopen(stream_, depth_, serial_);
  if (record.has_children) contract_failure("a property was added after the record's children");
  std::byte* out = records_->append(stream_, bytes);
  ++record.properties;
  record.property_bytes += bytes;
  return out;
}

// The variant's type must have the type code's width. For example, add_value('L', std::int32_t{5})
// gives width 8 against 4 and aborts. bool and Byte are written as the code plus one byte.
FbxNode FbxNode::add_value(char type, const FbxValue& value) {
  const std::size_t width = fbx_element_width(type);
  if (width == 0 || fbx_is_array_type(type)) contract_failure("a scalar of an array or unknown type code");
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, Byte>) {
          if (width != 1) contract_failure("a value of another width than its type code");
          std::byte* out = add_property(2);
          out[0] = static_cast<std::byte>(type);
          if constexpr (std::is_same_v<T, bool>) {
            out[1] = std::byte{v ? std::uint8_t{1} : std::uint8_t{0}};
          } else {
            out[1] = std::byte{v.value};
          }
        } else {
          if (width != sizeof(T)) contract_failure("a value of another width than its type code");
          std::byte* out = add_property(1 + sizeof(T));
          out[0] = static_cast<std::byte>(type);
          fbx_store_little_endian(out + 1, std::span<const T>(&v, 1));
        }
      },
      value);
  return *this;
}

FbxNode FbxNode::add_int32(std::int32_t value) { return add_value('I', value); }
FbxNode FbxNode::add_int64(std::int64_t value) { return add_value('L', value); }
FbxNode FbxNode::add_double(double value) { return add_value('D', value); }
FbxNode FbxNode::add_bool(bool value) { return add_value('C', value); }

FbxNode FbxNode::add_string(std::string_view text) {
  if (text.size() >= kFileLimit) contract_failure("a text of 4 GiB");
  std::byte* out = add_property(5 + text.size());
  out[0] = std::byte{'S'};
  put_u32(out + 1, static_cast<std::uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(out + 5, text.data(), text.size());
  return *this;
}

FbxNode FbxNode::add_raw(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kFileLimit) contract_failure("raw bytes of 4 GiB");
  std::byte* out = add_property(5 + bytes.size());
  out[0] = std::byte{'R'};
  put_u32(out + 1, static_cast<std::uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(out + 5, bytes.data(), bytes.size());
  return *this;
}

// The bound is checked by division before multiplying, so count * width cannot overflow. For 'd'
// (width 8), a count of 2^29 or more is refused, which keeps the byte length below 4 GiB.
std::byte* FbxNode::add_array(char type, std::size_t count) {
  const std::size_t width = fbx_element_width(type);
  if (!fbx_is_array_type(type)) contract_failure("an array of a scalar or unknown type code");
  if (count >= kFileLimit / width) contract_failure("an array of 4 GiB");
  const std::size_t bytes = count * width;
  std::byte* out = add_property(13 + bytes);
  out[0] = static_cast<std::byte>(type);
  put_u32(out + 1, static_cast<std::uint32_t>(count));
  put_u32(out + 5, 0);  // encoding: never compressed
  put_u32(out + 9, static_cast<std::uint32_t>(bytes));
  return out + 13;
}

// The id is remembered only in this handle; other copies made earlier keep 0.
std::int64_t FbxNode::add_object_id() {
  if (!records_) contract_failure("an id for a record of no document");
  const std::int64_t id = records_->next_id++;
  add_int64(id);
  id_ = id;
  return id;
}

// Reopening first closes any earlier sibling's subtree. The child then opens one level deeper, in
// the same stream.
FbxNode FbxNode::add_child(std::string_view child_name) {
  if (!records_) contract_failure("a record of no document was added to");
  records_->reopen(stream_, depth_, serial_).has_children = true;
  return records_->open_record(stream_, child_name, depth_ + 1);
}

void fbx_connect_objects(FbxNode connections, const FbxValue& child_id, const FbxValue& parent_id) {
  connections.add_child("C").add_string("OO").add_value('L', child_id).add_value('L', parent_id);
}

FbxDocument::FbxDocument() : records_(std::make_unique<FbxRecords>()) {}
FbxDocument::~FbxDocument() = default;
FbxDocument::FbxDocument(FbxDocument&&) noexcept = default;
FbxDocument& FbxDocument::operator=(FbxDocument&&) noexcept = default;

// Each top-level record gets its own stream with its own open path. Adding a new top-level record
// closes none of the others, so objects and connections can be added to in turns.
FbxNode FbxDocument::add_node(std::string_view name) {
  records_->streams.emplace_back();
  return records_->open_record(static_cast<std::uint32_t>(records_->streams.size() - 1), name, 0);
}

// For a record that is already closed the serial is 0, so any later addition through the handle
// aborts.
FbxNode FbxDocument::top_level_node(std::uint32_t index) const {
  if (index >= records_->streams.size()) contract_failure("a top-level record the document does not have");
  const auto& open = records_->streams[index].open;
  return FbxNode(records_.get(), index, 0, open.empty() ? 0 : open.front().serial);
}

FbxNode FbxDocument::objects_node() const { return top_level_node(objects); }
FbxNode FbxDocument::connections_node() const { return top_level_node(connections); }

std::uint64_t FbxDocument::record_bytes() const { return records_->total(); }

// Vector capacities are counted, not sizes, since that is the memory actually held.
std::uint64_t FbxDocument::held_bytes() const {
  const FbxRecords& records = *records_;
  std::uint64_t bytes = sizeof(FbxRecords) + records.block_bytes +
                        records.blocks.capacity() * sizeof(records.blocks[0]) +
                        records.streams.capacity() * sizeof(FbxRecords::Stream);
  for (const FbxRecords::Stream& stream : records.streams) {
    bytes += stream.runs.capacity() * sizeof(FbxRecords::Run) + stream.open.capacity() * sizeof(FbxRecords::OpenRecord);
  }
  return bytes;
}

Result<void, FbxError> FbxDocument::write_records(utils::BufferedFileWriter& out) {
  records_->close_all();
  // The writer's count so far becomes the base, so end offsets become file positions: after
  // write_file's 27-byte header the base is 27. The size check comes before lay_out, so a refused
  // document writes nothing.
  const std::uint64_t base = out.bytes_written();
  if (records_->too_large || base + records_->total() >= kFileLimit) return Err{FbxError::too_large()};
  records_->lay_out(base);
  for (const FbxRecords::Stream& stream : records_->streams) {
    for (const FbxRecords::Run& run : stream.runs) RAVLIN_TRY(write_bytes(out, run.data, run.size));
  }
  return ok;
}

void fbx_header_extension(FbxDocument& document) {
  FbxNode extension = document.add_node("FBXHeaderExtension");
  extension.add_child("FBXHeaderVersion").add_int32(1003);
  extension.add_child("FBXVersion").add_int32(static_cast<std::int32_t>(kFbxVersion));
  extension.add_child("EncryptionType").add_int32(0);

  FbxNode stamp = document.add_node("CreationTimeStamp");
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
  FbxNode settings = document.add_node("GlobalSettings");
  settings.add_child("Version").add_int32(1000);
  FbxNode properties = settings.add_child("Properties70");
  properties.add_child("P").add_string("UpAxis").add_string("int").add_string("Integer").add_string("").add_int32(1);
  properties.add_child("P").add_string("FrontAxis").add_string("int").add_string("Integer").add_string("").add_int32(2);
}

void fbx_documents(FbxDocument& document) {
  FbxNode documents = document.add_node("Documents");
  documents.add_child("Count").add_int32(1);
  FbxNode scene = documents.add_child("Document");
  scene.add_int64(318825901).add_string("Scene").add_string("Scene");
  // This is the document's first add_object_id, so the scene root id is 0.
  document.scene_root = scene.add_child("RootNode").add_object_id();
}

void fbx_definitions(FbxDocument& document) {
  FbxNode definitions = document.add_node("Definitions");
  definitions.add_child("Version").add_int32(100);
  // The count matches the eight entries in types below.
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
    FbxNode object_type = definitions.add_child("ObjectType");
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
  // Each index is taken just before its add_node, so it equals the index of the stream that
  // add_node creates.
  document.objects = static_cast<std::uint32_t>(document.records_->streams.size());
  document.add_node("Objects");
  document.connections = static_cast<std::uint32_t>(document.records_->streams.size());
  document.add_node("Connections");
  document.add_node("Takes").add_child("Current").add_string("");
  return document;
}

Result<void, FbxError> FbxDocument::write_file(const std::filesystem::path& path) {
  records_->close_all();
  // Header, records, the closing null record and the footer are summed in 64 bits and checked
  // before the file is created.
  const std::uint64_t total = kFbxHeaderSize + records_->total() + kNullRecordSize + kFbxFooterSize;
  if (records_->too_large || total >= kFileLimit) return Err{FbxError::too_large()};
  // Written under a temporary name and renamed over `path` when complete:
  // a failure leaves no partial file and keeps an earlier one.
  return utils::write_output_file<FbxError>(
      path,
      [&](utils::BufferedFileWriter& out) -> Result<void, FbxError> {
        std::byte header[kFbxHeaderSize] = {};
        // The header is 20 bytes of text, a zero byte, 0x1A, a zero byte and the version as 4
        // little-endian bytes: 27 bytes in all.
        std::memcpy(header, "Kaydara FBX Binary  ", 20);
        header[21] = std::byte{0x1A};
        put_u32(header + 23, kFbxVersion);
        RAVLIN_TRY(write_bytes(out, header, sizeof header));
        RAVLIN_TRY(write_records(out));
        // The null record closes the list of top-level records, before the footer.
        const std::byte null_record[kNullRecordSize] = {};
        RAVLIN_TRY(write_bytes(out, null_record, sizeof null_record));
        static constexpr auto footer = footer_bytes();
        RAVLIN_TRY(write_bytes(out, footer.data(), footer.size()));
        return ok;
      },
      [](std::error_code error) { return FbxError::from_io(error); });
}

}  // namespace ravlin::fbx
