// FBX records and the document frame: byte layouts worked out by hand from
// the record format, the fixed frame read back through an independent
// reader (testkit-fbx) and tests/tools/fbx_records.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "ravlin/fbx/fbx_document.hpp"
#include "testkit/fbx/fbx_reader.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::fbx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file into memory as raw bytes.
Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The records of `document` written from file offset 0 (closed first).
Bytes write_records(FbxDocument& document) {
  // Writes only the record list, with no file header or footer, so every end offset in the
  // expected bytes counts from 0.
  testkit::TempDir dir("fbx-node");
  auto out = utils::BufferedFileWriter::create(dir / "node.bin");
  EXPECT_TRUE(out);
  EXPECT_TRUE(document.write_records(*out));
  // Finishes the writer before the file is read back, so all buffered bytes reach the file first.
  EXPECT_TRUE(out->finish());
  return read_bytes(dir / "node.bin");
}

// A 32-bit value in little-endian order, the byte order used by every count and offset in the
// records.
Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The fixed 166-byte tail written after the records: 16 bytes, 10 zeros, 4 bytes, 120 zeros and 16
// bytes.
Bytes footer() {
  return cat({{0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66, 0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E},
              Bytes(10, 0),
              {0xE8, 0x1C, 0x00, 0x00},
              Bytes(120, 0),
              {0xF8, 0x5A, 0x8C, 0x6A, 0xDE, 0xF5, 0xD9, 0x7E, 0xEC, 0xE9, 0x0C, 0xE3, 0x75, 0x8F, 0x29, 0x0B}});
}

