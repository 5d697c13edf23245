// Asset export through the game's asset manager: rows to keys, the job's
// statuses and progress messages, raw and compfile files, image files, and
// names that must stay below the export root.
#include "kestrune/export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asset_test_helpers.hpp"
#include "kestrune/asset_names.hpp"
#include "kestrune/dct_asset.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/threads/channel.hpp"
#include "ravlin/utils/utf8.hpp"
#include "testkit/anim/anim_writer.hpp"
#include "testkit/audio/audio_fixtures.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/dct/dct_files.hpp"
#include "testkit/model/model_writer.hpp"
#include "testkit/oodle/stream_writer.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/texdb/texdb_writer.hpp"
#ifdef __linux__
#include "testkit/volume/case_blind_volume.hpp"
#endif

namespace kestrune {
namespace {

// One triangle of a static model's mesh, drawn with `material`.
testkit::model::StaticMesh one_triangle(std::string material) {
  testkit::model::StaticMesh mesh;
  for (int i = 0; i < 3; ++i) {
    testkit::model::Vertex v;
    v.position = {static_cast<float>(i), 0.0f, 1.0f};
    v.normal = {128, 255, 128};
    mesh.vertices.push_back(v);
  }
  mesh.dequantisation.position_scale = {1, 1, 1};
  mesh.dequantisation.uv_scale = {1, 1};
  mesh.indices = {0, 1, 2};
  mesh.materials = {std::move(material)};
  return mesh;
}

namespace fs = std::filesystem;
using testkit::catalog::ByteVec;
using Progress = ravlin::app::Message::ExportProgress;

ByteVec compfile(std::uint64_t raw_size, std::uint64_t stored_size, const ByteVec& stored) {
  ByteVec out;
  for (std::uint64_t value : {raw_size, stored_size}) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  for (std::uint8_t b : stored) out.push_back(b);
  return out;
}

using testing::bytes;

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ExportTest : public ::testing::Test {
 protected:
  // Adds an asset whose entry holds `data`; the key is its position + 1.
  std::uint64_t add(std::string name, const ByteVec& data, AssetStatus status, AssetInfo info,
                    bool resources_style = false) {
    ResourceEntry e;
    e.name = std::move(name);
    e.container = std::make_shared<const fs::path>(dir_ / (resources_style ? "pack.resources" : "chunk0.index"));
    auto& builder = resources_style ? resources_ : index_;
    e.offset = builder.add(data, 3);
    e.stored_size = e.uncompressed_size = data.size();
    e.in_container = resources_style;
    builder.write(dir_ / (resources_style ? "pack.resources" : "chunk0.resources"));
    const std::uint64_t key = next_key_++;
    manager_.asset_map()->write()->emplace(key, Asset(std::move(e), status, std::move(info)));
    manager_.asset_keys()->write()->push_back(key);
    return key;
  }

  AssetStatus status(std::uint64_t key) const { return *manager_.asset_map()->read()->at(key).status.load(); }

  // Moves an asset to the key the catalogue gives it, where look-ups by name
  // find it; its place in the key list stays.
  std::uint64_t keyed_by_name(std::uint64_t key) {
    auto map = manager_.asset_map()->write();
    Asset asset = std::move(map->at(key));
    map->erase(key);
    const std::uint64_t by_name = asset_key(asset);
    map->emplace(by_name, std::move(asset));
    auto keys = manager_.asset_keys()->write();
    std::replace(keys->begin(), keys->end(), key, by_name);
    return by_name;
  }

  // Runs an export of `rows` and returns every progress message sent.
  std::vector<Progress> export_rows(std::vector<std::uint64_t> rows, std::uint32_t model_settings = 0x20,
                                    std::uint32_t audio_settings = ravlin::utils::kAudioWav) {
    auto [tx, rx] = ravlin::threads::make_channel<ravlin::app::Message>();
    ravlin::utils::Settings settings;
    settings.output_directory = root();
    settings.image_file_type = ravlin::utils::ImageFileType::Png;
    settings.model_settings = model_settings;
    settings.audio_settings = audio_settings;
    std::vector<ravlin::app::RowIndex> shown;
    for (const std::uint64_t row : rows) shown.push_back({row});
    manager_.export_assets(settings, std::move(tx), manager_.export_keys(std::move(shown)));
    std::vector<Progress> out;
    while (auto m = rx.try_recv()) {
      if (const auto* p = std::get_if<Progress>(&m->value)) out.push_back(*p);
    }
    return out;
  }

  fs::path root() const { return export_root_ ? *export_root_ : dir_ / "out"; }

  std::optional<fs::path> export_root_;  // none: "out" in the test's folder
  testkit::TempDir dir_;
  testkit::catalog::DataFileBuilder index_;
  testkit::catalog::DataFileBuilder resources_;
  GameAssetManager manager_;
  std::uint64_t next_key_ = 1;
};

TEST(ExportRows, RowsMapThroughTheSearchAndLateRowsAreSkipped) {
  const AssetKeyList keys = {10, 20, 30, 40};
  struct Case {
    SearchResult search;
    std::vector<std::uint64_t> rows;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {std::nullopt, {2, 0, 3}, {30, 10, 40}},
      {std::nullopt, {1, 4, 99}, {20}},
      {std::vector<std::size_t>{1, 3}, {0}, {20}},
      {std::vector<std::size_t>{1, 3}, {1, 2}, {40}},  // the search shrank: row 2 is gone
      {std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<ravlin::app::RowIndex> rows;
    for (const std::uint64_t row : c.rows) rows.push_back({row});
    std::vector<std::uint64_t> found;
    for (const ravlin::app::AssetKey key : export_keys_of_rows(c.search, keys, rows)) found.push_back(key.value);
    EXPECT_EQ(found, c.expected);
  }
}

TEST(ExportRows, CompfilePayloads) {
  const ByteVec plain = testkit::catalog::phrase_bytes(300);
  const ByteVec stream = testkit::oodle::stored_stream(plain);
  auto good = decode_compfile(bytes(compfile(plain.size(), stream.size(), stream)));
  ASSERT_TRUE(good);
  EXPECT_EQ(ByteVec(good->begin(), good->end()), plain);

  struct Case {
    const char* what;
    ByteVec payload;
  };
  ByteVec cut = compfile(plain.size(), stream.size(), stream);
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"shorter than 16 bytes", ByteVec(15, 0)},
      {"no stored bytes", compfile(10, 0, {})},
      {"stored data cut short", cut},
      {"stored size beyond the payload", compfile(10, ~std::uint64_t{0}, {})},
      {"raw size that cannot be had", compfile(~std::uint64_t{0} >> 1, stream.size(), stream)},
      {"stream shorter than the raw size", compfile(plain.size() + 1, stream.size(), stream)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_compfile(bytes(c.payload))) << c.what;
}

TEST_F(ExportTest, EmptyRowsSendOnlyTheFinalMessage) {
  const auto messages = export_rows({});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].percent, 100u);
  EXPECT_TRUE(messages[0].finished);
}

