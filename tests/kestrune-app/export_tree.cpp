/*
 * Builds two small test games on disk, one index-style and one resources-style, each holding every
 * asset kind the program exports. It drives the application's boot, controller, load and Export
 * All messages through one message stream for each game and settings variant. It also lists the
 * exported tree as sorted UTF-8 paths so that two exports can be compared. The model, animation
 * and skeleton builders all share one skeleton path, and the material and image entries are named
 * by the model and material text, so the pieces resolve to each other once loaded.
 */
#include "export_tree.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "game_fixture.hpp"
#include "kestrune/wolf.hpp"
#include "platform/file_system.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/result_channel.hpp"
#include "testkit/anim/anim_writer.hpp"
#include "testkit/audio/audio_fixtures.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/dct/dct_files.hpp"
#include "testkit/model/model_writer.hpp"
#include "testkit/texdb/texdb_writer.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
namespace mk = testkit::model;
using ravlin::utils::ImageFileType;
using ravlin::utils::ModelMaterialProcessing;
using tk::ByteVec;

// One path names the skeleton entry, the skinned model's skeleton and the walk animation's
// skeleton, so all three refer to the same asset.
constexpr const char* kSkeleton = "models/characters/soldier/soldier.md6skl";

// The names that the sanitiser changes, or that a file system may refuse,
// each a raw file of its own: characters no Windows name holds, a trailing
// dot and blank, a leading dot, device names with and without an
// extension, upper case, and names outside ASCII. (Two names that differ
// only in case are one asset in the catalogue.)
const char* const kRawNames[] = {
    "maps/info.txt",       "maps/col:on?.txt", "maps/trailing. ", "maps/.hidden",     "maps/con",
    "maps/CON.txt",        "maps/nul.txt",     "maps/COM1",       "maps/lpt1.log",    "maps/Case.txt",
    "maps/a<b>|\"c\"",  "maps/tab\there",  "maps/\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80.txt",
};

// Only the position is set; every other vertex field keeps its default until the caller fills it.
mk::Vertex vertex(float x, float y, float z) {
  mk::Vertex v;
  v.position = {x, y, z};
  return v;
}

// A three-vertex skinned mesh over three bones, with one blend shape.
mk::SkinnedModel skinned_model() {
  // Three vertices whose quantised y grows by 1000 (0, 1000, 2000) and whose float x is 0, 1 and
  // 2, so no two are the same.
  mk::SkinnedMesh mesh;
  mesh.material = "stone";
  for (int i = 0; i < 3; ++i) {
    mk::Vertex v = vertex(static_cast<float>(i), 2.0f, -1.0f);
    v.qposition = {32767, static_cast<std::int16_t>(i * 1000), -32767};
    v.uv = {0.25f * static_cast<float>(i), 0.95f};
    v.quv = {16384, 0, 65535, 0};
    v.normal = {128, 128, 255};
    v.skin_byte3 = 0xFF;
    v.skin_byte7 = 0x7F;
    v.bones = {0, 1, 2, 0};
    mesh.vertices.push_back(v);
  }
  mesh.dequantisation.position_scale = {2, 2, 2};
  mesh.dequantisation.position_offset = {1, 1, 1};
  mesh.faces = {{0, 1, 2}};
  // The blend shape names vertex 0 and takes one delta below.
  mesh.shapes = {{"smile", 0}};
  mesh.deltas = {{0x3C00, 0x0000, 0xC000}};
  mesh.groups = {{0, {0x02}}};
  mk::SkinnedModel model;
  model.skeleton = kSkeleton;
  // Three entries to match the three-joint skeleton written by resources_skeleton(3).
  model.bone_table = {2, 0, 1};
  model.meshes = {mesh};
  model.ranges = {{"stone", 0, 0, 2}};
  return model;
}

