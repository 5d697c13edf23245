#include "kestrune/resource_file.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

#include "kestrune/decode_budget.hpp"
#include "oodle_bridge.hpp"
#include "ravlin/utils/allocation.hpp"

namespace kestrune {

namespace {

constexpr std::uint64_t kOodlePrefixSize = 12;

class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// The most bytes a raw deflate stream of `stored` bytes inflates to: a
// match of 258 bytes takes at least two bits (a one-bit length code and a
// one-bit distance code), so one stored byte gives at most 1032 bytes.
constexpr std::uint64_t kDeflateMostPerByte = 1032;

std::uint64_t deflate_output_bound(std::uint64_t stored) {
  if (stored >= std::numeric_limits<std::uint64_t>::max() / kDeflateMostPerByte - 1) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return (stored + 1) * kDeflateMostPerByte;
}

// The output buffer of inflating `stored` bytes into at most `limit`: the
// most the stream can give, allocated (and charged) once before inflating.
std::uint64_t inflate_capacity(std::uint64_t stored, std::uint64_t limit) {
  return std::min(deflate_output_bound(stored), limit);
}

// Inflates a raw deflate stream into `output` (at most inflate_capacity
// bytes, charged by the caller) and gives the bytes decoded:
//  - the stream ends: exactly the decoded bytes;
//  - the output is full: all of it;
//  - the input ends first: a header-only read gives the bytes decoded so
//    far; a full read fails (Z_BUF_ERROR) unless the output is full;
//  - invalid data: the inflater's status.
AssetResult<std::uint64_t> inflate_into(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                        bool header_only) {
  Inflater inflater;
  if (!inflater.ok()) return ravlin::Err{AssetError(IoError::out_of_memory())};
  z_stream& z = inflater.stream();
  const std::uint64_t limit = output.size();

  std::uint64_t consumed = 0;
  std::uint64_t produced = 0;
  while (produced < limit) {
    const std::uint64_t in_left = input.size() - consumed;
    const std::uint64_t out_left = limit - produced;
    z.next_in = const_cast<Bytef*>(input.data() + consumed);
    z.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_left, UINT_MAX));
    z.next_out = output.data() + produced;
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out_left, UINT_MAX));
    const uInt in_before = z.avail_in;
    const uInt out_before = z.avail_out;
    const int status = inflate(&z, Z_NO_FLUSH);
    consumed += in_before - z.avail_in;
    produced += out_before - z.avail_out;
    if (status == Z_STREAM_END) break;
    if (status == Z_OK) continue;
    if (status == Z_BUF_ERROR && z.avail_out != 0) {
      // No progress with room left: the input ended before the stream.
      if (header_only) break;
      return ravlin::Err{AssetError::inflate_failed({status, produced})};
    }
    if (status != Z_BUF_ERROR) return ravlin::Err{AssetError::inflate_failed({status, produced})};
  }
  return produced;
}

// Inflates a raw deflate stream into at most `limit` bytes, in one buffer
// of inflate_capacity bytes (charged by the caller), as inflate_into.
AssetResult<Bytes> inflate_raw(std::span<const std::uint8_t> input, std::uint64_t limit, bool header_only) {
  // No stream gives more than the capacity: it is the limit.
  RAVLIN_TRY_ASSIGN(Bytes output, try_zeroed_bytes(inflate_capacity(input.size(), limit)));
  RAVLIN_TRY_ASSIGN(const std::uint64_t produced, inflate_into(input, output, header_only));
  output.resize(static_cast<std::size_t>(produced));
  return output;
}

// Makes `into` a zero-filled list of `n` bytes; one that cannot be
// allocated is out of memory.
AssetResult<void> zeroed_list(std::vector<std::uint8_t>& into, std::uint64_t n) {
  into.clear();
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) ||
      !ravlin::utils::try_allocate([&] { into.resize(static_cast<std::size_t>(n)); })) {
    return ravlin::Err{AssetError(IoError::out_of_memory())};
  }
  return ravlin::ok;
}

