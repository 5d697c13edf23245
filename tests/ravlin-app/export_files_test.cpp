// Export folder layout and the per-kind export routines: paths, names kept
// below the export root, the normal-map modes, model/sound/animation files
// through recording writers, and whole files only.
#include "ravlin/app/export_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ravlin/texture/image_file.hpp"
#include "ravlin/utils/utf8.hpp"
#include "testkit/image/image_fixtures.hpp"
#include "testkit/recording_charger.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::app {
namespace {

namespace fs = std::filesystem;
using texture::Image;
using texture::ImageFormat;
using Mode = texture::ImageConvertOptions::Mode;

// Builds settings whose output root is `root` and whose image type is PNG, so every image path
// these tests expect ends in ".png" below that root; all other fields keep their defaults.
utils::Settings settings_in(const fs::path& root) {
  utils::Settings settings;
  settings.output_directory = root;
  settings.image_file_type = utils::ImageFileType::Png;
  return settings;
}

// A square patterned 8-bit RGBA image, 4 by 4 unless a size is given; the tests that need a larger
// file pass 8 or 64.
Image rgba(std::uint32_t size = 4) { return testkit::image::patterned_image(ImageFormat::R8G8B8A8_UNORM, size, size); }

// Every regular file below `folder`, relative to it, in generic form.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> out;
  // A missing folder yields an empty list instead of letting recursive_directory_iterator throw,
  // so a test can check that nothing was created at all.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Folders are skipped, so an export that only makes directories still counts as writing no
    // files.
    if (!e.is_regular_file()) continue;
    // UTF-8 with "/" on every system (the narrow form on Windows may not be).
    const std::u8string relative = fs::relative(e.path(), folder).generic_u8string();
    // Copies the char8_t units byte for byte into a std::string, so results compare directly with
    // plain UTF-8 literals.
    out.emplace_back(relative.begin(), relative.end());
  }
  // Sorted because the iterator's order is unspecified, which lets whole vectors be compared with
  // EXPECT_EQ.
  std::sort(out.begin(), out.end());
  return out;
}

bool inside(const fs::path& path, const fs::path& root) {
  // Both sides go through weakly_canonical so ".." steps and existing links are resolved before
  // comparing. The path counts as inside when the relative form is non-empty and does not start
  // with "..". The root itself gives "." and so counts as inside. Paths that cannot be related,
  // such as different drives, give an empty result and count as outside.
  const fs::path rel = fs::relative(fs::weakly_canonical(path), fs::weakly_canonical(root));
  return !rel.empty() && *rel.begin() != "..";
}

TEST(ExportFiles, NormalMapModeTable) {
  using E = NormalMapEncoding;
  using P = utils::ImageNormalMapProcessing;
  struct Case {
    E encoding;
    Mode none, open_gl, direct_x;
  };
  // Per the rows: processing None gives Mode::None for every encoding. Matching processing and
  // encoding (OpenGL/OpenGl) keeps Y, and crossing them inverts Y. Plain encodings pick the Auto
  // modes, while the ReconstructZ encodings force reconstruction.
  const Case cases[] = {
      {E::None, Mode::None, Mode::None, Mode::None},
      {E::OpenGl, Mode::None, Mode::AutoReconstructZ, Mode::AutoReconstructZInvertY},
      {E::OpenGlReconstructZ, Mode::None, Mode::ReconstructZ, Mode::ReconstructZInvertY},
      {E::DirectX, Mode::None, Mode::AutoReconstructZInvertY, Mode::AutoReconstructZ},
      {E::DirectXReconstructZ, Mode::None, Mode::ReconstructZInvertY, Mode::ReconstructZ},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normal_map_mode(c.encoding, P::None), c.none);
    EXPECT_EQ(normal_map_mode(c.encoding, P::OpenGl), c.open_gl);
    EXPECT_EQ(normal_map_mode(c.encoding, P::DirectX), c.direct_x);
  }
}

