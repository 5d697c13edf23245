#pragma once
// The widget interface of the toolkit: layout against limits, drawing, events
// with capture, per-widget state kept by tree position and type tag, overlays,
// and operations that reach widgets by id.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "ravlin/app/ui/event.hpp"
#include "ravlin/app/ui/layout.hpp"

namespace ravlin::app::ui {

class Renderer;
class Element;

// A message a widget publishes; the program knows its type.
using AnyMessage = std::any;

// Identifies one widget for operations (focus, scrolling). unique() draws
// from the process-wide counter of ravlin/utils/unique_id.hpp, which ids
// named outside the toolkit share.
struct WidgetId {
  std::uint64_t value = 0;
  static WidgetId unique();
  friend bool operator==(const WidgetId&, const WidgetId&) = default;
};

// Per-widget state, kept across frames while the widget at this position of
// the tree has the same type tag.
struct Tree {
  std::type_index tag = typeid(void);
  std::shared_ptr<void> state;
  std::vector<Tree> children;

  template <class T>
  T& state_as() {
    return *static_cast<T*>(state.get());
  }
  template <class T>
  const T& state_as() const {
    return *static_cast<const T*>(state.get());
  }
};

// The cursor as a widget sees it: absent when it is outside the window or
// covered by an overlay.
struct Cursor {
  std::optional<Point> position;
  bool is_over(const Rect& r) const { return position && r.contains(*position); }
};

// What an event handler may ask of the runtime.
class Shell {
 public:
  explicit Shell(Instant now) : now_(now) {}
  void publish(AnyMessage message) { messages_.push_back(std::move(message)); }
  // Redraw at the next frame (now) or at an instant.
  void request_redraw() { request_redraw_at(now_); }
  void request_redraw_at(Instant at) {
    if (!redraw_at_ || at < *redraw_at_) redraw_at_ = at;
  }
  void invalidate_layout() { layout_invalid_ = true; }
  Instant now() const { return now_; }
  // Whether a widget that heard this event earlier (an overlay, a top-most
  // sibling, a wrapper before its content) has captured it.
  bool captured() const { return captured_; }
  void mark_captured() { captured_ = true; }

  std::vector<AnyMessage>& messages() { return messages_; }
  std::optional<Instant> redraw_at() const { return redraw_at_; }
  bool layout_invalid() const { return layout_invalid_; }

  // Clipboard (set by the runtime).
  std::function<std::string()> read_clipboard = [] { return std::string(); };
  std::function<void(const std::string&)> write_clipboard = [](const std::string&) {};
  // The window's Win32 handle (an HWND) on Windows, for native popups; null elsewhere.
  void* native_window = nullptr;

 private:
  Instant now_;
  std::vector<AnyMessage> messages_;
  std::optional<Instant> redraw_at_;
  bool layout_invalid_ = false;
  bool captured_ = false;
};

// Scroll state reported to the program and used by scroll operations.
struct Viewport {
  Vector offset{};      // absolute offset of the content, in pixels
  Rect bounds{};        // the visible area
  Size content_size{};  // the whole content
  // Relative offset 0..1 on each axis (0 when the content fits).
  Vector relative_offset() const;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

struct FocusState {
  bool focused = false;
};

struct ScrollState;

// Visits the widgets of a tree; each widget offers what it supports.
class Operation {
 public:
  virtual ~Operation() = default;
  virtual void focusable(FocusState&, std::optional<WidgetId>) {}
  virtual void scrollable(ScrollState&, std::optional<WidgetId>, const Rect& /*bounds*/, Size /*content*/) {}
  // A text input offers its select-all.
  virtual void text_input(std::optional<WidgetId>, const std::function<void()>& /*select_all*/) {}
};

// A layer drawn above the window's element tree (menus, pick-list lists,
// tooltips). Lives for one frame; refers to its widget's state.
class Overlay {
 public:
  virtual ~Overlay() = default;
  virtual Node layout(Size window) = 0;
  virtual void draw(Renderer&, const Layout&, const Cursor&) = 0;
  virtual EventStatus on_event(const Event&, const Layout&, const Cursor&, Shell&) { return EventStatus::Ignored; }
  virtual MouseCursor mouse_interaction(const Layout&, const Cursor&) { return MouseCursor::Default; }
  // Whether the cursor is over the overlay (hides it from the layer below).
  virtual bool is_over(const Layout& layout, Point p) { return layout.bounds().contains(p); }
};

// Bounds of one element in a drawn frame, for tests that look for controls.
struct ElementRecord {
  std::string kind;
  std::string label;
  std::optional<WidgetId> id;
  Rect bounds;
  std::size_t depth = 0;
};

class Widget {
 public:
  virtual ~Widget() = default;

