/*
 * Tests for the settings record and its single-line JSON file. They check the exact text written,
 * the strict rules for reading it back, and saves made through a temporary file and a rename that
 * leave the old file whole when a save fails. They also cover apply_settings, which stores a new
 * record, raises a reload flag, refreshes the scale text and saves. The rest covers the clamping
 * helpers and the config and export folder paths. Files live in testkit::TempDir folders, and
 * tests edit the text with with(), which replaces one piece of kDefaultLine.
 */
#include "ravlin/utils/settings.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ravlin/utils/atomic_file.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/utf8.hpp"
#include "testkit/file_text.hpp"
#include "testkit/temp_dir.hpp"

#if defined(_WIN32)
#include "platform/known_folders.hpp"
#endif

namespace {

using namespace ravlin::utils;

// The temporary files ("<name>.<digits>.tmp") left in `folder`.
std::vector<std::filesystem::path> temporaries(const std::filesystem::path& folder) {
  // Only the extension is checked, so any file ending in .tmp counts, not just those a save left
  // behind.
  std::vector<std::filesystem::path> found;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (item.path().extension() == ".tmp") found.push_back(item.path());
  }
  return found;
}

// The settings file of the default record, exactly.
const std::string kDefaultLine =
    R"({"version":1,"load_settings":31,"model_settings":32,"model_material_processing":"InModelFolder",)"
    R"("anim_settings":2,"audio_settings":1,"image_file_type":"Png","image_normal_map_processing":"OpenGl",)"
    R"("output_directory":null,"preview_controls":"Maya","preview_overlay":true,"auto_scale":true,)"
    R"("far_clip":10000,"preview_window":false,"custom_scale":null,"volume":30,"anim_bake":false})";

// The default line with one piece of text replaced.
std::string with(const std::string& from, const std::string& to, std::string text = kDefaultLine) {
  const auto at = text.find(from);
  // A missing piece fails the test instead of silently returning the text unchanged, which would
  // otherwise make a "refused" case pass for the wrong reason.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

void write_all(const std::filesystem::path& path, const std::string& text) {
  // Binary mode writes the bytes as given, with no newline translation on Windows.
  std::ofstream(path, std::ios::binary) << text;
}

// A record with every field away from its default.
Settings every_field_changed() {
  // The output directory mixes a quote, a tab, a control byte and non-ASCII UTF-8 so that the
  // round trip exercises each escaping path.
  Settings s;
  s.version = 7;
  s.load_settings = 0xffffffffu;  // unnamed bits are kept
  s.model_settings = 0x80 | 0x10;
  s.model_material_processing = ModelMaterialProcessing::InMaterialFolder;
  s.anim_settings = 0;
  s.audio_settings = 0x05;
  s.image_file_type = ImageFileType::Pvr;
  s.image_normal_map_processing = ImageNormalMapProcessing::DirectX;
  s.output_directory = path_from_utf8("C:\\Export \"q\"\t\x01/d\xC3\xA9j\xC3\xA0");
  s.preview_controls = PreviewControlScheme::Blender;
  s.preview_overlay = false;
  s.auto_scale = false;
  // This is the largest u32, which tests the top of the unsigned range on both write and read.
  s.far_clip = 4294967295u;
  s.preview_window = true;
  s.custom_scale = 0.1f;
  s.volume = 80;
  s.anim_bake = true;
  return s;
}

TEST(SettingsFile, DefaultsWriteExactlyTheDefaultLine) {
  // The comparison is byte for byte, so key order, spacing and number forms are all part of the
  // file format.
  EXPECT_EQ(serialize_settings(Settings{}), kDefaultLine);
  const auto read = parse_settings(kDefaultLine);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Settings{});
}