TEST_F(ExportTest, SkeletonAndPlaceholderMessages) {
  struct Case {
    AssetStatus status;
    AssetStatus after;
    std::vector<std::uint32_t> percents;
  };
  const Case cases[] = {{AssetStatus::Loaded, AssetStatus::Exported, {0, 100, 100}},
                        {AssetStatus::Placeholder, AssetStatus::Placeholder, {100, 100}},
                        {AssetStatus::NotSupported, AssetStatus::NotSupported, {100, 100}}};
  for (const Case& c : cases) {
    const std::uint64_t key = add("skel", {}, c.status, SkeletonInfo{});
    const auto messages = export_rows({key - 1});
    std::vector<std::uint32_t> percents;
    for (const Progress& p : messages) percents.push_back(p.percent);
    EXPECT_EQ(percents, c.percents);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().finished);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const Progress& p) { return p.finished; }), 1);
    EXPECT_EQ(status(key), c.after);
  }
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ExportTest, MixedExport) {
  const ByteVec pixels = testkit::catalog::noise_bytes(64);
  const ByteVec good_image = testkit::texdb::index_image(3, 4, 4, pixels);  // R8G8B8A8, 4 x 4
  ByteVec cut_image = good_image;
  cut_image.resize(40);
  const ByteVec plain = testkit::catalog::phrase_bytes(200);
  const ByteVec stream = testkit::oodle::stored_stream(plain);
  ByteVec cut_compfile = compfile(plain.size(), stream.size(), stream);
  cut_compfile.resize(cut_compfile.size() - 5);

  const std::uint64_t image = add("textures/env/sky.tga", good_image, AssetStatus::Loaded, ImageInfo{4, 4});
  const std::uint64_t bad_image = add("textures/bad.tga", cut_image, AssetStatus::Loaded, ImageInfo{4, 4});
  const std::uint64_t raw = add("maps/info.txt", plain, AssetStatus::Loaded, RawFileInfo{"file", false});
  const std::uint64_t packed = add("maps/packed.bin", compfile(plain.size(), stream.size(), stream),
                                   AssetStatus::Loaded, RawFileInfo{"compfile", true}, true);
  const std::uint64_t bad_packed =
      add("maps/cut.bin", cut_compfile, AssetStatus::Loaded, RawFileInfo{"compfile", true}, true);
  const std::uint64_t escape = add("../../escape.txt", plain, AssetStatus::Loaded, RawFileInfo{"file", false});
  // A declaration that is not UTF-8, and an empty one (no textures).
  const std::uint64_t material =
      add("generated/decls/material/m.decl", {0xFF, 0xFE, 0x00}, AssetStatus::Loaded, MaterialInfo{});
  const std::uint64_t empty_material =
      add("generated/decls/material/empty.decl", {}, AssetStatus::Loaded, MaterialInfo{});
  // A key whose asset is gone: counted, nothing else.
  manager_.asset_keys()->write()->push_back(999);

  const auto messages = export_rows({0, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().percent, 100u);
  EXPECT_TRUE(messages.back().finished);
  // Before and after each of the eight assets, after the missing key, the final one.
  EXPECT_EQ(messages.size(), 8u * 2 + 1 + 1);
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    EXPECT_FALSE(messages[i].finished);
    EXPECT_LE(messages[i].percent, 100u);
  }
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const Progress& p) { return p.percent == 100; }), 2);

  const std::map<std::uint64_t, AssetStatus> expected = {
      {image, AssetStatus::Exported},  {bad_image, AssetStatus::Error},        {raw, AssetStatus::Exported},
      {packed, AssetStatus::Exported}, {bad_packed, AssetStatus::Error},       {escape, AssetStatus::Exported},
      {material, AssetStatus::Error},  {empty_material, AssetStatus::Exported}};
  for (const auto& [key, want] : expected) EXPECT_EQ(status(key), want) << key;

  EXPECT_EQ(read_all(root() / "raw_files" / "maps" / "info.txt"), plain);
  EXPECT_EQ(read_all(root() / "raw_files" / "maps" / "packed.bin"), plain);
  EXPECT_FALSE(fs::exists(root() / "raw_files" / "maps" / "cut.bin"));
  EXPECT_EQ(read_all(root() / "raw_files" / "__" / "__" / "escape.txt"), plain);
  EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
  EXPECT_FALSE(fs::exists(root() / "images" / "textures" / "bad.png"));
  EXPECT_TRUE(fs::is_directory(root() / "materials" / "empty"));
  const fs::path png = root() / "images" / "textures" / "env" / "sky.png";
  ASSERT_TRUE(fs::is_regular_file(png));
  if (testkit::tool_available("pngcheck")) {
    const auto checked = testkit::run_tool("pngcheck", {png.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
  }
  if (testkit::tool_available("python3")) {
    const auto pillow = testkit::run_tool(
        "python3", {"-c", "import sys; from PIL import Image; im = Image.open(sys.argv[1]); print(im.size, im.mode)",
                    png.string()});
    if (pillow.output.find("No module named") == std::string::npos) {
      EXPECT_EQ(pillow.output, "(4, 4) RGBA\n") << pillow.output;
    }
  }
}

TEST_F(ExportTest, MixedSoundExport) {
  // Bank files beside the containers: a good stream and bytes that are not Ogg.
  const ByteVec stream = testkit::audio::vorbis_tone(2, 44100, 8000);
  const auto size = static_cast<std::uint32_t>(stream.size());
  testkit::catalog::DataFileBuilder english;
  const auto at = static_cast<std::uint32_t>(english.add(stream, 100));
  english.write(dir_ / "english.streamed");
  const ByteVec noise(3000, 0x41);
  testkit::catalog::DataFileBuilder french;
  const auto noise_at = static_cast<std::uint32_t>(french.add(noise, 100));
  french.write(dir_ / "french.streamed");

  const auto sound = [&](std::string name, const std::vector<testkit::audio::BankRecord>& records,
                         std::string_view bank, std::uint32_t offset, std::uint32_t length) {
    const std::uint64_t key =
        add(std::move(name), testkit::audio::sound_index(records), AssetStatus::Loaded, SoundInfo{});
    manager_.asset_map()->write()->at(key).entry.stream_record = testkit::catalog::stream_record(bank, offset, length);
    return key;
  };
  const std::uint64_t good = sound("sound/good.wem", {{"english", size}}, "english", at, size);
  const std::uint64_t good2 = sound("sound/other.wem", {{"french", 3000}, {"english", size}}, "english", at, size);
  const std::uint64_t missing = sound("sound/missing.wem", {{"german", size}}, "german", at, size);
  const std::uint64_t escape = sound("sound/escape.wem", {{"../x", size}}, "../x", at, size);
  const std::uint64_t not_ogg = sound("sound/noise.wem", {{"french", 3000}}, "french", noise_at, 3000);

  ::testing::internal::CaptureStderr();
  const auto messages = export_rows({0, 1, 2, 3, 4});
  std::istringstream logged(::testing::internal::GetCapturedStderr());
  // One line per failed asset, naming it and giving a cause, in any order.
  std::set<std::string> failed;
  std::size_t lines = 0;
  for (std::string line; std::getline(logged, line); ++lines) {
    const auto cause = line.find(".wem: ");
    ASSERT_NE(cause, std::string::npos) << line;
    EXPECT_GT(line.size(), cause + 6) << line;
    failed.insert(line.substr(0, cause + 4));
  }
  EXPECT_EQ(failed, (std::set<std::string>{"export failed: sound/missing.wem", "export failed: sound/escape.wem",
                                           "export failed: sound/noise.wem"}));
  EXPECT_EQ(lines, 3u);
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.back().finished);
  const std::map<std::uint64_t, AssetStatus> expected = {{good, AssetStatus::Exported},
                                                         {good2, AssetStatus::Exported},
                                                         {missing, AssetStatus::Error},
                                                         {escape, AssetStatus::Error},
                                                         {not_ogg, AssetStatus::Error}};
  for (const auto& [key, want] : expected) EXPECT_EQ(status(key), want) << key;
}