// Before an Oodle stream's destination is allocated: a size no buffer can
// have is out of memory; the stream's stored bytes must be able to produce
// `raw` bytes (else the decoder would fail on them); and the bytes must fit
// the thread's decode budget.
AssetResult<void> check_oodle_output(std::uint64_t stored, std::uint64_t raw) {
  if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return ravlin::Err{AssetError(IoError::out_of_memory())};
  }
  if (raw > oodle_decoded_bound(stored)) return ravlin::Err{AssetError::decompression_failed(0)};
  return charge_decoded(raw);
}

AssetResult<std::uint64_t> oodle_result(std::int64_t produced) {
  if (produced < 1) return ravlin::Err{AssetError::decompression_failed(0)};
  return static_cast<std::uint64_t>(produced);
}

}  // namespace

std::optional<ResourceCompression> resource_compression_from_code(std::uint64_t code) {
  if (code > 6) return std::nullopt;
  return static_cast<ResourceCompression>(code);
}

std::filesystem::path resource_data_path(const ResourceEntry& entry) {
  std::filesystem::path path = entry.container ? *entry.container : std::filesystem::path();
  if (!entry.in_container) path.replace_extension("resources");
  return path;
}

AssetResult<std::uint64_t> decompress_oodle(std::span<const std::uint8_t> compressed,
                                            std::span<std::uint8_t> destination) {
  return oodle_result(oodle_decompress(compressed, destination));
}

AssetResult<std::uint64_t> decompress_oodle_owned(Bytes compressed, std::span<std::uint8_t> destination) {
  const std::int64_t produced = oodle_decompress(compressed, destination);
  Bytes().swap(compressed);
  return oodle_result(produced);
}

AssetResult<Bytes> decode_oodle_payload(std::span<const std::uint8_t> stored, std::uint64_t raw_size) {
  RAVLIN_TRY(check_oodle_output(stored.size(), raw_size));
  RAVLIN_TRY(charge_decoded(stored.size()));
  RAVLIN_TRY_ASSIGN(Bytes copy, try_zeroed_bytes(stored.size()));
  // (No memcpy: an empty span's data() may be null.)
  std::copy(stored.begin(), stored.end(), copy.begin());
  RAVLIN_TRY_ASSIGN(Bytes raw, try_zeroed_bytes(raw_size));
  const auto produced = decompress_oodle_owned(std::move(copy), raw);
  release_decoded(stored.size());  // the copy is freed
  RAVLIN_TRY(produced);
  // A stream that ends short would leave zero padding.
  if (produced.value() != raw_size) return ravlin::Err{AssetError::decompression_failed()};
  return raw;
}

ContainerFiles::ContainerFiles(std::shared_ptr<const std::filesystem::path> container)
    : container_(std::move(container)) {}

void ContainerFiles::adopt_container(platform::File file, std::uint64_t length) {
  DataFile& data = files_[1];
  std::call_once(data.opened, [&] {
    data.file = std::move(file);
    data.length = length;
  });
  data.ready.store(true, std::memory_order_release);
}

const ContainerFiles::DataFile& ContainerFiles::data_file(bool in_container) const {
  DataFile& data = files_[in_container ? 1 : 0];
  if (data.ready.load(std::memory_order_acquire)) return data;
  std::call_once(data.opened, [&] {
    ResourceEntry probe;
    probe.container = container_;
    probe.in_container = in_container;
    data.file = platform::File::open_read(resource_data_path(probe), data.error);
    if (!data.error) data.length = data.file.size(data.error);
  });
  data.ready.store(true, std::memory_order_release);
  return data;
}

AssetResult<void> ContainerFiles::check(const ResourceEntry& entry) const {
  const DataFile& data = data_file(entry.in_container);
  if (data.error) return ravlin::Err{AssetError(IoError::os(data.error))};
  // A position no seek reaches (beyond the signed 64-bit range) is the
  // operating system's "invalid argument", as a seek there would give.
  if (entry.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return ravlin::Err{AssetError(IoError::os(std::make_error_code(std::errc::invalid_argument)))};
  }
  const std::uint64_t remaining = data.length > entry.offset ? data.length - entry.offset : 0;
  if (remaining < entry.stored_size) {
    return ravlin::Err{AssetError(IoError::unexpected_eof())
                           .in_file(resource_data_path(entry), "the file ends at byte " + std::to_string(data.length) +
                                                                   ", before the entry's last byte")};
  }
  return ravlin::ok;
}

