/*
 * Tests for the parser of brace-delimited declaration blocks. `render` and `render_value` turn a
 * parsed block into one compact string, so that each case compares a single string with what it
 * expects. The other tests check the block name, the text left after a block, blocks whose opening
 * brace was already read, the token helpers and the nesting limit.
 */
#include "kestrune/decl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrune {
namespace {

// A compact rendering of a parsed block: key[label]=value entries.
std::string render(const DeclBlock& block);

std::string render_value(const DeclValue& value) {
  // Each alternative gets its own prefix (null, i, L, f, quotes, braces), so an integer, a float
  // and a string with the same digits render differently.
  struct Visitor {
    std::string operator()(DeclNull) const { return "null"; }
    std::string operator()(std::uint64_t v) const { return std::string("i").append(std::to_string(v)); }
    // A value above 64 bits prints as high:low words. For example, twenty nines is 5 × 2^64 +
    // 7766279631452241919, which renders as L5:7766279631452241919.
    std::string operator()(const DeclU128& v) const {
      return std::string("L").append(std::to_string(v.high)).append(":").append(std::to_string(v.low));
    }
    std::string operator()(float v) const {
      char text[64];
      // Nine significant digits are enough to tell any two floats apart. They also print 1e3 as
      // 1000 and infinities as inf.
      std::snprintf(text, sizeof text, "f%.9g", static_cast<double>(v));
      return text;
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::string_view v) const { return std::string("'").append(v).append("'"); }
    std::string operator()(const DeclBlock& v) const { return render(v); }
  };
  return std::visit(Visitor{}, value);
}

std::string render(const DeclBlock& block) {
  std::string out = "{";
  for (const auto& node : block.children) {
    // The first entry leaves `out` as "{" alone, so a space goes only between entries and never
    // after the brace.
    if (out.size() > 1) out += ' ';
    out.append(node.key);
    if (node.label) out.append("[").append(*node.label).append("]");
    out.append("=").append(render_value(node.value));
  }
  out.append("}");
  return out;
}

TEST(DeclParser, Cases) {
  struct Case {
    const char* what;
    std::string text;
    // Any case with a non-empty expected string must parse and render to exactly that string.
    std::string expected;  // empty: the block fails
  };
  const Case cases[] = {
      {"quoted list", R"({ "a" "b c" })", "{a=null b c=null}"},
      {"label is the last word", "{ key one two { } }", "{key[two]={}}"},
      {"no label before =", "{ key = 1; }", "{key=i1}"},
      {"string value skips to the next ;", R"({ a = "x" b = 2; c = 3; })", "{a='x' c=i3}"},
      {"scalar ending in ; continues after it", "{ a = 1; b = 2; }", "{a=i1 b=i2}"},
      {"scalar without ; skips to the next ;", "{ a = 1 b = 2; c = 3; }", "{a=i1 c=i3}"},
      {"lone ; fails", "{ a = ; }", ""},
      {"negative whole number is a float", "{ a = -5; }", "{a=f-5}"},
      {"whole number", "{ a = 99999; }", "{a=i99999}"},
      {"u64 maximum", "{ a = 18446744073709551615; }", "{a=i18446744073709551615}"},
      {"above u64", "{ a = 18446744073709551616; }", "{a=L1:0}"},
      {"twenty nines", "{ a = 99999999999999999999; }", "{a=L5:7766279631452241919}"},
      {"u128 maximum", "{ a = 340282366920938463463374607431768211455; }",
       "{a=L18446744073709551615:18446744073709551615}"},
      {"beyond u128 fails", "{ a = 340282366920938463463374607431768211456; }", ""},
      {"plus sign", "{ a = +7; }", "{a=i7}"},
      {"sign alone fails", "{ a = +; }", ""},
      {"unquoted word fails", "{ a = idClass; }", ""},
      {"NULL true false", "{ a = NULL; b = true; c = false; }", "{a=null b=true c=false}"},
      {"words are case-sensitive", "{ a = True; }", ""},
      {"float", "{ a = 0.5; b = 1e3; c = 2.5e-1; d = .25; e = 3.; }", "{a=f0.5 b=f1000 c=f0.25 d=f0.25 e=f3}"},
      {"upper-case exponent fails", "{ a = 1E3; }", ""},
      {"float overflow is infinite", "{ a = 1e39; b = -1e39; c = 1e-50; }", "{a=finf b=f-inf c=f0}"},
      {"hex float", "{ a = $0x3FF0000000000000; b = $0x+4000000000000000; }", "{a=f1 b=f2}"},
      {"hex with leading zeros", "{ a = $0x00000000000000003FF0000000000000; }", "{a=f1}"},
      {"hex beyond 64 bits fails", "{ a = $0x13FF0000000000000; }", ""},
      {"bare $0x fails", "{ a = $0x; }", ""},
      {"hex sign alone fails", "{ a = $0x+; }", ""},
      {"! before the value", "{ a = ! 4; }", "{a=i4}"},
      {"nested block value", "{ a = { b = 1; } ; c = 2; }", "{a={b=i1} ;[c]=i2}"},
      {"backslash keeps the string open", R"({ a = "x\"y"; })", R"({a='x\"y'})"},
      {"quote glued to a word loses the word", "{ a = word\"s\"; }", "{a='s'}"},
      {"{ glued to a key", "{ key{ x = 1; } }", "{key{[x]=i1}"},
      {"slashes are a token", "{ // = 1; }", "{//=i1}"},
      {"key without separator reads past the block", "{ a } b = 1; }", "{a[b]=i1}"},
      {"missing closing brace", "{ a = 1;", ""},
      {"missing closing quote", R"({ "abc )", ""},
      {"key without = or { at the end", "{ a b", ""},
      {"unicode white space separates", "{\xE2\x80\x83" "a\xC2\xA0=\xE3\x80\x80" "1; }", "{a=i1}"},
      {"non-ASCII digits fail", "{ a = 1.\xD9\xA3; }", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name is absent, and false means the text must itself start with the opening brace.
    const auto parsed = parse_decl_block(std::nullopt, c.text, false);
    if (c.expected.empty()) {
      // GoogleTest builds the streamed message only when the check fails, which is when `parsed`
      // holds a value. So the dereference runs only when there is a block to show.
      EXPECT_FALSE(parsed) << render(parsed->block);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(render(parsed->block), c.expected);
    }
  }
}

TEST(DeclParser, BlockNameRestAndOpen) {
  const std::string text = "entity { a = 1; } tail";
  auto first = skip_decl_whitespace(text);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->token, "entity");
  auto block = parse_decl_block("entity", first->rest, false);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->block.name, "entity");
  // The text after the block keeps its leading space: the block's closing brace ends the parse.
  EXPECT_EQ(block->rest, " tail");

  // With true, the opening brace counts as already read. Parsing stops at the closing brace, and
  // nothing is left after it.
  auto open = parse_decl_block(std::nullopt, " x = 2; }", true);
  ASSERT_TRUE(open);
  EXPECT_EQ(render(open->block), "{x=i2}");
  EXPECT_EQ(open->rest, "");
  // Without that flag, text that begins with a word instead of a brace is refused.
  EXPECT_FALSE(parse_decl_block(std::nullopt, "x { }", false));
}

