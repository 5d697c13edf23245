// A raw preview's bytes are untrusted: the text test decides as its plain
// definition does, and the line index holds together whatever the bytes
// (every line start found again, lines in order, ends before the next
// start), and the text and hex views' helpers stay within the bytes and
// give valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/ui/widgets/hex_view.hpp"
#include "ravlin/app/ui/widgets/text_view.hpp"
#include "ravlin/utils/shared_bytes.hpp"
#include "ravlin/utils/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  // The hex view's texts: three characters per byte, one decoded character
  // per byte, valid UTF-8.
  const auto row = bytes.first(std::min<std::size_t>(size, 16));
  if (ravlin::app::ui::hex_bytes_text(row).size() != 3 * row.size()) std::abort();
  const std::string decoded = ravlin::app::ui::hex_decoded_text(row);
  if (!ravlin::utils::is_valid_utf8(decoded)) std::abort();
  if (size >= 16) {
    double offset = 0;
    std::memcpy(&offset, data, sizeof offset);
    for (const auto& placement : ravlin::app::ui::hex_visible_rows(size, offset, 600, 20.8)) {
      if (placement.row * 16 >= size) std::abort();
    }
  }

  // The text test and the line index. The test agrees with its definition
  // read plainly (valid UTF-8, then no rejected character), and a passing
  // text is the bytes themselves.
  const auto text = ravlin::app::raw_preview_text(ravlin::utils::SharedBytes{bytes, nullptr, 0});
  // Any bytes as a text for the index, whether or not they pass the test.
  const std::string_view any(reinterpret_cast<const char*>(data), size);
  bool is_text = ravlin::utils::is_valid_utf8(any);
  for (std::size_t pos = 0; is_text && pos < size;) {
    const char32_t c = ravlin::utils::decode_utf8(any, pos);
    if ((c <= 0x1F && !(c >= 0x09 && c <= 0x0D) && c != 0x1F) || (c >= 0x7F && c <= 0x9F && c != 0x85)) {
      is_text = false;
    }
  }
  if ((text != nullptr) != is_text) std::abort();
  if (text && (text->text.data() != any.data() || text->text.size() != size)) std::abort();
  const ravlin::utils::LineIndex index(any);
  const std::uint64_t count = index.line_count();
  if (count == 0 || count > size + 1) std::abort();
  std::uint64_t previous_end = 0;
  for (std::uint64_t k = 0; k < count && k < 4096; ++k) {
    const std::uint64_t start = index.line_start(any, k);
    const std::uint64_t end = index.line_end(any, k);
    if (start > end || end > size || (k > 0 && start <= previous_end)) std::abort();
    if (index.line_of(any, start) != k || index.line_of(any, end) != k) std::abort();
    previous_end = end;
    // The text view's column arithmetic on the line.
    const std::string_view line = any.substr(start, end - start);
    const std::uint64_t columns = ravlin::app::ui::text_view_column(line, line.size(), 1000000);
    const std::uint64_t back = ravlin::app::ui::text_view_offset(line, columns);
    if (back > line.size()) std::abort();
    const std::string shown = ravlin::app::ui::text_view_display(line, 200);
    if (text && !ravlin::utils::is_valid_utf8(shown)) std::abort();
  }
  if (text && text->lines.line_count() != count) std::abort();
  return 0;
}