AssetResult<void> ContainerFiles::read_at(bool in_container, std::uint64_t offset, std::span<std::uint8_t> out) const {
  const DataFile& data = data_file(in_container);
  std::size_t done = 0;
  while (done < out.size()) {
    std::error_code error;
    const std::size_t got = data.file.read_at(offset + done, std::as_writable_bytes(out.subspan(done)), error);
    if (error == std::errc::interrupted) continue;
    if (error) return ravlin::Err{AssetError(IoError::os(error))};
    // The file shrank since it was opened.
    if (got == 0) return ravlin::Err{AssetError(IoError::unexpected_eof())};
    done += got;
  }
  return ravlin::ok;
}

AssetResult<Bytes> ContainerFiles::read_stored(const ResourceEntry& entry, std::uint64_t count) const {
  RAVLIN_TRY(check(entry));
  RAVLIN_TRY(charge_decoded(std::min(count, entry.stored_size)));
  RAVLIN_TRY_ASSIGN(Bytes stored, try_zeroed_bytes(std::min(count, entry.stored_size)));
  RAVLIN_TRY(read_at(entry.in_container, entry.offset, stored));
  return stored;
}

AssetResult<void> ContainerFiles::read_stored_into(const ResourceEntry& entry, std::vector<std::uint8_t>& into) const {
  RAVLIN_TRY(check(entry));
  RAVLIN_TRY(charge_decoded(entry.stored_size));
  RAVLIN_TRY(zeroed_list(into, entry.stored_size));
  return read_at(entry.in_container, entry.offset, into);
}

namespace {

// The innermost scope on this thread, if any.
thread_local ContainerFilesScope* t_scope = nullptr;

// Entries up to this size are read through the read-ahead window, which
// holds this many bytes.
constexpr std::uint64_t kWindowedEntry = 4096;
constexpr std::uint64_t kWindowSize = 64 * 1024;

// The first `count` bytes (at most the stored size) of the entry's stored
// bytes; the whole stored range must lie in the data file. Outside a scope
// of the entry's container the data file is opened for this read alone.
AssetResult<Bytes> read_stored_bytes(const ResourceEntry& entry, std::uint64_t count) {
  ContainerFilesScope* const scope = t_scope;  // (one look-up of the thread-local)
  if (scope != nullptr && scope->files().holds(entry)) return scope->read_stored(entry, count);
  const ContainerFiles files(entry.container);
  return files.read_stored(entry, count);
}

}  // namespace

ContainerFilesScope::ContainerFilesScope(const ContainerFiles& files)
    : files_(files), previous_(std::exchange(t_scope, this)) {}

ContainerFilesScope::~ContainerFilesScope() { t_scope = previous_; }

AssetResult<const std::uint8_t*> ContainerFilesScope::windowed(const ResourceEntry& entry, std::uint64_t size) {
  // check() bounds offset + size by the file's length.
  const bool sequential = entry.offset >= last_end_ && entry.offset - last_end_ <= kWindowSize;
  last_end_ = entry.offset + entry.stored_size;
  if (size == 0 || size > kWindowedEntry) return nullptr;

  const std::uint64_t end = entry.offset + size;
  const bool in_window = window_in_container_ == entry.in_container && entry.offset >= window_start_ &&
                         end <= window_start_ + window_.size();
  if (!in_window) {
    // A new window only while reads move forward through the file: entries
    // read out of order are read alone, so a scattered layout reads no
    // more than its entries.
    if (!sequential && !window_.empty()) return nullptr;
    const std::uint64_t length = files_.data_file(entry.in_container).length;
    window_.resize(static_cast<std::size_t>(std::min(kWindowSize, length - entry.offset)));
    window_start_ = entry.offset;
    window_in_container_ = entry.in_container;
    if (auto read = files_.read_at(entry.in_container, entry.offset, window_); !read) {
      window_.clear();
      return ravlin::Err{std::move(read).error()};
    }
  }
  return window_.data() + (entry.offset - window_start_);
}