  // A short name of the kind ("button", "text", ...) for recorded bounds.
  virtual std::string_view kind() const = 0;
  // The text a control shows, for recorded bounds.
  virtual std::string label() const { return {}; }
  virtual std::optional<WidgetId> id() const { return std::nullopt; }

  virtual Length width() const { return Length::shrink(); }
  virtual Length height() const { return Length::shrink(); }

  // State: the tag, a fresh state, and the children to diff by position.
  virtual std::type_index tag() const { return typeid(void); }
  virtual std::shared_ptr<void> make_state() const { return nullptr; }
  virtual std::span<Element> children() { return {}; }
  // Brings the state tree in line with this widget (keeps state whose tag
  // matches, makes new state otherwise). Override to refresh kept state.
  virtual void diff(Tree& tree);

  virtual Node layout(Tree& tree, const Limits& limits) = 0;
  virtual void draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
                    const Rect& viewport) const = 0;
  virtual EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                               const Rect& viewport);
  virtual MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                        const Rect& viewport) const;
  virtual void operate(Tree& tree, const Layout& layout, Operation& operation);
  // Records this widget's bounds and its children's.
  virtual void record(const Tree& tree, const Layout& layout, std::size_t depth, std::vector<ElementRecord>& out);
  // Overlays of this widget and its children, for this frame.
  virtual void overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out);
};

// An owned widget: what view functions build and return.
class Element {
 public:
  Element() = default;
  template <class W, class = std::enable_if_t<std::is_base_of_v<Widget, W>>>
  Element(std::unique_ptr<W> w) : widget_(std::move(w)) {}  // NOLINT
  // Takes a widget built by value (`button(...).padding(4)`).
  template <class W,
            class = std::enable_if_t<std::is_base_of_v<Widget, std::decay_t<W>> && !std::is_lvalue_reference_v<W>>>
  Element(W&& w) : widget_(std::make_unique<std::decay_t<W>>(std::forward<W>(w))) {}  // NOLINT
  template <class W, class... Args>
  static Element make(Args&&... args) {
    return Element(std::make_unique<W>(std::forward<Args>(args)...));
  }
  Widget& widget() const { return *widget_; }
  Widget* operator->() const { return widget_.get(); }
  Widget& operator*() const { return *widget_; }
  explicit operator bool() const { return widget_ != nullptr; }

 private:
  std::unique_ptr<Widget> widget_;
};

// Helpers for widgets with children.
void diff_children(std::span<Element> children, Tree& tree);
EventStatus children_on_event(std::span<Element> children, Tree& tree, const Event& event, const Layout& layout,
                              const Cursor& cursor, Shell& shell, const Rect& viewport);
void draw_children(std::span<Element> children, const Tree& tree, Renderer& renderer, const Layout& layout,
                   const Cursor& cursor, const Rect& viewport);
MouseCursor children_mouse_interaction(std::span<Element> children, const Tree& tree, const Layout& layout,
                                       const Cursor& cursor, const Rect& viewport);

}  // namespace ravlin::app::ui