// Two triangles of a static mesh drawn with `materials`.
mk::StaticModel static_model(std::vector<std::string> materials) {
  mk::StaticMesh mesh;
  mesh.layout = mk::kStatic48;
  // Four vertices feed the six indices below, two triangles sharing vertices 1 and 2.
  for (int i = 0; i < 4; ++i) {
    mk::Vertex v = vertex(static_cast<float>(i), 0.5f, 2.0f);
    v.qposition = {-32767, 32767, static_cast<std::int16_t>(i * 100)};
    v.uv = {0.25f, 0.95f};
    v.material_uv = {0.75f, 0.125f * static_cast<float>(i)};
    v.quv = {32767, static_cast<std::uint16_t>(-32767), 0, 0};
    v.normal = {128, 255, 128};
    // Only the fourth colour byte changes per vertex (40 to 43), so each vertex's colour differs.
    v.colour = {10, 20, 30, static_cast<std::uint8_t>(40 + i)};
    mesh.vertices.push_back(v);
  }
  mesh.dequantisation.position_scale = {1, 2, 4};
  mesh.dequantisation.position_offset = {0, 0, 1};
  mesh.dequantisation.uv_scale = {1, 1};
  mesh.dequantisation.uv_offset = {0, 1};
  mesh.indices = {0, 1, 2, 2, 1, 3};
  // The resources game passes "stone" and "moss", which both have material declarations there.
  mesh.materials = std::move(materials);
  mk::StaticModel model;
  // Matches the version 44 that write_every_kind_resources_game sets on the rock model's container
  // entry.
  model.version = 44;
  model.meshes = {mesh};
  model.ranges = {{"surface", 0, 0, 1}};
  return model;
}

// Half floats between 0 and 2: pixels of a 16-bit float image.
ByteVec half_pixels(std::size_t count) {
  static constexpr std::uint16_t kHalves[] = {0x0000, 0x3000, 0x3400, 0x3800, 0x3A00, 0x3C00, 0x3E00, 0x4000};
  ByteVec out;
  for (std::size_t i = 0; i < count; ++i) {
    // Stepping the index by 5 modulo 8 visits every table entry before repeating, since 5 and 8
    // share no factor: i = 0, 1, 2 picks entries 0, 5 and 2.
    const std::uint16_t half = kHalves[(i * 5) % std::size(kHalves)];
    // Little-endian, low byte first: a half of 0x3C00 becomes the bytes 0x00, 0x3C.
    out.push_back(static_cast<std::uint8_t>(half & 0xFF));
    out.push_back(static_cast<std::uint8_t>(half >> 8));
  }
  return out;
}

ByteVec text_bytes(std::string_view text) { return ByteVec(text.begin(), text.end()); }

testkit::texdb::ResourcesImage resources_image(std::uint32_t format_code, std::uint32_t side, ByteVec pixels) {
  testkit::texdb::ResourcesImage image;
  image.format_code = format_code;
  // A single mip of side by side whose size is the pixel byte count; for side 4 with 64 noise
  // bytes that is 4 bytes for each of the 16 pixels.
  image.records = {testkit::texdb::raw_mip(side, side, static_cast<std::uint32_t>(pixels.size()))};
  image.pixels = std::move(pixels);
  return image;
}

// Images (8-bit RGBA, BC1 in a folder outside ASCII, 16-bit float), a DCT
// image, two sounds in the English bank, a world of plain text and raw files.
void write_every_kind_index_game(const fs::path& root) {
  const tk::GameFolder game(root, tk::GameFolder::Style::Index);
  // The folder exists but stays empty, so the load finds no page files.
  fs::create_directories(root / "virtualtextures");  // no page files: no virtual textures
  tk::DataFileBuilder english;
  const ByteVec stereo = testkit::audio::vorbis_tone(2, 44100, 8000);
  const ByteVec mono = testkit::audio::vorbis_tone(1, 22050, 4000, 2);
  // Appends the stream to the English data file and builds an entry whose bank record and stream
  // record both carry the stream's size, and whose stream record points at the offset add
  // returned.
  const auto sound = [&english](std::string name, const ByteVec& stream) {
    const auto size = static_cast<std::uint32_t>(stream.size());
    const auto at = static_cast<std::uint32_t>(english.add(stream, 100));
    const std::vector<testkit::audio::BankRecord> banks = {{"english", size}};
    auto entry = tk::IndexEntryDescription::deflated("sample", std::move(name), testkit::audio::sound_index(banks));
    entry.stream_records = {tk::stream_record("english", at, size)};
    return entry;
  };
  tk::IndexContainer chunk;
  chunk.entries = {
      tk::IndexEntryDescription::deflated("image", "textures/wall.tga",
                                          testkit::texdb::index_image(3, 4, 4, tk::noise_bytes(64))),
      tk::IndexEntryDescription::deflated(
          "image", "textures/\xC3\x9Cml\xC3\xA4ut/\xE4\xB8\xAD\xE6\x96\x87/face\xF0\x9F\x98\x80.tga",
          testkit::texdb::index_image(10, 8, 8, tk::noise_bytes(32, 7))),
      tk::IndexEntryDescription::deflated("image", "textures/hdr/sky.tga",
                                          testkit::texdb::index_image(2, 4, 4, half_pixels(64))),
      tk::IndexEntryDescription::plain(
          "file", "pictures/sky.dct",
          testkit::dct::jpeg_to_dct(testkit::dct::encode_jpeg(testkit::dct::smooth_picture(48, 32), 90))),
      sound("sound/voice/hello.wem", stereo),
      sound("sound/mono.wem", mono),
  };
  // The number passed to phrase_bytes grows by one per entry (56 for the first raw name, as six
  // entries precede it), so no two raw files get the same argument.
  for (const char* name : kRawNames) {
    chunk.entries.push_back(tk::IndexEntryDescription::deflated("file", name, tk::phrase_bytes(50 + chunk.entries.size())));
  }
  // These names under base match the container paths export_games lists for the "index" game.
  chunk.write(game.base() / "chunk1.index");
  english.write(game.base() / "english.streamed");
}