AssetResult<Bytes> ContainerFilesScope::read_stored(const ResourceEntry& entry, std::uint64_t count) {
  RAVLIN_TRY(files_.check(entry));
  const std::uint64_t size = std::min(count, entry.stored_size);
  RAVLIN_TRY_ASSIGN(const std::uint8_t* const at, windowed(entry, size));
  if (at == nullptr) return files_.read_stored(entry, size);
  RAVLIN_TRY(charge_decoded(size));
  RAVLIN_TRY_ASSIGN(Bytes stored, try_zeroed_bytes(size));
  std::memcpy(stored.data(), at, stored.size());
  return stored;
}

AssetResult<std::span<const std::uint8_t>> ContainerFilesScope::view_stored(const ResourceEntry& entry,
                                                                            std::uint64_t count, Bytes& into) {
  RAVLIN_TRY(files_.check(entry));
  const std::uint64_t size = std::min(count, entry.stored_size);
  RAVLIN_TRY_ASSIGN(const std::uint8_t* const at, windowed(entry, size));
  RAVLIN_TRY(charge_decoded(size));
  if (at != nullptr) return std::span<const std::uint8_t>(at, static_cast<std::size_t>(size));
  // (Every byte is read over: the buffer needs no zeros.)
  into.clear();
  if (!ravlin::utils::try_allocate([&] { into.resize(static_cast<std::size_t>(size)); })) {
    return ravlin::Err{AssetError(IoError::out_of_memory())};
  }
  RAVLIN_TRY(files_.read_at(entry.in_container, entry.offset, into));
  return std::span<const std::uint8_t>(into);
}

IoResult<Bytes> ContainerFilesScope::header_buffer(std::uint64_t n, bool zeroed) {
  Bytes bytes;
  bytes.swap(header_);
  if (bytes.capacity() < n) return try_zeroed_bytes(n);
  bytes.resize(static_cast<std::size_t>(n));
  // A kept buffer holds an earlier read's bytes.
  if (zeroed && n != 0) std::memset(bytes.data(), 0, bytes.size());
  return bytes;
}

void ContainerFilesScope::give_back_header(Bytes& bytes) {
  ContainerFilesScope* const scope = t_scope;
  // One buffer is kept, the largest, and never one larger than a header read makes.
  if (scope == nullptr || bytes.capacity() <= scope->header_.capacity() || bytes.capacity() > kHeaderOnlyOodleLimit) {
    return;
  }
  scope->header_.swap(bytes);
}

namespace {

// How many of an entry's stored bytes a header read needs at most, its
// deflate output capped at `deflate_limit`.
std::uint64_t header_read_limit(const ResourceEntry& entry, std::uint64_t deflate_limit) {
  if (entry.stored_size == entry.uncompressed_size) return kHeaderOnlyStoredLimit;
  switch (entry.compression) {
    case ResourceCompression::Deflate:
      // A longer header may be stored: deflate never needs more than its
      // output plus block headers.
      return deflate_limit > kHeaderOnlyLimit ? kHeaderOnlyDeflateInput + deflate_limit : kHeaderOnlyDeflateInput;
    case ResourceCompression::Oodle:
    case ResourceCompression::OodleAlt:
      return kHeaderOnlyOodleInput;
    case ResourceCompression::OodlePrefixed:
    case ResourceCompression::OodlePrefixedAlt:
      return kOodlePrefixSize + kHeaderOnlyOodleInput;
    case ResourceCompression::Stored:
      return kHeaderOnlyStoredLimit;
    case ResourceCompression::Unsupported:
      break;
  }
  return entry.stored_size;
}

// An entry's stored bytes while they are decoded: a copy of their own, or
// a view of bytes a scope holds. Done gives back their charge (and frees
// the copy).
class StoredBytes {
 public:
  explicit StoredBytes(Bytes owned) : owned_(std::move(owned)), view_(owned_) {}
  explicit StoredBytes(std::span<const std::uint8_t> view) : view_(view) {}

  std::span<const std::uint8_t> view() const { return view_; }
  Bytes take() && { return std::move(owned_); }
  void done() {
    const std::uint64_t count = view_.size();
    Bytes().swap(owned_);
    view_ = {};
    release_decoded(count);
  }

