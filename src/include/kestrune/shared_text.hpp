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
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/uninitialised_vector.hpp"
#include "ravlin/utils/mixing_hash.hpp"

namespace kestrune {

class SharedTextTable;

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(make(std::move(text))) {}  // NOLINT: implicit, as a string
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT

  std::string_view str() const { return text_ ? text_->view : std::string_view(); }
  operator std::string_view() const { return str(); }  // NOLINT: reads as a string
  operator std::string() const { return std::string(str()); }  // NOLINT: a copy, as a string

  // The characters, followed by a NUL.
  const char* c_str() const { return text_ ? text_->view.data() : ""; }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return str().ends_with(suffix); }

  // The text's MixingStringHash, computed when the text was made.
  std::size_t hash() const { return text_ ? text_->hash : ravlin::utils::MixingStringHash{}(std::string_view()); }
  // Whether both refer to the one shared copy (then their texts are equal).
  bool same_copy(const SharedText& other) const { return text_ == other.text_; }
  // Where the shared copy's characters lie: equal for copies of one text,
  // different for texts that are not copies of each other (an empty text
  // made on its own included).
  const char* identity() const { return c_str(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }
  friend std::string operator+(std::string a, const SharedText& b) { return a.append(b.str()); }
  friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.str()).append(b); }
  friend std::string operator+(const SharedText& a, const char* b) { return std::string(a.str()).append(b); }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

 private:
  friend class SharedTextTable;
  // The characters (followed by a NUL) and their hash.
  struct Text {
    std::string_view view;
    std::size_t hash = 0;
  };
  // A text made on its own, holding its characters.
  struct OwnedText : Text {
    std::string value;
  };
  explicit SharedText(std::shared_ptr<const Text> text) : text_(std::move(text)) {}
  static std::shared_ptr<const Text> make(std::string text) {
    auto owned = std::make_shared<OwnedText>();
    owned->value = std::move(text);
    owned->view = owned->value;  // the object stays where it is made, with its characters
    owned->hash = ravlin::utils::MixingStringHash{}(owned->view);
    return owned;
  }

  std::shared_ptr<const Text> text_;
};

// Many texts made at once (a container's string table), held in one block:
// their characters lie one after the other in one buffer, so a text costs
// no allocation of its own, and each SharedText taken from the table shares
// the whole block, which lives while any of its texts does.
class SharedTextTable {
 public:
  SharedTextTable() = default;
  // Copies of the texts, made and hashed in parts: for_parts(count, part)
  // calls part(begin, end) for ranges that cover [0, count) once (on the
  // worker pool, say).
  template <class ForParts>
  SharedTextTable(std::span<const std::string_view> texts, ForParts&& for_parts) {
    auto storage = std::make_shared<Storage>();
    std::vector<std::size_t> starts(texts.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      starts[i] = bytes;
      bytes += texts[i].size() + 1;
    }
    storage->chars.resize(bytes);
    storage->texts.resize(texts.size());
    Storage& s = *storage;
    for_parts(texts.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        char* at = s.chars.data() + starts[i];
        if (!texts[i].empty()) std::memcpy(at, texts[i].data(), texts[i].size());
        at[texts[i].size()] = '\0';
        s.texts[i] = text_at(std::string_view(at, texts[i].size()));
      }
    });
    storage_ = std::move(storage);
  }
  // The texts as they lie in `chars`, which the table takes over: each view
  // lies inside `chars` and is followed there by a NUL. Hashed in parts as
  // above; nothing is copied.
  template <class ForParts>
  SharedTextTable(UninitialisedVector<char> chars, std::span<const std::string_view> texts, ForParts&& for_parts) {
    auto storage = std::make_shared<Storage>();
    storage->chars = std::move(chars);  // the views stay valid: the buffer moves, not its characters
    storage->texts.resize(texts.size());
    Storage& s = *storage;
    for_parts(texts.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) s.texts[i] = text_at(texts[i]);
    });
    storage_ = std::move(storage);
  }

  std::size_t size() const { return storage_ ? storage_->texts.size() : 0; }
  // The text at `index` (below size()).
  SharedText at(std::size_t index) const {
    return SharedText(std::shared_ptr<const SharedText::Text>(storage_, &storage_->texts[index]));
  }

 private:
  struct Storage {
    UninitialisedVector<char> chars;
    std::vector<SharedText::Text> texts;
  };
  static SharedText::Text text_at(std::string_view view) {
    return SharedText::Text{view, ravlin::utils::MixingStringHash{}(view)};
  }

  std::shared_ptr<const Storage> storage_;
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
