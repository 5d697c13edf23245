#pragma once
// Writers of hostile game files, each a few hundred kilobytes to a megabyte
// and each aimed at one way a loader can be made to use far more memory or
// time than the file's size: shared names copied per record, compression
// bombs, one skeleton inflated per model, keys that collide in one hash
// bucket, and special files standing in for game files.
//
// Every writer makes a whole game folder under `root` and returns the
// container path to load (see game_folder_path).

#include <cstdint>
#include <filesystem>

namespace testkit::hostile {

// An index-style game whose container has one entry with a name of
// `name_bytes` bytes and `records` stream records: a reader that copies the
// name per record holds name_bytes x records bytes.
std::filesystem::path amplified_index(const std::filesystem::path& root, std::size_t name_bytes,
                                      std::uint32_t records);

// A resources-style game whose container has `records` records that all
// name one string of `name_bytes` bytes (one identifier shared by all).
std::filesystem::path amplified_resources(const std::filesystem::path& root, std::size_t name_bytes,
                                          std::uint32_t records);

// A resources-style game with `records` image records that all name one
// stored (uncompressed) range of `stored_bytes` bytes, an image header then
// filler: a probe that reads the whole range per record reads
// stored_bytes x records bytes.
std::filesystem::path stored_images_of_one_range(const std::filesystem::path& root, std::size_t stored_bytes,
                                                 std::uint32_t records);

// As stored_images_of_one_range, the range an Oodle stream (of stored
// quanta) of an image of `image_bytes` bytes that no compressor can shorten.
std::filesystem::path oodle_images_of_one_range(const std::filesystem::path& root, std::size_t image_bytes,
                                                std::uint32_t records);

// As stored_images_of_one_range, the range a deflate stream of an image of
// `image_bytes` bytes that no compressor can shorten.
std::filesystem::path deflated_images_of_one_range(const std::filesystem::path& root, std::size_t image_bytes,
                                                   std::uint32_t records);

// A resources-style game with `entries` image entries that all point at one
// Oodle stream of `fill_blocks` fill quanta (256 KiB of one byte each, a few
// bytes apiece) and claim the whole output as their size.
std::filesystem::path fill_stream_bomb(const std::filesystem::path& root, std::uint32_t fill_blocks,
                                       std::uint32_t entries);

// An index-style game with one skeleton whose data inflates to
// `inflated_bytes` and `models` skinned models that all name it.
std::filesystem::path skeleton_named_by_models(const std::filesystem::path& root, std::size_t inflated_bytes,
                                               std::uint32_t models);

// An index-style game with one "sample" entry of `stored_bytes` stored bytes
// (a sound header, then filler) and `records` stream records: a probe that
// reads the entry once per record reads stored_bytes x records bytes.
std::filesystem::path sound_records_of_one_entry(const std::filesystem::path& root, std::size_t stored_bytes,
                                                 std::uint32_t records);

// A resources-style game whose texture database holds `keys` records whose
// keys are all multiples of `bucket_count`: under an identity hash they all
// share one bucket of a map with that many buckets.
std::filesystem::path flooded_texture_database(const std::filesystem::path& root, std::uint32_t keys,
                                               std::uint64_t bucket_count);

#ifndef _WIN32
// POSIX special files standing in for game files (Windows folders hold no
// FIFOs or device files).

// A resources-style game whose texture database "base/x.texdb" is a FIFO.
std::filesystem::path fifo_texture_database(const std::filesystem::path& root);
// An index-style game whose page file "virtualtextures/x.pages" is a FIFO.
std::filesystem::path fifo_page_file(const std::filesystem::path& root);
// A resources-style game whose texture database is a symbolic link to the
// character device `device` (e.g. /dev/urandom).
std::filesystem::path device_texture_database(const std::filesystem::path& root,
                                              const std::filesystem::path& device);
#endif

// Work on the load, preview and export paths bounded by the file's bytes:
// one stored range or declaration named many times, one count multiplied by
// another.

// An index-style game with one deflated "sample" entry whose header holds
// `records` bank records (each naming "english"), one stream record of the
// tag "engl" and the bank file english.streamed: a valid sound.
std::filesystem::path sound_of_many_records(const std::filesystem::path& root, std::uint32_t records);

// As sound_of_many_records, the header claiming `claimed` records while the
// data is the count followed by zeros, `inflated_bytes` in all.
std::filesystem::path sound_claiming_records(const std::filesystem::path& root, std::uint32_t claimed,
                                             std::size_t inflated_bytes);

// An index-style game with one static model: one mesh of 3 vertices and
// `faces` faces (all 0, 1, 2), and `ranges` named ranges of no vertex, each
// of a name of its own.
std::filesystem::path model_of_many_empty_ranges(const std::filesystem::path& root, std::uint32_t faces,
                                                 std::uint32_t ranges);

// As model_of_many_empty_ranges, the mesh a fan of `faces` faces (0, j + 1,
// j + 2) and `names` ranges, range k of vertex k + 1 alone: each name's
// faces bring vertex 0 in, and with it every later face.
std::filesystem::path model_of_fan_named_per_vertex(const std::filesystem::path& root, std::uint32_t faces,
                                                    std::uint32_t names);

// A resources-style game with a map ("generated/entitesfiles/maps/w.entities")
// of `entities` entities that all place "models/d.idasset", a modelAsset
// declaration stored as an Oodle stream of fill quanta that decodes to
// `declaration_bytes` bytes.
std::filesystem::path world_of_one_declaration(const std::filesystem::path& root, std::uint32_t entities,
                                               std::size_t declaration_bytes);
// As world_of_one_declaration, with `declarations` entities each placing a
// declaration of its own ("models/d<k>.idasset").
std::filesystem::path world_of_many_declarations(const std::filesystem::path& root, std::uint32_t declarations,
                                                 std::size_t declaration_bytes);

// ---- Decoded sizes on the preview and export paths. Each game lists one
// asset (row 0) whose decode claims far more than its few stored bytes
// hold; `claimed` is the size the file states.

// A resources-style image whose streamed mip lies in a texture database as
// an Oodle stream of fill quanta claiming `claimed` bytes (its record's u32
// uncompressed size).
std::filesystem::path streamed_mip_bomb(const std::filesystem::path& root, std::uint32_t claimed);
// The same mip kept in the image resource itself.
std::filesystem::path resource_mip_bomb(const std::filesystem::path& root, std::uint32_t claimed);
// A resources-style image whose streamed mip is an empty WBP payload of
// `side` x `side` two-channel pixels.
std::filesystem::path wbp_plane_bomb(const std::filesystem::path& root, std::uint32_t side);
// An index-style game with one sound whose Ogg Vorbis stream has
// `channels` channels and `packets` one-byte audio packets.
std::filesystem::path vorbis_packet_bomb(const std::filesystem::path& root, int channels, std::uint32_t packets);
// A resources-style game with one "compfile" entry (listed as a raw file
// with load bit 0x20) whose payload's inner raw size is `claimed`.
std::filesystem::path compfile_bomb(const std::filesystem::path& root, std::uint64_t claimed);
// A resources-style game with `count` raw files (load bit 0x20), each an
// Oodle stream of fill quanta of `size` bytes.
std::filesystem::path oodle_raw_files(const std::filesystem::path& root, std::uint32_t count, std::uint64_t size);
// The same with raw deflate streams (16 bytes of the file's number, then
// zeros up to `size`): a few hundred bytes per MiB stored.
std::filesystem::path deflated_raw_files(const std::filesystem::path& root, std::uint32_t count, std::uint64_t size);

}  // namespace testkit::hostile
