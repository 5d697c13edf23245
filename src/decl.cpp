/*
 * Parses brace-delimited declaration text into a tree of blocks and nodes. skip_decl_whitespace
 * splits the text into tokens at white space, and a double quote always comes back as a token of
 * its own; split_decl_string then reads the quoted text. parse_block reads entries until "}". Each
 * entry is a bare quoted string, or words followed by "=" and a value or by "{" and a nested
 * block. Values are strings, nested blocks or scalars: null, booleans, decimal floats, floats
 * given as hex bit patterns, or unsigned numbers up to 128 bits. Nesting is limited by
 * kMaxDeclDepth, and any malformed part makes the whole parse give nullopt.
 */
#include "kestrune/decl.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "ravlin/utils/utf8.hpp"
#include "white_space.hpp"

namespace kestrune {

namespace {

using detail::is_white_space;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is not a hex digit, which callers treat as failure.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal reading with an optional sign, digits, an optional fraction and an
// optional exponent with "e", rounded to nearest; independent of the locale.
// Out of range gives infinity or zero as the value's magnitude says.
std::optional<float> parse_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Grammar check: digits [. digits] | . digits, then [e [sign] digits].
  std::size_t i = 0;
  // Digits on both sides of the dot count together, so "5." and ".5" pass but "." or "e5" alone
  // fail.
  std::size_t mantissa_digits = 0;
  while (i < body.size() && is_ascii_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_ascii_digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  // Only a lower-case "e" starts an exponent; "1E5" stops here and fails the check that the whole
  // body was read.
  if (i < body.size() && body[i] == 'e') {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_ascii_digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  float value = 0.0f;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  // Example: "12e40" has its dot at the end (2) and its first digit at 0, giving position 2 and 2
  // + 40 = 42 > 0, so the result is infinity. "0.00012e-50" has its dot at 1 and first non-zero at
  // 5, giving position -(5 - 1 - 1) = -3 and -3 - 50 ≤ 0, so the result is zero.
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for f32: decide by the decimal exponent of the
    // first non-zero digit.
    long long exponent = 0;
    const std::size_t e = body.find('e');
    if (e != std::string_view::npos) {
      std::string_view digits = body.substr(e + 1);
      const bool exp_negative = !digits.empty() && digits.front() == '-';
      if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
      // The exponent is capped at a billion, so a very long exponent cannot overflow.
      for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
      if (exp_negative) exponent = -exponent;
    }
    const std::string_view mantissa = body.substr(0, e);
    const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    long long position = 0;  // decimal exponent of the first non-zero digit, plus one
    if (first != std::string_view::npos) {
      position = first < dot ? static_cast<long long>(dot - first) : -static_cast<long long>(first - dot - 1);
    }
    value = position + exponent > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" gives negative zero and a negative out-of-range value gives
  // minus infinity or negative zero.
  return negative ? -value : value;
}

// "+"? hexadecimal digits, the 64-bit pattern of an f64, converted to f32.
std::optional<float> parse_hex_float(std::string_view digits) {
  // Only "+" is allowed; a minus sign fails at hex_value.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t bits = 0;
  for (char c : digits) {
    const int v = hex_value(c);
    // Leading zeros cost nothing, because bits stays zero; a seventeenth significant digit fails
    // before the shift would lose the top nibble.
    if (v < 0 || bits > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    bits = (bits << 4) | static_cast<std::uint64_t>(v);
  }
  double wide = 0.0;
  static_assert(sizeof wide == sizeof bits);
  // The 64 bits are taken as a double and then narrowed to float.
  std::memcpy(&wide, &bits, sizeof wide);
  return static_cast<float>(wide);
}

// "+"? ASCII digits: u64, or u128 above it; none beyond u128.
std::optional<DeclValue> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  DeclU128 value;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    // value = value * 10 + digit in 32-bit pieces, failing past 2^128 - 1.
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The low word is multiplied by 10 in two 32-bit halves, so each product fits in 64 bits;
    // low_low's overflow moves into low_high, and low_high's into the high word.
    const std::uint64_t low_low = (value.low & 0xFFFFFFFFu) * 10 + digit;
    const std::uint64_t low_high = (value.low >> 32) * 10 + (low_low >> 32);
    const std::uint64_t carry = low_high >> 32;
    // Fails when value.high * 10 + carry would exceed 2^64 - 1.
    if (value.high > (std::numeric_limits<std::uint64_t>::max() - carry) / 10) return std::nullopt;
    value.high = value.high * 10 + carry;
    value.low = (low_high << 32) | (low_low & 0xFFFFFFFFu);
  }
  // Values that fit in 64 bits are stored as a plain u64.
  if (value.high == 0) return DeclValue(value.low);
  return DeclValue(value);
}

std::optional<DeclValue> parse_scalar(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s == "NULL") return DeclValue(DeclNull{});
  if (s == "true") return DeclValue(true);
  if (s == "false") return DeclValue(false);
  // The float path is taken whenever '.', 'e' or '-' appears, so "-5" gives -5.0f and "1e3" gives
  // 1000.0f, while "+5" and "42" fall through to the unsigned path.
  if (s.find_first_of(".e-") != std::string_view::npos && std::all_of(s.begin(), s.end(), [](char c) {
        // Non-ASCII numeric characters would pass this test but no reading
        // accepts them, so they fail either way.
        return is_ascii_digit(c) || c == '.' || c == '+' || c == '-' || c == 'e' ||
               static_cast<unsigned char>(c) >= 0x80;
      })) {
    const auto value = parse_float(s);
    if (!value) return std::nullopt;
    return DeclValue(*value);
  }
  // "$0x" followed by hex digits gives the float of that double bit pattern.
  if (s.size() >= 3 && s.starts_with("$0x")) {
    const auto value = parse_hex_float(s.substr(3));
    if (!value) return std::nullopt;
    return DeclValue(*value);
  }
  // Anything else must be an unsigned decimal number, so a word such as "abc" fails the whole
  // parse.
  return parse_unsigned(s);
}

std::optional<DeclParse> parse_block(std::optional<std::string_view> name, std::string_view text, bool open,
                                     std::size_t depth);

// A nested block: its value and the text after its "}".
std::optional<DeclParse> parse_nested(std::string_view text, std::size_t depth) {
  // Depth is counted per nested block, and reaching kMaxDeclDepth fails instead of recursing
  // further.
  if (depth >= kMaxDeclDepth) return std::nullopt;
  return parse_block(std::nullopt, text, true, depth + 1);
}

std::optional<DeclParse> parse_block(std::optional<std::string_view> name, std::string_view text, bool open,
                                     std::size_t depth) {
  // When open is false the caller has not yet consumed the opening "{", so it must be the first
  // token.
  if (!open) {
    const auto first = skip_decl_whitespace(text);
    if (!first || first->token != "{") return std::nullopt;
    text = first->rest;
  }
  DeclParse result;
  result.block.name = name;
  for (;;) {
    const auto entry = skip_decl_whitespace(text);
    if (!entry) return std::nullopt;
    text = entry->rest;
    if (entry->token == "}") {
      result.rest = text;
      return result;
    }
    // A quoted string on its own becomes a node with a null value, with the string stored where a
    // word entry keeps its first word and no label.
    if (entry->token == "\"") {
      const auto string = split_decl_string(text);
      if (!string) return std::nullopt;
      result.block.children.push_back(DeclNode{DeclNull{}, string->token, std::nullopt});
      text = string->rest;
      continue;
    }

    DeclNode node{DeclNull{}, entry->token, std::nullopt};
    std::string_view separator;
    // Every word after the first overwrites the label until a standalone "=" or "{" appears. In
    // "float x = 1;", "x" becomes the label; since tokens split only at white space, "x=1" would
    // be read as one word.
    for (;;) {
      const auto word = skip_decl_whitespace(text);
      if (!word) return std::nullopt;
      text = word->rest;
      if (word->token == "=" || word->token == "{") {
        separator = word->token;
        break;
      }
      node.label = word->token;
    }

    if (separator == "{") {
      auto nested = parse_nested(text, depth);
      if (!nested) return std::nullopt;
      node.value = std::move(nested->block);
      text = nested->rest;
    } else {
      auto value = skip_decl_whitespace(text);
      if (!value) return std::nullopt;
      // A "!" before a value is skipped.
      if (value->token == "!") {
        value = skip_decl_whitespace(value->rest);
        if (!value) return std::nullopt;
      }
      text = value->rest;
      if (value->token == "\"") {
        const auto string = split_decl_string(text);
        if (!string) return std::nullopt;
        node.value = string->token;
        // After a string value the text resumes past the next ';', or at the end if there is none.
        text = decl_after_semicolon(string->rest);
      } else if (value->token == "{") {
        auto nested = parse_nested(text, depth);
        if (!nested) return std::nullopt;
        node.value = std::move(nested->block);
        text = nested->rest;
      } else {
        std::string_view scalar = value->token;
        // A token such as "5;" is cut at its first ';'. Otherwise the ';' comes later in the text
        // and is skipped there.
        if (scalar.ends_with(';')) {
          scalar = scalar.substr(0, scalar.find(';'));
        } else {
          text = decl_after_semicolon(text);
        }
        auto parsed = parse_scalar(scalar);
        if (!parsed) return std::nullopt;
        node.value = std::move(*parsed);
      }
    }
    result.block.children.push_back(std::move(node));
  }
}

}  // namespace

