// Output files: written under a temporary name beside the target, renamed
// when complete, removed on any failure.
#include "ravlin/utils/output_file.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"
#ifdef __linux__
#include "testkit/volume/case_blind_volume.hpp"
#endif

namespace ravlin::utils {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Failure {
  std::string what;
};

auto to_failure = [](std::error_code e) { return Failure{e.message()}; };

TEST(OutputFile, TemporaryNamesAreUniqueHiddenAndBesideTheTarget) {
  const fs::path a = unique_temporary_beside(fs::path("folder") / "x.wav");
  const fs::path b = unique_temporary_beside(fs::path("folder") / "x.wav");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), fs::path("folder"));
  const std::string name = a.filename().string();
  EXPECT_EQ(name.rfind(".kestrune-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
}

TEST(OutputFile, CompleteFileReplacesTheTargetAndNothingIsLeft) {
  testkit::TempDir dir;
  std::ofstream(dir / "out.txt") << "old";
  auto written = write_output_file<Failure>(
      dir / "out.txt", [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("new").map_error(to_failure); },
      to_failure);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_text(dir / "out.txt"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  testkit::TempDir dir;
  std::ofstream(dir / "out.txt") << "old";
  auto written = write_output_file<Failure>(
      dir / "out.txt",
      [](BufferedFileWriter& w) -> Result<void, Failure> {
        (void)w.write("partial");
        return Err{Failure{"encoder failed"}};
      },
      to_failure);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().what, "encoder failed");
  EXPECT_EQ(read_text(dir / "out.txt"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});

  // A target that cannot be replaced (a folder) fails at the rename; the
  // temporary file goes as well.
  fs::create_directory(dir / "taken");
  auto renamed = write_output_file<Failure>(
      dir / "taken", [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("x").map_error(to_failure); },
      to_failure);
  EXPECT_FALSE(renamed);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.txt", "taken"}));

  // A missing folder fails at creation.
  EXPECT_FALSE(write_output_file<Failure>(
      dir / "missing" / "x", [](BufferedFileWriter&) -> Result<void, Failure> { return ok; }, to_failure));
}


// FIFOs, devices and symbolic links to them: POSIX only.
#ifndef _WIN32
TEST(OutputFile, SpecialTargetsAreRefusedAndLinksToRegularFilesReplaced) {
  testkit::TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link_to_folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link_to_fifo");
  struct Case {
    fs::path target;
    std::errc code;
  };
  const Case cases[] = {
      {dir / "folder", std::errc::is_a_directory},
      {dir / "link_to_folder", std::errc::is_a_directory},
      {dir / "fifo", std::errc::invalid_argument},
      {dir / "link_to_fifo", std::errc::invalid_argument},
      {"/dev/full", std::errc::invalid_argument},
      {"/dev/null", std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    if (!fs::exists(c.target)) continue;
    auto created = OutputFile::create(c.target);
    ASSERT_FALSE(created) << c.target;
    EXPECT_EQ(created.error(), std::make_error_code(c.code)) << c.target;
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

  // A link to a regular file and a dangling link are replaced as names; the
  // file the link pointed to is not written.
  std::ofstream(dir / "real.txt") << "real";
  fs::create_symlink(dir / "real.txt", dir / "link_to_file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"link_to_file", "dangling"}) {
    auto written = write_output_file<Failure>(
        dir / name, [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("new").map_error(to_failure); },
        to_failure);
    ASSERT_TRUE(written) << name;
    EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(read_text(dir / name), "new") << name;
  }
  EXPECT_EQ(read_text(dir / "real.txt"), "real");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}
#endif

TEST(OutputFile, WithinOneExportASourceKeepsItsFilesFromOtherSources) {
  testkit::TempDir dir;
  ExportedFiles files;
  const auto write = [&](std::uint64_t source, const char* name, const std::string& text) {
    const ScopedOutputOwner owner({&files, source});
    return write_output_file<Failure>(
        dir / name, [&](BufferedFileWriter& w) -> Result<void, Failure> { return w.write(text).map_error(to_failure); },
        to_failure);
  };
  struct Step {
    std::uint64_t source;
    const char* text;
    bool written;
  };
  // Source 1 writes a.txt, writes it again (a texture several models share),
  // then source 2 is refused it; a file of no export is not claimed.
  const Step steps[] = {{1, "one", true}, {1, "again", true}, {2, "other", false}};
  for (const Step& step : steps) {
    const auto written = write(step.source, "a.txt", step.text);
    EXPECT_EQ(static_cast<bool>(written), step.written) << step.text;
    if (!written) {
      EXPECT_EQ(written.error().what, std::make_error_code(std::errc::file_exists).message());
    }
  }
  EXPECT_EQ(read_text(dir / "a.txt"), "again");

  // Refused at the commit when another source took the name meanwhile.
  std::optional<OutputFile> late;
  {
    const ScopedOutputOwner owner({&files, 2});
    auto created = OutputFile::create(dir / "b.txt");
    ASSERT_TRUE(created);
    late.emplace(std::move(created).value());
  }
  ASSERT_TRUE(late->writer().write("late"));
  ASSERT_TRUE(write(1, "b.txt", "first"));
  const auto committed = late->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(dir / "b.txt"), "first");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));

  // Outside an export nothing is claimed.
  ASSERT_TRUE(write_output_file<Failure>(
      dir / "a.txt", [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("free").map_error(to_failure); },
      to_failure));
  EXPECT_EQ(read_text(dir / "a.txt"), "free");
}

