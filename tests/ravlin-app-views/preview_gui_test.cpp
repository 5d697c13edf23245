// The preview panel in real windows, docked beside the table and alone in
// the separate window: a raw text and a raw binary (the hex view scrolled
// to the end of 64 MiB), an image through the GPU renderer and a sound on
// SDL's disk driver. What the panel publishes is applied as the
// application does (preview_update), so rendered frames reach the screen.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gui_support.hpp"
#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/ui/scrollable.hpp"
#include "ravlin/app/views/main_window_view.hpp"
#include "scripted_manager.hpp"

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;
using app::testing::ScriptedManager;

namespace {

class PanelProgram final : public ui::Program {
 public:
  PanelProgram(app::App& a, app::WindowId window) : app_(a), window_(window) {}
  void boot(ui::Runtime& runtime) override {
    ui::WindowSettings s;
    s.size = {980, 625};
    runtime.open_window(window_.value, s);
  }
  std::string title(ui::WindowId) const override { return "panel"; }
  ui::Element view(ui::WindowId w) override { return app::app_view(app_, app::WindowId{w}); }
  std::shared_ptr<const ui::Theme> theme(ui::WindowId) const override { return theme_; }
  bool update(ui::Runtime&, std::vector<ui::WindowEvent>, std::vector<ui::AnyMessage> msgs) override {
    for (auto& m : msgs) {
      auto* message = std::any_cast<app::Message>(&m);
      if (!message) continue;
      if (auto* preview = std::get_if<app::Message::Preview>(&message->value)) deliver(std::move(preview->message));
    }
    return true;
  }
  // As the application routes a preview message: to the separate window
  // while it is open, else to the main window's component.
  void deliver(app::ComponentMessage message) {
    app::PreviewComponent& c = app_.preview_window ? app_.preview_window->component : app_.main_window.component;
    (void)app::preview_update(c, app_.state, std::move(message));
  }
  ui::WindowId id() const { return window_.value; }

 private:
  app::App& app_;
  app::WindowId window_;
  std::shared_ptr<const ui::Theme> theme_ = ui::app_theme();
};

// Docked (main window) or separate (preview window).
class Panel : public gui_test::GuiTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    gui_test::GuiTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    a = app::testing::scripted_app(std::make_shared<ScriptedManager>());
    a.main_window.id = app::WindowId::unique();
    a.main_window.component.list = app::ListState{};
    app::PreviewComponent component;
    component.preview = app::new_preview_state();
    if (docked()) {
      a.main_window.component.preview = std::move(component.preview);
      window = a.main_window.id;
    } else {
      window = app::WindowId::unique();
      a.preview_window = app::PreviewWindowState{std::move(component), window};
    }
    runtime = std::make_unique<ui::Runtime>();
    runtime->set_capture(true);
    program = std::make_unique<PanelProgram>(a, window);
  }
  bool docked() const { return GetParam(); }
  app::PreviewState& preview() {
    return docked() ? *a.main_window.component.preview : *a.preview_window->component.preview;
  }
  void load(app::PreviewResult result) {
    program->deliver(app::ComponentMessage{
        app::ComponentMessage::Preview{app::PreviewMessage{app::PreviewMessage::Loaded{std::move(result)}}}});
  }
  // A few turns, each drawing the view built again from the App.
  void turns(int n) {
    for (int i = 0; i < n; ++i) {
      runtime->request_redraw(program->id());
      runtime->waker()();
      runtime->step(*program);
    }
  }
  const ui::CapturedFrame& frame() { return *runtime->last_frame(program->id()); }
  const std::vector<ui::ElementRecord>& records() { return runtime->records(program->id()); }
  // The panel: from its tab row's left edge to the window's right edge.
  ui::Rect panel_area() {
    const auto* tab = gui_test::find(records(), "text", "Viewport");
    const double left = tab ? tab->bounds.x - 40 : 0;
    return {left, 0, frame().width - left, double(frame().height)};
  }
  void expect_title_bar() {
    EXPECT_EQ(gui_test::find(records(), "text", "Asset Preview") != nullptr, docked());
  }

  app::App a;
  app::WindowId window;
  std::unique_ptr<ui::Runtime> runtime;
  std::unique_ptr<PanelProgram> program;
};