// A skinned model with its skeleton and material, a static model placed
// twice by a world, an animation, images (8-bit RGBA, BC1, a BC5 normal
// map), a packed raw file and a plain one.
void write_every_kind_resources_game(const fs::path& root) {
  const tk::GameFolder game(root, tk::GameFolder::Style::Resources);
  // The skinned writer returns the model bytes used for body.md6.
  const mk::SkinnedFiles skinned = mk::write_skinned_model(skinned_model());
  // Joint 2 constant; joints 0 and 1 animated in one chunk from frame 4.
  using testkit::anim::pack_rotation;
  testkit::anim::AnimDescription walk;
  walk.skeleton = kSkeleton;
  walk.flags = 0x0800;  // looping
  walk.frame_count = 13;
  walk.frame_rate = 24;
  walk.runs = {{{{1, 2}}, {{1, 2}}, {{1, 2}}, {{1, 0}}, {}, {{1, 1}}}};
  walk.constant_rotations = {pack_rotation(0x4000, 0x4000, 0x4000, 0)};
  walk.constant_scales = {{1, 2, 3}};
  walk.constant_translations = {{4, 5, 6}};
  testkit::anim::AnimChunk chunk;
  chunk.first_frame = 4;
  chunk.frame_count = 9;
  chunk.masks[0] = {{0x80, 0x80}};
  chunk.masks[2] = {{0x40, 0x00}};
  chunk.first_rotations = {pack_rotation(0x6000, 0x4000, 0x4000, 0)};
  chunk.masked_rotations = {pack_rotation(0x4000, 0x6000, 0x4000, 0), pack_rotation(0x4000, 0x4000, 0x6000, 0)};
  chunk.first_translations = {{1, 1, 1}};
  chunk.masked_translations = {{2, 2, 2}};
  walk.chunks = {chunk};
  // The same entity twice, so the world places the rock model two times.
  const std::string world = testkit::anim::map_entity("idDynamicEntity", "models/props/rock.lwo") +
                            testkit::anim::map_entity("idDynamicEntity", "models/props/rock.lwo");
  tk::ResourcesContainer container;
  // The order matters: the version lines below address entries 1 and 2 by index, the skinned body
  // and the rock model.
  container.entries = {
      tk::ResourcesEntryDescription::plain("skeleton", kSkeleton, tk::resources_skeleton(3)),
      tk::ResourcesEntryDescription::deflated("baseModel", "models/characters/soldier/body.md6", skinned.model),
      tk::ResourcesEntryDescription::deflated("model", "models/props/rock.lwo",
                                              mk::write_static_model(static_model({"stone", "moss"}))),
      tk::ResourcesEntryDescription::plain("material", "generated/decls/material/stone.decl",
                                           text_bytes("diffusemap textures/rock.tga\nbumpmap textures/rock_n.tga\n")),
      tk::ResourcesEntryDescription::plain("material", "generated/decls/material/moss.decl",
                                           text_bytes("diffusemap textures/moss.tga\n")),
      tk::ResourcesEntryDescription::plain("image", "textures/rock.tga",
                                           testkit::texdb::resources_image(resources_image(3, 4, tk::noise_bytes(64, 3)))),
      tk::ResourcesEntryDescription::plain("image", "textures/rock_n.tga",
                                           testkit::texdb::resources_image(resources_image(25, 8, tk::noise_bytes(64, 4)))),
      tk::ResourcesEntryDescription::plain("image", "textures/moss.tga",
                                           testkit::texdb::resources_image(resources_image(10, 8, tk::noise_bytes(32, 5)))),
      tk::ResourcesEntryDescription::plain("anim", "anims/walk.md6anim", testkit::anim::build_md6anim(walk)),
      tk::ResourcesEntryDescription::plain("compfile", "generated/entitesfiles/maps/m.entities",
                                           testkit::anim::compfile_payload(world)),
      tk::ResourcesEntryDescription::plain("compfile", "maps/packed.txt",
                                           testkit::anim::compfile_payload("packed text of a raw file\n")),
      tk::ResourcesEntryDescription::plain("file", "maps/notes.txt", tk::phrase_bytes(120)),
  };
  container.entries[1].version = 35;
  container.entries[2].version = 44;
  // The file name matches the container path export_games lists for the "resources" game.
  container.write(game.base() / "gameresources.resources");
}