// An earlier asset of the work order takes a name a later one wrote (its
// file replaces the other's, which is listed as displaced); a later one is
// refused a name an earlier one holds, at creation and at the commit.
TEST(OutputFile, WithinOneExportTheEarlierAssetInTheWorkOrderKeepsAName) {
  testkit::TempDir dir;
  ExportedFiles files;
  const WorkOrder first{0, 7}, second{1, 3}, found_later{2, 1};
  const auto write = [&](std::uint64_t source, WorkOrder order, const char* name, const std::string& text) {
    const ScopedOutputOwner owner({&files, source, order});
    return static_cast<bool>(write_output_file<Failure>(
        dir / name, [&](BufferedFileWriter& w) -> Result<void, Failure> { return w.write(text).map_error(to_failure); },
        to_failure));
  };
  struct Step {
    std::uint64_t source;
    WorkOrder order;
    const char* text;
    bool written;
  };
  const Step steps[] = {
      {30, found_later, "third", true},  // the first to come
      {20, second, "second", true},      // earlier: replaces it
      {30, found_later, "again", false}, // the later one is refused now
      {10, first, "first", true},        // the earliest replaces it again
      {20, second, "late", false},
  };
  for (const Step& step : steps) EXPECT_EQ(write(step.source, step.order, "a.txt", step.text), step.written) << step.text;
  EXPECT_EQ(read_text(dir / "a.txt"), "first");
  const std::vector<ExportedFiles::Displaced> displaced = files.displaced();
  ASSERT_EQ(displaced.size(), 2u);
  EXPECT_EQ(displaced[0].order, found_later);
  EXPECT_EQ(displaced[1].order, second);
  EXPECT_EQ(displaced[0].target, dir / "a.txt");
  // Each names the asset that took the name; so does each asset's first
  // refusal.
  EXPECT_EQ(displaced[0].holder, second);
  EXPECT_EQ(displaced[1].holder, first);
  ASSERT_TRUE(files.refusal_of(found_later));
  EXPECT_EQ(files.refusal_of(found_later)->holder, second);
  EXPECT_EQ(files.refusal_of(found_later)->target, dir / "a.txt");
  ASSERT_TRUE(files.refusal_of(second));
  EXPECT_EQ(files.refusal_of(second)->holder, first);
  EXPECT_FALSE(files.refusal_of(first));

  // A file made while the name was free is refused at the commit once an
  // earlier asset took it.
  std::optional<OutputFile> late;
  {
    const ScopedOutputOwner owner({&files, 20, second});
    auto created = OutputFile::create(dir / "b.txt");
    ASSERT_TRUE(created);
    late.emplace(std::move(created).value());
  }
  ASSERT_TRUE(late->writer().write("late"));
  ASSERT_TRUE(write(10, first, "b.txt", "early"));
  const auto committed = late->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(dir / "b.txt"), "early");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Makes a file under `made` in a new folder `folder` and tells whether it
