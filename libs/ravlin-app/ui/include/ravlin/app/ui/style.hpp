/*
 * Defines the plain records a widget draws from and the status values it passes when asking its
 * style function for one. A widget keeps a style function, calls it with the theme and its current
 * status, and draws from the record it returns; since the function is pure, the same theme and
 * status always yield the same record. Each record's defaulted == compares it member by member.
 * Unset fields default to transparent fills, white colours and zero-width borders.
 */
#pragma once
// The style records the widgets draw from and the statuses a style function
// is asked about. A style function is a pure function of (theme, status).

#include <functional>
#include <optional>

#include "ravlin/app/ui/geometry.hpp"

namespace ravlin::app::ui {

// Only referenced by the style function signatures below, so a declaration is enough here.
struct Theme;

struct Border {
  Color color = kTransparent;
  // In logical pixels; at 0 no border is drawn, and a wider one lies inside the shape's edge.
  float width = 0;
  Radius radius{};
  friend bool operator==(const Border&, const Border&) = default;
};

struct Shadow {
  Color color = kTransparent;
  // How far the shadow is shifted from the shape it belongs to.
  Vector offset{};
  float blur_radius = 0;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct ContainerStyle {
  std::optional<Color> text_color;  // none: inherit
  std::optional<Color> background;
  Border border{};
  Shadow shadow{};
  bool snap = true;  // edges on whole pixels
  friend bool operator==(const ContainerStyle&, const ContainerStyle&) = default;
};

enum class ButtonStatus { Active, Hovered, Pressed, Disabled };

struct ButtonStyle {
  // None means the button draws no fill at all, not a transparent one.
  std::optional<Color> background;
  Color text_color = kWhite;
  Border border{};
  Shadow shadow{};
  bool snap = true;
  friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};

enum class TextInputStatus { Active, Hovered, Focused, Disabled };

struct TextInputStyle {
  Color background = kTransparent;
  Border border{};
  Color icon = kWhite;
  Color placeholder = kWhite;
  Color value = kWhite;
  Color selection = kWhite;
  friend bool operator==(const TextInputStyle&, const TextInputStyle&) = default;
};

struct TextEditorStyle {
  Color background = kTransparent;
  Border border{};
  Color placeholder = kWhite;
  Color value = kWhite;
  Color selection = kWhite;
  friend bool operator==(const TextEditorStyle&, const TextEditorStyle&) = default;
};

// The kind alone covers the closed cases; once opened, the separate flag still tells a style
// whether the cursor is over the field.
struct PickListStatus {
  enum class Kind { Active, Hovered, Opened };
  Kind kind = Kind::Active;
  bool hovered = false;  // for Opened: whether the cursor is over the field
};

struct PickListStyle {
  Color text_color = kWhite;
  Color placeholder_color = kWhite;
  Color handle_color = kWhite;
  Color background = kTransparent;
  Border border{};
  friend bool operator==(const PickListStyle&, const PickListStyle&) = default;
};

struct MenuStyle {
  Color background = kTransparent;
  Border border{};
  Color text_color = kWhite;
  Color selected_text_color = kWhite;
  Color selected_background = kTransparent;
  Shadow shadow{};
  friend bool operator==(const MenuStyle&, const MenuStyle&) = default;
};

// Checked is independent of the kind, so a style can answer Hovered and checked differently from
// Hovered and unchecked.
struct CheckboxStatus {
  enum class Kind { Active, Hovered, Disabled };
  Kind kind = Kind::Active;
  bool checked = false;
};

struct CheckboxStyle {
  Color background = kTransparent;
  Color icon_color = kWhite;
  Border border{};
  std::optional<Color> text_color;
  friend bool operator==(const CheckboxStyle&, const CheckboxStyle&) = default;
};

enum class SliderStatus { Active, Hovered, Dragged };

struct SliderStyle {
  struct Rail {
    Color before = kWhite;  // from the start to the handle
    Color after = kWhite;   // from the handle to the end
    float width = 4;        // thickness
    Border border{};
    friend bool operator==(const Rail&, const Rail&) = default;
  };
  struct Handle {
    // The shape decides how width below is read.
    enum class Shape { Circle, Rectangle };
    Shape shape = Shape::Rectangle;
    // For a Circle this is the radius, so a width of 8 gives a handle 16 pixels across; for a
    // Rectangle it is the full width.
    float width = 8;   // rectangle width, or circle radius
    // Only meaningful for a Rectangle handle.
    float radius = 0;  // rectangle corner radius
    Color background = kWhite;
    float border_width = 0;
    Color border_color = kTransparent;
    friend bool operator==(const Handle&, const Handle&) = default;
  };
  Rail rail{};
  Handle handle{};
  friend bool operator==(const SliderStyle&, const SliderStyle&) = default;
};

// Besides the interaction kind, a style learns per axis whether the content fits, so it can draw
// that axis's rail differently.
struct ScrollableStatus {
  enum class Kind { Active, Hovered, Dragged };
  Kind kind = Kind::Active;
  bool vertical_disabled = false;    // the content fits vertically
  bool horizontal_disabled = false;  // the content fits horizontally
};

struct ScrollableStyle {
  struct Scroller {
    Color color = kTransparent;
    Border border{};
    friend bool operator==(const Scroller&, const Scroller&) = default;
  };
  struct Rail {
    // None means the rail gets no background fill.
    std::optional<Color> background;
    Border border{};
    Scroller scroller{};
    friend bool operator==(const Rail&, const Rail&) = default;
  };
  struct AutoScroll {
    Color background = kTransparent;
    Border border{};
    Shadow shadow{};
    Color icon = kWhite;
    friend bool operator==(const AutoScroll&, const AutoScroll&) = default;
  };
  // The look of the whole frame around the viewport, the same record a plain container uses.
  ContainerStyle container{};
  Rail vertical_rail{};
  Rail horizontal_rail{};
  std::optional<Color> gap;
  AutoScroll auto_scroll{};
  friend bool operator==(const ScrollableStyle&, const ScrollableStyle&) = default;
};

struct ProgressBarStyle {
  Color background = kTransparent;
  Color bar = kWhite;
  Border border{};
  friend bool operator==(const ProgressBarStyle&, const ProgressBarStyle&) = default;
};

enum class RuleFill { Full, Percent, Padded };

struct RuleStyle {
  Color color = kWhite;
  float radius = 0;
  RuleFill fill = RuleFill::Full;
  bool snap = true;
  friend bool operator==(const RuleStyle&, const RuleStyle&) = default;
};

using ContainerStyleFn = std::function<ContainerStyle(const Theme&)>;
using ButtonStyleFn = std::function<ButtonStyle(const Theme&, ButtonStatus)>;
using TextInputStyleFn = std::function<TextInputStyle(const Theme&, TextInputStatus)>;
using PickListStyleFn = std::function<PickListStyle(const Theme&, PickListStatus)>;
using MenuStyleFn = std::function<MenuStyle(const Theme&)>;
using CheckboxStyleFn = std::function<CheckboxStyle(const Theme&, CheckboxStatus)>;
using SliderStyleFn = std::function<SliderStyle(const Theme&, SliderStatus)>;
using ScrollableStyleFn = std::function<ScrollableStyle(const Theme&, ScrollableStatus)>;
using ProgressBarStyleFn = std::function<ProgressBarStyle(const Theme&)>;
using RuleStyleFn = std::function<RuleStyle(const Theme&)>;

}  // namespace ravlin::app::ui
