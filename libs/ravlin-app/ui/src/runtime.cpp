/*
 * Runs the SDL event loop for windows that all share one OpenGL 3.3 context and one font atlas;
 * each window has its own ImGui context, used to build draw lists. Each step waits for input or
 * the nearest scheduled redraw. It turns SDL events into widget events, sent to overlays first and
 * then to the widget tree, and hands the events and messages to the Program, rebuilding views when
 * update asks. It then runs queued operations, rebakes fonts for the scales in use and redraws
 * dirty windows. Image textures are cached by image id and freed once their pixel buffers are
 * gone.
 */
#include "ravlin/app/ui/runtime.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <GL/gl.h>
// Windows' gl.h stops at OpenGL 1.1; later constants (GL_CLAMP_TO_EDGE) are in glext.h.
#include <GL/glext.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>

#include "platform/desktop.hpp"
#include "platform/pointer_presses.hpp"
#include "platform/window_scale.hpp"
#include "ravlin/app/ui/containers.hpp"
#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/utils/crash_report.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app::ui {

namespace {

// Appends SDL's last error text to the fatal message.
[[noreturn]] void sdl_fatal(std::string_view what, utils::SourceLocation where = utils::SourceLocation::current()) {
  utils::fatal(fmt::format("{}: {}", what, SDL_GetError()), where);
}

}  // namespace

// RGBA images of every window, uploaded once into the shared context and
// deleted when the last handle to their pixels is gone. Outside the unnamed
// namespace: a member of Runtime::Impl.
class GlTextures final : public TextureSource {
 public:
  // Uploads an image on first request and reuses it by image id after that; an image larger than
  // GL's limit on either side gets no texture. The shared context must be current.
  std::optional<TextureId> texture(const ImageHandle& image) override {
    if (!image.valid()) return std::nullopt;
    if (auto it = entries_.find(image.id); it != entries_.end()) return TextureId(it->second.name);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (image.width > std::uint32_t(max_size) || image.height > std::uint32_t(max_size)) return std::nullopt;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows of 4-byte pixels, tightly packed, read with no row padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(image.width), GLsizei(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.pixels->data());
    // Only a weak reference to the pixels is kept, so the cache never keeps them alive; collect()
    // frees the texture once the last owner drops them.
    entries_[image.id] = Entry{name, image.pixels};
    return TextureId(name);
  }

  // Called at the end of each step with the shared context current.
  void collect() {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.pixels.expired()) {
        glDeleteTextures(1, &it->second.name);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void clear() {
    for (auto& [id, e] : entries_) glDeleteTextures(1, &e.name);
    entries_.clear();
  }

 private:
  struct Entry {
    GLuint name = 0;
    std::weak_ptr<const std::vector<std::uint8_t>> pixels;
  };
  std::unordered_map<std::uint64_t, Entry> entries_;
};

namespace {

// Left and right keys both count.
Modifiers modifiers_of(Uint16 mod) {
  Modifiers m;
  if (mod & KMOD_SHIFT) m.bits |= Modifiers::kShift;
  if (mod & KMOD_CTRL) m.bits |= Modifiers::kCtrl;
  if (mod & KMOD_ALT) m.bits |= Modifiers::kAlt;
  if (mod & KMOD_GUI) m.bits |= Modifiers::kLogo;
  return m;
}

// Maps an SDL key code to a Key and the text it stands for. Printable ASCII from 33 to 126 becomes
// Key::Character, with letters lower-cased whatever the shift state.
std::pair<Key, std::string> key_of(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return {Key::Enter, {}};
    case SDLK_ESCAPE:
      return {Key::Escape, {}};
    case SDLK_BACKSPACE:
      return {Key::Backspace, {}};
    case SDLK_DELETE:
      return {Key::Delete, {}};
    case SDLK_TAB:
      return {Key::Tab, {}};
    case SDLK_SPACE:
      return {Key::Space, " "};
    case SDLK_LEFT:
      return {Key::Left, {}};
    case SDLK_RIGHT:
      return {Key::Right, {}};
    case SDLK_UP:
      return {Key::Up, {}};
    case SDLK_DOWN:
      return {Key::Down, {}};
    case SDLK_HOME:
      return {Key::Home, {}};
    case SDLK_END:
      return {Key::End, {}};
    case SDLK_PAGEUP:
      return {Key::PageUp, {}};
    case SDLK_PAGEDOWN:
      return {Key::PageDown, {}};
    default:
      break;
  }
  if (sym > 32 && sym < 127) {
    char c = char(sym);
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return {Key::Character, std::string(1, c)};
  }
  return {Key::Unidentified, {}};
}

MouseButton button_of(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT:
      return MouseButton::Left;
    case SDL_BUTTON_RIGHT:
      return MouseButton::Right;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::Middle;
    default:
      return MouseButton::Other;
  }
}