TEST_P(Panel, RawTextAndBinary) {
  const std::string text = "Hello panel\nsecond line\n";
  const ravlin::utils::SharedBytes bytes = ravlin::utils::share_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
  load(app::PreviewRaw{"notes.txt", bytes, app::raw_preview_text(bytes)});
  runtime->step(*program);
  turns(2);
  expect_title_bar();
  ASSERT_NE(gui_test::find(records(), "text_view"), nullptr);
  const std::string shown = gui_test::ocr_region(frame(), panel_area(), docked() ? "raw_docked" : "raw_separate");
  if (gui_test::ocr_read(shown)) {
    EXPECT_NE(shown.find("Hello panel"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Lines: 3"), std::string::npos) << shown;
    EXPECT_NE(shown.find("notes.txt"), std::string::npos) << shown;
  }

  // 64 MiB of binary, scrolled to its end: the last row's offset.
  std::vector<std::uint8_t> big(std::size_t{64} << 20, 0x41);
  big[0] = 0x01;
  load(app::PreviewRaw{"big.bin", ravlin::utils::share_bytes(std::move(big)), nullptr});
  turns(1);
  ASSERT_NE(gui_test::find(records(), "hex_view"), nullptr);
  runtime->operate(program->id(),
                   ui::scroll_to_operation(ui::WidgetId{preview().text_scroll_id.value}, {0, 1.0e12}));
  turns(2);
  // The offset column of the rows at the bottom of the scroll area, read
  // as hexadecimal digits. Tesseract reads the face's dotted zero as "O"
  // or "@".
  // The panel's scroll area (the docked table's header strip scrolls too).
  const ui::ElementRecord* area = nullptr;
  for (const auto& r : records()) {
    if (r.kind == "scrollable" && r.id && r.id->value == preview().text_scroll_id.value) area = &r;
  }
  ASSERT_NE(area, nullptr);
  const ui::Rect offsets{area->bounds.x, area->bounds.bottom() - 4 * 21, 94, 4 * 21};
  std::string hex = gui_test::ocr_region(frame(), offsets, docked() ? "hex_docked" : "hex_separate", "0123456789ABCDEFO@");
  if (gui_test::ocr_read(hex)) {
    std::replace_if(hex.begin(), hex.end(), [](char c) { return c == 'O' || c == '@'; }, '0');
    EXPECT_NE(hex.find("03FFFFE0\n03FFFFF0"), std::string::npos) << hex;
  }
  EXPECT_NE(gui_test::find(records(), "text", "Size: 0x4000000"), nullptr);
}

TEST_P(Panel, Image) {
  if (!preview().viewport) {
    if (gui_test::gui_required()) FAIL() << "no GPU for the preview renderer";
    GTEST_SKIP() << "no GPU for the preview renderer";
  }
  auto image = ravlin::texture::Image::create(ravlin::texture::ImageFormat::R8G8B8A8_UNORM, 64, 48, 1).value();
  std::span<std::uint8_t> texels = image.create_frame().value();
  for (std::size_t i = 0; i < texels.size(); i += 4) {
    texels[i] = 230, texels[i + 1] = 20, texels[i + 2] = 20, texels[i + 3] = 255;
  }
  load(app::PreviewImage{"red", std::move(image)});
  EXPECT_FALSE(preview().failed);
  runtime->step(*program);
  turns(6);
  expect_title_bar();
  const auto* view = gui_test::find(records(), "viewport");
  ASSERT_NE(view, nullptr);
  const ui::Color centre = frame().pixel(int(view->bounds.center().x), int(view->bounds.center().y));
  EXPECT_LE(gui_test::distance(centre, ui::Color::rgb(230 / 255.0f, 20 / 255.0f, 20 / 255.0f)), 3);
  EXPECT_NE(gui_test::find(records(), "text", "Width"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "64"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "48"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "red"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "Toggle Bones:"), nullptr);

  // An image without its pixels is refused: the red picture stays under the
  // "Status" line.
  load(app::PreviewImage{
      "empty", ravlin::texture::Image::create(ravlin::texture::ImageFormat::R8G8B8A8_UNORM, 4, 4, 1).value()});
  EXPECT_TRUE(preview().failed);
  turns(3);
  const auto* still = gui_test::find(records(), "viewport");
  ASSERT_NE(still, nullptr);
  EXPECT_LE(gui_test::distance(frame().pixel(int(still->bounds.center().x), int(still->bounds.center().y)),
                               ui::Color::rgb(230 / 255.0f, 20 / 255.0f, 20 / 255.0f)),
            3);
  EXPECT_NE(gui_test::find(records(), "text", "Status"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "<failed to load>"), nullptr);
  EXPECT_EQ(gui_test::find(records(), "text", "Width"), nullptr);
}

// Recorded through SDL's disk driver: the Linux build plays through SDL, the
// Windows build through waveform audio.
#ifndef _WIN32
TEST_P(Panel, Sound) {
  const std::string recorded = ::testing::TempDir() + (docked() ? "panel_docked.raw" : "panel_separate.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", recorded.c_str(), 1);
  ravlin::audio::Audio audio;
  audio.format = ravlin::audio::AudioFormat::Pcm;
  audio.channels = 2;
  audio.sample_rate = 48000;
  audio.bits_per_sample = 16;
  audio.data.assign(48000 * 4 * 3, 0);  // 3 s of silence
  load(app::PreviewSound{"beep.wav", std::move(audio)});
  ASSERT_TRUE(preview().audio) << "the disk driver did not open";
  runtime->step(*program);
  turns(2);
  expect_title_bar();
  EXPECT_NE(gui_test::find(records(), "activity_bars"), nullptr);
  EXPECT_NE(gui_test::find(records(), "slider"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "2 Ch, 48000"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "Name: beep.wav"), nullptr);
  const auto* time = gui_test::find(records(), "text");
  for (const auto& r : records()) {
    if (r.kind == "text" && r.label.rfind("00:00:0", 0) == 0) time = &r;
  }
  ASSERT_TRUE(time && time->label.rfind("00:00:0", 0) == 0);
  const ui::Rect around{time->bounds.x - 4, time->bounds.y - 4, time->bounds.width + 8, time->bounds.height + 8};
  const std::string shown = gui_test::ocr_region(frame(), around, docked() ? "sound_docked" : "sound_separate", "0123456789:");
  if (gui_test::ocr_read(shown)) {
    EXPECT_NE(shown.find("00:00:0"), std::string::npos) << shown;
  }
  // Closing the panel stops the sound before the window goes.
  preview().audio.reset();
}
#endif

INSTANTIATE_TEST_SUITE_P(DockedAndSeparate, Panel, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Docked" : "Separate"; });

}  // namespace