 private:
  Bytes owned_;
  std::span<const std::uint8_t> view_;
};

// Makes `bytes` a copy of `from`.
AssetResult<void> copy_into(Bytes& bytes, std::span<const std::uint8_t> from) {
  if (!ravlin::utils::try_allocate([&] { bytes.assign(from.begin(), from.end()); })) {
    return ravlin::Err{AssetError(IoError::out_of_memory())};
  }
  return ravlin::ok;
}

// Reads the entry; a header read caps deflate output at `deflate_limit`.
// Inside a scope of the entry's container, a header read decodes the
// stored bytes where the scope holds them, into the scope's kept buffer.
AssetResult<MemoryReader> read_entry(const ResourceEntry& entry, bool header_only, std::uint64_t deflate_limit) {
  // A header read reads only the entry's front: many records naming one
  // large stored range cost a header each, not the range.
  const std::uint64_t count = header_only ? header_read_limit(entry, deflate_limit) : entry.stored_size;
  ContainerFilesScope* const innermost = header_only ? t_scope : nullptr;  // (one look-up of the thread-local)
  ContainerFilesScope* const scope = innermost != nullptr && innermost->files().holds(entry) ? innermost : nullptr;
  // The reader of a result: one of the scope's gives its buffer back.
  const auto reader = [scope](Bytes bytes) {
    return scope != nullptr ? MemoryReader(std::move(bytes), &ContainerFilesScope::give_back_header)
                            : MemoryReader(std::move(bytes));
  };
  const auto output = [scope](std::uint64_t n) {
    return scope != nullptr ? scope->header_buffer(n, true) : try_zeroed_bytes(n);
  };

  if (scope != nullptr && entry.stored_size == entry.uncompressed_size) {
    // The bytes are read into the result's buffer, or copied from the window.
    RAVLIN_TRY_ASSIGN(Bytes bytes, scope->header_buffer(0, false));
    RAVLIN_TRY_ASSIGN(const auto view, scope->view_stored(entry, count, bytes));
    if (view.data() != bytes.data()) RAVLIN_TRY(copy_into(bytes, view));
    return reader(std::move(bytes));
  }
  const auto read_stored = [&]() -> AssetResult<StoredBytes> {
    if (scope == nullptr) {
      RAVLIN_TRY_ASSIGN(Bytes bytes, read_stored_bytes(entry, count));
      return StoredBytes(std::move(bytes));
    }
    RAVLIN_TRY_ASSIGN(const auto view, scope->view_stored(entry, count, scope->stored_buffer()));
    return StoredBytes(view);
  };
  RAVLIN_TRY_ASSIGN(StoredBytes stored, read_stored());

  if (entry.stored_size == entry.uncompressed_size) return MemoryReader(std::move(stored).take());

  // A header read decodes only the stream's first block: a stream claiming
  // gigabytes of output costs no more than one block.
  const std::uint64_t oodle_limit =
      header_only ? std::min(entry.uncompressed_size, kHeaderOnlyOodleLimit) : entry.uncompressed_size;
  switch (entry.compression) {
    case ResourceCompression::Stored:
      if (scope != nullptr) {
        RAVLIN_TRY_ASSIGN(Bytes bytes, scope->header_buffer(0, false));
        RAVLIN_TRY(copy_into(bytes, stored.view()));
        return reader(std::move(bytes));
      }
      return MemoryReader(std::move(stored).take());
    case ResourceCompression::Deflate: {
      const std::uint64_t limit = header_only ? deflate_limit : entry.uncompressed_size;
      // The final size is charged once, before inflating.
      RAVLIN_TRY(charge_decoded(inflate_capacity(stored.view().size(), limit)));
      RAVLIN_TRY_ASSIGN(Bytes inflated, inflate_raw(stored.view(), limit, header_only));
      stored.done();
      return MemoryReader(std::move(inflated));
    }
    case ResourceCompression::Oodle:
    case ResourceCompression::OodleAlt: {
      RAVLIN_TRY(check_oodle_output(entry.stored_size, oodle_limit));
      RAVLIN_TRY_ASSIGN(Bytes decoded, output(oodle_limit));
      const auto produced = decompress_oodle(stored.view(), decoded);
      stored.done();
      RAVLIN_TRY(produced);
      return reader(std::move(decoded));
    }
    case ResourceCompression::OodlePrefixed:
    case ResourceCompression::OodlePrefixedAlt: {
      if (stored.view().size() < kOodlePrefixSize) return ravlin::Err{AssetError::decompression_failed(0)};
      RAVLIN_TRY(check_oodle_output(entry.stored_size - kOodlePrefixSize, oodle_limit));
      RAVLIN_TRY_ASSIGN(Bytes decoded, output(oodle_limit));
      RAVLIN_TRY(decompress_oodle(stored.view().subspan(kOodlePrefixSize), decoded));
      stored.done();
      return reader(std::move(decoded));
    }
    case ResourceCompression::Unsupported:
      break;
  }
  return ravlin::Err{AssetError::unsupported()};
}

}  // namespace