TEST(SettingsFile, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    std::function<void(Settings&)> expected;  // empty: the file is refused
  };
  // An empty std::function marks a case whose file must be refused as a whole.
  const auto refused = std::function<void(Settings&)>{};
  // The whitespace case keeps kDefaultLine from index 13 onward, which drops the 13 characters
  // {"version":1, so that a spaced { "version" : 7 , opening can be put in their place.
  const std::vector<Case> cases = {
      {"every required key missing", "{}", refused},
      {"empty file", "", refused},
      {"not JSON", "{\"version\":1,", refused},
      {"top level is an array", "[" + kDefaultLine + "]", refused},
      {"enum name in the wrong case", with(R"("Png")", R"("png")"), refused},
      {"enum name outside the table", with(R"("Maya")", R"("Quorvel")"), refused},
      {"enum given as its number", with(R"("Png")", "1"), refused},
      {"Pvr is a valid name", with(R"("Png")", R"("Pvr")"),
       [](Settings& s) { s.image_file_type = ImageFileType::Pvr; }},
      {"u32 with a fraction", with(R"("far_clip":10000)", R"("far_clip":10000.0)"), refused},
      {"u32 with an exponent", with(R"("far_clip":10000)", R"("far_clip":1e4)"), refused},
      {"negative u32", with(R"("volume":30)", R"("volume":-1)"), refused},
      {"u32 above its range", with(R"("volume":30)", R"("volume":4294967296)"), refused},
      {"u32 at the top of its range", with(R"("volume":30)", R"("volume":4294967295)"),
       [](Settings& s) { s.volume = 4294967295u; }},
      {"u32 as a string", with(R"("volume":30)", R"("volume":"30")"), refused},
      {"u32 as null", with(R"("version":1)", R"("version":null)"), refused},
      {"bool as a number", with(R"("preview_overlay":true)", R"("preview_overlay":1)"), refused},
      {"bool as null", with(R"("anim_bake":false)", R"("anim_bake":null)"), refused},
      {"known key holding an object", with(R"("volume":30)", R"("volume":{})"), refused},
      {"output_directory as a number", with(R"("output_directory":null)", R"("output_directory":5)"), refused},
      {"custom_scale as a string", with(R"("custom_scale":null)", R"("custom_scale":"1")"), refused},
      {"version 7 is kept", with(R"("version":1)", R"("version":7)"), [](Settings& s) { s.version = 7; }},
      {"unknown bits are kept", with(R"("load_settings":31)", R"("load_settings":4294967295)"),
       [](Settings& s) { s.load_settings = 0xffffffffu; }},
      {"unknown key with an array of objects is skipped",
       with(R"("volume":30)", R"("extra":[{"a":[1,{"b":null}]},{}],"volume":31,"more":"x")"),
       [](Settings& s) { s.volume = 31; }},
      {"keys are case-sensitive", with(R"("volume":30)", R"("Volume":30)"), refused},
      {"optional keys may be missing",
       with(R"("output_directory":null,)", "", with(R"(,"custom_scale":null)", "")),
       [](Settings&) {}},
      {"a repeated key takes the later value", with(R"("volume":30)", R"("volume":12,"volume":13)"),
       [](Settings& s) { s.volume = 13; }},
      {"a bad first value is not mended by a repeat", with(R"("volume":30)", R"("volume":-1,"volume":13)"),
       refused},
      {"whitespace around tokens and after the object", " \r\n{ \"version\" : 7 ," + kDefaultLine.substr(13) + " \r\n\t",
       [](Settings& s) { s.version = 7; }},
      {"text after the object", kDefaultLine + "x", refused},
      {"a second object after the object", kDefaultLine + "{}", refused},
      {"byte-order mark", "\xEF\xBB\xBF" + kDefaultLine, refused},
      {"invalid UTF-8", with(R"("output_directory":null)", "\"output_directory\":\"a\xFF\""), refused},
      {"a comment", "/* x */" + kDefaultLine, refused},
      {"custom_scale integer", with(R"("custom_scale":null)", R"("custom_scale":2)"),
       [](Settings& s) { s.custom_scale = 2.0f; }},
      {"custom_scale negative integer", with(R"("custom_scale":null)", R"("custom_scale":-3)"),
       [](Settings& s) { s.custom_scale = -3.0f; }},
      {"custom_scale fraction", with(R"("custom_scale":null)", R"("custom_scale":0.1)"),
       [](Settings& s) { s.custom_scale = 0.1f; }},
      {"custom_scale beyond the f32 range", with(R"("custom_scale":null)", R"("custom_scale":-1e39)"),
       [](Settings& s) { s.custom_scale = -std::numeric_limits<float>::infinity(); }},
      {"custom_scale just below the rounding point to infinity",
       with(R"("custom_scale":null)", R"("custom_scale":3.4028235e38)"),
       [](Settings& s) { s.custom_scale = std::numeric_limits<float>::max(); }},
      {"output_directory with escapes", with(R"("output_directory":null)", R"("output_directory":"C:\\a\u0001\"")"),
       [](Settings& s) { s.output_directory = std::filesystem::path("C:\\a\x01\""); }},
  };
  // For each row, a refusal expects no record at all, and otherwise it expects the defaults with
  // only the row's changes applied.
  for (const Case& c : cases) {
    const std::optional<Settings> read = parse_settings(c.text);
    if (!c.expected) {
      EXPECT_FALSE(read) << c.what;
      continue;
    }
    // Expected records start from Settings{}, so each lambda only has to name the fields that its
    // text changes.
    Settings expected;
    c.expected(expected);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, expected) << c.what;
  }
}

