#pragma once
// What every gui test of the toolkit shares: the display check (skip on a
// developer machine, fail in CI: CI=true or RAVLIN_REQUIRE_GUI=1), a small
// program around a view function, input pushed as SDL events carrying the
// window's id, and frames written out for a look or for OCR.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/runtime.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace gui_test {

namespace ui = ravlin::app::ui;

inline bool gui_required() {
  const char* ci = std::getenv("CI");
  const char* require = std::getenv("RAVLIN_REQUIRE_GUI");
  return (ci && std::string(ci) == "true") || (require && std::string(require) == "1");
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      if (gui_required()) FAIL() << "no display in CI (DISPLAY is not set; run under xvfb-run -a)";
      GTEST_SKIP() << "no display (DISPLAY is not set)";
    }
  }
};

// A clock the test moves by hand.
struct ManualClock {
  ui::Instant now = ui::Instant{} + std::chrono::hours(1);
  std::function<ui::Instant()> fn() {
    return [this] { return now; };
  }
};

inline ui::WindowSettings window(double w, double h) {
  ui::WindowSettings s;
  s.size = {w, h};
  return s;
}

// One window showing whatever `view` builds; records messages and events.
class TestProgram : public ui::Program {
 public:
  explicit TestProgram(std::function<ui::Element()> view, ui::WindowSettings settings = gui_test::window(400, 300))
      : view_(std::move(view)), settings_(settings) {}

  void boot(ui::Runtime& runtime) override {
    window = ui::Runtime::next_window_id();
    runtime.open_window(window, settings_);
  }
  std::string title(ui::WindowId) const override { return "gui test"; }
  ui::Element view(ui::WindowId) override { return view_(); }
  std::shared_ptr<const ui::Theme> theme(ui::WindowId) const override { return theme_; }
  bool update(ui::Runtime& runtime, std::vector<ui::WindowEvent> evs, std::vector<ui::AnyMessage> msgs) override {
    for (auto& e : evs) {
      if (std::holds_alternative<ui::event::Closed>(e.event) && exit_on_close) runtime.exit();
      events.push_back(std::move(e));
    }
    for (auto& m : msgs) messages.push_back(std::move(m));
    updates += 1;
    return true;
  }

  template <class T>
  std::vector<T> messages_of() const {
    std::vector<T> out;
    for (const auto& m : messages) {
      if (const T* v = std::any_cast<T>(&m)) out.push_back(*v);
    }
    return out;
  }

  ui::WindowId window = 0;
  std::vector<ui::AnyMessage> messages;
  std::vector<ui::WindowEvent> events;
  int updates = 0;
  bool exit_on_close = true;

 private:
  std::function<ui::Element()> view_;
  ui::WindowSettings settings_;
  std::shared_ptr<const ui::Theme> theme_ = ui::app_theme();
};

// Input, pushed as the windowing layer's own events.
inline void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

inline void push_button(Uint32 window, double x, double y, bool down, Uint8 button = SDL_BUTTON_LEFT,
                        Uint8 clicks = 1) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = clicks;
  e.button.x = int(x);
  e.button.y = int(y);
  push(e);
}

inline void push_click(Uint32 window, double x, double y) {
  push_button(window, x, y, true);
  push_button(window, x, y, false);
}

inline void push_motion(Uint32 window, double x, double y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = int(x);
  e.motion.y = int(y);
  push(e);
}

inline void push_wheel(Uint32 window, double x, double y, float dy) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window;
  e.wheel.y = int(dy);
  e.wheel.preciseY = dy;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.mouseX = int(x);
  e.wheel.mouseY = int(y);
  push(e);
}

inline void push_text(Uint32 window, const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window;
  std::snprintf(e.text.text, sizeof(e.text.text), "%s", text.c_str());
  push(e);
}

inline void push_key(Uint32 window, SDL_Keycode key, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.mod = mod;
  push(e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  push(e);
}

inline void push_close(Uint32 window) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  push(e);
}

