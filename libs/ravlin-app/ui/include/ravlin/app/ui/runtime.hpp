#pragma once
// The runtime: SDL2 windows and events, one shared OpenGL 3.3 core context,
// one Dear ImGui context per window over the shared font atlas, drawn by
// ImGui's OpenGL3 renderer. Widgets lay out, draw and hear the mouse in
// logical pixels; each window draws them at its scale (on Windows the DPI
// of its monitor over 96, SDL's sizes and mouse being logical there; 1
// elsewhere), with fonts baked for that scale. Input reaches widgets and ImGui from the event
// fields only. One turn of the loop: every pending event in one batch ->
// widgets -> the program's update -> per window: view, layout, draw, swap.
// Between turns the loop sleeps until an event or the nearest redraw request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/app/ui/event.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

struct WindowSettings {
  Size size{1024, 768};
  std::optional<Size> min_size;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool accepts_drops = true;
  bool skip_taskbar = false;
};

class Runtime;

// A window's native handle as the windowing layer gives it.
struct NativeHandle {
  enum class Kind { None, Win32, X11, Wayland, Other };
  Kind kind = Kind::None;
  void* window = nullptr;        // HWND, wl_surface*
  std::uint64_t x11_window = 0;  // an X11 Window
};

// What the runtime drives.
class Program {
 public:
  virtual ~Program() = default;
  // First call, before the first turn: open the windows.
  virtual void boot(Runtime& runtime) = 0;
  virtual std::string title(WindowId window) const = 0;
  virtual Element view(WindowId window) = 0;
  virtual std::shared_ptr<const Theme> theme(WindowId window) const = 0;
  // One turn: the batch's events in order (with whether a widget captured
  // them) and the messages widgets published. Called whenever something
  // happened: input, a wake-up, a published message. Returns whether the
  // state may have changed: then every window's view is built anew;
  // otherwise only the windows that had input are drawn again.
  virtual bool update(Runtime& runtime, std::vector<WindowEvent> events, std::vector<AnyMessage> messages) = 0;
};

struct RuntimeOptions {
  // The clock of redraw instants; tests pass a manual one.
  std::function<Instant()> clock;
};

// A frame read back from the back buffer before the swap; row 0 is the top.
struct CapturedFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  Color pixel(int x, int y) const;
};

class Runtime {
 public:
  // Starts SDL's video, the shared GL context and the fonts. Any failure is
  // fatal (through the crash hook when installed), with SDL's text.
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static WindowId next_window_id();

  // Window actions, applied at once.
  void open_window(WindowId id, const WindowSettings& settings);
  // Opens a window; the program hears event::Opened in the next turn.
  // Closes the window; the program hears event::Closed in the next turn.
  void close_window(WindowId id);
  void set_visible(WindowId id, bool visible);
  void set_resizable(WindowId id, bool resizable);
  void focus_window(WindowId id);
  bool has_window(WindowId id) const;
  std::vector<WindowId> windows() const;
  // Runs an operation on the window's element tree once this turn's views
  // are built (so it reaches widgets the update just added).
  void operate(WindowId id, std::unique_ptr<Operation> operation);
  NativeHandle native_handle(WindowId id) const;
  void write_clipboard(const std::string& text);
  // Drops the keyboard, mouse and touch input waiting to be taken: what
  // reached the program while a modal native dialog blocked the loop, as a
  // disabled owner window would never have seen it.
  void drop_queued_input();
  // Asks for the window to be drawn in the next turn.
  void request_redraw(WindowId id);
  void exit();
  bool exiting() const { return exiting_; }

  // Thread-safe: wakes the loop from any thread.
  std::function<void()> waker() const;

  // Runs turns until exit().
  void run(Program& program);
  // One turn. Waits at most `max_wait` for an event when none is pending
  // and no redraw is due (never past the nearest redraw request). Returns
  // whether anything was handled.
  bool step(Program& program, std::chrono::milliseconds max_wait = std::chrono::milliseconds(0));
  // Turns for a while (real time), sleeping when idle.
  void run_for(Program& program, std::chrono::milliseconds duration);
  std::optional<Instant> next_redraw() const;
  Instant now() const;

  // For tests and the program: what was drawn.
  std::uint32_t sdl_window_id(WindowId id) const;
  Size window_size(WindowId id) const;
  std::uint64_t frames_drawn(WindowId id) const;
  const std::vector<ElementRecord>& records(WindowId id) const;
  // Reads every drawn frame back while on.
  void set_capture(bool on) { capture_ = on; }
  const CapturedFrame* last_frame(WindowId id) const;

 private:
  struct Window;
  struct Impl;
  struct Turn;
  Window* find(WindowId id) const;
  // Takes every waiting SDL event and turns it into the turn's window
  // events and widget messages; returns how many it took.
  std::size_t take_events(Program& program, Turn& turn);
  void handle_event(Program& program, Window& w, const Event& e, std::vector<WindowEvent>& events,
                    std::vector<AnyMessage>& messages);
  void rebuild(Program& program, Window& w);
  void relayout(Window& w);
  // Reads the window's scale and logical size; returns whether either changed.
  bool update_metrics(Window& w) const;
  // Bakes the fonts of every window's scale before the windows draw.
  void prepare_scales();
  void draw(Program& program, Window& w);

  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::function<Instant()> clock_;
  bool exiting_ = false;
  bool capture_ = false;
  bool booted_ = false;
};

}  // namespace ravlin::app::ui