ravlin::utils::Settings variant_settings(std::uint32_t load, std::uint32_t models, std::uint32_t audio,
                                         ImageFileType image, ModelMaterialProcessing materials) {
  ravlin::utils::Settings settings;
  settings.load_settings = load;
  settings.model_settings = models;
  settings.audio_settings = audio;
  // Every variant uses the same animation setting; only load, model, audio, image type and
  // material folder vary.
  settings.anim_settings = 0x02;
  settings.image_file_type = image;
  settings.model_material_processing = materials;
  return settings;
}

// Waits for the message `done` accepts, handing every message to the
// application on the way; false when none came in time.
template <typename Done>
bool run_until(ravlin::app::App& app, ravlin::app::StreamReceiver& stream, Done done) {
  // The timeout applies to each message, not to the whole wait, so a long export that keeps
  // reporting never times out.
  for (;;) {
    std::optional<ravlin::app::Message> message = stream->pop_for(std::chrono::seconds(120));
    if (!message) return false;
    // done must see the message before it is moved into app_update; the finishing message is still
    // handed to the application.
    const bool finished = done(*message);
    ravlin::app::app_update(app, {std::move(*message)});
    if (finished) return true;
  }
}

std::optional<std::string> export_game(const std::vector<fs::path>& containers, const ExportVariant& variant,
                                       const fs::path& out) {
  using ravlin::app::Message;
  // The test keeps its own handle to the manager given to the game state, so it can ask for
  // visible_count after the load.
  auto manager = std::make_shared<const GameAssetManager>();
  ravlin::app::App app = ravlin::app::boot(game_state(manager)).first;
  ravlin::app::StreamReceiver stream = ravlin::app::app_subscription().controller({});
  // Settings and LoadFiles are sent only after ControllerReady has come.
  if (!run_until(app, stream, [](const Message& m) { return std::holds_alternative<Message::ControllerReady>(m.value); })) {
    return "the controller did not start";
  }
  // Variant settings carry no output folder, so it is set afterwards to the folder for this game
  // and variant.
  app.state.settings = variant.settings;
  app.state.settings.output_directory = out;
  std::optional<std::string> load_error;
  ravlin::app::app_update(app, {Message{Message::LoadFiles{containers}}});
  if (!run_until(app, stream, [&](const Message& m) {
        const auto* loaded = std::get_if<Message::LoadFinished>(&m.value);
        // The error is captured inside the predicate because the message is moved into the
        // application right after.
        if (loaded != nullptr) load_error = loaded->error;
        return loaded != nullptr;
      })) {
    return "the load did not finish";
  }
  if (load_error) return "the load failed: " + *load_error;
  // A load with no visible rows would export nothing and still finish, so it counts as a failure
  // here.
  if (manager->visible_count() == 0) return "the load listed nothing";
  ravlin::app::app_update(app, {Message{Message::ExportAll{}}});
  if (!run_until(app, stream, [](const Message& m) {
        const auto* progress = std::get_if<Message::ExportProgress>(&m.value);
        // Progress messages come before the end; only the one marked finished stops the wait.
        return progress != nullptr && progress->finished;
      })) {
    return "the export did not finish";
  }
  return std::nullopt;
}

}  // namespace