// The first recorded element of a kind (and label, when given).
inline const ui::ElementRecord* find(const std::vector<ui::ElementRecord>& records, std::string_view kind,
                                     std::string_view label = {}) {
  for (const auto& r : records) {
    if (r.kind == kind && (label.empty() || r.label == label)) return &r;
  }
  return nullptr;
}

// Colour distance in 8-bit steps (largest component).
inline int distance(ui::Color a, ui::Color b) {
  auto d = [](float x, float y) { return int(std::abs(std::lround(x * 255) - std::lround(y * 255))); };
  return std::max({d(a.r, b.r), d(a.g, b.g), d(a.b, b.b)});
}

// An opaque colour drawn over a background, as the screen shows it.
inline ui::Color over(ui::Color top, ui::Color under) {
  auto mix = [&](float t, float u) { return t * top.a + u * (1 - top.a); };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 1};
}

inline void write_ppm(const ui::CapturedFrame& f, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << f.width << " " << f.height << "\n255\n";
  for (std::size_t i = 0; i < f.rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&f.rgba[i]), 3);
}

// The text tesseract reads in a frame; empty when tesseract is missing.
// `options` are further tesseract arguments ("--psm 7": one line).
inline std::string ocr(const ui::CapturedFrame& f, const std::string& name, const std::string& options = {}) {
  std::string image = ::testing::TempDir() + name + ".ppm";
  std::string text = ::testing::TempDir() + name;
  write_ppm(f, image);
  // One thread: under load, tesseract's OpenMP threads turn a 0.3-s read into tens of seconds.
  std::string cmd = "OMP_THREAD_LIMIT=1 tesseract " + image + " " + text + " " + options + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(text + ".txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A part of a frame (clipped to it), enlarged `scale` times, its colours
// inverted when `invert` is set.
inline ui::CapturedFrame frame_part(const ui::CapturedFrame& f, ui::Rect r, int scale, bool invert) {
  const int x0 = std::max(0, int(r.x)), y0 = std::max(0, int(r.y));
  const int x1 = std::min(f.width, int(r.right())), y1 = std::min(f.height, int(r.bottom()));
  ui::CapturedFrame out;
  out.width = std::max(0, x1 - x0) * scale;
  out.height = std::max(0, y1 - y0) * scale;
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const std::size_t from = (std::size_t(y0 + y / scale) * f.width + (x0 + x / scale)) * 4;
      const std::size_t to = (std::size_t(y) * out.width + x) * 4;
      for (int c = 0; c < 3; ++c) out.rgba[to + c] = invert ? std::uint8_t(255 - f.rgba[from + c]) : f.rgba[from + c];
      out.rgba[to + 3] = 255;
    }
  }
  return out;
}

// The text tesseract reads in a part of a frame, enlarged three times and
// inverted (dark text on light reads best); empty when tesseract is missing.
// `allowed`, when given, are the only characters the reader may report.
inline std::string ocr_region(const ui::CapturedFrame& f, ui::Rect r, const std::string& name,
                              const std::string& allowed = {}) {
  std::string options = "--psm 6";
  if (!allowed.empty()) options += " -c tessedit_char_whitelist=" + allowed;
  return ocr(frame_part(f, r, 3, true), name, options);
}

// Whether tesseract read anything, so that the OCR expectations can run.
// Without it only those are left out, unless window tests are required, when
// an empty read is a failure.
inline bool ocr_read(const std::string& shown) {
  if (!shown.empty()) return true;
  if (gui_required()) ADD_FAILURE() << "tesseract read nothing (is it installed?)";
  return false;
}

// One line of text in a part of a frame, doubled in size for the reader,
// without the trailing line feeds.
inline std::string ocr_line(const ui::CapturedFrame& f, int x, int y, int w, int h, const std::string& name) {
  const ui::CapturedFrame part = frame_part(f, ui::Rect{double(x), double(y), double(w), double(h)}, 2, false);
  std::string text = ocr(part, name, "--psm 7");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\f' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace gui_test