// Grab and Grabbing share the move cursor.
SDL_SystemCursor system_cursor(MouseCursor c) {
  switch (c) {
    case MouseCursor::Default:
      return SDL_SYSTEM_CURSOR_ARROW;
    case MouseCursor::Pointer:
      return SDL_SYSTEM_CURSOR_HAND;
    case MouseCursor::Text:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case MouseCursor::Grab:
    case MouseCursor::Grabbing:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case MouseCursor::ResizeHorizontal:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case MouseCursor::ResizeVertical:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case MouseCursor::Crosshair:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case MouseCursor::NotAllowed:
      return SDL_SYSTEM_CURSOR_NO;
  }
  return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

// Coordinates out of range read as transparent; rows run top-down because draw flips them.
Color CapturedFrame::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return kTransparent;
  const std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

struct Runtime::Window {
  WindowId id = 0;
  SDL_Window* sdl = nullptr;
  ImGuiContext* imgui = nullptr;
  WindowSettings settings;
  std::string title;
  Size size{};       // logical pixels: what the widgets lay out in
  double scale = 1;  // pixels per logical pixel (the display's scaling)
  Element root;
  Tree tree;
  Node layout;
  std::optional<Point> cursor;
  Modifiers modifiers{};
  // Earliest instant a widget asked to be redrawn at; step clears it once reached.
  std::optional<Instant> redraw_at;
  // Set by anything that needs a redraw; a completed draw clears it.
  bool dirty = true;
  // Completed draws; 0 means this window has not yet made a font texture, which prepare_scales
  // relies on.
  std::uint64_t frames = 0;
  // Refilled from the tree after each draw.
  std::vector<ElementRecord> records;
  // Filled only while capture_ is set.
  std::optional<CapturedFrame> frame;
};

struct Runtime::Impl {
  SDL_Window* gl_window = nullptr;
  SDL_GLContext gl = nullptr;
  // SDL user event type that waker() posts.
  Uint32 wake_event = 0;
  GlTextures textures;
  // System cursors made on first use and freed in the destructor.
  std::map<MouseCursor, SDL_Cursor*> cursors;
  std::vector<WindowEvent> closed;  // reported in the next turn
  std::vector<AnyMessage> pending;  // published while drawing, handled in the next turn
  std::vector<std::pair<WindowId, std::unique_ptr<Operation>>> operations;  // run after the views are built
  // Set by step on each turn; open_window reads titles through it.
  Program* program = nullptr;
};

namespace {

struct OverlayLayer {
  std::vector<std::unique_ptr<Overlay>> overlays;
  std::vector<Node> nodes;
};

}  // namespace

// Order matters here: hints before SDL_Init, GL attributes before the first GL window, and the
// context current before anything is uploaded.
Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()), clock_(std::move(options.clock)) {
  // With no clock given, Clock::now is used.
  if (!clock_) clock_ = [] { return Clock::now(); };
  // The program has its own fatal-signal handling; SDL must not turn
  // SIGINT/SIGTERM into quit events behind it.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click that activates a window is also delivered to it.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Asks X11 not to bypass the compositor for these windows.
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
#if defined(_WIN32)
  // Window sizes, positions and the mouse in logical pixels ("points"): SDL
  // sizes each window for its monitor's scale, follows a move to a monitor
  // of another scale (WM_DPICHANGED) and reports the client area's pixels
  // as the drawable size. The process is aware of each monitor's scale (its
  // manifest), so Windows stretches nothing.
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
#endif
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) sdl_fatal("the window system could not start");
  // Windows' driver starts even where no window can be shown (Wine with no
  // X display); the first window would fail later, less plainly.
  if (!platform::desktop_can_show_windows()) {
    SDL_SetError("no display could be reached (no window can be created)");
    sdl_fatal("the window system could not start");
  }
  // With no display it can reach, SDL goes on with a driver that shows
  // nothing, and the program would run unseen. Such a driver is taken only
  // when SDL_VIDEODRIVER names it.
  if (const char* driver = SDL_GetCurrentVideoDriver()) {
    const std::string_view name = driver;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    // An offscreen or dummy driver is accepted only when SDL_VIDEODRIVER contains its name.
    if ((name == "offscreen" || name == "dummy") && (!asked || std::string_view(asked).find(name) == std::string_view::npos)) {
      SDL_SetError("no display could be reached (only SDL's %s video driver started)", driver);
      sdl_fatal("the window system could not start");
    }
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // The one GL context lives on a hidden 1x1 window; every window draws with it.
  impl_->gl_window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                      SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!impl_->gl_window) sdl_fatal("the OpenGL window could not be created");
  impl_->gl = SDL_GL_CreateContext(impl_->gl_window);
  if (!impl_->gl) sdl_fatal("the OpenGL 3.3 context could not be created");
  if (SDL_GL_MakeCurrent(impl_->gl_window, impl_->gl) != 0) sdl_fatal("the OpenGL context could not be made current");
  // Buffer swaps do not wait for vertical sync.
  SDL_GL_SetSwapInterval(0);
  impl_->wake_event = SDL_RegisterEvents(1);
  // Uint32(-1) is SDL's result when no user event types are left.
  if (impl_->wake_event == Uint32(-1)) sdl_fatal("no user event left for waking the loop");
  // Drop events are turned on; each window still filters them by accepts_drops.
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  // Turns on SDL_TEXTINPUT events.
  SDL_StartTextInput();
  // Bakes the scale-1 fonts before any ImGui context refers to the atlas.
  font_atlas();
}