// Returns the next word and the text after it, or nullopt if only white space is left. A double
// quote ends the scan and is returned by itself, with the rest following it. Input is decoded as
// UTF-8, so white space is recognised beyond ASCII.
std::optional<DeclToken> skip_decl_whitespace(std::string_view text) {
  std::size_t pos = 0;
  std::size_t start = 0;
  bool in_token = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = ravlin::utils::decode_utf8(text, pos);
    if (c == U'"') return DeclToken{text.substr(at, 1), text.substr(pos)};
    if (is_white_space(c)) {
      if (in_token) return DeclToken{text.substr(start, at - start), text.substr(at)};
      continue;
    }
    if (!in_token) {
      in_token = true;
      start = at;
    }
  }
  if (!in_token) return std::nullopt;
  return DeclToken{text.substr(start), text.substr(text.size())};
}

// Returns the text up to the first unescaped quote (escapes left as written) and the text after
// that quote; it fails if no such quote exists.
std::optional<DeclToken> split_decl_string(std::string_view text) {
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && !escaped) return DeclToken{text.substr(0, i), text.substr(i + 1)};
    escaped = c == '\\';
  }
  return std::nullopt;
}

// With no ';' left, returns an empty view at the end of the text.
std::string_view decl_after_semicolon(std::string_view text) {
  const std::size_t at = text.find(';');
  return at == std::string_view::npos ? text.substr(text.size()) : text.substr(at + 1);
}

// Parsing starts at depth 0, which counts toward kMaxDeclDepth.
std::optional<DeclParse> parse_decl_block(std::optional<std::string_view> name, std::string_view text, bool open) {
  return parse_block(name, text, open, 0);
}

}  // namespace kestrune
