#pragma once
// SharedText: an immutable string held once and shared by every copy.
//
// Container records name their entries through tables: many index stream
// records belong to one entry, and many resources records can point at one
// string. Each copy of an entry, its type and the assets made from it share
// the one text, so memory grows with the file's bytes, not with names times
// records. The text's seeded hash is computed once, when the text is made,
// so maps keyed by shared names do not hash a long name again per record.

#include <compare>
#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlin/utils/mixing_hash.hpp"

namespace kestrune {

class SharedTextTable;

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(make(std::move(text))) {}  // NOLINT: implicit, as a string
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT

  const std::string& str() const { return text_ ? text_->value : no_text(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as a string
  operator std::string_view() const { return str(); }     // NOLINT

  const char* c_str() const { return str().c_str(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  bool starts_with(std::string_view prefix) const { return std::string_view(str()).starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return std::string_view(str()).ends_with(suffix); }

  // The text's MixingStringHash, computed when the text was made.
  std::size_t hash() const { return text_ ? text_->hash : ravlin::utils::MixingStringHash{}(std::string_view()); }
  // Whether both refer to the one shared copy (then their texts are equal).
  bool same_copy(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return std::string_view(a.str()) == b; }
  friend bool operator==(const SharedText& a, const char* b) { return std::string_view(a.str()) == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }
  friend std::string operator+(std::string a, const SharedText& b) { return a.append(b.str()); }
  friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.str()).append(b); }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

 private:
  friend class SharedTextTable;
  struct Text {
    std::string value;
    std::size_t hash;
  };
  explicit SharedText(std::shared_ptr<const Text> text) : text_(std::move(text)) {}
  static Text text_of(std::string text) {
    const std::size_t hash = ravlin::utils::MixingStringHash{}(std::string_view(text));
    return Text{std::move(text), hash};
  }
  static std::shared_ptr<const Text> make(std::string text) {
    return std::make_shared<const Text>(text_of(std::move(text)));
  }
  static const std::string& no_text() {
    static const std::string none;
    return none;
  }

  std::shared_ptr<const Text> text_;
};

// Many texts made at once (a container's string table), held in one block:
// each SharedText taken from the table shares the whole block, so a text
// costs no allocation of its own beyond its characters, and the block lives
// while any of its texts does.
class SharedTextTable {
 public:
  SharedTextTable() = default;
  // Copies of the texts, made and hashed in parts: for_parts(count, part)
  // calls part(begin, end) for ranges that cover [0, count) once (on the
  // worker pool, say).
  template <class ForParts>
  SharedTextTable(std::span<const std::string_view> texts, ForParts&& for_parts) {
    auto table = std::make_shared<std::vector<SharedText::Text>>(texts.size());
    for_parts(texts.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) (*table)[i] = SharedText::text_of(std::string(texts[i]));
    });
    texts_ = std::move(table);
  }

  std::size_t size() const { return texts_ ? texts_->size() : 0; }
  // The text at `index` (below size()).
  SharedText at(std::size_t index) const {
    return SharedText(std::shared_ptr<const SharedText::Text>(texts_, &(*texts_)[index]));
  }

 private:
  std::shared_ptr<const std::vector<SharedText::Text>> texts_;
};

// Hash and equality for maps keyed by shared texts (also looked up by views).
struct SharedTextHash {
  using is_transparent = void;
  std::size_t operator()(const SharedText& text) const noexcept { return text.hash(); }
  std::size_t operator()(std::string_view text) const noexcept { return ravlin::utils::MixingStringHash{}(text); }
  std::size_t operator()(const std::string& text) const noexcept { return (*this)(std::string_view(text)); }
};
struct SharedTextEqual {
  using is_transparent = void;
  bool operator()(const SharedText& a, const SharedText& b) const { return a == b; }
  bool operator()(const SharedText& a, std::string_view b) const { return a == b; }
  bool operator()(std::string_view a, const SharedText& b) const { return b == a; }
  bool operator()(const SharedText& a, const std::string& b) const { return a == b; }
  bool operator()(const std::string& a, const SharedText& b) const { return b == a; }
};

}  // namespace kestrune