// Windows close first, each shutting down its ImGui renderer; then the textures are deleted with
// the context current, then the cursors, the context, the hidden window and SDL itself.
Runtime::~Runtime() {
  while (!windows_.empty()) close_window(windows_.back()->id);
  SDL_GL_MakeCurrent(impl_->gl_window, impl_->gl);
  impl_->textures.clear();
  for (auto& [kind, cursor] : impl_->cursors) SDL_FreeCursor(cursor);
  SDL_GL_DeleteContext(impl_->gl);
  SDL_DestroyWindow(impl_->gl_window);
  SDL_Quit();
}

WindowId Runtime::next_window_id() {
  // Atomic, so ids can be taken from any thread; they start at 1.
  static std::atomic<WindowId> next{1};
  return next.fetch_add(1);
}

// Reads the window's scale (on Windows; 1 elsewhere) and its logical size, and returns whether
// either changed. At scale 1.5 with a 1501x900 drawable, the size becomes about 1000.67x600.
bool Runtime::update_metrics(Window& w) const {
  double scale = 1;
#if defined(_WIN32)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w.sdl, &info) && info.subsystem == SDL_SYSWM_WINDOWS) {
    scale = platform::window_scale(info.info.win.window);
  }
#endif
  Size size;
  if (scale == 1) {
    int width = 0, height = 0;
    SDL_GetWindowSize(w.sdl, &width, &height);
    size = {double(width), double(height)};
  } else {
    // The pixels over the scale: the layout covers every pixel (SDL's own
    // logical size is rounded to whole points).
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(w.sdl, &width, &height);
    size = {width / scale, height / scale};
  }
  const bool changed = scale != w.scale || size != w.size;
  w.scale = scale;
  w.size = size;
  return changed;
}

Runtime::Window* Runtime::find(WindowId id) const {
  for (const auto& w : windows_) {
    if (w->id == id) return w.get();
  }
  return nullptr;
}

// Creates the SDL window centred, an ImGui context on the shared atlas and the OpenGL backend for
// it. The Opened event is queued in impl_->closed and reported in the next turn.
void Runtime::open_window(WindowId id, const WindowSettings& s) {
  Uint32 flags = SDL_WINDOW_OPENGL | (s.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
  if (s.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!s.decorations) flags |= SDL_WINDOW_BORDERLESS;
  if (s.skip_taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
  auto w = std::make_unique<Window>();
  w->id = id;
  w->settings = s;
  // Before the first step there is no program, so the title stays empty until rebuild sets it.
  w->title = impl_->program ? impl_->program->title(id) : std::string();
  w->sdl = SDL_CreateWindow(w->title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, int(s.size.width),
                            int(s.size.height), flags);
  if (!w->sdl) sdl_fatal("a window could not be created");
  if (s.min_size) SDL_SetWindowMinimumSize(w->sdl, int(s.min_size->width), int(s.min_size->height));
  update_metrics(*w);

  // The previous ImGui context is restored afterwards, so opening a window while another context
  // is current leaves that context in place.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  w->imgui = ImGui::CreateContext(&font_atlas());
  ImGui::SetCurrentContext(w->imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The backend makes its GL objects in the shared context, made current on this window.
  SDL_GL_MakeCurrent(w->sdl, impl_->gl);
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) utils::fatal("the OpenGL renderer could not start");
  ImGui::SetCurrentContext(previous);
  windows_.push_back(std::move(w));
  // A press counts where it lands, also right after the pointer came back
  // into the window (platform/pointer_presses.hpp).
  if (NativeHandle handle = native_handle(id); handle.kind == NativeHandle::Kind::Win32) {
    platform::move_before_presses(handle.window);
  }
  impl_->closed.push_back(WindowEvent{id, event::Opened{}, EventStatus::Ignored});
}

// Unknown ids are ignored. The backend's shutdown releases the font texture, and the atlas is
// shared, so the first remaining window makes the font texture again.
void Runtime::close_window(WindowId id) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [id](const auto& w) { return w->id == id; });
  if (it == windows_.end()) return;
  Window& w = **it;
  SDL_GL_MakeCurrent(w.sdl, impl_->gl);
  ImGui::SetCurrentContext(w.imgui);
  ImGui_ImplOpenGL3_Shutdown();  // also drops the atlas' texture id
  ImGui::DestroyContext(w.imgui);
  ImGui::SetCurrentContext(nullptr);
  SDL_DestroyWindow(w.sdl);
  windows_.erase(it);
  // The shared atlas needs a texture again: the next window makes a fresh one.
  if (!windows_.empty()) {
    Window& next = *windows_.front();
    SDL_GL_MakeCurrent(next.sdl, impl_->gl);
    ImGui::SetCurrentContext(next.imgui);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    ImGui::SetCurrentContext(nullptr);
  }
  // Reported in the next turn.
  impl_->closed.push_back(WindowEvent{id, event::Closed{}, EventStatus::Ignored});
}