const std::vector<ExportGame>& export_games() {
  // Names match the folders write_export_games writes, and each container path is relative to that
  // game's folder.
  static const std::vector<ExportGame> games = {
      {"index", {fs::path("base") / "chunk1.index"}},
      {"resources", {fs::path("base") / "gameresources.resources"}},
  };
  return games;
}

const std::vector<ExportVariant>& export_variants() {
  constexpr std::uint32_t kAllKinds = 0x1f;
  // Only the png and raw variants also load raw files, which gives the raw_files folder in their
  // exports.
  constexpr std::uint32_t kWithRawFiles = kAllKinds | ravlin::utils::kLoadRawFiles;
  // OBJ, SMD, XNALara, XModel, tesk, Maya, FBX.
  constexpr std::uint32_t kEveryModelFormat = 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40 | 0x80;
  // Each name becomes a folder below the game's export folder, so names must differ.
  static const std::vector<ExportVariant> variants = {
      {"png", variant_settings(kWithRawFiles, kEveryModelFormat, 0x01 | 0x04, ImageFileType::Png,
                               ModelMaterialProcessing::InModelFolder)},
      {"dds", variant_settings(kAllKinds, 0x20, 0x01, ImageFileType::Dds, ModelMaterialProcessing::InMaterialFolder)},
      {"tiff", variant_settings(kAllKinds, 0x80, 0x04, ImageFileType::Tiff, ModelMaterialProcessing::InModelFolder)},
      {"tga", variant_settings(kAllKinds, 0x01, 0x01, ImageFileType::Tga, ModelMaterialProcessing::InMaterialFolder)},
      {"raw", variant_settings(kWithRawFiles | ravlin::utils::kLoadAllAsRaw, 0x20, 0x01, ImageFileType::Png,
                               ModelMaterialProcessing::InModelFolder)},
  };
  return variants;
}

void write_export_games(const fs::path& root) {
  // Folder names match the ExportGame names that export_every_game joins below `games`.
  write_every_kind_index_game(root / "index");
  write_every_kind_resources_game(root / "resources");
}

std::optional<std::string> export_every_game(const fs::path& games, const fs::path& out) {
  for (const ExportGame& game : export_games()) {
    std::vector<fs::path> containers;
    // For example games/index/base/chunk1.index.
    for (const fs::path& container : game.containers) containers.push_back(games / game.name / container);
    for (const ExportVariant& variant : export_variants()) {
      // Stops at the first failing pair and names it, as in "resources, tga: the load failed:
      // ...".
      if (auto error = export_game(containers, variant, out / game.name / variant.name)) {
        return game.name + ", " + variant.name + ": " + *error;
      }
    }
  }
  return std::nullopt;
}

namespace {

// Listed through the platform layer, whose Windows form takes paths of any
// length (the C runtime's folder listing, under std::filesystem in the
// Windows build, does not).
void add_files_below(const fs::path& folder, const std::string& relative, std::vector<std::string>& files) {
  // The error_code form of the listing is used, so the call itself does not throw.
  std::error_code error;
  for (const platform::FolderEntry& entry : platform::list_folder(folder, error)) {
    const std::u8string name = entry.name.u8string();
    // The name goes through u8string, so the relative path holds UTF-8 bytes on either system,
    // whatever the narrow encoding is.
    const std::string path = relative + std::string(name.begin(), name.end());
    // Descends with the path plus "/", so a file info.txt in maps is listed as "maps/info.txt".
    if (entry.kind == platform::FileKind::Folder) add_files_below(folder / entry.name, path + "/", files);
    // Entries that are neither folders nor regular files are left out.
    if (entry.kind == platform::FileKind::Regular) files.push_back(path);
  }
}

}  // namespace

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> files;
  add_files_below(root, "", files);
  // The listing's order depends on the platform; sorting by bytes makes the lists from two systems
  // comparable line by line.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kestrune::testing