// opens under `opened`, and whether one export takes the two names for one
// claim (an earlier asset claimed `made`; a later one asks for `opened`).
struct MadeAndClaimed {
  bool one_file;
  bool one_claim;
};
MadeAndClaimed made_and_claimed(const fs::path& folder, const char8_t* made, const char8_t* opened) {
  fs::create_directory(folder);
  std::ofstream(folder / made) << "made";
  EXPECT_TRUE(fs::is_regular_file(folder / made));
  ExportedFiles files;
  EXPECT_TRUE(files.claim_and_name(folder / made, 1, {0, 1}, []() -> Result<void, std::error_code> { return ok; }));
  return {std::ifstream(folder / opened).is_open(), !files.available(folder / opened, 2, {1, 2})};
}

// Two names are one claim of an export exactly when the file system takes
// them for one file: a file made under the first opens under the second.
// Windows compares names without case over every script, one UTF-16 code
// unit at a time through its own upper-case table; Linux compares them byte
// for byte. Where that table decides, the file system alone is the judge.
TEST(OutputFile, NamesAreOneClaimExactlyWhenTheFileSystemMakesThemOneFile) {
  // What Windows makes of a pair, where that is certain whatever its table.
  enum class OnWindows { OneFile, TwoFiles, AsItsTableSays };
  struct Pair {
    const char* what;
    const char8_t* made;
    const char8_t* opened;
    OnWindows windows;
  };
  const Pair pairs[] = {
      {"ASCII", u8"apfel", u8"APFEL", OnWindows::OneFile},
      {"Latin diaeresis", u8"\u00C4pfel", u8"\u00E4pfel", OnWindows::OneFile},
      {"Latin acute, mixed", u8"\u00C9t\u00E9", u8"\u00E9T\u00C9", OnWindows::OneFile},
      {"y diaeresis", u8"\u00FF", u8"\u0178", OnWindows::OneFile},
      {"Greek sigma", u8"\u03C3\u03BF\u03C6\u03CC\u03C2", u8"\u03A3\u039F\u03A6\u038C\u03C2", OnWindows::OneFile},
      {"Greek final sigma and capital", u8"\u03C2", u8"\u03A3", OnWindows::AsItsTableSays},
      {"Greek final and medial sigma", u8"\u03C2", u8"\u03C3", OnWindows::AsItsTableSays},
      {"Cyrillic", u8"\u0436\u0443\u043A", u8"\u0416\u0423\u041A", OnWindows::OneFile},
      {"Armenian", u8"\u0561\u0562", u8"\u0531\u0532", OnWindows::OneFile},
      {"Georgian Nuskhuri and Asomtavruli", u8"\u2D00", u8"\u10A0", OnWindows::AsItsTableSays},
      {"Georgian Mkhedruli and Mtavruli", u8"\u10D0", u8"\u1C90", OnWindows::AsItsTableSays},
      {"Turkish dotless i and I", u8"\u0131", u8"I", OnWindows::AsItsTableSays},
      {"Turkish dotless i and i", u8"\u0131", u8"i", OnWindows::AsItsTableSays},
      {"Turkish dotted I and i", u8"\u0130", u8"i", OnWindows::TwoFiles},
      {"Turkish dotted I and I", u8"\u0130", u8"I", OnWindows::TwoFiles},
      {"sharp s and SS", u8"stra\u00DFe", u8"STRASSE", OnWindows::TwoFiles},
      {"sharp s and capital sharp s", u8"\u00DF", u8"\u1E9E", OnWindows::TwoFiles},
      {"long s and S", u8"\u017F", u8"S", OnWindows::AsItsTableSays},
      {"micro sign and mu", u8"\u00B5", u8"\u039C", OnWindows::AsItsTableSays},
      {"fullwidth", u8"\uFF41\uFF42", u8"\uFF21\uFF22", OnWindows::OneFile},
      {"Deseret, beyond U+FFFF", u8"\U00010428", u8"\U00010400", OnWindows::TwoFiles},
      {"composed and decomposed", u8"\u00C4", u8"A\u0308", OnWindows::TwoFiles},
      {"composed and decomposed, other case", u8"\u00E4", u8"A\u0308", OnWindows::TwoFiles},
      {"Kelvin sign and k", u8"\u212A", u8"k", OnWindows::TwoFiles},
      {"Angstrom sign and a ring", u8"\u212B", u8"\u00E5", OnWindows::TwoFiles},
  };
  testkit::TempDir dir;
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    const Pair& pair = pairs[i];
    SCOPED_TRACE(pair.what);
    const auto [one_file, one_claim] = made_and_claimed(dir / std::to_string(i), pair.made, pair.opened);
    EXPECT_EQ(one_claim, one_file);
#ifdef _WIN32
    if (pair.windows != OnWindows::AsItsTableSays) {
      EXPECT_EQ(one_file, pair.windows == OnWindows::OneFile);
    }
#else
    EXPECT_FALSE(one_file);
#endif
  }
}