void Runtime::set_visible(WindowId id, bool visible) {
  if (Window* w = find(id)) {
    if (visible)
      SDL_ShowWindow(w->sdl);
    else
      SDL_HideWindow(w->sdl);
    w->settings.visible = visible;
    w->dirty = true;
  }
}

void Runtime::set_resizable(WindowId id, bool resizable) {
  if (Window* w = find(id)) SDL_SetWindowResizable(w->sdl, resizable ? SDL_TRUE : SDL_FALSE);
}

void Runtime::focus_window(WindowId id) {
  if (Window* w = find(id)) SDL_RaiseWindow(w->sdl);
}

bool Runtime::has_window(WindowId id) const { return find(id) != nullptr; }

std::vector<WindowId> Runtime::windows() const {
  std::vector<WindowId> out;
  for (const auto& w : windows_) out.push_back(w->id);
  return out;
}

// Queued; step runs it after update and rebuild, on the window's fresh tree, and drops it if the
// window is gone by then.
void Runtime::operate(WindowId id, std::unique_ptr<Operation> operation) {
  impl_->operations.emplace_back(id, std::move(operation));
}

void Runtime::request_redraw(WindowId id) {
  if (Window* w = find(id)) w->dirty = true;
}

// run and run_for stop after the current step.
void Runtime::exit() { exiting_ = true; }

// The function captures only the event type; calling it ends the loop's wait and sets turn.woken.
std::function<void()> Runtime::waker() const {
  Uint32 type = impl_->wake_event;
  return [type] {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);  // thread-safe
  };
}

Instant Runtime::now() const { return clock_(); }

// Earliest redraw instant over all windows, or none.
std::optional<Instant> Runtime::next_redraw() const {
  std::optional<Instant> next;
  for (const auto& w : windows_) {
    if (w->redraw_at && (!next || *w->redraw_at < *next)) next = w->redraw_at;
  }
  return next;
}

// The handle keeps its default kind when the window is unknown or SDL gives no info; only the
// drivers compiled into SDL get a case.
NativeHandle Runtime::native_handle(WindowId id) const {
  Window* w = find(id);
  NativeHandle handle;
  if (!w) return handle;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w->sdl, &info)) return handle;
  switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
    case SDL_SYSWM_WINDOWS:
      handle.kind = NativeHandle::Kind::Win32;
      handle.window = info.info.win.window;
      break;
#endif
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
      handle.kind = NativeHandle::Kind::X11;
      handle.x11_window = std::uint64_t(info.info.x11.window);
      break;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
      handle.kind = NativeHandle::Kind::Wayland;
      handle.window = info.info.wl.surface;
      break;
#endif
    default:
      handle.kind = NativeHandle::Kind::Other;
      break;
  }
  return handle;
}

void Runtime::write_clipboard(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

// Pumps first so that events still waiting in the system queue are discarded too; the range
// includes key, text and mouse events.
void Runtime::drop_queued_input() {
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_KEYDOWN, SDL_MULTIGESTURE);
}

std::uint32_t Runtime::sdl_window_id(WindowId id) const {
  Window* w = find(id);
  return w ? SDL_GetWindowID(w->sdl) : 0;
}

Size Runtime::window_size(WindowId id) const {
  Window* w = find(id);
  return w ? w->size : Size{};
}

std::uint64_t Runtime::frames_drawn(WindowId id) const {
  Window* w = find(id);
  return w ? w->frames : 0;
}

const std::vector<ElementRecord>& Runtime::records(WindowId id) const {
  static const std::vector<ElementRecord> none;
  Window* w = find(id);
  return w ? w->records : none;
}

const CapturedFrame* Runtime::last_frame(WindowId id) const {
  Window* w = find(id);
  return w && w->frame ? &*w->frame : nullptr;
}

// The loop ------------------------------------------------------------------------

void Runtime::run(Program& program) {
  while (!exiting_) step(program, std::chrono::hours(1));
}

// The deadline uses the real clock, not clock_; each step's wait is capped at the time left.
void Runtime::run_for(Program& program, std::chrono::milliseconds duration) {
  auto deadline = Clock::now() + duration;
  while (!exiting_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    step(program, left);
  }
}

namespace {

bool is_keyboard_event(const Event& e) {
  return std::holds_alternative<event::KeyPressed>(e) || std::holds_alternative<event::KeyReleased>(e) ||
         std::holds_alternative<event::TextInput>(e);
}

// Whether a widget of the tree has the keyboard focus.
bool holds_keyboard_focus(Widget& root, Tree& tree, const Node& layout) {
  // Visits every focusable widget and records whether any is focused.
  struct Probe final : Operation {
    bool focused = false;
    void focusable(FocusState& state, std::optional<WidgetId>) override { focused = focused || state.focused; }
  } probe;
  root.operate(tree, Layout(layout, {0, 0}), probe);
  return probe.focused;
}

// Overlays and their layouts within the window, in the order the tree yields them; later ones are
// drawn on top.
OverlayLayer overlays_of(Widget& root, Tree& tree, const Node& layout, Size window) {
  OverlayLayer layer;
  root.overlays(tree, Layout(layout, {0, 0}), layer.overlays);
  for (auto& o : layer.overlays) layer.nodes.push_back(o->layout(window));
  return layer;
}

}  // namespace