TEST_F(ExportTest, MixedMaterialAndDctExport) {
  const ByteVec pixels = testkit::catalog::noise_bytes(64);
  const std::uint64_t image =
      add("textures/rock.tga$mip0", testkit::texdb::index_image(3, 4, 4, pixels), AssetStatus::Loaded, ImageInfo{4, 4});
  // The material finds its texture by the image's own key.
  {
    auto map = manager_.asset_map()->write();
    Asset asset = std::move(map->at(image));
    map->erase(image);
    const std::uint64_t by_name = image_asset_key(asset.entry, false);
    map->emplace(by_name, std::move(asset));
    auto keys = manager_.asset_keys()->write();
    std::replace(keys->begin(), keys->end(), image, by_name);
  }
  const auto text = [](std::string_view s) { return ByteVec(s.begin(), s.end()); };
  const std::uint64_t material = add("generated/decls/material/rock.decl", text("diffusemap textures/rock.tga\n"),
                                     AssetStatus::Loaded, MaterialInfo{});
  const std::uint64_t bad_material =
      add("generated/decls/material/bad.decl", text("diffusemap textures/rock.tga\n\xC3\x28\n"), AssetStatus::Loaded,
          MaterialInfo{});
  const ByteVec dct = testkit::dct::jpeg_to_dct(testkit::dct::encode_jpeg(testkit::dct::smooth_picture(48, 32), 90));
  ASSERT_GT(dct.size(), 150u);
  const std::uint64_t picture = add("pictures/sky.dct", dct, AssetStatus::Loaded, DctImageInfo{48, 32});
  const std::uint64_t cut_picture =
      add("pictures/cut.dct", ByteVec(dct.begin(), dct.begin() + 150), AssetStatus::Loaded, DctImageInfo{48, 32});
  // A whole header, and a stream that stops halfway through its macroblocks.
  const std::size_t half_stream = kDctStreamOffset + (dct.size() - kDctStreamOffset) / 2;
  const std::uint64_t short_picture = add("pictures/short.dct", ByteVec(dct.begin(), dct.begin() + half_stream),
                                          AssetStatus::Loaded, DctImageInfo{48, 32});

  const auto messages = export_rows({0, 1, 2, 3, 4, 5});
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.back().finished);
  const std::map<std::uint64_t, AssetStatus> expected = {{material, AssetStatus::Exported},
                                                         {bad_material, AssetStatus::Error},
                                                         {picture, AssetStatus::Exported},
                                                         {cut_picture, AssetStatus::Error},
                                                         {short_picture, AssetStatus::Error}};
  for (const auto& [key, want] : expected) EXPECT_EQ(status(key), want) << key;
  EXPECT_TRUE(fs::is_regular_file(root() / "images" / "pictures" / "sky.png"));
  EXPECT_FALSE(fs::exists(root() / "images" / "pictures" / "cut.png"));
  EXPECT_FALSE(fs::exists(root() / "images" / "pictures" / "short.png"));
  EXPECT_TRUE(fs::is_directory(root() / "materials" / "rock"));
}

