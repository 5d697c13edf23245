/*
 * Tests the tesk tree writer byte for byte and through the independent testkit reader. A file is a
 * 16-byte header followed by the root node. Each node is a 24-byte record (4-byte id, 32-bit size,
 * 64-bit hash, 32-bit property and child counts) whose size also counts its properties and
 * children. Each property is a 16-bit type code, a 16-bit name length, a 32-bit element count, the
 * name and then the payload, all little-endian. Hashes number nodes in creation order from a start
 * value that restarts with each root. Further tests cover size limits, refusals that leave no
 * file, I/O errors and replacement of an existing file.
 */
#include "ravlin/tesk/tesk_property.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testkit/temp_dir.hpp"
#include "testkit/tesk_dump.hpp"

namespace {

using ravlin::tesk::TeskErrorKind;
using ravlin::tesk::TeskNode;
using ravlin::tesk::TeskProperty;
using ravlin::tesk::TeskTypeCode;
using ::testing::ElementsAre;

// Reads the whole file back as raw bytes so layouts can be compared exactly.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The 16-byte header and a root node of the given size and no properties or children.
std::vector<std::uint8_t> header_and_root(std::uint8_t size, std::uint8_t properties, std::uint8_t children) {
  // The parameters fill the root's 32-bit size, property count and child count, setting only the
  // low byte of each, so every value must stay below 256.
  return {0x74,       0x65, 0x73, 0x6B, 1,        0, 0, 0, 1,   0,   0,   0,   0,   0,   0,   0,    // file header
          0x72,       0x6F, 0x6F, 0x74, size,     0, 0, 0, 'K', 'V', 'E', 'L', 'M', 'O', 'R', 'A',  // id, size, hash
          properties, 0,    0,    0,    children, 0, 0, 0};
}

TEST(TeskFile, RootOnlyFileIsFortyBytes) {
  testkit::TempDir dir;
  const TeskNode root = TeskNode::create_root();
  // The root takes the start hash; its eight bytes appear little-endian at offset 24 of the
  // expected file below.
  EXPECT_EQ(root.hash(), 0x41524F4D4C45564BULL);
  // A node with no properties or children is just its 24-byte record, so a root-only file is 16 +
  // 24 = 40 bytes.
  EXPECT_EQ(root.size(), 24u);
  ASSERT_TRUE(ravlin::tesk::write_tesk_file(dir / "root.tesk", root));
  const std::vector<std::uint8_t> expected = {0x74, 0x65, 0x73, 0x6B, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x72, 0x6F, 0x6F, 0x74,
                                              0x18, 0x00, 0x00, 0x00, 'K',  'V',  'E',  'L',  'M',  'O',
                                              'R',  'A',  0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(read_bytes(dir / "root.tesk"), expected);
}

TEST(TeskFile, PropertyLayoutsByteForByte) {
  testkit::TempDir dir;
  TeskNode root = TeskNode::create_root();
  root.add_text("a", "hello");  // 8 + 1 + 6 = 15 bytes, one text
  TeskProperty& vectors = root.add_property("v", TeskTypeCode::Vec3);
  for (float f : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) vectors.push_f32(f);
  root.add_property("empty", TeskTypeCode::Int);  // 8 + 5 bytes, count 0
  // A single text counts as one element, while the Vec3 property's six floats make two 12-byte
  // elements.
  EXPECT_EQ(root.properties()[0].element_count(), 1u);
  EXPECT_EQ(root.properties()[1].element_count(), 2u);
  EXPECT_EQ(root.properties()[1].payload_size(), 24u);
  EXPECT_EQ(root.properties()[2].element_count(), 0u);
  // Each property costs an 8-byte head plus its name plus its payload: text 15, vectors 8 + 1 + 24
  // = 33, the empty one 8 + 5 = 13. All three are added to the root's own 24.
  EXPECT_EQ(root.size(), 24u + 15u + (8u + 1u + 24u) + (8u + 5u));
  ASSERT_TRUE(ravlin::tesk::write_tesk_file(dir / "p.tesk", root));

  std::vector<std::uint8_t> expected = header_and_root(24 + 15 + 33 + 13, 3, 0);
  // String code 0x0073 low byte first, name length 1, count 1.
  for (std::uint8_t b : {0x73, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}) expected.push_back(b);
  for (std::uint8_t b : bytes_of("ahello")) expected.push_back(b);
  // Texts are stored with a terminating NUL, which is why five letters cost 6 bytes.
  expected.push_back(0);
  // Vec3 code 0x7633 low byte first, name length 1, count 2, then the one name byte.
  for (std::uint8_t b : {0x33, 0x76, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x76}) expected.push_back(b);
  // 1.0 to 6.0 as little-endian f32 (3F800000, 40000000, 40400000, 40800000, 40A00000, 40C00000).
  for (std::uint8_t b : {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40,
                         0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0xC0, 0x40}) {
    expected.push_back(b);
  }
  // Int code, name length 5 and count 0; an empty property has nothing after its name.
  for (std::uint8_t b : {0x69, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}) expected.push_back(b);
  for (std::uint8_t b : bytes_of("empty")) expected.push_back(b);
  EXPECT_EQ(read_bytes(dir / "p.tesk"), expected);
}

TEST(TeskFile, HashesCountNodesInCreationOrder) {
  TeskNode root = TeskNode::create_root();
  TeskNode& first = root.create_child("meta");
  const std::uint64_t first_hash = first.hash();
  TeskNode& second = first.create_child("file");
  // first is the root's child and second is first's child; each takes the next number in creation
  // order.
  EXPECT_EQ(first_hash, ravlin::tesk::kTeskHashStart + 1);
  EXPECT_EQ(second.hash(), ravlin::tesk::kTeskHashStart + 2);
  // A second file starts again.
  EXPECT_EQ(TeskNode::create_root().hash(), ravlin::tesk::kTeskHashStart);
}

TEST(TeskFile, TypeCodesAndElementSizes) {
  struct Row {
    TeskTypeCode code;
    std::uint16_t value;
    std::uint32_t size;
  };
  const Row rows[] = {{TeskTypeCode::Byte, 0x0062, 1},   {TeskTypeCode::Short, 0x0068, 2},
                      {TeskTypeCode::Int, 0x0069, 4},    {TeskTypeCode::Long, 0x006C, 8},
                      {TeskTypeCode::Float, 0x0066, 4},  {TeskTypeCode::Double, 0x0064, 8},
                      {TeskTypeCode::String, 0x0073, 0}, {TeskTypeCode::Vec2, 0x7632, 8},
                      {TeskTypeCode::Vec3, 0x7633, 12},  {TeskTypeCode::Vec4, 0x7634, 16}};
  for (const Row& row : rows) {
    EXPECT_EQ(static_cast<std::uint16_t>(row.code), row.value);
    // String has element size 0, since its texts vary in length.
    EXPECT_EQ(ravlin::tesk::tesk_property_element_size(row.code), row.size) << row.value;
  }
  // tesk_index_type picks the narrowest integer type for its argument; these cases pin both
  // boundaries, 255/256 and 65535/65536.
  EXPECT_EQ(ravlin::tesk::tesk_index_type(255), TeskTypeCode::Byte);
  EXPECT_EQ(ravlin::tesk::tesk_index_type(256), TeskTypeCode::Short);
  EXPECT_EQ(ravlin::tesk::tesk_index_type(65535), TeskTypeCode::Short);
  EXPECT_EQ(ravlin::tesk::tesk_index_type(65536), TeskTypeCode::Int);
}

TEST(TeskFile, IndependentReaderAcceptsEveryType) {
  testkit::TempDir dir;
  TeskNode root = TeskNode::create_root();
  TeskNode& node = root.create_child("node");
  node.add_byte("b", 200);
  // push_integer stores 65535, the largest value a 2-byte Short holds.
  node.add_property("h", TeskTypeCode::Short).push_integer(65535);
  node.add_int("i", 0xFFFFFFFFu);  // -1 as a signed 32-bit pattern
  // The expected dump line below shows this value, start hash plus 2, printed as #2.
  node.add_long("l", ravlin::tesk::kTeskHashStart + 2);
  node.add_float("f", 0.25f);
  node.add_property("d", TeskTypeCode::Double).push_f64(-1.5);
  TeskProperty& texts = node.add_property("s", TeskTypeCode::String);
  texts.push_text("one");
  texts.push_text(std::string_view("t\0o", 3));  // the NUL would split the text
  texts.push_text("");
  TeskProperty& pairs = node.add_property("v2", TeskTypeCode::Vec2);
  pairs.push_f32(0.5f);
  // Two floats make one Vec2 element, hence v2[1] in the dump.
  pairs.push_f32(-2.0f);
  node.add_vec3("v3", 1.0f, 2.0f, 3.0f);
  node.add_vec4("v4", 0.0f, 0.0f, 0.0f, 1.0f);
  node.create_child("file").add_text("p", "x");
  ASSERT_TRUE(ravlin::tesk::write_tesk_file(dir / "all.tesk", root));

  // tesk_dump parses the file without the writer's code and gives one line per property: node id,
  // property name, type tag with count, then the values.
  const testkit::TeskDump dump = testkit::tesk_dump(dir / "all.tesk");
  ASSERT_TRUE(dump.ok) << dump.output;
  // Node ids come out as root, node, then node's child file.
  EXPECT_THAT(dump.node_ids(), ElementsAre("root", "node", "file"));
  for (const char* line :
       {"node.b b[1] 200", "node.h h[1] 65535", "node.i i[1] 4294967295", "node.l l[1] #2", "node.f f[1] 0.25",
        "node.d d[1] -1.5", R"(node.s s[3] "one" "t_o" "")", "node.v2 v2[1] (0.5, -2.0)",
        "node.v3 v3[1] (1.0, 2.0, 3.0)", "node.v4 v4[1] (0.0, 0.0, 0.0, 1.0)", R"(file.p s[1] "x")"}) {
    EXPECT_TRUE(dump.has(line)) << line << "\n" << dump.output;
  }
}

// The reader the writer tests rely on must notice each kind of fault.
TEST(TeskFile, IndependentReaderRefusesBrokenFiles) {
  testkit::TempDir dir;
  TeskNode root = TeskNode::create_root();
  root.create_child("meta").add_text("a", "x");
  ASSERT_TRUE(ravlin::tesk::write_tesk_file(dir / "good.tesk", root));
  const std::vector<std::uint8_t> good = read_bytes(dir / "good.tesk");
  ASSERT_TRUE(testkit::tesk_dump(dir / "good.tesk").ok);
  // root at 16, meta at 40 (its property at 64: code, name length, count, "a", "x\0").
  struct Row {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
  };
  // Each row overwrites one byte. The version becomes 2 where 1 was written. The root size becomes
  // 0x3F against the real 24 + 35 = 59, and meta's size 0x20 falls below its own 24 + 8 + 1 + 2 =
  // 35. Meta's hash gets the start value's low byte instead of that of start + 1. The type code is
  // unknown, the count is 2 with one text present, and a text loses its NUL.
  const Row rows[] = {{"magic", 0, 'T'},        {"version", 4, 2},           {"root size", 20, 0x3F},
                      {"meta size", 44, 0x20},  {"meta hash", 48, 'K'},      {"type code", 64, 0x65},
                      {"element count", 68, 2}, {"text terminator", 74, 'y'}};
  for (const Row& row : rows) {
    // Each case starts from a fresh copy, so only one byte differs from the good file.
    std::vector<std::uint8_t> bad = good;
    bad.at(row.offset) = row.value;
    std::ofstream(dir / "bad.tesk", std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), bad.size());
    EXPECT_FALSE(testkit::tesk_dump(dir / "bad.tesk").ok) << row.name;
  }
  std::vector<std::uint8_t> trailing = good;
  // A single byte past the root's declared size must also be refused.
  trailing.push_back(0);
  std::ofstream(dir / "bad.tesk", std::ios::binary)
      .write(reinterpret_cast<const char*>(trailing.data()), trailing.size());
  EXPECT_FALSE(testkit::tesk_dump(dir / "bad.tesk").ok) << "trailing byte";
}

TEST(TeskFile, SizesThatDoNotFitTheirFieldsAreTooLarge) {
  TeskNode root = TeskNode::create_root();
  TeskProperty& values = root.add_property("v", TeskTypeCode::Int);
  // A count the 32-bit field cannot hold is refused before anything is allocated.
  auto reserved = values.reserve(std::uint64_t{1} << 32);
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().kind, TeskErrorKind::TooLarge);
  ASSERT_TRUE(values.reserve(5));
  for (std::uint32_t i = 0; i < 5; ++i) values.push_u32(i);
  root.create_child("kid").create_child("leaf");