TEST(ExportFiles, ImageExtensions) {
  struct Case {
    const char* name;
    utils::ImageFileType type;
    const char* result;
  };
  // The extension is appended after the whole name, so dots already in it stay: "rock.01" with Png
  // becomes "rock.01.png", not "rock.png".
  const Case cases[] = {{"rock.01", utils::ImageFileType::Png, "rock.01.png"},
                        {"rock", utils::ImageFileType::Dds, "rock.dds"},
                        {"a.b.c", utils::ImageFileType::Tiff, "a.b.c.tiff"},
                        {"x", utils::ImageFileType::Tga, "x.tga"},
                        {"x", utils::ImageFileType::Pvr, "x.pvr"}};
  for (const Case& c : cases) {
    EXPECT_EQ(with_image_extension(fs::path("f") / c.name, c.type), fs::path("f") / c.result) << c.name;
  }
}

TEST(ExportFiles, ImagePathsFollowTheDisplayName) {
  testkit::TempDir dir;
  const utils::Settings settings = settings_in(dir / "root");
  struct Case {
    const char* name;
    ImageExportRequest request;
    const char* file;  // below root
  };
  // A request with its own folder and file name. Appending keeps "rock.01" whole, while the copy
  // with append_extension false replaces ".01", giving "rock.png" (the last two cases).
  ImageExportRequest append;
  append.folder = dir / "root" / "materials" / "m";
  append.file_name = "rock.01";
  append.append_extension = true;
  ImageExportRequest replace = append;
  replace.append_extension = false;
  const Case cases[] = {
      {"textures/env/sky", {}, "images/textures/env/sky.png"},
      {"sky", {}, "images/sky.png"},
      {"m", append, "materials/m/rock.01.png"},
      {"m", replace, "materials/m/rock.png"},
      // Names outside ASCII (accents, CJK, one beyond U+FFFF: a UTF-16
      // surrogate pair on Windows) are kept on every system.
      {"textures/\xC3\x9Cml\xC3\xA4ut/\xE4\xB8\xAD\xE6\x96\x87/face\xF0\x9F\x98\x80", {},
       "images/textures/\xC3\x9Cml\xC3\xA4ut/\xE4\xB8\xAD\xE6\x96\x87/face\xF0\x9F\x98\x80.png"},
  };
  for (const Case& c : cases) {
    // The expected file is checked through path_from_utf8, so the non-ASCII case is compared as
    // the same UTF-8 name on Windows too.
    ASSERT_TRUE(export_image_file(settings, c.name, rgba(), c.request)) << c.name;
    EXPECT_TRUE(fs::is_regular_file(dir / "root" / utils::path_from_utf8(c.file))) << c.file;
  }
  // Five files for five cases: each case wrote a distinct file, and nothing else (such as a
  // leftover temporary) is below root.
  EXPECT_EQ(files_below(dir / "root").size(), 5u);
}

TEST(ExportFiles, GameNamesStayBelowTheirKindFolder) {
  testkit::TempDir dir;
  const fs::path root = dir / "deep" / "root";
  const utils::Settings settings = settings_in(root);
  // Parent steps, backslash separators, absolute and drive paths, a drive-relative name, UNC and
  // verbatim prefixes, and reserved device names. Each must still export and resolve below its own
  // kind folder.
  const char* names[] = {"../../../escape",        "..\\..\\escape2",     "/etc/abs",  "C:/drive/x", "C:relative",
                         "\\\\server\\share\\unc", "\\\\?\\C:\\verbatim", "a/../../b", "con",        "a/./nul"};
  for (const char* name : names) {
    ASSERT_TRUE(export_image_file(settings, name, rgba(), {})) << name;
    auto model_folder = model_export_path(settings, name);
    ASSERT_TRUE(model_folder) << name;
    EXPECT_TRUE(inside(*model_folder, root / "models")) << name;
    // The stem is joined to the models folder here, so a stem that climbs out or is absolute would
    // fail the check below.
    auto stem = asset_relative_stem_path(name);
    ASSERT_TRUE(stem) << name;
    EXPECT_TRUE(inside(root / "models" / *stem, root / "models")) << name;
    auto raw = named_export_path(settings, name, {"raw_files", true});
    ASSERT_TRUE(raw) << name;
    EXPECT_TRUE(inside(*raw, root / "raw_files")) << name;
    auto material = material_export_path(settings, name, {std::nullopt, true});
    ASSERT_TRUE(material) << name;
    EXPECT_TRUE(inside(*material, root / "materials")) << name;
    audio::Audio sound;
    std::vector<fs::path> sound_folders;
    // The writer stub records the folder instead of writing audio. Checking a child "x" of that
    // folder accepts the sounds folder itself but nothing above it.
    ASSERT_TRUE(export_sound_files(settings, name, sound,
                                   [&](const audio::Audio&, const fs::path& folder, const fs::path&,
                                       std::span<const audio::AudioFileType>) -> audio::AudioResult {
                                     sound_folders.push_back(folder);
                                     return ok;
                                   }));
    ASSERT_EQ(sound_folders.size(), 1u);
    EXPECT_TRUE(inside(sound_folders[0] / "x", root / "sounds")) << name;
    animation::Animation anim;
    ASSERT_TRUE(export_animation_files(settings, name, anim, {},
                                       [&](const animation::Animation&, const fs::path& folder,
                                           std::string_view) -> Result<void, model::ModelWriteError> {
                                         EXPECT_TRUE(inside(folder / "x", root / "animations")) << name;
                                         return ok;
                                       }));
  }
  // Nothing was created beside the root, and every image is below root/images.
  EXPECT_EQ(files_below(dir / "deep").size(), files_below(root).size());
  // rfind with position 0 is a prefix test: each file name must start with "images/".
  for (const std::string& file : files_below(root)) EXPECT_EQ(file.rfind("images/", 0), 0u) << file;
  // "con" is stored as "_con.png" on every system, not only where it is a reserved device name.
  EXPECT_TRUE(fs::is_regular_file(root / "images" / "_con.png"));
}