TEST_F(ExportTest, MixedAnimationAndWorldExport) {
  keyed_by_name(add("models/characters/elite/elite.md6skl", testkit::catalog::resources_skeleton(3),
                    AssetStatus::Loaded, SkeletonInfo{}, true));
  testkit::anim::AnimDescription desc;  // constants only, for the elite skeleton
  desc.frame_count = 0;
  desc.runs[2] = {{2, 0}};
  desc.constant_translations = {{1, 0, 0}, {0, 1, 0}};
  const ByteVec good_anim = testkit::anim::build_md6anim(desc);
  ByteVec truncated = good_anim;
  truncated.resize(truncated.size() - 5);
  testkit::anim::AnimDescription no_skeleton = desc;
  no_skeleton.skeleton = "models/nobody.md6skl";
  const std::uint64_t model = keyed_by_name(add("props/door.bmodel", {0}, AssetStatus::Loaded, ModelInfo{}, true));

  const std::uint64_t anim = add("anims/walk.md6anim", good_anim, AssetStatus::Loaded, AnimationInfo{30, 0}, true);
  const std::uint64_t cut_anim = add("anims/cut.md6anim", truncated, AssetStatus::Loaded, AnimationInfo{30, 0}, true);
  const std::uint64_t lost_anim = add("anims/lost.md6anim", testkit::anim::build_md6anim(no_skeleton),
                                      AssetStatus::Loaded, AnimationInfo{30, 0}, true);
  // The door is placed twice.
  const std::string placed = testkit::anim::map_entity("idDynamicEntity", "props/door") +
                             testkit::anim::map_entity("idDynamicEntity", "props/door");
  const std::uint64_t world = add("generated/entitesfiles/maps/m.entities", testkit::anim::compfile_payload(placed),
                                  AssetStatus::Loaded, WorldInfo{}, true);
  const std::uint64_t bad_world =
      add("generated/entitesfiles/maps/bad.entities", testkit::anim::compfile_payload("Version 7\nentity {\n"),
          AssetStatus::Loaded, WorldInfo{}, true);

  // Rows 2 to 6: the animations and the maps; the model only comes through the world.
  const auto messages = export_rows({2, 3, 4, 5, 6});
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.back().finished);
  // Before and after each of the five assets and the door, the final one.
  EXPECT_EQ(messages.size(), 6u * 2 + 1);
  const std::map<std::uint64_t, AssetStatus> expected = {{anim, AssetStatus::Exported},
                                                         {cut_anim, AssetStatus::Error},
                                                         {lost_anim, AssetStatus::Error},
                                                         {world, AssetStatus::Exported},
                                                         {bad_world, AssetStatus::Error}};
  for (const auto& [key, want] : expected) EXPECT_EQ(status(key), want) << key;
  EXPECT_NE(status(model), AssetStatus::Loaded);
}

using ravlin::utils::path_from_utf8;
using ravlin::utils::path_to_utf8;

// The names in `folder`, as UTF-8 text, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_to_utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The failure line of the asset named `name` in `log`, or "".
std::string failure_line_of(const std::string& log, const std::string& name) {
  const std::string start = "export failed: " + name + ": ";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return "";
}

TEST_F(ExportTest, AssetsWhoseNamesMeetInOneFileKeepTheEarlierInTheWorkOrder) {
  // "col:on" and "col?on" both become "col_on": the asset selected first
  // keeps the file in every run, whichever finishes first; the other ends
  // Error; nothing is renamed, no temporary file stays. Sounds write their
  // types in parallel tasks, which claim the files for their asset too.
  const ByteVec first_text = testkit::catalog::phrase_bytes(100);
  const ByteVec second_text = testkit::catalog::phrase_bytes(300);
  const std::uint64_t raw_colon = add("maps/col:on.txt", first_text, AssetStatus::Loaded, RawFileInfo{"file", false});
  const std::uint64_t raw_question =
      add("maps/col?on.txt", second_text, AssetStatus::Loaded, RawFileInfo{"file", false});

  testkit::catalog::DataFileBuilder bank;
  const ByteVec mono = testkit::audio::vorbis_tone(1, 22050, 4000);
  const ByteVec stereo = testkit::audio::vorbis_tone(2, 22050, 4000);
  const auto mono_at = static_cast<std::uint32_t>(bank.add(mono, 100));
  const auto stereo_at = static_cast<std::uint32_t>(bank.add(stereo, 100));
  bank.write(dir_ / "english.streamed");
  const auto sound = [&](std::string name, std::uint32_t offset, const ByteVec& stream) {
    const auto size = static_cast<std::uint32_t>(stream.size());
    const std::vector<testkit::audio::BankRecord> records = {{"english", size}};
    const std::uint64_t key = add(std::move(name), testkit::audio::sound_index(records), AssetStatus::Loaded, SoundInfo{});
    manager_.asset_map()->write()->at(key).entry.stream_record =
        testkit::catalog::stream_record("english", offset, size);
    return key;
  };
  const std::uint64_t sound_colon = sound("sound/col:on.wem", mono_at, mono);
  const std::uint64_t sound_question = sound("sound/col?on.wem", stereo_at, stereo);

  struct Pair {
    const char* what;
    std::uint64_t colon;
    std::uint64_t question;
    fs::path file;
  };
  const Pair pairs[] = {{"raw files", raw_colon, raw_question, root() / "raw_files" / "maps" / "col_on.txt"},
                        {"sounds", sound_colon, sound_question, root() / "sounds" / "sound" / "col_on_en.wav"}};
  for (int round = 0; round < 6; ++round) {
    // Even rounds select the ":" assets first, odd rounds the "?" ones.
    const bool colon_first = round % 2 == 0;
    SCOPED_TRACE(colon_first ? "colon first" : "question mark first");
    fs::remove_all(root());
    ::testing::internal::CaptureStderr();
    export_rows(colon_first ? std::vector<std::uint64_t>{0, 1, 2, 3} : std::vector<std::uint64_t>{1, 0, 3, 2});
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.what);
      const std::uint64_t earlier = colon_first ? p.colon : p.question;
      const std::uint64_t later = colon_first ? p.question : p.colon;
      EXPECT_EQ(status(earlier), AssetStatus::Exported);
      EXPECT_EQ(status(later), AssetStatus::Error);
      EXPECT_EQ(names_in(p.file.parent_path()), std::vector<std::string>{p.file.filename().string()});
    }
    // The files are the earlier assets'.
    EXPECT_EQ(read_all(pairs[0].file), colon_first ? first_text : second_text);
    const std::vector<std::uint8_t> wav = read_all(pairs[1].file);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav[22], colon_first ? 1 : 2);  // channel count
    // The later asset's failure line names it.
    EXPECT_NE(log.find(colon_first ? "maps/col?on.txt" : "maps/col:on.txt"), std::string::npos) << log;
  }
}