TEST(FbxRecords, ByteLayouts) {
  struct Case {
    const char* what;
    std::function<void(FbxDocument&)> build;
    Bytes expected;
  };
  const std::int32_t values[] = {2, 1, -1};
  // Every record starts with a 13-byte head (end offset, property count, property byte length,
  // name length), then the name; its end offset is start + head + name + properties + children +
  // any null record, e.g. References gives 13 + 10 + 13 = 36, the i array 14 + 13 + 12 = 39, and P
  // ends at 14 + 19 for C + 13 for the null record = 46.
  const Case cases[] = {
      // An empty S is the code and a zero length: 5 bytes; no children, no null record.
      {"empty S", [](FbxDocument& d) { d.add_node("N").add_string(""); },
       cat({u32(19), u32(1), u32(5), {1}, text("N"), {'S', 0, 0, 0, 0}})},
      // A named record without properties or children ends with one null record.
      {"References", [](FbxDocument& d) { d.add_node("References"); },
       cat({u32(36), u32(0), u32(0), {10}, text("References"), Bytes(13, 0)})},
      // i x 3: 0x69, count 3, encoding 0, byte length 12, then the elements.
      {"i array", [&](FbxDocument& d) { d.add_node("A").add_array('i', std::span<const std::int32_t>(values)); },
       cat({u32(39),
            u32(1),
            u32(25),
            {1},
            text("A"),
            {0x69, 3, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0},
            {2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}})},
      // Children: the last one is a null record and the end offset covers it.
      {"parent", [](FbxDocument& d) { d.add_node("P").add_child("C").add_int32(7); },
       cat({u32(46),
            u32(0),
            u32(0),
            {1},
            text("P"),
            u32(33),
            u32(1),
            u32(5),
            {1},
            text("C"),
            {'I', 7, 0, 0, 0},
            Bytes(13, 0)})},
      // Scalar widths: C, Y, L, D.
      {"scalars",
       [](FbxDocument& d) {
         // 14 + 2 + 3 + 9 + 9 = 37: after its type code, a bool takes 1 byte, Y takes 2, and L and
         // D take 8 each; -0.0 is only the sign bit, so its last byte is 0x80.
         d.add_node("V").add_bool(true).add_value('Y', std::int16_t{-2}).add_int64(-1).add_double(-0.0);
       },
       cat({u32(37),
            u32(4),
            u32(23),
            {1},
            text("V"),
            {'C', 1},
            {'Y', 0xFE, 0xFF},
            {'L', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
            {'D', 0, 0, 0, 0, 0, 0, 0, 0x80}})},
      // No records, no bytes.
      {"empty document", [](FbxDocument&) {}, {}},
  };
  for (const Case& c : cases) {
    FbxDocument document;
    c.build(document);
    EXPECT_EQ(write_records(document), c.expected) << c.what;
    // record_bytes() predicts the written size without writing anything, and it must match in
    // every case.
    EXPECT_EQ(document.record_bytes(), c.expected.size()) << c.what;
  }
}

TEST(FbxRecords, TerminateOnlyWhereNeeded) {
  // A null record ends a record with children, and a named one without
  // properties; adding to a record closes the ones opened below it since.
  FbxDocument document;
  // Offsets: WithValue ends at 14 + 13 + 9 + 5 = 41, Bare's null record brings it to 71, Leaf ends
  // at 113, and then the null records of Parent and R end at 126 and 139.
  FbxNode root = document.add_node("R");
  root.add_child("WithValue").add_int32(1);
  root.add_child("Bare");
  // Leaf has a property and no children, so it gets no null record; only Parent and R, which have
  // children, do.
  root.add_child("Parent").add_child("Leaf").add_string("x");
  EXPECT_EQ(write_records(document),
            cat({u32(139),     u32(0), u32(0), {1}, text("R"),                                  // from 0
                 u32(41),      u32(1), u32(5), {9}, text("WithValue"), {'I', 1, 0, 0, 0},       // 14
                 u32(71),      u32(0), u32(0), {4}, text("Bare"),      Bytes(13, 0),            // 41
                 u32(126),     u32(0), u32(0), {6}, text("Parent"),                             // 71
                 u32(113),     u32(1), u32(6), {4}, text("Leaf"),      {'S', 1, 0, 0, 0, 'x'},  // 90
                 Bytes(13, 0),                                                                  // 113
                 Bytes(13, 0)}));                                                               // 126
}

// Two top-level records built in turns, with an array of 12,000 bytes
// between: each record's bytes stay whole and in file order, and the
// second one's end offsets count from where the first one ends.
TEST(FbxRecords, TopLevelRecordsBuiltInTurnsKeepFileOrder) {
  FbxDocument document;
  FbxNode a = document.add_node("A");
  FbxNode b = document.add_node("B");
  a.add_child("X").add_int32(1);
  b.add_child("Y").add_int32(2);
  std::vector<std::int32_t> many(3000);
  // The values vary per element, so a misplaced run of array bytes would show in the comparison.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int32_t>(i * 7919);
  // Z's array is added after B already has a child, yet its 12000 bytes stay inside A, and Z ends
  // at 47 + 1 + 12 + 12000 = 12060.
  a.add_child("Z").add_array('i', std::span<const std::int32_t>(many));
  // B gets a child after A's array, and A then gets V; the expected bytes still hold all of A (0
  // to 12092) before any of B.
  b.add_child("W").add_int32(3);
  a.add_child("V").add_int32(4);
  // The expected array body is taken directly from the ints' memory.
  Bytes elements(reinterpret_cast<const std::uint8_t*>(many.data()),
                 reinterpret_cast<const std::uint8_t*>(many.data() + many.size()));
  // B's records start at 12092: its head ends at 12106, Y and W end at 12125 and 12144, and its
  // null record ends at 12157.
  const Bytes expected = cat({u32(12092),   u32(0),    u32(0),     {1},        text("A"),                     // 0
                              u32(33),      u32(1),    u32(5),     {1},        text("X"), {'I', 1, 0, 0, 0},  // 14
                              u32(12060),   u32(1),    u32(12013), {1},        text("Z"),                     // 33
                              {'i'},        u32(3000), u32(0),     u32(12000), elements,                      // 47
                              u32(12079),   u32(1),    u32(5),     {1},        text("V"), {'I', 4, 0, 0, 0},  // 12060
                              Bytes(13, 0),                                                                   // 12079
                              u32(12157),   u32(0),    u32(0),     {1},        text("B"),                     // 12092
                              u32(12125),   u32(1),    u32(5),     {1},        text("Y"), {'I', 2, 0, 0, 0},  // 12106
                              u32(12144),   u32(1),    u32(5),     {1},        text("W"), {'I', 3, 0, 0, 0},  // 12125
                              Bytes(13, 0)});                                                                 // 12144
  EXPECT_EQ(write_records(document), expected);
}

TEST(FbxRecordsDeathTest, AddingToAClosedRecordEndsTheProcess) {
  FbxDocument document;
  FbxNode root = document.add_node("R");
  FbxNode first = root.add_child("First");
  root.add_child("Second");
  // Adding Second closed First; EXPECT_DEATH matches the message as a regular expression against
  // what the dying process prints.
  EXPECT_DEATH(first.add_int32(1), "added to after it was closed");
  FbxNode parent = document.add_node("P");
  parent.add_child("C");
  // P already has a child C, so a property on P would have to come after the children in the
  // bytes; the process ends instead.
  EXPECT_DEATH(parent.add_int32(1), "after the record's children");
}

TEST(FbxRecords, ObjectIdsAndConnections) {
  testkit::TempDir dir("fbx-ids");
  // create() builds the full frame, whose scene root holds id 0, so the first id handed out is 1.
  FbxDocument document = FbxDocument::create();
  EXPECT_EQ(document.scene_root_id(), 0);
  FbxNode a = document.objects_node().add_child("Model");
  EXPECT_EQ(a.add_object_id(), 1);
  EXPECT_EQ(a.object_id(), 1);
  FbxNode b = document.objects_node().add_child("Model");
  EXPECT_EQ(b.add_object_id(), 2);
  // The connection record's properties, checked below, are its two-letter kind followed by the two
  // ids in the order they were given.
  fbx_connect_objects(document.connections_node(), std::int64_t{2}, std::int64_t{1});
  // A default node has no id and reads as 0, the same value as the scene root.
  EXPECT_EQ(FbxNode().object_id(), 0);  // no id taken reads as 0
  ASSERT_TRUE(document.write_file(dir / "ids.fbx"));
  const auto read = testkit::fbx::read_fbx(dir / "ids.fbx");
  ASSERT_TRUE(read.file) << read.error;
  const auto& c = read.file->top_node("Connections").child("C");
  ASSERT_EQ(c.properties.size(), 3u);
  EXPECT_EQ(c.properties[0].text, "OO");
  EXPECT_EQ(c.properties[1].type, 'L');
  EXPECT_EQ(c.properties[1].integers, std::vector<std::int64_t>{2});
  EXPECT_EQ(c.properties[2].integers, std::vector<std::int64_t>{1});
  const auto models = read.file->top_node("Objects").all("Model");
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[1]->id(), 2);

  // A fresh document counts from 0 again.
  FbxDocument fresh;
  FbxNode first = fresh.add_node("X");
  EXPECT_EQ(first.add_object_id(), 0);
  EXPECT_EQ(first.add_child("Y").add_object_id(), 1);
}