TEST(ExportFiles, MaterialFolderKeepsTheRootAsItIs) {
  testkit::TempDir dir;
  // Names the sanitiser would change ("a:b" is no file name on Windows).
#ifdef _WIN32
  const fs::path root = dir / ".hidden" / "..a";
#else
  // The root holds names the sanitiser would alter. The expected folder below shows the root is
  // kept verbatim and only the asset name is sanitised.
  const fs::path root = dir / ".hidden" / "a:b";
#endif
  const utils::Settings settings = settings_in(root);
  // With this option set, the folder exists on disk after the call, as the is_directory check
  // confirms.
  auto folder = material_export_path(settings, "env/rock", {std::nullopt, true});
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, root / "materials" / "env" / "rock");
  EXPECT_TRUE(fs::is_directory(root / "materials" / "env" / "rock"));
  // The name climbs above root and re-enters a folder named "materials". The result must still lie
  // under root/materials.
  auto escape = material_export_path(settings, "../../../materials/x", {std::nullopt, false});
  ASSERT_TRUE(escape);
  EXPECT_TRUE(inside(*escape, root / "materials"));
  // A given folder is used unchanged.
  auto given = material_export_path(settings, "m", {dir / "given", false});
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, dir / "given");
}

TEST(ExportFiles, NormalMapRequestsThatCannotRun) {
  testkit::TempDir dir;
  utils::Settings settings = settings_in(dir / "root");
  ImageExportRequest request;
  request.folder = dir / "root" / "n";
  request.file_name = "normal";
  request.cpu_normal_map = true;
  request.normal_map_encoding = NormalMapEncoding::OpenGl;

  settings.image_normal_map_processing = utils::ImageNormalMapProcessing::OpenGl;  // mode 3
  // OpenGl encoding under OpenGl processing maps to AutoReconstructZ in the table above. A CPU
  // normal-map request with that mode fails as NormalMapUnsupported.
  auto auto_mode = export_image_file(settings, "m", rgba(), request);
  ASSERT_FALSE(auto_mode);
  EXPECT_EQ(auto_mode.error().kind(), ExportFailure::Kind::NormalMapUnsupported);
  // The request folder is already made when the failure is reported, but no file is written.
  EXPECT_TRUE(fs::is_directory(dir / "root" / "n"));
  EXPECT_TRUE(files_below(dir / "root").empty());

  // Mode 1 on an image that is not 8-bit RGBA: the operation refuses it.
  request.normal_map_encoding = NormalMapEncoding::OpenGlReconstructZ;
  // OpenGlReconstructZ under OpenGl processing is ReconstructZ. On a B8G8R8A8 image the failure
  // comes back as an Image error, again with no file left.
  auto refused =
      export_image_file(settings, "m", testkit::image::patterned_image(ImageFormat::B8G8R8A8_UNORM, 4, 4), request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ExportFailure::Kind::Image);
  EXPECT_TRUE(files_below(dir / "root").empty());

  // Without processing the same request writes the image.
  settings.image_normal_map_processing = utils::ImageNormalMapProcessing::None;
  request.normal_map_encoding = NormalMapEncoding::OpenGl;
  // Processing None maps every encoding to Mode::None, so the same CPU request now writes
  // n/normal.png.
  ASSERT_TRUE(export_image_file(settings, "m", rgba(), request));
  EXPECT_EQ(files_below(dir / "root"), std::vector<std::string>{"n/normal.png"});
}