// A 192 kHz sound with WAV and FLAC chosen: FLAC stores at most 96 kHz, so
// the WAV file is written (sox reads its rate and length) and the row ends
// Error, its failure line naming the FLAC's limit.
TEST_F(ExportTest, A192KHzSoundWritesItsWavAndEndsErrorNamingTheFlacLimit) {
  constexpr long kFrames = 19200;
  const ByteVec stream = testkit::audio::vorbis_tone(2, 192000, kFrames);
  const auto size = static_cast<std::uint32_t>(stream.size());
  testkit::catalog::DataFileBuilder english;
  const auto at = static_cast<std::uint32_t>(english.add(stream, 100));
  english.write(dir_ / "english.streamed");
  const std::vector<testkit::audio::BankRecord> records = {{"english", size}};
  const std::uint64_t key =
      add("sound/hires.wem", testkit::audio::sound_index(records), AssetStatus::Loaded, SoundInfo{});
  manager_.asset_map()->write()->at(key).entry.stream_record = testkit::catalog::stream_record("english", at, size);

  ::testing::internal::CaptureStderr();
  export_rows({0}, 0x20, ravlin::utils::kAudioWav | ravlin::utils::kAudioFlac);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status(key), AssetStatus::Error);
  EXPECT_EQ(log, "export failed: sound/hires.wem: FLAC stores sample rates up to 96000 Hz; the sound has 192000 Hz\n");
  const fs::path folder = root() / "sounds" / "sound";
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"hires_en.wav"});
  if (testkit::tool_available("sox")) {
    const std::string wav = (folder / "hires_en.wav").string();
    EXPECT_EQ(testkit::run_tool("sox", {"--i", "-r", wav}).output, "192000\n");
    EXPECT_EQ(testkit::run_tool("sox", {"--i", "-c", wav}).output, "2\n");
    EXPECT_EQ(testkit::run_tool("sox", {"--i", "-s", wav}).output, std::to_string(kFrames) + "\n");
  }
}