TEST(DeclParser, Tokens) {
  EXPECT_FALSE(skip_decl_whitespace(" \t\r\n"));
  // Everything before a quote is dropped: the token is the quote alone, and the rest starts after
  // it.
  auto quote = skip_decl_whitespace("  ab\"cd");
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->token, "\"");
  EXPECT_EQ(quote->rest, "cd");
  auto word = skip_decl_whitespace("word next");
  EXPECT_EQ(word->rest, " next");
  // As this test expects, the quote that follows the backslashes does not end the token; the next
  // quote does.
  auto split = split_decl_string(R"(a\\"b"c)");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->token, R"(a\\"b)");
  EXPECT_EQ(split->rest, "c");
  EXPECT_EQ(decl_after_semicolon("a;b;c"), "b;c");
  // Text with no semicolon leaves nothing.
  EXPECT_EQ(decl_after_semicolon("abc"), "");
}

TEST(DeclParser, DepthLimit) {
  // `nested(depth)` puts `depth` blocks inside the outer one. For example, `nested(1)` is "{ a { }
  // }", with one closing brace for each opening brace.
  auto nested = [](std::size_t depth) {
    std::string text = "{";
    for (std::size_t i = 0; i < depth; ++i) text += " a {";
    for (std::size_t i = 0; i <= depth; ++i) text += " }";
    return text;
  };
  EXPECT_TRUE(parse_decl_block(std::nullopt, nested(kMaxDeclDepth), false));
  EXPECT_FALSE(parse_decl_block(std::nullopt, nested(kMaxDeclDepth + 1), false));
  // Input far deeper than the limit must be refused as well.
  EXPECT_FALSE(parse_decl_block(std::nullopt, nested(100000), false));
}

}  // namespace
}  // namespace kestrune
