#pragma once
// Container entries and the one operation that turns an entry into bytes.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.hpp"

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/shared_text.hpp"

namespace kestrune {

// How an entry's stored bytes are coded. Whatever the code, an entry whose
// stored size equals its uncompressed size is stored.
enum class ResourceCompression : std::uint16_t {
  Stored = 0,
  Deflate = 1,           // raw deflate (RFC 1951, no zlib header or checksum)
  Oodle = 2,             // Oodle stream over all stored bytes
  Unsupported = 3,       // reading fails with AssetError::Unsupported
  OodlePrefixed = 4,     // Oodle stream after a 12-byte prefix that is skipped unread
  OodleAlt = 5,          // as Oodle
  OodlePrefixedAlt = 6,  // as OodlePrefixed
};

// The compression for a stored code, or none for a code outside the set.
std::optional<ResourceCompression> resource_compression_from_code(std::uint64_t code);

// An index entry's 24-byte stream record, unchanged: bytes 0-15 a
// NUL-terminated bank name (its first four bytes are the record's tag),
// 16-19 the big-endian offset of the stream in the bank file, 20-23 its
// big-endian size.
using StreamRecord = std::array<std::uint8_t, 24>;

// One entry of a container. Copying an entry shares its name and its
// container path.
struct ResourceEntry {
  SharedText name;
  std::shared_ptr<const std::filesystem::path> container;
  std::uint64_t offset = 0;
  std::uint64_t stored_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t revision = 0;       // the larger wins when two entries give one key; 0 for index entries
  std::uint64_t resource_hash = 0;  // 0 for index entries
  std::uint32_t version = 0;        // 0 for index entries
  ResourceCompression compression = ResourceCompression::Stored;
  std::optional<StreamRecord> stream_record;
  bool in_container = false;  // data in the container itself, else in its sibling ".resources" file
};

// An entry as a container reader gives it, with its type string.
struct TypedEntry {
  ResourceEntry entry;
  SharedText type;
};

// The file that holds the entry's data: the container itself, or the
// container with its extension replaced by "resources".
std::filesystem::path resource_data_path(const ResourceEntry& entry);

// Header-only reads cap deflate output at this many bytes.
inline constexpr std::uint64_t kHeaderOnlyLimit = 2048;
// Header-only reads of Oodle streams decode no further than the first block
// (every header lies in it), whatever size the entry claims.
inline constexpr std::uint64_t kHeaderOnlyOodleLimit = 0x40000;
// Header-only reads of stored entries read no more than this many bytes from
// the front of the entry: what a header read of an Oodle-coded entry sees.
inline constexpr std::uint64_t kHeaderOnlyStoredLimit = kHeaderOnlyOodleLimit;
// Header-only reads of compressed entries read no more of the stored bytes
// than their capped output can use, whatever the entry's size: many records
// naming one large range cost a header each, not the range.
// Deflate: far more than any encoder spends on kHeaderOnlyLimit bytes.
inline constexpr std::uint64_t kHeaderOnlyDeflateInput = 0x10000;
// Oodle: the first block in any form (stored, it is its header and
// kHeaderOnlyOodleLimit bytes), with room for block and quantum headers.
inline constexpr std::uint64_t kHeaderOnlyOodleInput = kHeaderOnlyOodleLimit + 0x10000;

// Reads the entry's stored bytes from its data file and decodes them by its
// compression code. The result is positioned at 0. `header_only` caps
// deflate output at kHeaderOnlyLimit bytes, Oodle output at
// kHeaderOnlyOodleLimit bytes and the bytes read at kHeaderOnlyStoredLimit
// (stored entries), kHeaderOnlyDeflateInput or kHeaderOnlyOodleInput (the
// entry's whole stored range must still lie in its data file).
// The data file is opened for this one read, unless the calling thread is
// inside a ContainerFilesScope of the entry's container.
AssetResult<MemoryReader> read_resource_entry(const ResourceEntry& entry, bool header_only);

// A header read for a header that says its own length (`wanted` bytes, known
// from a first header read): deflate output is capped at `wanted` instead of
// kHeaderOnlyLimit, and the stored bytes read by as many more, never beyond
// kHeaderOnlyOodleLimit, the most any header read of an entry gives. Other
// compression codes read as a header read does (that already covers it).
AssetResult<MemoryReader> read_resource_header(const ResourceEntry& entry, std::uint64_t wanted);

// read_resource_entry's full read into a plain byte list (the kind an
// image's frame is), so that the caller can keep the bytes without copying
// them: the same bytes, checks, charges and errors.
AssetResult<void> read_resource_entry_into(const ResourceEntry& entry, std::vector<std::uint8_t>& into);

// The data files of one container (the container itself and its sibling
// ".resources" file), each opened at most once, on its first read, and then
// read at entry offsets by any number of threads at once. A load keeps one
// per container while it classifies the container's entries, so probing
// many entries costs no open, stat or seek per entry.
class ContainerFiles {
 public:
  explicit ContainerFiles(std::shared_ptr<const std::filesystem::path> container);
  ContainerFiles(const ContainerFiles&) = delete;
  ContainerFiles& operator=(const ContainerFiles&) = delete;