// A 16384 x 16384 RGBA8 image, 1 GiB decoded (a deflate entry of a few
// MiB), exports as PNG under the budget of a machine of 8 GiB (2 GiB): its
// pixels are held once, and the PNG writer holds a wave of bands. pngcheck
// reads the file whole.
TEST_F(ExportTest, AnImageOf1GiBExportsUnderTheBudgetOfAMachineOf8GiB) {
  constexpr std::uint32_t kSide = 16384;
  constexpr std::uint64_t kPixelBytes = std::uint64_t{kSide} * kSide * 4;
  ByteVec unit(std::size_t{1} << 20);
  for (std::size_t i = 0; i < unit.size(); i += 4) {
    unit[i] = 0x20;
    unit[i + 1] = 0x80;
    unit[i + 2] = 0xC0;
    unit[i + 3] = 0xFF;
  }
  const ByteVec header = testkit::texdb::index_image(3, kSide, kSide, {});
  const ByteVec stream = testkit::catalog::deflate_raw_repeated(header, unit, kPixelBytes / unit.size());
  ResourceEntry e;
  e.name = "textures/huge.tga";
  e.container = std::make_shared<const fs::path>(dir_ / "chunk0.index");
  e.offset = index_.add(stream, 3);
  e.stored_size = stream.size();
  e.uncompressed_size = header.size() + kPixelBytes;
  e.compression = ResourceCompression::Deflate;
  index_.write(dir_ / "chunk0.resources");
  manager_.asset_map()->write()->emplace(1, Asset(std::move(e), AssetStatus::Loaded, ImageInfo{kSide, kSide}));
  manager_.asset_keys()->write()->push_back(1);

  ravlin::utils::Settings settings;
  settings.output_directory = root();
  settings.image_file_type = ravlin::utils::ImageFileType::Png;
  const auto budget = std::make_shared<DecodeBudget>(decode_budget_for(std::uint64_t{8} << 30, std::nullopt));
  ASSERT_EQ(budget->capacity(), std::uint64_t{2} << 30);
  export_assets(manager_, settings, std::nullopt, manager_.export_keys({ravlin::app::RowIndex{0}}), budget);
  EXPECT_EQ(status(1), AssetStatus::Exported);
  EXPECT_GE(budget->peak(), kPixelBytes);
  EXPECT_EQ(budget->used(), 0u);
  const fs::path png = root() / "images" / "textures" / "huge.png";
  ASSERT_TRUE(fs::is_regular_file(png));
  if (testkit::tool_available("pngcheck")) {
    const auto checked = testkit::run_tool("pngcheck", {png.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    EXPECT_NE(checked.output.find("(16384x16384, 32-bit RGB+alpha"), std::string::npos) << checked.output;
  }
}

TEST_F(ExportTest, AModelWhoseTextureFailsToWriteEndsError) {
  // Two static models, each with one material of one texture: the "rock"
  // texture is cut short and cannot be written, the "sand" one is whole.
  const ByteVec good_image = testkit::texdb::index_image(3, 4, 4, testkit::catalog::noise_bytes(64));
  ByteVec cut_image = good_image;
  cut_image.resize(40);
  keyed_by_name(add("textures/rock.tga", cut_image, AssetStatus::Loaded, ImageInfo{4, 4}));
  keyed_by_name(add("textures/sand.tga", good_image, AssetStatus::Loaded, ImageInfo{4, 4}));
  const auto text = [](std::string_view t) { return ByteVec(t.begin(), t.end()); };
  keyed_by_name(add("generated/decls/material/rock.decl", text("diffusemap textures/rock.tga\n"), AssetStatus::Loaded,
                    MaterialInfo{}));
  keyed_by_name(add("generated/decls/material/sand.decl", text("diffusemap textures/sand.tga\n"), AssetStatus::Loaded,
                    MaterialInfo{}));

  namespace mk = testkit::model;
  const auto model = [&](std::string name, std::string material) {
    mk::StaticModel desc;
    desc.meshes = {one_triangle(std::move(material))};
    return add(std::move(name), mk::write_static_model(desc), AssetStatus::Loaded, ModelInfo{1, 0, false}, true);
  };
  const std::uint64_t rocky = model("models/rocky.lwo", "rock");
  const std::uint64_t sandy = model("models/sandy.lwo", "sand");
  const std::size_t rows = manager_.asset_keys()->read()->size();

  ::testing::internal::CaptureStderr();
  export_rows({rows - 2, rows - 1});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status(rocky), AssetStatus::Error);
  // The model's failure line names the image that failed and why, never
  // just "unsupported".
  EXPECT_NE(log.find("export failed: models/rocky.lwo: its material images failed to export (1), the first: "
                     "textures/rock.tga: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("unsupported"), std::string::npos) << log;
  EXPECT_EQ(status(sandy), AssetStatus::Exported);
  // Both models' files are written (to root/models/models); only the whole
  // texture is in their images folder.
  const fs::path folder = root() / "models" / "models";
  EXPECT_TRUE(fs::is_regular_file(folder / "rocky.tesk"));
  EXPECT_TRUE(fs::is_regular_file(folder / "sandy.tesk"));
  EXPECT_FALSE(fs::exists(folder / "_images" / "textures" / "rock.png"));
  EXPECT_TRUE(fs::is_regular_file(folder / "_images" / "textures" / "sand.png"));
}

// A static model of two meshes whose materials' albedo images share their
// file name (textures/rock/diff.tga and textures/sand/diff.tga), exported as
// OBJ and XModel with the images in the model's folder: both images are
// written, each below its own folders, each material points at its own
// image, and an XModel reader finds both meshes with all their vertices.
TEST_F(ExportTest, StaticModelWithSameNamedTexturesOfTwoMaterials) {
  const ByteVec rock_image = testkit::texdb::index_image(3, 4, 4, testkit::catalog::noise_bytes(64, 7));
  const ByteVec sand_image = testkit::texdb::index_image(3, 4, 4, testkit::catalog::noise_bytes(64, 8));
  const std::uint64_t rock = keyed_by_name(add("textures/rock/diff.tga", rock_image, AssetStatus::Loaded, ImageInfo{4, 4}));
  const std::uint64_t sand = keyed_by_name(add("textures/sand/diff.tga", sand_image, AssetStatus::Loaded, ImageInfo{4, 4}));
  const auto text = [](std::string_view t) { return ByteVec(t.begin(), t.end()); };
  keyed_by_name(add("generated/decls/material/rock.decl", text("diffusemap textures/rock/diff.tga\n"),
                    AssetStatus::Loaded, MaterialInfo{}));
  keyed_by_name(add("generated/decls/material/sand.decl", text("diffusemap textures/sand/diff.tga\n"),
                    AssetStatus::Loaded, MaterialInfo{}));

  namespace mk = testkit::model;
  mk::StaticModel desc;
  for (const char* material : {"rock", "sand"}) desc.meshes.push_back(one_triangle(material));
  const std::uint64_t boulder = add("models/boulder.lwo", mk::write_static_model(desc), AssetStatus::Loaded,
                                    ModelInfo{2, 0, false}, true);
  const std::size_t rows = manager_.asset_keys()->read()->size();
  const std::vector<std::uint64_t> keys = *manager_.asset_keys()->read();
  const auto row_of = [&](std::uint64_t key) {
    return static_cast<std::uint64_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
  };

  // The model, and both images on their own (root/images/textures/...).
  ::testing::internal::CaptureStderr();
  export_rows({rows - 1, row_of(rock), row_of(sand)}, ravlin::utils::kModelObj | ravlin::utils::kModelXModel);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status(boulder), AssetStatus::Exported) << log;

  const fs::path folder = root() / "models" / "models";
  const std::vector<std::uint8_t> rock_file = read_all(folder / "_images" / "textures" / "rock" / "diff.png");
  const std::vector<std::uint8_t> sand_file = read_all(folder / "_images" / "textures" / "sand" / "diff.png");
  ASSERT_FALSE(rock_file.empty());
  ASSERT_FALSE(sand_file.empty());
  EXPECT_NE(rock_file, sand_file);
  // Each is the picture of its own image, as that image's own export writes it.
  EXPECT_EQ(rock_file, read_all(root() / "images" / "textures" / "rock" / "diff.png"));
  EXPECT_EQ(sand_file, read_all(root() / "images" / "textures" / "sand" / "diff.png"));

  // The material library points each material at its own image.
  std::ifstream mtl(folder / "boulder.mtl");
  std::map<std::string, std::string> albedo;
  std::string material;
  for (std::string line; std::getline(mtl, line);) {
    if (line.rfind("newmtl ", 0) == 0) material = line.substr(7);
    if (line.rfind("map_Kd ", 0) == 0) albedo[material] = line.substr(7);
  }
  ASSERT_EQ(albedo.size(), 2u);
  for (const char* name : {"rock", "sand"}) {
    const fs::path image = folder / fs::path(albedo[name]);
    EXPECT_EQ(read_all(image), read_all(folder / "_images" / "textures" / name / "diff.png")) << albedo[name];
  }

  // The XModel file as a reader sees it: every vertex of the static meshes
  // bound (to the root bone), both meshes there.
  ASSERT_TRUE(testkit::tool_available("python3"));
  const auto check = testkit::run_tool("python3", {XMODEL_CHECK_SCRIPT, (folder / "boulder.xmodel_export").string()});
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find("object 0: 3 vertices\nobject 1: 3 vertices\n"), std::string::npos) << check.output;
}

// Names that the Windows file system treats apart: two that differ only in
// case (of any letter, not only A to Z) are one file there, and a device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), also with an extension, names
// the device in every folder. The export writes the sanitised name where
// the system has such a file name and otherwise fails that asset: never one
// asset's file over another's, never a file outside the export folder,
// never a device.
TEST_F(ExportTest, NamesTheFileSystemTreatsApart) {
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  struct Case {
    const char* name;  // the stored name
    const char* file;  // the sanitised name below the kind's folder
    bool device;       // a device on Windows: no file there, the export fails
  };
  const Case raw_cases[] = {
      {"names/Mixed.txt", "names/Mixed.txt", false},
      {"names/\xC3\x84pfel.txt", "names/\xC3\x84pfel.txt", false},
      {"names/dot.", "names/dot_", false},
      {"names/blank ", "names/blank_", false},
      {"names/dots. .", "names/dots___", false},
      {"names/CON", "names/_CON", false},
      {"names/nul", "names/_nul", false},
      {"names/Aux", "names/_Aux", false},
      {"names/con.", "names/con_", false},
      {"names/CONSOLE", "names/CONSOLE", false},
      {"names/con.txt", "names/con.txt", true},
      {"names/PRN.log", "names/PRN.log", true},
      {"names/COM1", "names/COM1", true},
      {"names/com9.txt", "names/com9.txt", true},
      {"names/LPT1", "names/LPT1", true},
      {"names/lpt3.txt", "names/lpt3.txt", true},
  };
  std::vector<std::uint64_t> keys;
  std::vector<ByteVec> contents;
  for (const Case& c : raw_cases) {
    contents.push_back(testkit::catalog::phrase_bytes(40 + contents.size()));
    keys.push_back(add(c.name, contents.back(), AssetStatus::Loaded, RawFileInfo{"file", false}));
  }
  // After the others: names that differ from an earlier one only in case.
  struct Later {
    const char* name;
    std::size_t earlier;  // the case it differs from
    ByteVec bytes;
    std::uint64_t key;
  };
  std::vector<Later> later = {{"names/mixed.TXT", 0, {}, 0}, {"names/\xC3\xA4pfel.txt", 1, {}, 0}};
  for (Later& l : later) {
    l.bytes = testkit::catalog::phrase_bytes(300 + l.earlier);
    l.key = add(l.name, l.bytes, AssetStatus::Loaded, RawFileInfo{"file", false});
  }
  // Images: the same rules for every kind's files.
  const ByteVec image_bytes = testkit::texdb::index_image(3, 4, 4, testkit::catalog::noise_bytes(64));
  const std::uint64_t aux_image = add("textures/aux.tga", image_bytes, AssetStatus::Loaded, ImageInfo{4, 4});
  const std::uint64_t lpt_image = add("textures/lpt2.tga", image_bytes, AssetStatus::Loaded, ImageInfo{4, 4});

  std::vector<std::uint64_t> rows(keys.size() + later.size() + 2);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  ::testing::internal::CaptureStderr();
  export_rows(rows);
  const std::string log = ::testing::internal::GetCapturedStderr();

  const fs::path raw = root() / "raw_files";
  for (std::size_t i = 0; i < std::size(raw_cases); ++i) {
    const Case& c = raw_cases[i];
    SCOPED_TRACE(c.name);
    const bool refused = kWindows && c.device;
    EXPECT_EQ(status(keys[i]), refused ? AssetStatus::Error : AssetStatus::Exported);
    if (refused) {
      EXPECT_NE(log.find(std::string("export failed: ") + c.name + ": "), std::string::npos) << log;
    } else {
      EXPECT_EQ(read_all(raw / path_from_utf8(c.file)), contents[i]);
    }
  }
  EXPECT_EQ(status(aux_image), AssetStatus::Exported);
  EXPECT_TRUE(fs::is_regular_file(root() / "images" / "textures" / "_aux.png"));
  EXPECT_EQ(status(lpt_image), kWindows ? AssetStatus::Error : AssetStatus::Exported);

  // The names the folder holds: each exported case's file once; on Windows
  // the two names of one file in either case, holding the earlier asset's
  // bytes (the later one's export fails, with its cause).
  const auto file_name = [](const char* path) { return path_to_utf8(path_from_utf8(path).filename()); };
  std::vector<std::string> expected;
  for (const Case& c : raw_cases) {
    if (!(kWindows && c.device)) expected.push_back(file_name(c.file));
  }
  std::vector<std::string> names = names_in(raw / "names");
  for (const Later& l : later) {
    SCOPED_TRACE(l.name);
    const std::string earlier_name = file_name(raw_cases[l.earlier].file);
    const std::string later_name = file_name(l.name);
    if (kWindows) {
      EXPECT_EQ(status(l.key), AssetStatus::Error);
      // Its failure line names the asset that holds the name.
      EXPECT_NE(failure_line_of(log, l.name)
                    .find(std::string(raw_cases[l.earlier].name) + ", an asset earlier in the export"),
                std::string::npos)
          << log;
      // One file for both names, holding the earlier asset's bytes. Its name
      // is the earlier asset's, or the later one's where that file came first
      // and the earlier one's replaced it (Wine keeps the name a file already
      // has).
      const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        return n == earlier_name || n == later_name;
      });
      ASSERT_NE(found, names.end());
      EXPECT_EQ(read_all(raw / "names" / path_from_utf8(*found)), contents[l.earlier]);
      *found = earlier_name;
    } else {
      EXPECT_EQ(status(l.key), AssetStatus::Exported);
      EXPECT_EQ(read_all(raw / "names" / path_from_utf8(later_name)), l.bytes);
      expected.push_back(later_name);
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // Nothing was written outside the export folder: the test's folder holds
  // the containers and the export folder only.
  std::vector<std::string> outside;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file()) continue;
    if (fs::relative(entry.path(), root()).generic_string().rfind("..", 0) == 0) {
      outside.push_back(entry.path().filename().string());
    }
  }
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, std::vector<std::string>{"chunk0.resources"});
}

