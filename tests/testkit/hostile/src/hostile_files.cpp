/*
 * Writes the hostile game folders that the loader's resource-limit tests use. Each one is built
 * from the catalog helpers' container descriptions, or from raw bytes, and written into a
 * GameFolder of index or resources style. The cost comes from sharing, where many records point at
 * one name, range, skeleton or declaration. It also comes from cheap streams, Oodle fill quanta or
 * deflated runs of zeros, that claim far larger decoded sizes. The anonymous namespaces hold the
 * shared pieces: byte patching, container writing, a raw deflater, the zero-tail deflate and the
 * fill stream builder.
 */
#include "testkit/hostile/hostile_files.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/anim/anim_writer.hpp"
#include "testkit/audio/audio_fixtures.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/model/model_writer.hpp"
#include "testkit/oodle/stream_writer.hpp"
#include "testkit/texdb/texdb_writer.hpp"

namespace testkit::hostile {

namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
using tk::ByteVec;

// Writes a u64 as two little-endian u32 halves, low half first.
void put_u64le(ByteVec& out, std::uint64_t v) {
  tk::put_u32le(out, static_cast<std::uint32_t>(v));
  tk::put_u32le(out, static_cast<std::uint32_t>(v >> 32));
}

// Patches four bytes in place and never grows out, so at + 4 must lie within its size.
void set_u32le(ByteVec& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void set_u64le(ByteVec& out, std::size_t at, std::uint64_t v) {
  set_u32le(out, at, static_cast<std::uint32_t>(v));
  set_u32le(out, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// The container goes to base()/x.index, and this path is what the loader is handed.
fs::path index_game(const fs::path& root, const tk::IndexContainer& container) {
  const tk::GameFolder game(root, tk::GameFolder::Style::Index);
  const fs::path path = game.base() / "x.index";
  container.write(path);
  return path;
}

fs::path resources_game(const fs::path& root, const tk::ResourcesContainer& container) {
  const tk::GameFolder game(root, tk::GameFolder::Style::Resources);
  const fs::path path = game.base() / "gameresources.resources";
  container.write(path);
  return path;
}

#ifndef _WIN32
void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // Mode 0600 gives the owner read and write only. Any failure, such as an existing file, throws.
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}
#endif

}  // namespace

fs::path amplified_index(const fs::path& root, std::size_t name_bytes, std::uint32_t records) {
  tk::IndexContainer container;
  // The name is "data/", name_bytes 'n' characters, then ".bin", and the data is one byte.
  auto entry = tk::IndexEntryDescription::plain("file", "data/" + std::string(name_bytes, 'n') + ".bin", {1});
  entry.first_name.clear();  // the type "file" names its entry by the second name
  // Every record names the short bank "english", so the long entry name is the only thing a
  // per-record copy multiplies.
  entry.stream_records.assign(records, tk::stream_record("english"));
  container.entries.push_back(std::move(entry));
  return index_game(root, container);
}

fs::path sound_records_of_one_entry(const fs::path& root, std::size_t stored_bytes, std::uint32_t records) {
  tk::IndexContainer container;
  ByteVec data = tk::sound_header(1, 4000, 2, 48000);
  // Filler 0x5A pads the data to stored_bytes, and the data never shrinks below the header.
  data.resize(std::max(stored_bytes, data.size()), 0x5A);
  auto entry = tk::IndexEntryDescription::plain("sample", "vo/long.wem", data);
  entry.stream_records.assign(records, tk::stream_record("english"));
  container.entries.push_back(std::move(entry));
  const fs::path path = index_game(root, container);
  // A zeroed 16-byte english.streamed beside the container gives the stream records a bank file to
  // resolve.
  tk::write_file(path.parent_path() / "english.streamed", ByteVec(16, 0));
  return path;
}

fs::path amplified_resources(const fs::path& root, std::size_t name_bytes, std::uint32_t records) {
  // The container is laid out by hand instead of through ResourcesContainer, so that every record
  // can carry identifier 1 as its name.
  constexpr std::size_t kHeader = 120;
  constexpr std::size_t kRecord = 144;
  ByteVec out = tk::bytes_of("IDCL");
  out.resize(kHeader, 0);
  set_u32le(out, 0x28, records);  // entry count
  set_u32le(out, 0x30, 0);        // no skipped values
  set_u32le(out, 0x34, 2);        // two identifiers: the type and the name
  set_u64le(out, 0x58, kHeader);  // entry table right after the header
  for (std::uint32_t r = 0; r < records; ++r) {
    const std::size_t at = out.size();
    out.resize(at + kRecord, 0);
    set_u64le(out, at + 0x00, 0);     // type: identifier 0
    set_u64le(out, at + 0x08, 1);     // name: identifier 1, the same for every record
    set_u64le(out, at + 0x20, 0);     // identifier base
    set_u64le(out, at + 0x38, 0);     // data offset
    set_u64le(out, at + 0x40, 1);     // stored size
    set_u64le(out, at + 0x48, 1);     // uncompressed size
  }
  // The string table comes after the records. Its offset is patched into the header, then a count
  // of 2 and two zero words come before the NUL-terminated strings.
  set_u64le(out, 0x48, out.size());  // string table
  put_u64le(out, 2);
  put_u64le(out, 0);
  put_u64le(out, 0);
  // The second string is name_bytes long and is stored once, however many records name it.
  for (const std::string& text : {std::string("material"), std::string(name_bytes, 'm')}) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  set_u64le(out, 0x68, out.size());  // skipped block (empty), then the identifiers
  put_u64le(out, 0);
  put_u64le(out, 1);

  const tk::GameFolder game(root, tk::GameFolder::Style::Resources);
  const fs::path path = game.base() / "gameresources.resources";
  // The bytes are written directly, because resources_game only takes a ResourcesContainer.
  tk::write_file(path, out);
  return path;
}

namespace {

// `records` image records that all take the offset, sizes and compression
// of `first`.
fs::path images_of_one_range(const fs::path& root, tk::ResourcesEntryDescription first, std::uint32_t records) {
  constexpr std::size_t kHeader = tk::kResourcesHeaderSize;  // the entry table follows the header
  constexpr std::size_t kRecord = tk::kResourcesRecordSize;
  tk::ResourcesContainer container;
  const std::uint16_t compression = first.compression;
  container.entries.push_back(std::move(first));
  // Records 1 and on get one-byte data and distinct names. Only their offset and size fields are
  // replaced below, so their own data stays in the file unreferenced.
  for (std::uint32_t r = 1; r < records; ++r) {
    container.entries.push_back(
        tk::ResourcesEntryDescription::plain("image", "textures/copy" + std::to_string(r) + ".tga", {1}));
    // Copying the compression keeps each record's flag matching the encoding of the shared range.
    container.entries.back().compression = compression;
  }
  ByteVec out = container.build();
  // Every record takes the first record's offset and sizes.
  for (std::uint32_t r = 1; r < records; ++r) {
    // Copies the 0x18 bytes at record offset 0x38 from record 0 to record r. In
    // amplified_resources that span holds the data offset, the stored size and the uncompressed
    // size.
    std::copy_n(out.begin() + kHeader + 0x38, 0x18, out.begin() + static_cast<std::ptrdiff_t>(kHeader + r * kRecord + 0x38));
  }
  const tk::GameFolder game(root, tk::GameFolder::Style::Resources);
  const fs::path path = game.base() / "gameresources.resources";
  tk::write_file(path, out);
  return path;
}

// An image header, then bytes no compressor can shorten, `size` in all.
ByteVec incompressible_image(std::size_t size) {
  ByteVec image = tk::resources_image_header(0x0D, 64, 64);
  // A xorshift32 generator with shifts 13, 17 and 5 from a fixed seed, so the bytes repeat from
  // run to run. Each step keeps the top byte of the state.
  std::uint32_t state = 0x2545F491u;
  // When size is below the header's size, the header is kept whole and nothing is added.
  while (image.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    image.push_back(static_cast<std::uint8_t>(state >> 24));
  }
  return image;
}

}  // namespace

fs::path stored_images_of_one_range(const fs::path& root, std::size_t stored_bytes, std::uint32_t records) {
  ByteVec image = tk::resources_image_header(0x0D, 64, 64);
  image.resize(std::max(stored_bytes, image.size()), 0x5A);
  return images_of_one_range(root, tk::ResourcesEntryDescription::plain("image", "textures/big.tga", image), records);
}

fs::path oodle_images_of_one_range(const fs::path& root, std::size_t image_bytes, std::uint32_t records) {
  using namespace testkit::oodle;
  const ByteVec image = incompressible_image(image_bytes);
  tk::ResourcesEntryDescription entry;
  entry.type = "image";
  entry.name = "textures/big.tga";
  // Every quantum is stored: a body as long as the data is not smaller.
  entry.stored = kraken_family_stream(image, DecodeType::Kraken, false,
                                      [&](std::size_t, std::size_t start, std::size_t end) {
                                        // The callback gets a quantum's start and end within the
                                        // image, ignoring its first argument, and hands back that
                                        // slice verbatim as the body.
                                        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(start),
                                                     image.begin() + static_cast<std::ptrdiff_t>(end));
                                      });
  // The declared size matches what the stream decodes to. The cost comes only from the records
  // sharing the range.
  entry.uncompressed_size = image.size();
  entry.compression = 2;  // Oodle
  return images_of_one_range(root, std::move(entry), records);
}

fs::path deflated_images_of_one_range(const fs::path& root, std::size_t image_bytes, std::uint32_t records) {
  return images_of_one_range(
      root, tk::ResourcesEntryDescription::deflated("image", "textures/big.tga", incompressible_image(image_bytes)),
      records);
}

fs::path fill_stream_bomb(const fs::path& root, std::uint32_t fill_blocks, std::uint32_t entries) {
  using namespace testkit::oodle;
  Bytes stream;
  for (std::uint32_t b = 0; b < fill_blocks; ++b) {
    // Each block is a header and one Large fill quantum of the byte 0x42, a few stored bytes
    // standing for kBlockLen output bytes. Only block 0 passes true as the header's last argument.
    append(stream, block_header(DecodeType::Kraken, false, b == 0));
    append(stream, fill_quantum_header(QuantumForm::Large, 0x42));
  }
  tk::ResourcesContainer container;
  for (std::uint32_t e = 0; e < entries; ++e) {
    tk::ResourcesEntryDescription entry;
    entry.type = "image";
    entry.name = "textures/bomb" + std::to_string(e) + ".tga";
    // Every entry gets its own copy of the stream, yet each claims fill_blocks * kBlockLen bytes.
    // With the 256 KiB blocks the header describes, 4 blocks claim 1 MiB per entry.
    entry.stored = stream;
    entry.uncompressed_size = std::uint64_t{fill_blocks} * kBlockLen;
    entry.compression = 2;  // Oodle
    container.entries.push_back(std::move(entry));
  }
  return resources_game(root, container);
}

namespace {

// Deflates the input given to it piece by piece into one raw stream.
class RawDeflater {
 public:
  RawDeflater() {
    // Level 9 with negative window bits selects raw deflate, which has no zlib header or trailer.
    // memLevel is 9.
    if (deflateInit2(&z_, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~RawDeflater() { deflateEnd(&z_); }
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // The bytes deflate gives for `data` with `flush`.
  ByteVec feed(const std::uint8_t* data, std::size_t size, int flush) {
    ByteVec produced;
    std::uint8_t buffer[1 << 16];
    // zlib's next_in is not const in its API, so const is cast away. deflate only reads through
    // it.
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    do {
      z_.next_out = buffer;
      z_.avail_out = sizeof buffer;
      if (deflate(&z_, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      produced.insert(produced.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
    } while (z_.avail_in != 0 || z_.avail_out == 0);
    return produced;
  }

 private:
  z_stream z_{};
};

// A raw deflate stream of `prefix` followed by zeros up to `total` bytes,
// made without holding the zeros: a run of zeros flushed to a byte boundary
// after at least a window of zeros deflates to the same blocks wherever it
// stands, so one such run's blocks are repeated.
ByteVec deflate_with_zero_tail(const ByteVec& prefix, std::size_t total) {
  constexpr std::size_t kRun = std::size_t{1} << 20;
  const ByteVec zeros(kRun, 0);
  // rest is the number of zeros after the prefix. A total at or below the prefix size gives none.
  const std::size_t rest = total > prefix.size() ? total - prefix.size() : 0;
  RawDeflater deflater;
  ByteVec out = deflater.feed(prefix.data(), prefix.size(), Z_NO_FLUSH);
  const auto append = [&out](const ByteVec& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  // Below two runs the zeros are simply fed in pieces of at most one run, with no repeating.
  if (rest < 2 * kRun) {
    for (std::size_t done = 0; done < rest; done += kRun) {
      append(deflater.feed(zeros.data(), std::min(kRun, rest - done), Z_NO_FLUSH));
    }
  } else {
    // first is one run plus the remainder, so what follows it is a whole number of runs. For rest
    // = 3.5 MiB, first is 1.5 MiB, leaving two runs.
    const std::size_t first = kRun + rest % kRun;
    // A full run goes in before the sync flush, so the window holds only zeros when the repeated
    // run starts. Its blocks then do not depend on the prefix.
    append(deflater.feed(zeros.data(), kRun, Z_NO_FLUSH));
    append(deflater.feed(zeros.data(), first - kRun, Z_SYNC_FLUSH));
    // The deflater consumes this run once, but its output is appended (rest - first) / kRun times,
    // standing for that many runs. With rest = 3.5 MiB that is two copies.
    const ByteVec run = deflater.feed(zeros.data(), kRun, Z_SYNC_FLUSH);
    for (std::size_t r = 0; r < (rest - first) / kRun; ++r) append(run);
  }
  // Z_FINISH with no input writes the final block, after whatever copies were appended.
  append(deflater.feed(nullptr, 0, Z_FINISH));
  return out;
}

}  // namespace

fs::path skeleton_named_by_models(const fs::path& root, std::size_t inflated_bytes, std::uint32_t models) {
  const ByteVec skeleton = tk::index_skeleton(5);
  tk::IndexContainer container;
  auto entry = tk::IndexEntryDescription::plain("skeleton", "models/a.md6skl", {});
  // The stored entry inflates to the skeleton followed by zeros up to inflated_bytes, which costs
  // only a few hundred bytes per MiB.
  entry.stored = deflate_with_zero_tail(skeleton, inflated_bytes);
  // The claimed size is never below the skeleton's own size.
  entry.uncompressed_size = static_cast<std::uint32_t>(std::max(inflated_bytes, skeleton.size()));
  container.entries.push_back(std::move(entry));
  for (std::uint32_t m = 0; m < models; ++m) {
    // Every model names the same skeleton path, so a loader that inflates it once per model
    // repeats the work models times.
    container.entries.push_back(tk::IndexEntryDescription::deflated(
        "baseModel", "models/m" + std::to_string(m) + ".md6", tk::index_skinned_model_header("models/a.md6skl", 5, 2)));
  }
  return index_game(root, container);
}

fs::path flooded_texture_database(const fs::path& root, std::uint32_t keys, std::uint64_t bucket_count) {
  std::vector<testkit::texdb::TexdbBlob> blobs(keys);
  // Keys are (k + 1) * bucket_count, so a bucket_count of 64 gives 64, 128, 192 and so on, all 0
  // modulo 64. Starting from k + 1 keeps 0 out of the keys.
  for (std::uint32_t k = 0; k < keys; ++k) blobs[k].key = (std::uint64_t{k} + 1) * bucket_count;
  // The resources container is empty, and the texture database is the folder's only content.
  const fs::path path = resources_game(root, {});
  tk::write_file(root / "base" / "x.texdb", testkit::texdb::texdb_file(blobs));
  return path;
}

#ifndef _WIN32
fs::path fifo_texture_database(const fs::path& root) {
  const fs::path path = resources_game(root, {});
  make_fifo(root / "base" / "x.texdb");
  return path;
}

fs::path fifo_page_file(const fs::path& root) {
  const fs::path path = index_game(root, {});
  make_fifo(root / "virtualtextures" / "x.pages");
  return path;
}

fs::path device_texture_database(const fs::path& root, const fs::path& device) {
  const fs::path path = resources_game(root, {});
  // The link is made at base/x.texdb and points at the device.
  fs::create_symlink(device, root / "base" / "x.texdb");
  return path;
}
#endif

fs::path sound_of_many_records(const fs::path& root, std::uint32_t records) {
  // The header claims records bank records.
  ByteVec data = tk::sound_header(records, 4000, 2, 48000);
  for (std::uint32_t r = 0; r < records; ++r) {
    const auto bank = tk::stream_record("english", r * 4000, 4000);
    // Record r is written over the header at byte 8 + 24r, with offset r * 4000 and size 4000,
    // each naming "english".
    std::copy(bank.begin(), bank.end(), data.begin() + 8 + 24 * std::ptrdiff_t{r});
  }
  tk::IndexContainer container;
  auto entry = tk::IndexEntryDescription::deflated("sample", "vo/many.wem", data);
  // One stream record of the tag serves all the bank records in the header.
  entry.stream_records.push_back(tk::stream_record("english"));
  container.entries.push_back(std::move(entry));
  const fs::path path = index_game(root, container);
  tk::write_file(path.parent_path() / "english.streamed", ByteVec(16, 0));
  fs::create_directories(root / "virtualtextures");  // the load mounts its page files (none)
  return path;
}

fs::path sound_claiming_records(const fs::path& root, std::uint32_t claimed, std::size_t inflated_bytes) {
  ByteVec header(4, 0);
  // The claimed count is the first four bytes, big-endian, and everything after it inflates to
  // zeros.
  tk::put_u32be(header, claimed);
  tk::IndexContainer container;
  auto entry = tk::IndexEntryDescription::plain("sample", "vo/claim.wem", {});
  entry.stored = deflate_with_zero_tail(header, inflated_bytes);
  // The size is at least the four-byte header, whatever inflated_bytes is.
  entry.uncompressed_size = static_cast<std::uint32_t>(std::max(inflated_bytes, header.size()));
  entry.stream_records.push_back(tk::stream_record("english"));
  container.entries.push_back(std::move(entry));
  const fs::path path = index_game(root, container);
  tk::write_file(path.parent_path() / "english.streamed", ByteVec(16, 0));
  return path;
}

namespace {

// An index-style game of one static model: one mesh of `vertices` vertices
// with the triangle list `indices`, and `ranges`.
fs::path one_mesh_model(const fs::path& root, std::size_t vertices, std::vector<std::uint16_t> indices,
                        std::vector<testkit::model::Range> ranges) {
  namespace mk = testkit::model;
  mk::StaticMesh mesh;
  // The vertices are left default-constructed, because only their count and the indices matter
  // here.
  mesh.vertices.resize(vertices);
  mesh.indices = std::move(indices);
  mk::StaticModel model;
  model.style = mk::Style::Index;
  model.mesh_names = {"m"};
  model.meshes.push_back(std::move(mesh));
  model.ranges = std::move(ranges);
  return mk::write_game_folder(root, mk::Style::Index, {{"model", "models/many.lwo", mk::write_static_model(model)}});
}

}  // namespace

fs::path model_of_many_empty_ranges(const fs::path& root, std::uint32_t faces, std::uint32_t ranges) {
  std::vector<std::uint16_t> indices;
  indices.reserve(3 * std::size_t{faces});
  // Every face repeats 0, 1, 2, so the indices grow with faces while the mesh keeps 3 vertices.
  for (std::uint32_t f = 0; f < faces; ++f) indices.insert(indices.end(), {0, 1, 2});
  std::vector<testkit::model::Range> named;
  named.reserve(ranges);
  // No vertex: the last before the first.
  for (std::uint32_t r = 0; r < ranges; ++r) named.push_back({"surface" + std::to_string(r), 0, 1, 0});
  return one_mesh_model(root, 3, std::move(indices), std::move(named));
}

fs::path model_of_fan_named_per_vertex(const fs::path& root, std::uint32_t faces, std::uint32_t names) {
  std::vector<std::uint16_t> indices;
  indices.reserve(3 * std::size_t{faces});
  for (std::uint32_t f = 0; f < faces; ++f) {
    // Face f is (0, f + 1, f + 2), a fan around vertex 0 that needs faces + 2 vertices. The 16-bit
    // indices stay distinct up to 65533 faces.
    indices.insert(indices.end(), {0, static_cast<std::uint16_t>(f + 1), static_cast<std::uint16_t>(f + 2)});
  }
  std::vector<testkit::model::Range> named;
  named.reserve(names);
  // Range k has vertex k + 1 as both its first and last vertex.
  for (std::uint32_t k = 0; k < names; ++k) named.push_back({"surface" + std::to_string(k), 0, k + 1, k + 1});
  return one_mesh_model(root, std::size_t{faces} + 2, std::move(indices), std::move(named));
}

namespace {

// A world ("generated/entitesfiles/maps/w.entities") whose entities place
// the modelAsset declarations `names` (entity e the name e modulo their
// count), each stored as an Oodle stream of fill quanta that decodes to
// `declaration_bytes` bytes.
fs::path world_of_declarations(const fs::path& root, std::uint32_t entities, const std::vector<std::string>& names,
                               std::size_t declaration_bytes) {
  using namespace testkit::oodle;
  std::string map;
  for (std::uint32_t e = 0; e < entities; ++e) {
    // Entity e places names[e % names.size()], so names must not be empty.
    map += testkit::anim::map_entity("idDynamicEntity", names[e % names.size()]);
  }
  tk::ResourcesContainer container;
  container.entries.push_back(tk::ResourcesEntryDescription::plain(
      "compfile", "generated/entitesfiles/maps/w.entities", testkit::anim::compfile_payload(map)));
  // The size rounds up to whole blocks, so one byte over kBlockLen gives 2 blocks and decodes to 2
  // * kBlockLen bytes.
  const std::size_t blocks = (declaration_bytes + kBlockLen - 1) / kBlockLen;
  for (const std::string& name : names) {
    tk::ResourcesEntryDescription declaration;
    declaration.type = "modelAsset";
    declaration.name = name;
    for (std::size_t b = 0; b < blocks; ++b) {
      append(declaration.stored, block_header(DecodeType::Kraken, false, b == 0));
      append(declaration.stored, fill_quantum_header(QuantumForm::Large, 'x'));
    }
    // The claim is the whole block count's output, never less than declaration_bytes.
    declaration.uncompressed_size = blocks * kBlockLen;
    declaration.compression = 2;  // Oodle
    container.entries.push_back(std::move(declaration));
  }
  return resources_game(root, container);
}

}  // namespace

fs::path world_of_one_declaration(const fs::path& root, std::uint32_t entities, std::size_t declaration_bytes) {
  // With a single name, every entity places the same declaration.
  return world_of_declarations(root, entities, {"models/d.idasset"}, declaration_bytes);
}

fs::path world_of_many_declarations(const fs::path& root, std::uint32_t declarations, std::size_t declaration_bytes) {
  std::vector<std::string> names;
  names.reserve(declarations);
  for (std::uint32_t d = 0; d < declarations; ++d) names.push_back("models/d" + std::to_string(d) + ".idasset");
  // There are as many entities as declarations, so entity d places declaration d.
  return world_of_declarations(root, declarations, names, declaration_bytes);
}

// ---- Decoded sizes on the preview and export paths

namespace {

// The image entry's resource hash, from which its texture database key is derived.
constexpr std::uint64_t kBombHash = 0x5EED;

// An Oodle stream of fill quanta that decodes to `size` bytes (a multiple
// of the block length) at 6 bytes a block.
ByteVec fill_stream(std::uint64_t size) {
  using namespace testkit::oodle;
  Bytes stream;
  // The loop runs once per started block, so a size that is not a multiple rounds up and a size of
  // 0 gives an empty stream.
  for (std::uint64_t at = 0; at < size; at += kBlockLen) {
    append(stream, block_header(DecodeType::Kraken, false, at == 0));
    append(stream, fill_quantum_header(QuantumForm::Large, 0x42));
  }
  return stream;
}

// A resources-style game listing one image, with a texture database
// holding `streamed` (if any) as the image's first streamed mip.
fs::path image_game(const fs::path& root, const testkit::texdb::ResourcesImage& image,
                    const std::optional<ByteVec>& streamed) {
  tk::ResourcesEntryDescription entry =
      tk::ResourcesEntryDescription::plain("image", "textures/bomb.tga", testkit::texdb::resources_image(image));
  entry.resource_hash = kBombHash;
  tk::ResourcesContainer container;
  container.entries.push_back(std::move(entry));
  const fs::path path = resources_game(root, container);
  if (streamed) {
    // Key n = 1 of the image's hash, which streamed_image's comment ties to record 0.
    const testkit::texdb::TexdbBlob blob{testkit::texdb::texdb_key(kBombHash, 1), *streamed};
    tk::write_file(root / "base" / "x.texdb", testkit::texdb::texdb_file(std::span(&blob, 1)));
  }
  return path;
}

// One streamed mip: M = 1, T = 1, so the texture database's key n = 1 is record 0.
testkit::texdb::ResourcesImage streamed_image(std::uint32_t format_code, testkit::texdb::MipRecord record) {
  testkit::texdb::ResourcesImage image;
  image.format_code = format_code;
  image.flags = 1;
  image.streamed = 1;
  image.records = {record};
  return image;
}

// An RGBA8 mip of `claimed` bytes: 16384 pixels a row.
testkit::texdb::MipRecord rgba_mip(std::uint32_t claimed, std::uint32_t compression, std::uint32_t stored) {
  // Four bytes per RGBA8 pixel make a row 65536 bytes, so the height is claimed / 65536. A claim
  // of 64 MiB gives 1024 rows.
  return {16384, claimed / (16384 * 4), claimed, compression, stored};
}

}  // namespace

fs::path streamed_mip_bomb(const fs::path& root, std::uint32_t claimed) {
  const ByteVec stream = fill_stream(claimed);
  // The stored size is the stream's real length, a few bytes per block, against claimed decoded
  // bytes.
  const auto stored = static_cast<std::uint32_t>(stream.size());
  return image_game(root, streamed_image(3, rgba_mip(claimed, 1, stored)), stream);
}

fs::path resource_mip_bomb(const fs::path& root, std::uint32_t claimed) {
  testkit::texdb::ResourcesImage image;
  image.format_code = 3;
  // The fill stream sits in the image resource's own pixels, so no texture database is written.
  image.pixels = fill_stream(claimed);
  image.records = {rgba_mip(claimed, 1, static_cast<std::uint32_t>(image.pixels.size()))};
  return image_game(root, image, std::nullopt);
}

fs::path wbp_plane_bomb(const fs::path& root, std::uint32_t side) {
  // Format code 25: two channels; compression 4: a WBP payload stored raw.
  return image_game(root, streamed_image(25, {side, side, 0, 4, 0}), ByteVec{});
}

fs::path vorbis_packet_bomb(const fs::path& root, int channels, std::uint32_t packets) {
  // Packet byte 0x0E: audio, mode 1 (the long block), long blocks before and after.
  const ByteVec stream = testkit::audio::vorbis_one_byte_packets(channels, 44100, packets, 0x0E);
  const auto size = static_cast<std::uint32_t>(stream.size());
  // The stream's length is the sound's size, and its channel count goes into the header.
  ByteVec index = tk::sound_header(1, size, static_cast<std::uint16_t>(channels), 44100);
  const std::string bank = "english";
  // Seven bytes overwrite the first bank record's name field, with no terminator added.
  std::copy(bank.begin(), bank.end(), index.begin() + 8);  // the first bank record's name
  tk::IndexContainer container;
  auto entry = tk::IndexEntryDescription::plain("sample", "vo/bomb.wem", index);
  // One stream record spans the whole Vorbis stream, from offset 0 in the bank file.
  entry.stream_records = {tk::stream_record(bank, 0, size)};
  container.entries.push_back(std::move(entry));
  const fs::path path = index_game(root, container);
  // The bank file holds the Vorbis stream itself.
  tk::write_file(path.parent_path() / "english.streamed", stream);
  fs::create_directories(root / "virtualtextures");  // an index-style game's page files
  return path;
}

fs::path compfile_bomb(const fs::path& root, std::uint64_t claimed) {
  const ByteVec stream = fill_stream(claimed);
  ByteVec payload;
  // The payload is the u64 claimed raw size, the u64 stream length and then the stream.
  put_u64le(payload, claimed);
  put_u64le(payload, stream.size());
  payload.insert(payload.end(), stream.begin(), stream.end());
  tk::ResourcesContainer container;
  container.entries.push_back(tk::ResourcesEntryDescription::plain("compfile", "maps/bomb.bin", payload));
  return resources_game(root, container);
}

fs::path oodle_raw_files(const fs::path& root, std::uint32_t count, std::uint64_t size) {
  tk::ResourcesContainer container;
  for (std::uint32_t f = 0; f < count; ++f) {
    tk::ResourcesEntryDescription entry;
    entry.type = "blob";
    entry.name = "data/file" + std::to_string(f) + ".bin";
    // Each file gets its own fill stream, about 6 stored bytes per block against size decoded
    // bytes.
    entry.stored = fill_stream(size);
    entry.uncompressed_size = size;
    entry.compression = 2;  // Oodle
    container.entries.push_back(std::move(entry));
  }
  return resources_game(root, container);
}

fs::path deflated_raw_files(const fs::path& root, std::uint32_t count, std::uint64_t size) {
  tk::ResourcesContainer container;
  for (std::uint32_t f = 0; f < count; ++f) {
    tk::ResourcesEntryDescription entry;
    entry.type = "blob";
    entry.name = "data/file" + std::to_string(f) + ".bin";
    // Sixteen bytes of f + 1 give each file distinct contents. File 0 starts with bytes of 1.
    const ByteVec head(16, static_cast<std::uint8_t>(f + 1));
    // The zeros after the head are deflated without holding them whole, then repeated by
    // deflate_with_zero_tail.
    entry.stored = deflate_with_zero_tail(head, static_cast<std::size_t>(size));
    entry.uncompressed_size = size;
    entry.compression = 1;  // deflate
    container.entries.push_back(std::move(entry));
  }
  return resources_game(root, container);
}

}  // namespace testkit::hostile