TEST(ExportFiles, EmptyNameIsInvalidForEveryKind) {
  testkit::TempDir dir;
  const utils::Settings settings = settings_in(dir / "root");
  auto image = export_image_file(settings, "", rgba(), {});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().kind(), ExportFailure::Kind::InvalidName);
  audio::Audio sound;
  auto sound_result = export_sound_files(settings, "", sound);
  ASSERT_FALSE(sound_result);
  EXPECT_EQ(sound_result.error().kind(), ExportFailure::Kind::InvalidName);
  animation::Animation anim;
  auto anim_result = export_animation_files(settings, "", anim, {});
  ASSERT_FALSE(anim_result);
  EXPECT_EQ(anim_result.error().kind(), ExportFailure::Kind::InvalidName);
  model::Model model;
  auto model_result = export_model_files(settings, "", model, {dir / "root", std::nullopt, 1.0f});
  ASSERT_FALSE(model_result);
  EXPECT_EQ(model_result.error().kind(), ExportFailure::Kind::InvalidName);
  EXPECT_FALSE(asset_relative_stem_path(""));
  // None of the four failed exports created even the output root.
  EXPECT_FALSE(fs::exists(dir / "root"));
  // An empty name is accepted here and yields the models folder itself, which is created.
  auto models = model_export_path(settings, "");
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, dir / "root" / "models");
  EXPECT_TRUE(fs::is_directory(dir / "root" / "models"));
}

// One recorded writer call. first_particle_x shows which scale the writer received.
struct WriteCall {
  fs::path path;
  model::ModelFileType type;
  float first_particle_x;
};