#ifdef __linux__
// An export onto an exFAT volume, whose file system ignores case: of two
// assets whose names differ only in case, the one selected first keeps the
// file whichever finishes first, and the other ends Error, its failure line
// naming the asset that holds the name.
TEST_F(ExportTest, OntoAVolumeThatIgnoresCaseTheEarlierOfTwoNamesKeepsTheFile) {
  testkit::volume::CaseBlindVolume volume;
  TESTKIT_NEED_CASE_BLIND_VOLUME(volume);
  export_root_ = volume.path() / "out";
  const ByteVec upper_bytes = testkit::catalog::phrase_bytes(120);
  const ByteVec lower_bytes = testkit::catalog::phrase_bytes(340);
  const std::uint64_t upper_raw = add("names/Rock.png", upper_bytes, AssetStatus::Loaded, RawFileInfo{"file", false});
  const std::uint64_t lower_raw = add("names/rock.png", lower_bytes, AssetStatus::Loaded, RawFileInfo{"file", false});
  const ByteVec upper_pixels = testkit::texdb::index_image(3, 4, 4, testkit::catalog::noise_bytes(64, 1));
  const ByteVec lower_pixels = testkit::texdb::index_image(3, 4, 4, testkit::catalog::noise_bytes(64, 2));
  const std::uint64_t upper_image = add("textures/Rock.tga", upper_pixels, AssetStatus::Loaded, ImageInfo{4, 4});
  const std::uint64_t lower_image = add("textures/rock.tga", lower_pixels, AssetStatus::Loaded, ImageInfo{4, 4});
  struct Pair {
    const char* upper_name;
    std::uint64_t upper;
    const char* lower_name;
    std::uint64_t lower;
    fs::path folder;
  };
  const Pair pairs[] = {
      {"names/Rock.png", upper_raw, "names/rock.png", lower_raw, root() / "raw_files" / "names"},
      {"textures/Rock.tga", upper_image, "textures/rock.tga", lower_image, root() / "images" / "textures"},
  };
  for (int round = 0; round < 4; ++round) {
    // Even rounds select the "Rock" assets first, odd rounds the "rock" ones.
    const bool upper_first = round % 2 == 0;
    SCOPED_TRACE(upper_first ? "Rock first" : "rock first");
    fs::remove_all(root());
    ::testing::internal::CaptureStderr();
    export_rows(upper_first ? std::vector<std::uint64_t>{0, 1, 2, 3} : std::vector<std::uint64_t>{1, 0, 3, 2});
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.upper_name);
      EXPECT_EQ(status(upper_first ? p.upper : p.lower), AssetStatus::Exported);
      EXPECT_EQ(status(upper_first ? p.lower : p.upper), AssetStatus::Error);
      EXPECT_EQ(names_in(p.folder).size(), 1u);
      const std::string later = upper_first ? p.lower_name : p.upper_name;
      const std::string earlier = upper_first ? p.upper_name : p.lower_name;
      EXPECT_NE(failure_line_of(log, later).find(earlier + ", an asset earlier in the export"), std::string::npos)
          << log;
    }
    // The file holds the earlier asset's bytes, under either name.
    EXPECT_EQ(read_all(pairs[0].folder / "rock.png"), upper_first ? upper_bytes : lower_bytes);
  }
}
#endif

TEST_F(ExportTest, CancelBeforeTheJobStartsIsKept) {
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(add("skel" + std::to_string(i), {}, AssetStatus::Loaded, SkeletonInfo{}));
  manager_.export_queued();
  manager_.cancel_export();
  const auto messages = export_rows({0, 1, 2, 3, 4, 5});
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.back().finished);
  // The first key starts before the flag is first looked at; nothing after it.
  EXPECT_EQ(status(keys[0]), AssetStatus::Exported);
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(status(keys[i]), AssetStatus::Loaded) << i;
  EXPECT_TRUE(manager_.export_cancelled()->load());
  // Queuing the next export clears it.
  manager_.export_queued();
  EXPECT_FALSE(manager_.export_cancelled()->load());
}

}  // namespace
}  // namespace kestrune