// A folder is asked whether it takes two names that differ only in case for
// one file; the file made to ask leaves with the answer. Windows (and Wine)
// ignores case; Linux's temporary folder does not.
TEST(OutputFile, AFolderIsAskedWhetherItIgnoresCase) {
  testkit::TempDir dir;
#ifdef _WIN32
  constexpr bool kIgnores = true;
#else
  constexpr bool kIgnores = false;
#endif
  EXPECT_EQ(folder_ignores_case(dir.path()), std::optional<bool>(kIgnores));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(folder_ignores_case(dir / "missing"), std::nullopt);
}

#ifdef __linux__
// On a volume that ignores case (exFAT), the folder says so, and two names
// of an export are one claim whenever the volume makes them one file (a
// file made under the first opens under the second). Where the volume's
// table keeps two letters apart that the simple upper-case mapping joins,
// the export refuses the later name: one claim, two files.
TEST(OutputFile, OnAVolumeThatIgnoresCaseNamesOfOneFileAreOneClaim) {
  testkit::volume::CaseBlindVolume volume;
  TESTKIT_NEED_CASE_BLIND_VOLUME(volume);
  EXPECT_EQ(folder_ignores_case(volume.path()), std::optional<bool>(true));
  EXPECT_EQ(names_in(volume.path()), std::vector<std::string>{});
  testkit::TempDir telling;  // a folder that tells case apart
  struct Pair {
    const char* what;
    const char8_t* made;
    const char8_t* opened;
    bool one_claim;
  };
  const Pair pairs[] = {
      {"ASCII", u8"Rock.png", u8"rock.png", true},
      {"A diaeresis", u8"\u00C4pfel", u8"\u00E4pfel", true},
      {"DZ caron, title and small", u8"\u01C5", u8"\u01C6", true},
      {"Cyrillic", u8"\u0436\u0443\u043A", u8"\u0416\u0423\u041A", true},
      {"Greek", u8"\u03C3\u03BF\u03C6\u03CC\u03C2", u8"\u03A3\u039F\u03A6\u038C\u03A3", true},
      {"Deseret, beyond U+FFFF", u8"\U00010428", u8"\U00010400", true},
      {"micro sign and capital mu", u8"\u00B5", u8"\u039C", true},
      {"sharp s and SS", u8"stra\u00DFe", u8"STRASSE", false},
      {"composed and decomposed", u8"\u00C4", u8"A\u0308", false},
      {"other letters", u8"rock.png", u8"rack.png", false},
  };
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    const Pair& pair = pairs[i];
    SCOPED_TRACE(pair.what);
    const auto [one_file, one_claim] = made_and_claimed(volume.path() / std::to_string(i), pair.made, pair.opened);
    EXPECT_EQ(one_claim, pair.one_claim);
    if (one_file) {
      EXPECT_TRUE(one_claim);
    }
    // The same two names in a folder that tells case apart are two claims.
    const auto telling_apart = made_and_claimed(telling / std::to_string(i), pair.made, pair.opened);
    EXPECT_FALSE(telling_apart.one_claim);
  }
}

