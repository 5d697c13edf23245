#pragma once
// HexView: raw bytes as a header row, then one row per 16 bytes with the
// offset, the bytes in hexadecimal and the bytes as Windows-1252 text. Built
// for data of any size: layout measures three sample texts once per font
// and size, and drawing formats only the rows inside the visible region.
// The header stays at the top of the visible region while the content
// scrolls under it. Handles no input.
//
// Rows and offsets are 64-bit; row positions are computed in f64 relative
// to the visible region, so rows far down (past 2^24 pixels) keep whole
// pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

// The measurement cache kept per widget.
struct HexViewState {
  Font font{};
  double text_size = 0;
  double offset_width = 0;
  double byte_width = 0;
  double row_height = 0;
  double text_width = 0;
  double total_width = 0;
  int measured = 0;  // how many times the samples were measured
};

inline constexpr char kHexViewHeader[] =
    "  Offset   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  Decoded text";

// Rows of the widget for a data length: the header plus one per 16 bytes.
std::uint64_t hex_view_rows(std::uint64_t length);
// " 0000ABC0 " for row 0xABC's offset; more digits past 4 GiB.
std::string hex_offset_text(std::uint64_t offset);
// "41 80 " ...: two upper-case digits and a blank per byte.
std::string hex_bytes_text(std::span<const std::uint8_t> bytes);
// One character per byte as UTF-8: Windows-1252, "." for control bytes and
// the five bytes the code page leaves unassigned.
std::string hex_decoded_text(std::span<const std::uint8_t> bytes);

// One data row to draw: its row number and its top relative to the layout
// bounds' top.
struct HexRowPlacement {
  std::uint64_t row = 0;
  double y = 0;
};
// The data rows inside the visible region: `visible_offset` is V.y - B.y,
// `row_height` r (rows are ceil(r) apart, data row k at r + k x ceil(r)).
std::vector<HexRowPlacement> hex_visible_rows(std::uint64_t length, double visible_offset, double visible_height,
                                              double row_height);

class HexView final : public Widget {
 public:
  explicit HexView(std::span<const std::uint8_t> data) : data_(data) {}
  // clang-format off
  HexView&& font(Font f) && { font_ = f; return std::move(*this); }
  HexView&& text_size(double s) && { text_size_ = s; return std::move(*this); }
  HexView&& header_background(Color c) && { header_background_ = c; return std::move(*this); }
  HexView&& byte_color(Color c) && { byte_color_ = c; return std::move(*this); }
  HexView&& text_color(Color c) && { text_color_ = c; return std::move(*this); }
  HexView&& offset_color(Color c) && { offset_color_ = c; return std::move(*this); }
  HexView&& header_color(Color c) && { header_color_ = c; return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "hex_view"; }
  std::type_index tag() const override { return typeid(HexViewState); }
  std::shared_ptr<void> make_state() const override { return std::make_shared<HexViewState>(); }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;

 private:
  std::span<const std::uint8_t> data_;
  std::optional<Font> font_;
  std::optional<double> text_size_;
  Color header_background_{0.1133f, 0.1133f, 0.1133f, 1.0f};
  Color byte_color_ = kWhite;
  Color text_color_ = kWhite;
  Color offset_color_{0.153f, 0.608f, 0.831f, 1.0f};
  Color header_color_{0.153f, 0.608f, 0.831f, 1.0f};
};

HexView hex_view(std::span<const std::uint8_t> data);

}  // namespace ravlin::app::ui