  // Takes over an open handle of the container file itself (the one its
  // table was read through) with the file's length. Call before any read.
  void adopt_container(platform::File file, std::uint64_t length);

  // Whether the entry belongs to this container (shares its path).
  bool holds(const ResourceEntry& entry) const { return entry.container == container_; }

  // The first `count` (at most the stored size) of the entry's stored
  // bytes, as read_resource_entry reads them.
  AssetResult<Bytes> read_stored(const ResourceEntry& entry, std::uint64_t count) const;
  // All the entry's stored bytes, into `into`, charged as read_stored
  // charges them.
  AssetResult<void> read_stored_into(const ResourceEntry& entry, std::vector<std::uint8_t>& into) const;

 private:
  friend class ContainerFilesScope;
  struct DataFile {
    std::once_flag opened;
    // Set once `opened` has run: every read after the first finds the file
    // without the once flag, whose every call costs thread-local accesses
    // (emulated on Windows by mingw-w64's runtime, a few times dearer).
    std::atomic<bool> ready{false};
    platform::File file;
    std::uint64_t length = 0;
    std::error_code error;  // why the file could not be opened
  };
  const DataFile& data_file(bool in_container) const;
  // Whether the entry's data file opens and holds its stored bytes, with the
  // errors a read that opens the file gives.
  AssetResult<void> check(const ResourceEntry& entry) const;
  // Fills `out` from the data file at `offset`.
  AssetResult<void> read_at(bool in_container, std::uint64_t offset, std::span<std::uint8_t> out) const;

  std::shared_ptr<const std::filesystem::path> container_;
  mutable std::array<DataFile, 2> files_;  // [0] the sibling ".resources" file, [1] the container
};

// While it lives, read_resource_entry on this thread reads the entries of
// the files' container through them. Small entries read in file order are
// served from a read-ahead window, so a run of neighbouring headers costs
// one read. Header reads take no memory per read: their stored bytes are
// decoded where the scope holds them (the window, or a buffer it keeps),
// and the reader a header read gives hands its buffer back to the scope
// when it ends, for the next header read. Scopes nest; the files must
// outlive the scope.
class ContainerFilesScope {
 public:
  explicit ContainerFilesScope(const ContainerFiles& files);
  ~ContainerFilesScope();
  ContainerFilesScope(const ContainerFilesScope&) = delete;
  ContainerFilesScope& operator=(const ContainerFilesScope&) = delete;

  const ContainerFiles& files() const { return files_; }
  // The first `count` (at most the stored size) of the entry's stored
  // bytes, as read_resource_entry reads them.
  AssetResult<Bytes> read_stored(const ResourceEntry& entry, std::uint64_t count);
  // The same bytes (charged as read_stored charges them), seen where they
  // are held: in the window, or else read into `into` (resized to them).
  // The view holds until the next read through the scope or `into` changes.
  AssetResult<std::span<const std::uint8_t>> view_stored(const ResourceEntry& entry, std::uint64_t count, Bytes& into);
  // A buffer the scope keeps for stored bytes that view_stored reads.
  Bytes& stored_buffer() { return stored_; }
  // `n` bytes for a header read's result: the buffer a header reader gave
  // back, if it is there, else new memory; zero-filled when `zeroed` (else
  // its contents are whatever it held).
  IoResult<Bytes> header_buffer(std::uint64_t n, bool zeroed);
  // Gives a header reader's buffer back to this thread's innermost scope,
  // if any (a MemoryReader::GiveBack).
  static void give_back_header(Bytes& bytes);

 private:
  // Where the window holds the entry's first `size` bytes (the window is
  // moved to them when reads go forward), or null when they are read alone.
  AssetResult<const std::uint8_t*> windowed(const ResourceEntry& entry, std::uint64_t size);

  const ContainerFiles& files_;
  ContainerFilesScope* previous_;
  std::vector<std::uint8_t> window_;  // bytes of one data file from window_start_
  std::uint64_t window_start_ = 0;
  bool window_in_container_ = false;
  std::uint64_t last_end_ = 0;  // where the previous read ended
  Bytes stored_;                // stored bytes of header reads outside the window
  Bytes header_;                // the buffer of the last header reader that ended
};

// Decodes an Oodle stream into `destination`, whose length is the exact raw
// size. The first form takes the compressed bytes over and frees them before
// it returns. Gives the decoder's positive byte count, or
// AssetError::DecompressionFailed.
AssetResult<std::uint64_t> decompress_oodle_owned(Bytes compressed, std::span<std::uint8_t> destination);
AssetResult<std::uint64_t> decompress_oodle(std::span<const std::uint8_t> compressed,
                                            std::span<std::uint8_t> destination);

// An Oodle payload inside an asset's data that states its own raw size
// (compfile data, streamed model data): exactly `raw_size` decoded bytes.
// A raw size the stored bytes cannot produce, or a stream that decodes
// fewer bytes, is DecompressionFailed; one past the thread's decode budget
// (decode_budget.hpp) or that cannot be allocated is Io (out of memory).
AssetResult<Bytes> decode_oodle_payload(std::span<const std::uint8_t> stored, std::uint64_t raw_size);

}  // namespace kestrune