// Lays out the root within the window size; does nothing before the first view.
void Runtime::relayout(Window& w) {
  if (!w.root) return;
  w.layout = w.root->layout(w.tree, Limits{{0, 0}, w.size});
}

// Asks the program for a new view and diffs it into the existing tree, so widget state survives,
// then lays it out again. A null view becomes an empty shrink space.
void Runtime::rebuild(Program& program, Window& w) {
  w.root = program.view(w.id);
  if (!w.root) w.root = Element(std::make_unique<Space>(Length::shrink(), Length::shrink()));
  w.root->diff(w.tree);
  relayout(w);
  std::string title = program.title(w.id);
  if (title != w.title) {
    w.title = title;
    SDL_SetWindowTitle(w.sdl, w.title.c_str());
  }
  w.dirty = true;
}

// Updates cursor tracking and ImGui's input, then routes the event. Overlays get it first, topmost
// down, and all of them see it even after one captures it. The tree gets it only if no overlay
// captured it, with an empty cursor when any overlay is under the pointer. Messages, redraw times
// and relayout requests are collected from the shell, and every event except RedrawRequested is
// reported to the program.
void Runtime::handle_event(Program&, Window& w, const Event& e, std::vector<WindowEvent>& events,
                           std::vector<AnyMessage>& messages) {
  if (auto* m = std::get_if<event::CursorMoved>(&e)) w.cursor = m->position;
  if (std::holds_alternative<event::CursorLeft>(e)) w.cursor.reset();
  if (std::holds_alternative<event::Resized>(e)) relayout(w);
  // ImGui hears the same input, from the same fields.
  if (w.imgui) {
    ImGui::SetCurrentContext(w.imgui);
    ImGuiIO& io = ImGui::GetIO();
    // ImGui's mouse position is in framebuffer pixels; -FLT_MAX means no mouse.
    io.MousePos =
        w.cursor ? ImVec2(float(w.cursor->x * w.scale), float(w.cursor->y * w.scale)) : ImVec2(-FLT_MAX, -FLT_MAX);
    // Middle maps to ImGui's third button; Other is filtered out below.
    auto index = [](MouseButton b) { return b == MouseButton::Left ? 0 : b == MouseButton::Right ? 1 : 2; };
    if (auto* p = std::get_if<event::ButtonPressed>(&e); p && p->button != MouseButton::Other) {
      io.MouseDown[index(p->button)] = true;
    }
    if (auto* p = std::get_if<event::ButtonReleased>(&e); p && p->button != MouseButton::Other) {
      io.MouseDown[index(p->button)] = false;
    }
    if (auto* t = std::get_if<event::TextInput>(&e)) io.AddInputCharactersUTF8(t->text.c_str());
    ImGui::SetCurrentContext(nullptr);
  }

  EventStatus status = EventStatus::Ignored;
  if (w.root) {
    // The shell carries this event's timestamp and collects what widgets publish.
    Shell shell(clock_());
    shell.read_clipboard = [] {
      char* text = SDL_GetClipboardText();
      std::string out = text ? text : "";
      SDL_free(text);
      return out;
    };
    shell.write_clipboard = [](const std::string& text) { SDL_SetClipboardText(text.c_str()); };
#if defined(_WIN32)
    if (NativeHandle handle = native_handle(w.id); handle.kind == NativeHandle::Kind::Win32) {
      shell.native_window = handle.window;
    }
#endif
    OverlayLayer layer = overlays_of(*w.root, w.tree, w.layout, w.size);
    Cursor cursor{w.cursor};
    Cursor base = cursor;
    for (std::size_t k = layer.overlays.size(); k-- > 0;) {
      Layout ol(layer.nodes[k], {0, 0});
      if (layer.overlays[k]->on_event(e, ol, cursor, shell) == EventStatus::Captured) {
        status = EventStatus::Captured;
        shell.mark_captured();
      }
      // Any overlay under the pointer hides the cursor from the tree beneath it.
      if (w.cursor && layer.overlays[k]->is_over(ol, *w.cursor)) base = Cursor{};
    }
    if (status != EventStatus::Captured) {
      // Keys belong to the widget holding the keyboard focus (a focused text
      // input): every other widget hears them as already captured, whatever
      // the order in which the tree hands the event down.
      if (is_keyboard_event(e) && holds_keyboard_focus(*w.root, w.tree, w.layout)) shell.mark_captured();
      status =
          w.root->on_event(w.tree, e, Layout(w.layout, {0, 0}), base, shell, Rect{0, 0, w.size.width, w.size.height});
    }
    for (auto& m : shell.messages()) messages.push_back(std::move(m));
    // Keeps the earliest redraw that was asked for.
    if (auto at = shell.redraw_at(); at && (!w.redraw_at || *at < *w.redraw_at)) w.redraw_at = at;
    if (shell.layout_invalid()) relayout(w);
  }
  // RedrawRequested comes from step itself and is not reported.
  if (!std::holds_alternative<event::RedrawRequested>(e)) events.push_back(WindowEvent{w.id, e, status});
  // Every event marks the window for redraw.
  w.dirty = true;
}