  using ravlin::tesk::TeskLimits;
  EXPECT_TRUE(ravlin::tesk::check_tesk_limits(root));
  // Each field checked against a smaller width standing in for the real one.
  for (const TeskLimits& limits :
       {TeskLimits{.max_node_size = root.size() - 1}, TeskLimits{.max_count = 4}, TeskLimits{.max_name_length = 0}}) {
    auto checked = ravlin::tesk::check_tesk_limits(root, limits);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, TeskErrorKind::TooLarge);
  }
}

TEST(TeskFile, TooLargeTreeCreatesNoFile) {
  testkit::TempDir dir;
  TeskNode root = TeskNode::create_root();
  // 70000 exceeds 65535, the largest 16-bit name length, so the write fails and no file may exist
  // afterwards.
  root.add_byte(std::string(70000, 'n'), 1);  // a name longer than its 16-bit length
  auto written = ravlin::tesk::write_tesk_file(dir / "big.tesk", root);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, TeskErrorKind::TooLarge);
  EXPECT_FALSE(std::filesystem::exists(dir / "big.tesk"));
}

TEST(TeskFile, IoFailuresAreReported) {
  testkit::TempDir dir;
  const TeskNode root = TeskNode::create_root();
  // The parent folder does not exist, so the write fails with kind Io.
  auto missing = ravlin::tesk::write_tesk_file(dir / "no-such-folder" / "x.tesk", root);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, TeskErrorKind::Io);
  // A written file replaces an older one; no temporary file is left beside it.
  std::ofstream(dir / "x.tesk") << "old";
  ASSERT_TRUE(ravlin::tesk::write_tesk_file(dir / "x.tesk", root));
  EXPECT_EQ(read_bytes(dir / "x.tesk").size(), 40u);
  // A single directory entry shows x.tesk was replaced in place and nothing else was created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

#ifdef __linux__
// A file-size limit makes the one write of the final flush fail: the error
// is reported and neither the target nor the temporary file remains.
TEST(TeskFile, FailedFinalFlushLeavesNoFile) {
  testkit::TempDir dir;
  // The file-size limit is set in a forked child, so it never affects the test runner.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes an over-limit write return an error instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits of 100 bytes, well below the size of the file written.
    const rlimit limit{100, 100};
    // Exit code 10 marks that the limit could not be set; the parent then sees a non-zero status.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    TeskNode root = TeskNode::create_root();
    root.add_text("t", std::string(200, 'x'));  // 240 bytes: all of it waits in the 8192-byte buffer
    auto written = ravlin::tesk::write_tesk_file(dir / "x.tesk", root);
    // The child reports only through its exit code. _exit skips destructors, so the child's copy
    // of dir does not delete the folder the parent still checks.
    int code = 0;
    if (written) {
      code = 1;
    } else if (written.error().kind != TeskErrorKind::Io || written.error().io != std::errc::file_too_large) {
      code = 2;
    } else if (!std::filesystem::is_empty(dir.path())) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  // Waits for the child and requires a normal exit rather than death by a signal.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: success reported, 2: wrong error, 3: a file remains";
}
#endif

}  // namespace