namespace {

// A failed read names the data file and the entry's place in it.
template <class T>
AssetResult<T> naming_the_file(const ResourceEntry& entry, AssetResult<T> read) {
  if (read) return read;
  const std::string where = "entry \"" + std::string(entry.name.str()) + "\" (" + std::to_string(entry.stored_size) +
                            " bytes at offset " + std::to_string(entry.offset) + ")";
  return ravlin::Err{std::move(read).error().in_file(resource_data_path(entry), where)};
}

// read_entry's full read, into a plain byte list.
AssetResult<void> read_entry_into(const ResourceEntry& entry, std::vector<std::uint8_t>& into) {
  if (entry.stored_size == entry.uncompressed_size || entry.compression == ResourceCompression::Stored) {
    // The stored bytes are the entry's: read straight into the list.
    const ContainerFiles files(entry.container);
    return files.read_stored_into(entry, into);
  }
  RAVLIN_TRY_ASSIGN(Bytes bytes, read_stored_bytes(entry, entry.stored_size));
  StoredBytes stored(std::move(bytes));
  const std::span<const std::uint8_t> view = stored.view();
  switch (entry.compression) {
    case ResourceCompression::Deflate: {
      const std::uint64_t capacity = inflate_capacity(view.size(), entry.uncompressed_size);
      RAVLIN_TRY(charge_decoded(capacity));
      RAVLIN_TRY(zeroed_list(into, capacity));
      RAVLIN_TRY_ASSIGN(const std::uint64_t produced, inflate_into(view, into, false));
      stored.done();
      into.resize(static_cast<std::size_t>(produced));
      return ravlin::ok;
    }
    case ResourceCompression::Oodle:
    case ResourceCompression::OodleAlt:
    case ResourceCompression::OodlePrefixed:
    case ResourceCompression::OodlePrefixedAlt: {
      const bool prefixed = entry.compression == ResourceCompression::OodlePrefixed ||
                            entry.compression == ResourceCompression::OodlePrefixedAlt;
      const std::uint64_t skip = prefixed ? kOodlePrefixSize : 0;
      if (view.size() < skip) return ravlin::Err{AssetError::decompression_failed(0)};
      RAVLIN_TRY(check_oodle_output(entry.stored_size - skip, entry.uncompressed_size));
      RAVLIN_TRY(zeroed_list(into, entry.uncompressed_size));
      const auto produced = decompress_oodle(view.subspan(static_cast<std::size_t>(skip)), into);
      stored.done();
      RAVLIN_TRY(produced);
      return ravlin::ok;
    }
    case ResourceCompression::Stored:
    case ResourceCompression::Unsupported:
      break;
  }
  return ravlin::Err{AssetError::unsupported()};
}

}  // namespace

AssetResult<MemoryReader> read_resource_entry(const ResourceEntry& entry, bool header_only) {
  return naming_the_file(entry, read_entry(entry, header_only, kHeaderOnlyLimit));
}

AssetResult<MemoryReader> read_resource_header(const ResourceEntry& entry, std::uint64_t wanted) {
  return naming_the_file(entry, read_entry(entry, true, std::clamp(wanted, kHeaderOnlyLimit, kHeaderOnlyOodleLimit)));
}

AssetResult<void> read_resource_entry_into(const ResourceEntry& entry, std::vector<std::uint8_t>& into) {
  return naming_the_file(entry, read_entry_into(entry, into));
}

}  // namespace kestrune