// What one turn of the loop hands to the program.
struct Runtime::Turn {
  std::vector<WindowEvent> events;
  std::vector<AnyMessage> messages;
  bool woken = false;
  std::vector<WindowId> to_close;
};

// Drains SDL's queue first, then translates the batch; returns how many SDL events were taken,
// including any for no known window.
std::size_t Runtime::take_events(Program& program, Turn& turn) {
  std::vector<SDL_Event> batch;
  for (SDL_Event e; SDL_PollEvent(&e);) batch.push_back(e);
  std::vector<WindowEvent>& events = turn.events;
  std::vector<AnyMessage>& messages = turn.messages;

  // Events for the hidden GL window or a closed window get nullptr, and deliver drops them.
  auto window_of = [this](Uint32 sdl_id) -> Window* {
    for (auto& w : windows_) {
      if (SDL_GetWindowID(w->sdl) == sdl_id) return w.get();
    }
    return nullptr;
  };
  auto deliver = [&](Window* w, const Event& e) {
    if (w) handle_event(program, *w, e, events, messages);
  };
  // Sends CursorMoved only when the position differs; button and wheel events call it first, so
  // widgets see the pointer where the press happened.
  auto move_cursor = [&](Window* w, int x, int y) {
    if (!w) return;
    Point p{double(x), double(y)};
    if (!w->cursor || *w->cursor != p) deliver(w, event::CursorMoved{p});
  };

  for (const SDL_Event& e : batch) {
    if (e.type == impl_->wake_event) {
      turn.woken = true;
      continue;
    }
    switch (e.type) {
      case SDL_WINDOWEVENT: {
        Window* w = window_of(e.window.windowID);
        if (!w) break;
        switch (e.window.event) {
          // Widgets hear CloseRequested now; the window itself is closed in step after the whole
          // batch.
          case SDL_WINDOWEVENT_CLOSE:
            deliver(w, event::CloseRequested{});
            turn.to_close.push_back(w->id);
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // Also sent, with the same logical size, when the window's scale
            // changed (moved to a monitor of another scale).
            update_metrics(*w);
            deliver(w, event::Resized{w->size});
            break;
#if defined(_WIN32)
          case SDL_WINDOWEVENT_MOVED:
          case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            if (update_metrics(*w)) deliver(w, event::Resized{w->size});
            break;
#endif
          case SDL_WINDOWEVENT_ENTER:
            deliver(w, event::CursorEntered{});
            break;
          case SDL_WINDOWEVENT_LEAVE:
            deliver(w, event::CursorLeft{});
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            deliver(w, event::Focused{});
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            deliver(w, event::Unfocused{});
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
            w->dirty = true;
            break;
          default:
            break;
        }
        break;
      }
      case SDL_MOUSEMOTION:
        move_cursor(window_of(e.motion.windowID), e.motion.x, e.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN: {
        Window* w = window_of(e.button.windowID);
        move_cursor(w, e.button.x, e.button.y);
        deliver(w, event::ButtonPressed{button_of(e.button.button), e.button.clicks});
        break;
      }
      case SDL_MOUSEBUTTONUP: {
        Window* w = window_of(e.button.windowID);
        move_cursor(w, e.button.x, e.button.y);
        deliver(w, event::ButtonReleased{button_of(e.button.button)});
        break;
      }
      case SDL_MOUSEWHEEL: {
        Window* w = window_of(e.wheel.windowID);
        move_cursor(w, e.wheel.mouseX, e.wheel.mouseY);
        double dx = e.wheel.preciseX, dy = e.wheel.preciseY;
        // Flipped devices report reversed deltas; negating both gives the usual direction.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
        // preciseX and preciseY keep fractional wheel steps.
        deliver(w, event::WheelScrolled{dx, dy, false});
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        Window* w = window_of(e.key.windowID);
        auto [key, character] = key_of(e.key.keysym.sym);
        Modifiers mods = modifiers_of(e.key.keysym.mod);
        // A modifier change is sent as its own event before the key event that revealed it.
        if (w && mods != w->modifiers) {
          w->modifiers = mods;
          deliver(w, event::ModifiersChanged{mods});
        }
        // w may be null here; deliver drops the event then.
        if (e.type == SDL_KEYDOWN)
          deliver(w, event::KeyPressed{key, character, mods, e.key.repeat != 0});
        else
          deliver(w, event::KeyReleased{key, character, mods});
        break;
      }
      case SDL_TEXTINPUT:
        deliver(window_of(e.text.windowID), event::TextInput{e.text.text});
        break;
      case SDL_DROPFILE: {
        Window* w = window_of(e.drop.windowID);
        // Drops on windows that do not accept them are ignored, but the name is freed either way
        // below.
        if (w && w->settings.accepts_drops && e.drop.file) {
#if defined(_WIN32)
          // SDL names the file in UTF-8; a narrow path would read the code page.
          deliver(w, event::FileDropped{utils::path_from_utf8(e.drop.file)});
#else
          deliver(w, event::FileDropped{std::string(e.drop.file)});  // the name's bytes
#endif
        }
        SDL_free(e.drop.file);
        break;
      }
      default:
        break;
    }
  }
  return batch.size();
}

// One turn: boot on the first call, wait, collect events, update, run operations, rebake fonts and
// redraw dirty windows. Returns whether anything happened or any SDL event was taken, which lets
// callers recognise an idle turn.
bool Runtime::step(Program& program, std::chrono::milliseconds max_wait) {
  impl_->program = &program;
  bool happened = false;
  if (!booted_) {
    booted_ = true;
    // boot may open windows; each one gets its first view right after.
    program.boot(*this);
    for (auto& w : windows_) rebuild(program, *w);
    happened = true;
  }

  // Sleep until an event arrives or the nearest redraw is due.
  SDL_PumpEvents();
  // Sleeps only when nothing is queued anywhere. The wait ends at the nearest redraw, rounded up
  // so it does not wake early: a redraw 2.3 ms away gives a 3 ms wait.
  if (!happened && impl_->closed.empty() && impl_->pending.empty() && impl_->operations.empty() &&
      !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
    auto wait = max_wait;
    if (auto next = next_redraw()) {
      auto until = std::chrono::ceil<std::chrono::milliseconds>(*next - clock_());
      wait = std::min(wait, std::max(std::chrono::milliseconds(0), until));
    }
    if (wait.count() > 0) {
      // Capped so the count fits SDL's int timeout.
      SDL_WaitEventTimeout(nullptr, int(std::min<std::int64_t>(wait.count(), 1 << 30)));
    }
  }

  Turn turn;
  // The moved-from vectors are cleared, so they are surely empty for the next turn.
  turn.events = std::move(impl_->closed);
  impl_->closed.clear();
  turn.messages = std::move(impl_->pending);
  impl_->pending.clear();
  const std::size_t taken = take_events(program, turn);
  // Windows close after every event in the batch has been delivered; close_window queues Closed
  // for the next turn.
  for (WindowId id : turn.to_close) close_window(id);

  // Windows whose redraw instant has come are drawn in this turn.
  Instant now = clock_();
  for (auto& w : windows_) {
    if (w->redraw_at && *w->redraw_at <= now) {
      w->redraw_at.reset();
      w->dirty = true;
      happened = true;
    }
  }

  // update runs when anything arrived, even a bare wake; a true result rebuilds every window's
  // view.
  if (!turn.events.empty() || !turn.messages.empty() || turn.woken || !turn.to_close.empty()) {
    if (program.update(*this, std::move(turn.events), std::move(turn.messages))) {
      for (auto& w : windows_) rebuild(program, *w);
    }
    happened = true;
  }

  // Operations the program asked for, on the trees just built.
  auto operations = std::move(impl_->operations);
  impl_->operations.clear();
  for (auto& [id, op] : operations) {
    Window* w = find(id);
    if (!w || !w->root) continue;
    w->root->operate(w->tree, Layout(w->layout, {0, 0}), *op);
    w->dirty = true;
    happened = true;
  }

  // Runs before drawing, so fonts exist for each window's current scale.
  prepare_scales();

  // Each drawn window's widgets hear RedrawRequested first (animations advance
  // there); what they publish is handled in the next turn.
  for (auto& w : windows_) {
    if (!w->dirty) continue;
    std::vector<WindowEvent> unused;
    // Messages published here go to pending and are handled in the next turn.
    handle_event(program, *w, event::RedrawRequested{now}, unused, impl_->pending);
    draw(program, *w);
  }
  // The shared context is made current on its hidden window, so textures can be deleted even when
  // no window drew.
  SDL_GL_MakeCurrent(impl_->gl_window, impl_->gl);
  impl_->textures.collect();
  return happened || taken > 0;
}

// Gathers every window's scale and rebakes the fonts when the set changed. Windows that already
// drew make their font texture again, since the old texture holds the previous atlas.
void Runtime::prepare_scales() {
  std::vector<double> scales;
  for (auto& w : windows_) {
#if defined(_WIN32)
    // A scale change that no event reported.
    if (update_metrics(*w)) {
      relayout(*w);
      w->dirty = true;
    }
#endif
    scales.push_back(w->scale);
  }
  if (!use_font_scales(scales)) return;
  // The atlas was built anew: each window that made a texture of it makes
  // one again (the others make theirs when they first draw).
  for (auto& w : windows_) {
    w->dirty = true;
    if (w->frames == 0) continue;
    SDL_GL_MakeCurrent(w->sdl, impl_->gl);
    ImGui::SetCurrentContext(w->imgui);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  ImGui::SetCurrentContext(nullptr);
}

// Draws one window: an ImGui frame in framebuffer pixels with the tree on the background list and
// overlays on the foreground list. Then it picks the mouse cursor, clears, renders, captures the
// frame if asked, swaps buffers and takes the records.
void Runtime::draw(Program& program, Window& w) {
  if (!w.root) rebuild(program, w);
  int fb_w = 0, fb_h = 0;
  SDL_GL_GetDrawableSize(w.sdl, &fb_w, &fb_h);
  // A zero-size framebuffer or layout draws nothing and leaves the window dirty.
  if (fb_w <= 0 || fb_h <= 0 || w.size.width <= 0 || w.size.height <= 0) return;
  SDL_GL_MakeCurrent(w.sdl, impl_->gl);
  ImGui::SetCurrentContext(w.imgui);
  ImGuiIO& io = ImGui::GetIO();
  // ImGui draws in the framebuffer's pixels; the painters scale the
  // widgets' logical pixels to them.
  io.DisplaySize = ImVec2(float(fb_w), float(fb_h));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  // A fixed delta: animations advance by RedrawRequested's instant, not by ImGui's clock.
  io.DeltaTime = 1.0f / 60.0f;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();

  auto theme = program.theme(w.id);
  Painter base(*ImGui::GetBackgroundDrawList(), w.scale);
  Painter top(*ImGui::GetForegroundDrawList(), w.scale);
  Renderer renderer(base, top, *theme, &impl_->textures);
  Rect window_rect{0, 0, w.size.width, w.size.height};

  OverlayLayer layer = overlays_of(*w.root, w.tree, w.layout, w.size);
  Cursor cursor{w.cursor};
  Cursor base_cursor = cursor;
  for (std::size_t k = 0; k < layer.overlays.size(); ++k) {
    // The tree gets no cursor where an overlay covers the pointer, so nothing under a menu shows
    // hover.
    if (w.cursor && layer.overlays[k]->is_over(Layout(layer.nodes[k], {0, 0}), *w.cursor)) base_cursor = Cursor{};
  }
  renderer.push_text_color(theme->palette.text);
  w.root->draw(w.tree, renderer, Layout(w.layout, {0, 0}), base_cursor, window_rect);
  renderer.use_overlay_layer(true);
  for (std::size_t k = 0; k < layer.overlays.size(); ++k) {
    layer.overlays[k]->draw(renderer, Layout(layer.nodes[k], {0, 0}), cursor);
  }
  renderer.use_overlay_layer(false);

  // The mouse cursor the widget under it asks for.
  MouseCursor wanted = MouseCursor::Default;
  // The topmost overlay that asks for a cursor wins; otherwise the tree decides.
  for (std::size_t k = layer.overlays.size(); k-- > 0 && wanted == MouseCursor::Default;) {
    wanted = layer.overlays[k]->mouse_interaction(Layout(layer.nodes[k], {0, 0}), cursor);
  }
  if (wanted == MouseCursor::Default) {
    wanted = w.root->mouse_interaction(w.tree, Layout(w.layout, {0, 0}), base_cursor, window_rect);
  }
  // Only the window with mouse focus sets the cursor; each system cursor is made once and cached.
  if (w.cursor && SDL_GetMouseFocus() == w.sdl) {
    SDL_Cursor*& c = impl_->cursors[wanted];
    if (!c) c = SDL_CreateSystemCursor(system_cursor(wanted));
    if (c) SDL_SetCursor(c);
  }

  ImGui::Render();
  glViewport(0, 0, fb_w, fb_h);
  Color bg = theme->palette.background;
  // The clear is opaque whatever the theme colour's alpha.
  glClearColor(bg.r, bg.g, bg.b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (capture_) {
    // The back buffer is read after rendering and before the swap.
    CapturedFrame frame{fb_w, fb_h, std::vector<std::uint8_t>(std::size_t(fb_w) * std::size_t(fb_h) * 4)};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
    // GL's rows run bottom-up.
    std::size_t row = std::size_t(fb_w) * 4;
    // Swaps row y with row h-1-y; the middle row of an odd height stays where it is.
    for (int y = 0; y < fb_h / 2; ++y) {
      std::swap_ranges(frame.rgba.begin() + std::ptrdiff_t(std::size_t(y) * row),
                       frame.rgba.begin() + std::ptrdiff_t(std::size_t(y + 1) * row),
                       frame.rgba.begin() + std::ptrdiff_t(std::size_t(fb_h - 1 - y) * row));
    }
    w.frame = std::move(frame);
  }
  SDL_GL_SwapWindow(w.sdl);
  ImGui::SetCurrentContext(nullptr);

  w.records.clear();
  // Records are taken from the tree as just laid out and drawn.
  w.root->record(w.tree, Layout(w.layout, {0, 0}), 0, w.records);
  w.frames += 1;
  w.dirty = false;
}

}  // namespace ravlin::app::ui
