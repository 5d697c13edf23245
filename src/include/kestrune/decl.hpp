#pragma once
// Parser of the engine's declaration text: nested blocks in braces whose
// entries are keys with values. Keys, labels and strings are views into the
// source text, so a parsed tree lives only as long as that text.
//
// Strict and small: no comments, no escapes beyond keeping a quote that
// follows a backslash inside a string; any entry it cannot read makes the
// whole block fail.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune {

// Nested blocks deeper than this fail the block.
inline constexpr std::size_t kMaxDeclDepth = 512;

struct DeclNode;

struct DeclBlock {
  std::vector<DeclNode> children;
  std::optional<std::string_view> name;
};

struct DeclNull {
  friend bool operator==(DeclNull, DeclNull) { return true; }
};

// An unsigned 128-bit integer as two 64-bit halves.
struct DeclU128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const DeclU128&, const DeclU128&) = default;
};

// Variants in this order: Null, Integer, LargeInteger, Float, Bool, String, Block.
using DeclValue = std::variant<DeclNull, std::uint64_t, DeclU128, float, bool, std::string_view, DeclBlock>;

struct DeclNode {
  DeclValue value;
  std::string_view key;
  std::optional<std::string_view> label;  // the last word between the key and its "=" or "{"
};

struct DeclToken {
  std::string_view token;
  std::string_view rest;
};

// The next token and the text after it, or none when only white space
// remains. A double quote is always a token of its own.
std::optional<DeclToken> skip_decl_whitespace(std::string_view text);

// From the text just after an opening quote: the string up to the closing
// quote (the first one not preceded by a backslash) and the rest after it.
std::optional<DeclToken> split_decl_string(std::string_view text);

// The text after the first ";", or the empty text when there is none.
std::string_view decl_after_semicolon(std::string_view text);

struct DeclParse {
  DeclBlock block;
  std::string_view rest;  // the text after the block's closing "}"
};

// Parses a block. With `open` false the first token must be "{"; with it
// true the caller has already read it. Nothing on any malformed entry.
std::optional<DeclParse> parse_decl_block(std::optional<std::string_view> name, std::string_view text, bool open);

}  // namespace kestrune