TEST(ExportFiles, ModelFoldersFormatsAndScale) {
  testkit::TempDir dir;
  utils::Settings settings = settings_in(dir / "root");
  settings.model_settings = 0x01 | 0x02 | 0x10 | 0x20;  // OBJ, SMD, nothing, tesk

  auto folder = model_export_path(settings, "body");
  ASSERT_TRUE(folder);
  // A single-segment name gets its own folder named after it. A nested name uses its parent
  // folders, so the stem of "body" is body/body.
  EXPECT_EQ(*folder, dir / "root" / "models" / "body");
  auto nested = model_export_path(settings, "chars/hero/body");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, dir / "root" / "models" / "chars" / "hero");
  EXPECT_EQ(*asset_relative_stem_path("chars/hero/body"), fs::path("chars") / "hero" / "body");
  EXPECT_EQ(*asset_relative_stem_path("body"), fs::path("body") / "body");

  struct Case {
    bool hair_only;
    bool auto_scale;
    std::optional<float> custom_scale;
    std::vector<model::ModelFileType> written;
    float x;
  };
  using T = model::ModelFileType;
  // Traced with a particle at x = 2 and request scale 100. With automatic scaling and no custom
  // scale, 2 × 100 = 200. A custom 1.0 gives 2. Automatic scaling off gives 2 unscaled. A
  // hair-only model writes only tesk and, with custom 0.5 and the request's 100, the recorded x is
  // 1.0.
  const Case cases[] = {
      {false, true, std::nullopt, {T::Obj, T::Smd, T::Tesk}, 200.0f},
      {false, true, 1.0f, {T::Obj, T::Smd, T::Tesk}, 2.0f},
      {false, false, std::nullopt, {T::Obj, T::Smd, T::Tesk}, 2.0f},
      {true, true, 0.5f, {T::Tesk}, 1.0f},
  };
  for (const Case& c : cases) {
    settings.auto_scale = c.auto_scale;
    settings.custom_scale = c.custom_scale;
    model::Model model;
    model.hairs.push_back(model::Hair{});
    model.hairs[0].particles.push_back({2.0f, 0.0f, 0.0f});
    if (!c.hair_only) model.meshes.emplace_back();
    // Writers can run on several threads, so the record is guarded. Calls are sorted by type
    // because their order is not fixed.
    std::mutex mutex;
    std::vector<WriteCall> calls;
    auto written = export_model_files(settings, "body", model, {*folder, std::nullopt, 100.0f},
                                      [&](const fs::path& path, const model::Model& m,
                                          model::ModelFileType type) -> Result<void, model::ModelWriteError> {
                                        std::lock_guard<std::mutex> lock(mutex);
                                        calls.push_back({path, type, m.hairs[0].particles[0].x});
                                        return ok;
                                      });
    ASSERT_TRUE(written);
    std::sort(calls.begin(), calls.end(), [](const WriteCall& a, const WriteCall& b) { return a.type < b.type; });
    ASSERT_EQ(calls.size(), c.written.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].type, c.written[i]);
      // Every format receives the same stem path, folder/"body".
      EXPECT_EQ(calls[i].path, *folder / "body");
      EXPECT_FLOAT_EQ(calls[i].first_particle_x, c.x);
    }
  }

  // One failing format is the result; the others still ran or were stopped.
  settings.model_settings = 0x02;
  model::Model model;
  model.meshes.emplace_back();
  // With one format selected and its writer failing, the export reports a Model failure that still
  // carries the writer's own Allocation kind.
  model::ModelWriteError failure;
  failure.kind = model::ModelWriteErrorKind::Allocation;
  auto failed = export_model_files(settings, "body", model, {*folder, std::nullopt, 1.0f},
                                   [&](const fs::path&, const model::Model&, model::ModelFileType) {
                                     return Result<void, model::ModelWriteError>(Err{failure});
                                   });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ExportFailure::Kind::Model);
  EXPECT_EQ(failed.error().writer_error()->kind, model::ModelWriteErrorKind::Allocation);
}