TEST(SettingsFile, ValueForms) {
  Settings s;
  s.image_file_type = ImageFileType::Pvr;
  s.custom_scale = 2.0f;
  s.output_directory = std::filesystem::path("C:\\Games\\x");
  // Each with() call edits the result of the previous one, so the three replacements add up in one
  // line.
  std::string expected = with(R"("Png")", R"("Pvr")");
  expected = with(R"("custom_scale":null)", R"("custom_scale":2.0)", expected);
  expected = with(R"("output_directory":null)", R"("output_directory":"C:\\Games\\x")", expected);
  EXPECT_EQ(serialize_settings(s), expected);

  const auto scale_text = [](float scale) {
    Settings t;
    t.custom_scale = scale;
    const std::string line = serialize_settings(t);
    // The length of "\"custom_scale\":" is 15 characters, namely a quote, 12 letters, a quote and
    // a colon, so at points just past the colon. The value ends at the next comma because further
    // keys follow.
    const auto at = line.find("\"custom_scale\":") + 15;
    return line.substr(at, line.find(',', at) - at);
  };
  // A float is written as the shortest decimal of its double value. 0.1f is 0.10000000149011612 as
  // a double, and 2.0 keeps its ".0".
  EXPECT_EQ(scale_text(0.1f), "0.10000000149011612");
  EXPECT_EQ(scale_text(1.5f), "1.5");
  EXPECT_EQ(scale_text(-0.0f), "-0.0");
  // Infinity and NaN have no JSON number form, so they are written as null and read back as no
  // scale.
  EXPECT_EQ(scale_text(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(scale_text(std::numeric_limits<float>::quiet_NaN()), "null");

  Settings controls;
  controls.output_directory = std::filesystem::path("\b\t\n\f\r\x1f\x7f");
  EXPECT_NE(serialize_settings(controls).find(R"("output_directory":"\b\t\n\f\r\u001f)"
                                              "\x7f\""),
            std::string::npos);
}

TEST(SettingsFile, SaveAndLoadRoundTripEveryField) {
  testkit::TempDir dir;
  const auto path = dir / "deep" / "folder" / "kestrune.dat";
  const Settings original = every_field_changed();
  // The two folders above the file do not exist yet, so this save also has to create them.
  ASSERT_TRUE(write_settings_file(path, original));  // creates the missing folders
  EXPECT_EQ(read_settings_file(path), original);
  // A successful save must leave no temporary file beside its target.
  EXPECT_TRUE(temporaries(path.parent_path()).empty());

  // Infinite custom scale is written as null and reads back as none.
  Settings infinite = original;
  infinite.custom_scale = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(write_settings_file(path, infinite));
  // The written null reads back as an empty optional, so the expected record drops the value.
  infinite.custom_scale.reset();
  EXPECT_EQ(read_settings_file(path), infinite);
}

TEST(SettingsFile, MissingOrRefusedFilesGiveTheDefaults) {
  testkit::TempDir dir;
  EXPECT_EQ(read_settings_file(dir / "none.dat"), Settings{});
  EXPECT_FALSE(std::filesystem::exists(dir / "none.dat"));  // nothing is written back
  // The valid volume of 44 sits in a refused file, and the test checks it is not partly taken: the
  // whole record falls back to the defaults.
  write_all(dir / "bad.dat", with(R"("Png")", R"("png")", with(R"("volume":30)", R"("volume":44)")));
  EXPECT_EQ(read_settings_file(dir / "bad.dat"), Settings{});
  // A directory path cannot be read as a settings file, which also yields the defaults.
  EXPECT_EQ(read_settings_file(dir.path()), Settings{});  // a folder, not a file
}

TEST(SettingsFile, AFailureBetweenWriteAndRenameKeepsTheOldFile) {
  testkit::TempDir dir;
  const auto path = dir / "kestrune.dat";
  Settings old_settings;
  old_settings.volume = 11;
  ASSERT_TRUE(write_settings_file(path, old_settings));

  // The process stops after the new file is written but before it replaces the old one.
  Settings new_settings = every_field_changed();
  // This writes the new text beside the target without renaming it, and returns the temporary
  // file's path.
  const auto leftover = write_temporary_beside(path, serialize_settings(new_settings));
  ASSERT_TRUE(leftover);
  EXPECT_EQ(read_settings_file(path), old_settings);

  // The next save replaces the old file and leaves the leftover alone (it
  // could be another process's save in progress).
  ASSERT_TRUE(write_settings_file(path, new_settings));
  EXPECT_EQ(read_settings_file(path), new_settings);
  // Exactly one temporary file remains, and it is the leftover, so the second save cleaned up its
  // own temporary file.
  EXPECT_EQ(temporaries(dir.path()), std::vector<std::filesystem::path>{*leftover});
  std::filesystem::remove(*leftover);

#if !defined(_WIN32)
  // A save that cannot be written (a file size limit of 0 in a child
  // process) leaves the old file as it was and no temporary file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write over the limit fail with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    // A limit of 0 bytes lets files be created but not written, so the save fails after its
    // temporary file exists.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    // _Exit skips the gtest and atexit handlers in the child, and status 3 means the save reported
    // its failure.
    std::_Exit(write_settings_file(path, old_settings) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Any other status means the save claimed success or the child died, so it fails the check.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_EQ(read_settings_file(path), new_settings);
  EXPECT_TRUE(temporaries(dir.path()).empty());
#endif
}

TEST(SettingsFile, EachSaveHasATemporaryFileOfItsOwn) {
  testkit::TempDir dir;
  const auto path = dir / "kestrune.dat";
  // Two calls must give different names, so that saves running at once never share a temporary
  // file.
  EXPECT_NE(temporary_beside(path), temporary_beside(path));
  EXPECT_EQ(temporary_beside(path).parent_path(), dir.path());
}

TEST(ApplySettings, ReloadRule) {
  struct Case {
    std::uint32_t old_bits, new_bits;
    bool reload;
  };
  // The cases require a reload when any bit in 0x01 to 0x40 differs. A change of 0x20 alone is
  // ignored while 0x40 is set on both sides, and bits above 0x7f never matter.
  const Case cases[] = {
      {0x1f, 0x1f, false},
      {0x1f, 0x1e, true},              // a kind switched off
      {0x1f, 0x1f | 0x40, true},       // only 0x40 differs
      {0x40, 0x60, false},             // 0x20 toggled while 0x40 is set in both
      {0x60, 0x40, false},
      {0x1f, 0x3f, true},              // 0x20 toggled while 0x40 is clear in both
      {0x20, 0x40, true},              // raw listing kept, 0x40 differs
      {0x1f, 0x1f | 0x80, false},      // unnamed bits do not matter
  };
  for (const Case& c : cases)
    EXPECT_EQ(reload_required_for(c.old_bits, c.new_bits), c.reload) << c.old_bits << " -> " << c.new_bits;
}

TEST(ApplySettings, StoresSavesAndRefreshesTheScaleText) {
  testkit::TempDir dir;
  const auto path = dir / "config" / "kestrune.dat";
  Settings current;
  bool reload = false;
  // The text starts stale, which shows that apply_settings rewrites it from the new scale.
  std::optional<std::string> scale_text = "2.";

  Settings on = current;
  on.load_settings |= 0x20;
  on.custom_scale = 1.0f;
  // The arguments go in this order: scale text, current record, reload flag, file path and new
  // record. The call updates the first three in place and creates the missing config folder while
  // saving.
  apply_settings(scale_text, current, reload, path, on);
  EXPECT_TRUE(reload);
  EXPECT_EQ(current, on);
  // A scale of 1.0f is shown as "1", as format_custom_scale gives.
  EXPECT_EQ(scale_text, "1");
  EXPECT_EQ(read_settings_file(path), on);

  // Switching the kind off again leaves the flag set.
  Settings off = current;
  off.load_settings &= ~0x20u;
  off.custom_scale.reset();
  // The reload flag is only ever raised, never cleared, so a later apply cannot hide a reload that
  // is still pending.
  apply_settings(scale_text, current, reload, path, off);
  EXPECT_TRUE(reload);
  // With no custom scale, the text becomes empty.
  EXPECT_EQ(scale_text, std::nullopt);
  // The file must hold exactly the serialized line, with nothing appended.
  EXPECT_EQ(testkit::file_text(path), serialize_settings(off));

  bool fresh = false;
  Settings same = current;
  same.volume = 40;
  // Changing only the volume touches no load bits, so a fresh flag stays false.
  apply_settings(scale_text, current, fresh, path, same);
  EXPECT_FALSE(fresh);
}

TEST(ApplySettings, AFailedSaveKeepsTheSettingsAndLeavesOneLineWithTheFileAndTheCause) {
  testkit::TempDir dir;
  // The settings folder's place is taken by a file, so the save cannot open
  // its file. The line names the file in UTF-8.
  const auto blocker = dir / path_from_utf8("c\xC3\xB6nfig");
  // A regular file at the folder's place makes creating the config folder fail.
  std::ofstream(blocker) << "x";
  const auto path = blocker / "kestrune.dat";
  Settings current;
  bool reload = false;
  std::optional<std::string> scale_text;
  Settings louder = current;
  louder.volume = 70;
  // The gtest capture collects everything written to stderr during the call, so the check below
  // also proves that only one line is written.
  testing::internal::CaptureStderr();
  apply_settings(scale_text, current, reload, path, louder);
  const std::string logged = testing::internal::GetCapturedStderr();
  // The new record is kept in memory even though it could not be saved.
  EXPECT_EQ(current, louder);
#if defined(_WIN32)
  // The expected text is built from the temp folder's path, so the logged line has to carry the
  // full path in UTF-8.
  const std::string file = path_to_utf8(dir.path()) + "\\c\xC3\xB6nfig\\kestrune.dat";
  // The system's own text of ERROR_PATH_NOT_FOUND (3).
  const std::string cause = std::error_code(3, std::system_category()).message();
#else
  const std::string file = dir.path().native() + "/c\xC3\xB6nfig/kestrune.dat";
  const std::string cause = "Not a directory";
#endif
  EXPECT_EQ(logged, "settings save failed: " + file + ": " + cause + "\n");
}

TEST(ApplySettings, CustomScaleText) {
  // Whole values drop the decimal point, and no case uses an exponent, even for 1e10 or 1e-7.
  EXPECT_EQ(format_custom_scale(1.0f), "1");
  EXPECT_EQ(format_custom_scale(0.5f), "0.5");
  EXPECT_EQ(format_custom_scale(0.1f), "0.1");
  EXPECT_EQ(format_custom_scale(-2.25f), "-2.25");
  EXPECT_EQ(format_custom_scale(1e10f), "10000000000");
  EXPECT_EQ(format_custom_scale(1e-7f), "0.0000001");
}

TEST(Settings, FlagsToIndicesAndVolume) {
  // All nine low bits give the seven indices 0 to 6. Bit 0x10 gives none, and 0x20 with 0x80 and
  // 0x100 gives {4,6}.
  EXPECT_EQ(flags_to_indices(0x1ff), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(flags_to_indices(0x10).empty());
  EXPECT_EQ(flags_to_indices(0x20 | 0x80 | 0x100), (std::vector<std::uint8_t>{4, 6}));

  Settings loud;
  loud.volume = 80;
  // A stored volume of 80 is used as 50 for the preview, while the default of 30 passes through
  // unchanged.
  EXPECT_EQ(preview_volume(loud), 50u);
  // preview_volume reads the record without changing it.
  EXPECT_EQ(loud.volume, 80u);
  EXPECT_EQ(preview_volume(Settings{}), 30u);
}

TEST(Settings, PreviewFarClipIsLimitedToItsRange) {
  struct Case {
    std::uint32_t stored, used;
  } cases[] = {{0, 10000},       {9999, 10000},      {10000, 10000},     {10001, 10001},        {500000, 500000},
               {999999, 999999}, {1000000, 1000000}, {1000001, 1000000}, {4294967295u, 1000000}};
  // The stored value is clamped to the range 10000 to 1000000, so 0 gives 10000 and 4294967295
  // gives 1000000.
  for (const auto& c : cases) EXPECT_EQ(preview_far_clip(c.stored), c.used) << c.stored;
  EXPECT_EQ(preview_far_clip(Settings{}.far_clip), 10000u);
}

TEST(Folders, ConfigAndExportFolders) {
  using std::filesystem::path;
  // The config folder is a fixed subpath below the first folder given.
  EXPECT_EQ(config_dir_from(path("/home/u/.config"), path("/home/u/.local/share")),
            path("/home/u/.config/Halvgrim/ToolCrate/config"));
  // If either folder is missing, the config folder falls back to the relative "./".
  EXPECT_EQ(config_dir_from(std::nullopt, path("/l")), path("./"));
  EXPECT_EQ(config_dir_from(path("/r"), std::nullopt), path("./"));
  EXPECT_EQ(export_dir_from(path("/opt/k/kestrune")), path("/opt/k/exported_files"));
  EXPECT_EQ(export_dir_from(std::nullopt), path("./exported_files"));
  // A program path with no parent folder of its own also falls back to "./exported_files".
  EXPECT_EQ(export_dir_from(path("/")), path("./exported_files"));

  EXPECT_EQ(app_file_path("/c", "kestrune", "dat"), path("/c/kestrune.dat"));
  // The name is lower-cased, and "./" is joined with no doubled separator.
  EXPECT_EQ(app_file_path("./", "KestRune", "crash"), path("./kestrune.crash"));
  // Full lower-case mapping: U+0130 becomes "i" and U+0307; a final sigma stays final.
  EXPECT_EQ(app_file_path("/c", "\xC4\xB0\xCE\x9F\xCE\xA3", "dat"), path_from_utf8("/c/i\xCC\x87\xCE\xBF\xCF\x82.dat"));

  // Equal addresses show that config_dir returns the same stored object on each call rather than a
  // new path.
  EXPECT_EQ(&config_dir(), &config_dir());
  EXPECT_EQ(default_export_dir().filename(), "exported_files");
  EXPECT_EQ(settings_file_path("kestrune"), config_dir() / "kestrune.dat");
  EXPECT_EQ(crash_file_path("KestRune"), config_dir() / "kestrune.crash");
#if defined(_WIN32)
  // The roaming application-data folder that the system names.
  const auto roaming = platform::roaming_app_data_dir();
  ASSERT_TRUE(roaming);
  EXPECT_TRUE(roaming->is_absolute()) << path_to_utf8(*roaming);
  EXPECT_EQ(roaming->filename(), "Roaming");
  EXPECT_EQ(config_dir(), *roaming / "Halvgrim" / "ToolCrate" / "config");
  const auto local = platform::local_app_data_dir();
  ASSERT_TRUE(local);
  EXPECT_EQ(local->filename(), "Local");
  // Exports without a chosen folder go beside the program: this test program.
  EXPECT_TRUE(default_export_dir().is_absolute()) << path_to_utf8(default_export_dir());
  // Here the test executable stands for the program, so the export folder has to lie beside it.
  EXPECT_TRUE(std::filesystem::is_regular_file(default_export_dir().parent_path() / "ravlin-utils-tests.exe"));
#endif
}

}  // namespace
