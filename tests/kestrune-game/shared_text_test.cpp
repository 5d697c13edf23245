#include "kestrune/shared_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// Runs the whole range as one part, as the pool would in pieces.
void one_part(std::size_t count, const std::function<void(std::size_t, std::size_t)>& part) { part(0, count); }

// What every text taken from a table must be: its characters followed by a
// NUL, the hash of a text made on its own, the same copy as every other copy
// of it, and a copy that outlives the table.
void expect_texts(const SharedTextTable& table, const std::vector<std::string>& texts) {
  ASSERT_EQ(table.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const SharedText text = table.at(i);
    EXPECT_EQ(text, texts[i]);
    EXPECT_EQ(std::strlen(text.c_str()), texts[i].size());
    EXPECT_EQ(text.hash(), SharedText(texts[i]).hash());
    EXPECT_TRUE(text.same_copy(table.at(i)));
    EXPECT_EQ(text.identity(), table.at(i).identity());
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(text.identity(), table.at(j).identity()) << j;
  }
}

TEST(SharedTextTable, CopiedTextsLieTogether) {
  const std::vector<std::string> texts = {"textures/a.tga", "", "d\xc3\xa9" "cor/b", std::string(300, 'x'), ""};
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  std::optional<SharedTextTable> table(std::in_place, views, one_part);
  expect_texts(*table, texts);
  // The copies' characters lie one after the other, each after the previous one's NUL.
  EXPECT_EQ(table->at(1).c_str(), table->at(0).c_str() + texts[0].size() + 1);
  const SharedText kept = table->at(3);
  table.reset();
  EXPECT_EQ(kept, texts[3]);
}

TEST(SharedTextTable, TakenOverCharactersAreNotCopied) {
  const std::string block("models/a.lwo\0skip\0\0anim/b\0", 26);
  UninitialisedVector<char> chars(block.begin(), block.end());
  const char* begin = chars.data();
  const std::vector<std::string_view> views = {{begin, 12}, {begin + 18, 0}, {begin + 19, 6}};
  std::optional<SharedTextTable> table(std::in_place, std::move(chars), views, one_part);
  expect_texts(*table, {"models/a.lwo", "", "anim/b"});
  EXPECT_EQ(table->at(0).c_str(), begin);
  EXPECT_EQ(table->at(2).c_str(), begin + 19);
  const SharedText kept = table->at(2);
  table.reset();
  EXPECT_EQ(kept, "anim/b");
}

// Texts made on their own: copies share one copy; equal texts made apart do
// not, empty ones included, but compare and hash equal.
TEST(SharedText, CopiesAndIdentity) {
  const SharedText a("name");
  const SharedText copy = a;
  const SharedText other("name");
  EXPECT_TRUE(copy.same_copy(a));
  EXPECT_EQ(copy.identity(), a.identity());
  EXPECT_FALSE(other.same_copy(a));
  EXPECT_NE(other.identity(), a.identity());
  EXPECT_EQ(other, a);
  EXPECT_EQ(other.hash(), a.hash());
  const SharedText empty(""), also_empty(""), none;
  EXPECT_NE(empty.identity(), also_empty.identity());
  EXPECT_NE(empty.identity(), none.identity());
  EXPECT_EQ(empty, none);
  EXPECT_EQ(empty.hash(), none.hash());
  EXPECT_STREQ(none.c_str(), "");
  EXPECT_EQ(std::string(a) + "/x", "name/x");
}

}  // namespace
}  // namespace kestrune