TEST(FbxDocument, EmptyTopLevelIs206Bytes) {
  testkit::TempDir dir("fbx-empty");
  FbxDocument document;
  ASSERT_TRUE(document.write_file(dir / "empty.fbx"));
  const Bytes bytes = read_bytes(dir / "empty.fbx");
  // 27 header bytes + one 13-byte null record ending the empty record list + the 166-byte footer =
  // 206.
  ASSERT_EQ(bytes.size(), 206u);
  // 20 characters of text, 3 bytes and then 4 more make the 27 bytes before the records.
  const Bytes header = cat({text("Kaydara FBX Binary  "), {0x00, 0x1A, 0x00}, {0xE8, 0x1C, 0, 0}});
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 27), header);
  EXPECT_EQ(Bytes(bytes.begin() + 27, bytes.begin() + 40), Bytes(13, 0));
  EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.end()), footer());
}

TEST(FbxDocument, FrameHasTwelveRecords) {
  testkit::TempDir dir("fbx-frame");
  FbxDocument document = FbxDocument::create();
  ASSERT_TRUE(document.write_file(dir / "frame.fbx"));
  const auto read = testkit::fbx::read_fbx(dir / "frame.fbx");
  ASSERT_TRUE(read.file) << read.error;
  // top holds the file's top-level records in file order.
  const auto& top = read.file->top;
  const std::vector<std::string> names = {
      "FBXHeaderExtension", "CreationTimeStamp", "FileId",      "CreationTime", "Creator",     "GlobalSettings",
      "Documents",          "References",        "Definitions", "Objects",      "Connections", "Takes"};
  ASSERT_EQ(top.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(top[i].name, names[i]);
  // These three are written with no properties or children, so each one must still end with its
  // null record.
  for (const char* bare : {"References", "Objects", "Connections"}) {
    const auto& n = read.file->top_node(bare);
    EXPECT_TRUE(n.properties.empty() && n.children.empty() && n.has_null_end) << bare;
  }
  // The root node carries id 0, matching scene_root_id() above.
  EXPECT_EQ(read.file->top_node("Documents").child("Document").child("RootNode").id(), 0);
  EXPECT_EQ(read.file->top_node("FBXHeaderExtension").child("FBXVersion").properties[0].integers[0], 7400);
  EXPECT_EQ(read.file->top_node("CreationTimeStamp").child("Millisecond").properties[0].integers[0], 240);
  EXPECT_EQ(read.file->top_node("FileId").properties[0].type, 'R');
  // The explicit length of 16 builds the string from all of the given bytes rather than stopping
  // at a terminator.
  EXPECT_EQ(read.file->top_node("FileId").properties[0].text,
            std::string("\x28\xB3\x2A\xEB\xB6\x24\xCC\xC2\xBF\xC8\xB0\x2A\xA9\x2B\xFC\xF1", 16));
  EXPECT_EQ(read.file->top_node("Creator").properties[0].text, "Exported by Halvgrim");
  EXPECT_EQ(read.file->top_node("CreationTime").properties[0].text, "1970-01-01 10:00:00:000");
  const auto& definitions = read.file->top_node("Definitions");
  // Count is checked against the 8 ObjectType children that are read below.
  EXPECT_EQ(definitions.child("Count").properties[0].integers[0], 8);
  const auto types = definitions.all("ObjectType");
  ASSERT_EQ(types.size(), 8u);
  EXPECT_EQ(types[2]->properties[0].text, "Geometry");
  EXPECT_EQ(types[2]->child("PropertyTemplate").properties[0].text, "FbxMesh");
  // The first object type's template is present but has no properties.
  EXPECT_TRUE(types[0]->child("PropertyTemplate").properties.empty());
  const auto& axes = read.file->top_node("GlobalSettings").child("Properties70").all("P");
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_EQ(axes[1]->properties[0].text, "FrontAxis");
  EXPECT_EQ(axes[1]->properties[4].integers[0], 2);
  EXPECT_EQ(read.file->top_node("Takes").child("Current").properties[0].text, "");

  // The record check needs python3; without it, the test fails rather than skipping.
  ASSERT_TRUE(testkit::tool_available("python3"));
  const auto run = testkit::run_tool("python3", {FBX_RECORDS_SCRIPT, (dir / "frame.fbx").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // For a file it accepts, the script prints the top-level record count.
  EXPECT_NE(run.output.find(": 12 top-level records"), std::string::npos) << run.output;
}

TEST(FbxDocument, LimitsAndFailures) {
  testkit::TempDir dir("fbx-limits");
  // A name longer than one length byte: refused before the file exists.
  FbxDocument long_name = FbxDocument::create();
  // 256 is one more than a single length byte can hold.
  long_name.objects_node().add_child(std::string(256, 'n')).add_int32(1);
  const auto refused = long_name.write_file(dir / "long.fbx");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FbxErrorKind::TooLarge);
  // The check happens before the target is created, so no partial file is left.
  EXPECT_FALSE(std::filesystem::exists(dir / "long.fbx"));

  // Creating the file fails: the I/O error.
  FbxDocument document = FbxDocument::create();
  // The parent directory does not exist, so creating the file fails with an I/O error.
  const auto failed = document.write_file(dir / "missing" / "x.fbx");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FbxErrorKind::Io);

  // A device target is refused; the device is never replaced.
  if (std::filesystem::exists("/dev/full")) {
    FbxDocument full = FbxDocument::create();
    // A character device is refused with invalid_argument, and it is still a character device
    // afterwards.
    const auto refused_device = full.write_file("/dev/full");
    ASSERT_FALSE(refused_device);
    EXPECT_EQ(refused_device.error().kind, FbxErrorKind::Io);
    EXPECT_EQ(refused_device.error().io, std::errc::invalid_argument);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  }
}

// tests/tools/fbx_records.py accepts a well-formed file and refuses each
// framing fault; the files are put together byte by byte here.
TEST(FbxRecordsTool, RefusesBrokenFraming) {
  ASSERT_TRUE(testkit::tool_available("python3"));
  testkit::TempDir dir("fbx-tool");
  // The last four of the 27 header bytes are the version, 7400 here; the bad version case puts
  // 7500 in their place.
  const Bytes header = cat({text("Kaydara FBX Binary  "), {0x00, 0x1A, 0x00}, u32(7400)});
  // "X" with an i array [5]: 13 + 1 + 13 + 4 bytes from offset 27.
  const auto x_record = [](std::uint32_t end, char code, std::uint32_t encoding, std::uint32_t length) {
    // One property of 1 + 4 + 4 + 4 + 4 = 17 bytes; the record spans 13 + 1 + 17 = 31 bytes, so
    // placed at 27 it ends at 58.
    return cat({u32(end),
                u32(1),
                u32(17),
                {1},
                text("X"),
                {static_cast<std::uint8_t>(code)},
                u32(1),
                u32(encoding),
                u32(length),
                u32(5)});
  };
  // Header, X, the null record that closes the top level, and the footer.
  const Bytes good = cat({header, x_record(58, 'i', 0, 4), Bytes(13, 0), footer()});
  Bytes truncated = good;
  truncated.pop_back();
  Bytes trailing = good;
  trailing.push_back(0);
  // Further traces: a byte length of 8 is not 1 × 4, and end 59 overshoots the real end of 58; the
  // bare record E ends at 27 + 14 = 41 without its null record and at 54 with it; in the children
  // case, A claims 60, where B ends, with no null record before it.
  const struct {
    const char* what;
    Bytes file;
    bool good;
  } cases[] = {
      {"well-formed", good, true},
      {"array encoding 1", cat({header, x_record(58, 'i', 1, 4), Bytes(13, 0), footer()}), false},
      {"byte length not count x width", cat({header, x_record(58, 'i', 0, 8), Bytes(13, 0), footer()}), false},
      {"unknown type code", cat({header, x_record(58, 'x', 0, 4), Bytes(13, 0), footer()}), false},
      {"end offset one too far", cat({header, x_record(59, 'i', 0, 4), Bytes(13, 0), footer()}), false},
      {"footer cut", truncated, false},
      {"byte after the footer", trailing, false},
      {"no closing null record", cat({header, x_record(58, 'i', 0, 4), footer()}), false},
      // A named record without properties needs its null record.
      {"bare record without null", cat({header, u32(41), u32(0), u32(0), {1}, text("E"), Bytes(13, 0), footer()}),
       false},
      {"bare record with null",
       cat({header, u32(54), u32(0), u32(0), {1}, text("E"), Bytes(13, 0), Bytes(13, 0), footer()}), true},
      // A record with children must end with a null record.
      {"children without null",
       cat({header,
            u32(60),
            u32(0),
            u32(0),
            {1},
            text("A"),
            u32(60),
            u32(1),
            u32(5),
            {1},
            text("B"),
            {'I', 1, 0, 0, 0},
            Bytes(13, 0),
            footer()}),
       false},
      {"bad version", cat({text("Kaydara FBX Binary  "), {0x00, 0x1A, 0x00}, u32(7500), Bytes(13, 0), footer()}),
       false},
  };
  // One run of the reader for every case (the interpreter starts once).
  std::vector<std::string> arguments = {FBX_RECORDS_SCRIPT};
  // Each case goes to its own numbered file, so all of them can be given to a single interpreter
  // run.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto path = dir / ("case" + std::to_string(i) + ".fbx");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(cases[i].file.data()), static_cast<std::streamsize>(cases[i].file.size()));
    arguments.push_back(path.string());
  }
  // The exit code is 1 because at least one file is refused; the lines for each file are checked
  // below.
  const auto run = testkit::run_tool("python3", arguments);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  // Each file's line, found by its name: the reader names the file as its
  // own system does (under Wine, by the host's path).
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The slash and the .fbx: suffix make the name exact, so /case1.fbx: cannot match inside
    // /case10.fbx: or /case11.fbx:.
    const std::string name = "/case" + std::to_string(i) + ".fbx:";
    const std::size_t at = run.output.find(name);
    ASSERT_NE(at, std::string::npos) << cases[i].what << "\n" << run.output;
    // If the name is on the first line, rfind returns npos, and npos + 1 wraps to 0, the start of
    // the output.
    const std::size_t line_start = run.output.rfind('\n', at) + 1;
    // The text of the line before the file name, which starts with "ok: " for an accepted file or
    // "fbx_records: " for a refused one.
    const std::string line = run.output.substr(line_start, at - line_start);
    EXPECT_EQ(line.starts_with("ok: "), cases[i].good) << cases[i].what << "\n" << run.output;
    // Checking both prefixes also fails a line that starts with neither.
    EXPECT_EQ(line.starts_with("fbx_records: "), !cases[i].good) << cases[i].what << "\n" << run.output;
  }
}

}  // namespace
}  // namespace ravlin::fbx