// The loop device the volume used is attached to its image no longer, and
// nothing is mounted where it was.
void expect_volume_gone(const std::string& device, const fs::path& image, const fs::path& mount_point) {
  const fs::path backing = fs::path("/sys/block") / fs::path(device).filename() / "loop" / "backing_file";
  std::string file;
  std::getline(std::ifstream(backing), file);
  EXPECT_NE(file, image.string()) << device;
  EXPECT_NE(testkit::run_tool("mountpoint", {"-q", mount_point.string()}).exit_code, 0) << mount_point;
}

// The exFAT volume of the tests leaves no mount and no loop device behind,
// whether it ends or the process that made it is killed.
TEST(CaseBlindVolume, LeavesNoMountAndNoLoopDeviceBehind) {
  std::string device;
  fs::path image, mount_point;
  {
    testkit::volume::CaseBlindVolume volume;
    TESTKIT_NEED_CASE_BLIND_VOLUME(volume);
    device = volume.device();
    mount_point = volume.path();
    image = mount_point.parent_path() / "volume.img";
    std::ofstream(volume.path() / "kept.txt") << "x";
  }
  expect_volume_gone(device, image, mount_point);

  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    testkit::volume::CaseBlindVolume volume;
    const std::string line = volume.mounted() ? volume.device() + "\n" + volume.path().string() + "\n" : "\n";
    (void)!::write(ready[1], line.data(), line.size());
    for (;;) ::pause();
  }
  ::close(ready[1]);
  std::string line;
  char c = 0;
  while (::read(ready[0], &c, 1) == 1) {
    line.push_back(c);
    if (std::count(line.begin(), line.end(), '\n') == 2 || line == "\n") break;
  }
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_NE(line, "\n") << "the child could not mount its volume";
  device = line.substr(0, line.find('\n'));
  mount_point = line.substr(device.size() + 1, line.size() - device.size() - 2);
  image = mount_point.parent_path() / "volume.img";
  // The guard cleans up within moments of the child's end.
  for (int wait = 0; wait < 50 && fs::exists(mount_point.parent_path()); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(fs::exists(mount_point.parent_path()));
  expect_volume_gone(device, image, mount_point);
}
#endif