// The writers that hold a whole file's arrays before writing (FBX, tesk,
// FLAC) charge them to the exporting work, from the pool threads they run
// on, and give them back when written; one the budget refuses fails.
TEST(ExportFiles, WritersChargeWhatTheyHoldToTheExportingWork) {
  testkit::TempDir dir;
  utils::Settings settings = settings_in(dir / "root");
  settings.model_settings = utils::kModelTesk | utils::kModelFbx;
  settings.audio_settings = utils::kAudioWav | utils::kAudioFlac;
  // 1000 vertices with one uv layer, 500 faces. The FBX document holds
  // positions, normals and uvs as doubles (8 x 8 bytes a vertex) and three
  // 4-byte indices a face: 70,000 bytes; the tesk tree 32 bytes a vertex
  // and 12 a face: 38,000.
  model::Model model;
  model::Mesh& mesh = model.meshes.emplace_back();
  mesh.vertices = model::VertexBuffer::with_capacity(1000, {.uv_layers = 1});
  for (int v = 0; v < 1000; ++v) mesh.vertices.push_zeroed();
  mesh.faces.assign(500, model::Face{0, 1, 2});
  // One second of 16-bit stereo at 44.1 kHz: FLAC's stream has room for
  // the samples and 8 KiB, 184,592 bytes.
  audio::Audio sound;
  sound.format = audio::AudioFormat::Pcm;
  sound.channels = 2;
  sound.sample_rate = 44100;
  sound.bits_per_sample = 16;
  sound.data.resize(176'400);
  auto folder = model_export_path(settings, "body");
  ASSERT_TRUE(folder);
  {
    // Each charger lives in its own block, so the budgets of the four exports never overlap. A 1
    // MiB budget admits both model documents.
    const testkit::RecordingCharger charger(std::uint64_t{1} << 20);
    ASSERT_TRUE(export_model_files(settings, "body", model, {*folder, std::nullopt, 1.0f}));
    // The peak must reach at least the FBX document's 70,000 bytes. held() back at zero shows
    // everything charged was given back.
    EXPECT_GE(charger.peak(), 70'000u);
    EXPECT_EQ(charger.held(), 0u);
  }
  {
    const testkit::RecordingCharger charger(std::uint64_t{1} << 20);
    ASSERT_TRUE(export_sound_files(settings, "line", sound));
    // 44,100 × 2 channels × 2 bytes = 176,400 sample bytes, plus 8,192 gives the 184,592 FLAC
    // holds.
    EXPECT_GE(charger.peak(), 184'592u);
    EXPECT_EQ(charger.held(), 0u);
  }
  {
    // 38,000 fits under 50,000 and 70,000 does not. The refusal surfaces as the writer's
    // Allocation error, and all charges are returned even on failure.
    const testkit::RecordingCharger charger(50'000);  // the tesk tree fits, the FBX document does not
    const auto refused = export_model_files(settings, "body", model, {*folder, std::nullopt, 1.0f});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().writer_error()->kind, model::ModelWriteErrorKind::Allocation);
    EXPECT_EQ(charger.held(), 0u);
  }
  {
    const testkit::RecordingCharger charger(100'000);
    // 100,000 is below FLAC's 184,592, so the sound export fails. held() must still return to
    // zero.
    EXPECT_FALSE(export_sound_files(settings, "line", sound));
    EXPECT_EQ(charger.held(), 0u);
  }
}

TEST(ExportFiles, SoundFormatsFromTheAudioSettings) {
  testkit::TempDir dir;
  utils::Settings settings = settings_in(dir / "root");
  struct Case {
    std::uint32_t bits;
    std::vector<audio::AudioFileType> types;
  };
  // Per these rows: 0x02 selects no type, 0x01 selects WAV, and 0x07 selects WAV then FLAC, in
  // that order.
  const Case cases[] = {
      {0x02, {}}, {0x01, {audio::AudioFileType::Wav}}, {0x07, {audio::AudioFileType::Wav, audio::AudioFileType::Flac}}};
  for (const Case& c : cases) {
    settings.audio_settings = c.bits;
    audio::Audio sound;
    bool called = false;
    auto written =
        export_sound_files(settings, "vo/en/line", sound,
                           [&](const audio::Audio&, const fs::path& folder, const fs::path& stem,
                               std::span<const audio::AudioFileType> types) -> audio::AudioResult {
                             called = true;
                             // The name "vo/en/line" splits into the folder sounds/vo/en and the
                             // stem "line", with no extension.
                             EXPECT_EQ(folder, dir / "root" / "sounds" / "vo" / "en");
                             EXPECT_EQ(stem, fs::path("line"));
                             EXPECT_EQ(std::vector<audio::AudioFileType>(types.begin(), types.end()), c.types);
                             return ok;
                           });
    ASSERT_TRUE(written) << c.bits;
    EXPECT_EQ(called, !c.types.empty()) << c.bits;
    EXPECT_TRUE(fs::is_directory(dir / "root" / "sounds" / "vo" / "en"));
  }
}

TEST(ExportFiles, AnimationScalesOnlyTranslationCurves) {
  testkit::TempDir dir;
  utils::Settings settings = settings_in(dir / "root");
  animation::Animation anim;
  animation::AnimationCurve move;
  move.property = animation::CurveProperty::Translation;
  move.keyframes.push_back({0, model::Vec3{1.0f, 2.0f, 3.0f}});
  animation::AnimationCurve grow = move;
  grow.property = animation::CurveProperty::Scale;
  anim.curves = {move, grow};
  std::optional<animation::Animation> seen;
  // With the default settings the request factor 2 applies. Translation y goes from 2 to 4, while
  // the Scale curve keeps y = 2.
  auto written = export_animation_files(settings, "anims/walk", anim, {std::nullopt, std::nullopt, 2.0f},
                                        [&](const animation::Animation& a, const fs::path& folder,
                                            std::string_view file_name) -> Result<void, model::ModelWriteError> {
                                          seen = a;
                                          // The last segment becomes the file name, without
                                          // extension, and the rest is the folder under
                                          // animations.
                                          EXPECT_EQ(folder, dir / "root" / "animations" / "anims");
                                          EXPECT_EQ(file_name, "walk");
                                          return ok;
                                        });
  ASSERT_TRUE(written);
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::get<model::Vec3>(seen->curves[0].keyframes[0].value).y, 4.0f);
  EXPECT_EQ(std::get<model::Vec3>(seen->curves[1].keyframes[0].value).y, 2.0f);
}

TEST(ExportFiles, AnimationTranslationFactorByScaleSettings) {
  // The decoder's factor (2 index style, 100 resources style) unless a custom
  // scale is set; nothing is scaled with automatic scaling off.
  struct Case {
    float request_scale;
    bool auto_scale;
    std::optional<float> custom_scale;
    float expected_y;  // of a key at (1, 2, 3)
  };
  // The custom scale replaces the request factor: 2 × 3.5 = 7 rather than 2 × 100 = 200. With
  // automatic scaling off, y stays 2 even when a custom scale is set.
  const Case cases[] = {
      {2.0f, true, std::nullopt, 4.0f},
      {100.0f, true, std::nullopt, 200.0f},
      {100.0f, true, 3.5f, 7.0f},
      {100.0f, false, std::nullopt, 2.0f},
      {2.0f, false, 3.5f, 2.0f},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so cases do not see each other's exports.
    testkit::TempDir dir;
    utils::Settings settings = settings_in(dir / "root");
    settings.auto_scale = c.auto_scale;
    settings.custom_scale = c.custom_scale;
    animation::Animation anim;
    animation::AnimationCurve move;
    move.property = animation::CurveProperty::Translation;
    move.keyframes.push_back({0, model::Vec3{1.0f, 2.0f, 3.0f}});
    anim.curves = {move};
    std::optional<float> seen_y;
    auto written = export_animation_files(
        settings, "walk", anim, {std::nullopt, std::nullopt, c.request_scale},
        [&](const animation::Animation& a, const fs::path&, std::string_view) -> Result<void, model::ModelWriteError> {
          seen_y = std::get<model::Vec3>(a.curves[0].keyframes[0].value).y;
          return ok;
        });
    ASSERT_TRUE(written) << c.request_scale;
    ASSERT_TRUE(seen_y) << c.request_scale;
    EXPECT_EQ(*seen_y, c.expected_y) << c.request_scale << " auto " << c.auto_scale;
  }
}

TEST(ExportFiles, FailedWriteKeepsTheEarlierFileAndLeavesNoPartOne) {
  testkit::TempDir dir;
  const utils::Settings settings = settings_in(dir / "root");
  ASSERT_TRUE(export_image_file(settings, "sky", rgba(8), {}));
  const fs::path file = dir / "root" / "images" / "sky.png";
  const auto before = testkit::image::read_file(file);
  ASSERT_FALSE(before.empty());
  // A frame shorter than its pixels: the PNG writer refuses it.
  Image short_frame = rgba(8);
  // Ten bytes where an 8 × 8 RGBA frame needs 256.
  short_frame.frames[0].resize(10);
  auto failed = export_image_file(settings, "sky", std::move(short_frame), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ExportFailure::Kind::Image);
  // The earlier file is unchanged byte for byte. The list below shows no partial or temporary file
  // was left beside it.
  EXPECT_EQ(testkit::image::read_file(file), before);
  EXPECT_EQ(files_below(dir / "root"), std::vector<std::string>{"images/sky.png"});
}

TEST(ExportFiles, EightWritersOfOneImageLeaveOneWholeFile) {
  testkit::TempDir dir;
  const utils::Settings settings = settings_in(dir / "root");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // Eight threads export the same name into the same target at once.
    threads.emplace_back([&] {
      ImageExportRequest request;
      request.folder = dir / "root" / "materials" / "shared";
      request.file_name = "albedo";
      // Counted atomically because all threads report into it.
      if (!export_image_file(settings, "shared", rgba(64), request)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Exactly one file remains. pngcheck then confirms it is a whole, valid PNG rather than a mix of
  // writes; that check is skipped when the tool is missing.
  EXPECT_EQ(files_below(dir / "root"), std::vector<std::string>{"materials/shared/albedo.png"});
  if (!testkit::tool_available("pngcheck")) GTEST_SKIP() << "pngcheck missing";
  const auto checked = testkit::run_tool("pngcheck", {(dir / "root" / "materials" / "shared" / "albedo.png").string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

}  // namespace
}  // namespace ravlin::app