// A process id no process has now, and one of a process that runs.
#ifdef _WIN32
unsigned long ended_process_id() {
  // Windows gives processes small multiples of 4.
  return 0xFFFFFFF0ul;
}
unsigned long running_process_id() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  unsigned long found = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && found == 0; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != 0 && entry.th32ProcessID != ::GetCurrentProcessId()) found = entry.th32ProcessID;
  }
  ::CloseHandle(snapshot);
  return found;
}
#else
unsigned long ended_process_id() {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  int status = 0;
  return ended > 0 && ::waitpid(ended, &status, 0) == ended ? static_cast<unsigned long>(ended) : 0;
}
unsigned long running_process_id() { return static_cast<unsigned long>(::getppid()); }
#endif

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Sets the time of the last write of `path` to `age` before now.
void set_age(const fs::path& path, std::chrono::system_clock::duration age) {
  const auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::now() - age);
  std::error_code error;
  fs::last_write_time(path, std::chrono::time_point_cast<fs::file_time_type::duration>(when), error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

// Temporary files that no writer can still hold go when an export first
// writes into their folder: those of an id no process has, an hour after
// their last write (a writer that this system does not see may hold a
// younger one), and those of this process's own id that are older than
// this process (an earlier process had the id). Nothing else goes: not
// this process's own, not a running process's, not a link (nor what it
// points to), not a folder, not a name of another form.
TEST(OutputFile, AnExportRemovesTheTemporariesNoWriterHoldsFromItsFolder) {
  testkit::TempDir dir;
  testkit::TempDir outside;
  const unsigned long ended_id = ended_process_id(), running_id = running_process_id();
  ASSERT_NE(ended_id, 0ul);
  ASSERT_NE(running_id, 0ul);
  ASSERT_FALSE(platform::process_is_running(ended_id));
  const std::string ended = std::to_string(ended_id), running = std::to_string(running_id);
  const std::string self = std::to_string(platform::current_process_id());
  std::ofstream(outside / "precious") << "keep";

  using std::chrono::hours;
  using std::chrono::minutes;
  struct Entry {
    std::string name;
    enum { File, Link, Folder } kind;
    std::chrono::system_clock::duration age;
    bool stays;
  };
  const std::vector<Entry> entries = {
      {".kestrune-" + ended + "-3.tmp", Entry::File, minutes(61), false},
      {".kestrune-" + ended + "-12.tmp", Entry::File, hours(24 * 30), false},
      {".kestrune-" + ended + "-4.tmp", Entry::File, minutes(59), true},
      {".kestrune-" + ended + "-5.tmp", Entry::File, {}, true},
      {".kestrune-" + running + "-5.tmp", Entry::File, hours(2), true},
      {".kestrune-" + self + "-6.tmp", Entry::File, minutes(30), false},
      {".kestrune-" + self + "-4.tmp", Entry::File, {}, true},
#ifndef _WIN32
      {".kestrune-" + ended + "-6.tmp", Entry::Link, hours(2), true},
#endif
      {".kestrune-" + ended + "-7.tmp", Entry::Folder, hours(2), true},
      {"kestrune-" + ended + "-8.tmp", Entry::File, hours(2), true},
      {".kestrune-" + ended + "-x.tmp", Entry::File, hours(2), true},
      {".kestrune-" + ended + "-9.tmp.bak", Entry::File, hours(2), true},
      {".kestrune--9.tmp", Entry::File, hours(2), true},
      {"out.bin", Entry::File, hours(2), true},
  };
  std::vector<std::string> staying = {"new.bin"};
  for (const Entry& e : entries) {
    switch (e.kind) {
      case Entry::File: std::ofstream(dir / e.name) << "whole"; break;
      case Entry::Link: fs::create_symlink(outside / "precious", dir / e.name); break;
      case Entry::Folder: fs::create_directory(dir / e.name); break;
    }
    // (The standard library sets no folder's times on Windows.)
    const bool ageable = e.kind == Entry::File || (e.kind == Entry::Folder && !kWindows);
    if (ageable && e.age != std::chrono::system_clock::duration{}) set_age(dir / e.name, e.age);
    if (e.stays) staying.push_back(e.name);
  }
  std::sort(staying.begin(), staying.end());

  // Outside an export nothing is removed.
  ASSERT_TRUE(write_output_file<Failure>(
      dir / "plain.bin", [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("x").map_error(to_failure); },
      to_failure));
  EXPECT_TRUE(fs::exists(dir / (".kestrune-" + ended + "-3.tmp")));
  fs::remove(dir / "plain.bin");

  ExportedFiles files;
  const ScopedOutputOwner owner({&files, 1, {}});
  ASSERT_TRUE(write_output_file<Failure>(
      dir / "new.bin", [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("x").map_error(to_failure); },
      to_failure));
  EXPECT_EQ(names_in(dir.path()), staying);
  EXPECT_EQ(read_text(outside / "precious"), "keep");
}

#ifdef __linux__
// A child process killed while it writes (1 MiB written, more to come)
// leaves the folder as it was: no partial target, no temporary file.
TEST(OutputFile, AKilledWriterLeavesNothingBehind) {
  for (const bool had_target : {false, true}) {
    SCOPED_TRACE(had_target ? "replacing a file" : "a new file");
    testkit::TempDir dir;
    if (had_target) std::ofstream(dir / "out.bin") << "old";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      (void)write_output_file<Failure>(
          dir / "out.bin",
          [&](BufferedFileWriter& w) -> Result<void, Failure> {
            const std::string block(1 << 16, 'x');
            for (int i = 0; i < 16; ++i) (void)w.write(block);
            (void)w.flush();
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            for (;;) ::pause();
          },
          to_failure);
      ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const std::vector<std::string> while_writing = names_in(dir.path());
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::vector<std::string> expected = had_target ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{};
    EXPECT_EQ(while_writing, expected);
    EXPECT_EQ(names_in(dir.path()), expected);
    if (had_target) {
      EXPECT_EQ(read_text(dir / "out.bin"), "old");
    }
  }
}
#endif

}  // namespace
}  // namespace ravlin::utils
