// Every window's tree as the runtime draws it, over a scripted game: the
// splash frame, cube, grid and hand-over instant; the main page's colours,
// texts and toolbar during loads and exports; the settings page; the logo
// ring's gradient; the start-up windows. Expected colours are the theme's
// named colours, mixed by hand where a colour is drawn with alpha.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>

#include "gui_support.hpp"
#include "ravlin/app/runtime/app_runtime.hpp"
#include "ravlin/app/views/main_window_view.hpp"
#include "ravlin/app/views/splash_cube.hpp"
#include "scripted_manager.hpp"

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;
using namespace std::chrono_literals;
using app::testing::ScriptedManager;

namespace {

// Splits 0xRRGGBB into red, green and blue channels, so expected colours can be written the way
// the theme's hex constants read.
ui::Color hex(unsigned v) {
  return ui::Color::rgb(((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f);
}
// Takes 0–255 channel values, used for blends worked out by hand.
ui::Color rgb8(int r, int g, int b) { return ui::Color::rgb(r / 255.0f, g / 255.0f, b / 255.0f); }

// Shows app_view for one window of an App the test changes between frames.
class ViewProgram final : public ui::Program {
 public:
  ViewProgram(app::App& app, app::WindowId window, ui::Size size) : app_(app), window_(window), size_(size) {}
  void boot(ui::Runtime& runtime) override {
    ui::WindowSettings s;
    s.size = size_;
    runtime.open_window(window_.value, s);
  }
  std::string title(ui::WindowId) const override { return "views"; }
  ui::Element view(ui::WindowId w) override { return app::app_view(app_, app::WindowId{w}); }
  std::shared_ptr<const ui::Theme> theme(ui::WindowId) const override { return theme_; }
  // Keeps every app Message the view publishes and never changes the App, so a click or timer
  // shows up only in messages.
  bool update(ui::Runtime&, std::vector<ui::WindowEvent>, std::vector<ui::AnyMessage> msgs) override {
    for (auto& m : msgs) {
      if (auto* message = std::any_cast<app::Message>(&m)) messages.push_back(std::move(*message));
    }
    return true;
  }
  ui::WindowId id() const { return window_.value; }
  std::vector<app::Message> messages;

 private:
  app::App& app_;
  app::WindowId window_;
  ui::Size size_;
  std::shared_ptr<const ui::Theme> theme_ = ui::app_theme();
};

// True only for the splash component's Finished message.
bool splash_finished(const app::Message& m) {
  auto* s = std::get_if<app::Message::Splash>(&m.value);
  return s && std::holds_alternative<app::SplashMessage::Finished>(s->message.value);
}

// Unwraps MainWindow, then SettingsPage, then Apply, and returns the settings carried. Any other
// message gives nullopt.
std::optional<ravlin::utils::Settings> applied(const app::Message& m) {
  auto* w = std::get_if<app::Message::MainWindow>(&m.value);
  if (!w) return std::nullopt;
  auto* page = std::get_if<app::MainWindowMessage::SettingsPage>(&w->message.value);
  if (!page) return std::nullopt;
  auto* a = std::get_if<app::SettingsPageAction::Apply>(&page->action.value);
  if (!a) return std::nullopt;
  return a->settings;
}

class Views : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    gui_test::GuiTest::SetUp();
    // Stops when the base set-up skipped or failed, so no runtime or App is built for that test.
    if (IsSkipped() || HasFailure()) return;
    manager = std::make_shared<ScriptedManager>();
    a = app::testing::scripted_app(manager);
    a.main_window.id = app::WindowId::unique();
    a.splash.id = app::WindowId::unique();
    // The name and version that the start-up test expects to see combined in the window titles.
    a.state.app_name = "kestrune";
    a.state.version = "0.1.0";
    a.state.description = "Asset viewer and exporter for the Wolfenstein games";
    a.main_window.component.list = app::ListState{};
    ui::RuntimeOptions options;
    // The runtime reads time from the manual clock, so animation tests move clock.now by hand and
    // nothing waits on real time.
    options.clock = clock.fn();
    runtime = std::make_unique<ui::Runtime>(options);
    runtime->set_capture(true);
  }
  void show(app::WindowId window, ui::Size size) {
    // Each show creates a new program and steps once, which opens the window and draws the first
    // frame.
    program = std::make_unique<ViewProgram>(a, window, size);
    runtime->step(*program);
  }
  // The view built again from the changed App, and drawn.
  void refresh() {
    // Waking the runtime makes the next step build the view again from the changed App.
    runtime->waker()();
    runtime->step(*program);
  }
  const ui::CapturedFrame& frame() { return *runtime->last_frame(program->id()); }
  const std::vector<ui::ElementRecord>& records() { return runtime->records(program->id()); }
  ui::Color at(double x, double y) { return frame().pixel(int(x), int(y)); }

  gui_test::ManualClock clock;
  std::shared_ptr<ScriptedManager> manager;
  app::App a;
  std::unique_ptr<ui::Runtime> runtime;
  std::unique_ptr<ViewProgram> program;
};

// The theme's accent colour, used for the splash frame, the cube and the selected row.
constexpr unsigned kAccent = 0x279BD4;

TEST_F(Views, SplashAtZeroSecondsFrameCubeAndGrid) {
  show(a.splash.id, {865, 570});
  const auto* cube = gui_test::find(records(), "splash_cube");
  ASSERT_NE(cube, nullptr);
  const ui::Rect b = cube->bounds;
  // The 1-pixel accent frame.
  for (auto [x, y] : {std::pair{0, 0}, {432, 0}, {864, 300}, {400, 569}, {0, 300}}) {
    EXPECT_LE(gui_test::distance(at(x, y), hex(kAccent)), 2) << x << "," << y;
  }
  // The cube's centre: (w / 4 + X / 2, h / 2 + Y) in canvas coordinates.
  const double cx = b.x + b.width / 4 + b.x / 2, cy = b.y + b.height / 2 + b.y;
  // Points within 45 pixels of the centre fall on the cube's faces, while 56 pixels out along each
  // axis lies outside it.
  for (auto [dx, dy] : {std::pair{0, 0}, {-45, -45}, {45, 45}, {-45, 45}, {45, -45}}) {
    EXPECT_LE(gui_test::distance(at(cx + dx, cy + dy), hex(kAccent)), 2) << dx << "," << dy;
  }
  for (auto [dx, dy] : {std::pair{-56, 0}, {56, 0}, {0, -56}, {0, 56}}) {
    EXPECT_GT(gui_test::distance(at(cx + dx, cy + dy), hex(kAccent)), 40) << dx << "," << dy;
  }
  // Grid lines over BASE_GREY: grey 0.2 at alpha 0.5 at v = 75 (0.1333: 34),
  // alpha 0.2 at v = 50 (0.0933: 24); between them the background (17).
  auto column = [&](double v) { return std::ceil(b.x + v - 0.5); };
  const double y = b.y + 10;
  // Grey 0.2 is 51/255. At alpha 0.5 over 17 it gives 0.5 × 51 + 0.5 × 17 = 34; at alpha 0.2 it
  // gives 0.2 × 51 + 0.8 × 17 ≈ 24.
  EXPECT_LE(gui_test::distance(at(column(75), y), ui::Color::grey(34 / 255.0f)), 2);
  EXPECT_LE(gui_test::distance(at(column(50), y), ui::Color::grey(24 / 255.0f)), 2);
  // Column 60 falls between the two lines, so the plain background shows.
  EXPECT_LE(gui_test::distance(at(column(60), y), ui::Color::grey(17 / 255.0f)), 2);
  EXPECT_LE(gui_test::distance(at(b.x + 5, b.y + 75), ui::Color::grey(34 / 255.0f)), 2);
  EXPECT_LE(gui_test::distance(at(b.x + 5, b.y + 50), ui::Color::grey(24 / 255.0f)), 2);
  // Saves the frame under the test's temporary directory so it can be inspected.
  gui_test::write_ppm(frame(), ::testing::TempDir() + "splash.ppm");
}

TEST_F(Views, SplashPublishesFinishedAt3072MillisecondsNotBefore) {
  const ui::Instant start = clock.now;
  show(a.splash.id, {865, 570});
  auto finished = [&] { return std::count_if(program->messages.begin(), program->messages.end(), splash_finished); };
  // While animating, the splash asks for the next redraw 16 ms after its last draw.
  EXPECT_EQ(runtime->next_redraw(), start + 16ms);
  clock.now = start + 3071ms;
  runtime->step(*program);
  EXPECT_EQ(finished(), 0);
  // 3087 = 3071 + 16: the splash is still animating, one millisecond short of its finish.
  EXPECT_EQ(runtime->next_redraw(), start + 3087ms);
  clock.now = start + 3072ms;
  runtime->request_redraw(program->id());
  runtime->step(*program);
  runtime->step(*program);  // messages published while drawing reach the next turn
  // Exactly one Finished message arrives, not one per frame.
  EXPECT_EQ(finished(), 1);
}

TEST_F(Views, MainPageWithNothingLoaded) {
  show(a.main_window.id, {980, 625});
  // #111111 is the page background, and x = 3 at mid-height falls on it.
  EXPECT_LE(gui_test::distance(at(3, 300), hex(0x111111)), 1);
  const auto* donate = gui_test::find(records(), "button", "Donate");
  ASSERT_NE(donate, nullptr);
  // The colour just right of the Donate button.
  EXPECT_LE(gui_test::distance(at(donate->bounds.right() + 4, donate->bounds.center().y), hex(0x1D1D1D)), 1);
  // Disabled "Export All": ACCENT at alpha 0.3 over #111111.
  const auto* export_all = gui_test::find(records(), "button", "Export All");
  ASSERT_NE(export_all, nullptr);
  // The accent is 0x27, 0x9B, 0xD4. Blended at 0.3 over 17: 39 × 0.3 + 17 × 0.7 ≈ 24, 155 × 0.3 +
  // 11.9 ≈ 58, and 212 × 0.3 + 11.9 ≈ 76.
  EXPECT_LE(gui_test::distance(at(export_all->bounds.center().x, export_all->bounds.y), rgb8(24, 58, 76)), 2);
  EXPECT_EQ(gui_test::find(records(), "button", "Load Game"), nullptr);
  EXPECT_EQ(gui_test::find(records(), "button", "Cancel"), nullptr);
  const auto* search = gui_test::find(records(), "text_input");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->label, "Search for assets...");
  // Fixed regions of the 980 × 625 window: one strip at the top right, and the bottom 50 rows
  // across the left 600 pixels.
  const ui::Rect status{600, 55, 380, 40}, bar{0, 575, 600, 50};
  std::string text = gui_test::ocr_region(frame(), status, "main-status") + gui_test::ocr_region(frame(), bar, "main-toolbar") +
                     gui_test::ocr_region(frame(), search->bounds, "main-search");
  // The OCR expectations run only when ocr_read reports that text was read; the record checks
  // above hold either way.
  if (gui_test::ocr_read(text)) {
    EXPECT_NE(text.find("0 assets loaded"), std::string::npos) << text;
    EXPECT_NE(text.find("Load File"), std::string::npos) << text;
    EXPECT_EQ(text.find("Load Game"), std::string::npos) << text;
    EXPECT_NE(text.find("Search for assets"), std::string::npos) << text;
  }
}

TEST_F(Views, SearchButtonOnlyAboveHalfAMillionAndTheExportToolbar) {
  // The Search button's threshold: 500000 rows hide it and 500001 show it.
  manager->rows = 500000;
  show(a.main_window.id, {980, 625});
  EXPECT_EQ(gui_test::find(records(), "button", "Search"), nullptr);
  manager->rows = 500001;
  refresh();
  EXPECT_NE(gui_test::find(records(), "button", "Search"), nullptr);

  a.state.exporting = true;
  // While exporting, the toolbar shows a Cancel button and the progress as a percentage text.
  a.state.progress = 37;
  refresh();
  const auto* cancel = gui_test::find(records(), "button", "Cancel");
  ASSERT_NE(cancel, nullptr);
  const auto* percent = gui_test::find(records(), "text", "37%");
  ASSERT_NE(percent, nullptr);
  // Each read in its own bounds: tesseract finds no text at all in the
  // toolbar read whole, beside the bar's filled part.
  std::string text = gui_test::ocr_region(frame(), cancel->bounds, "main-export-cancel");
  if (gui_test::ocr_read(text)) {
    EXPECT_NE(text.find("Cancel"), std::string::npos) << text;
  }
  // Grown by 6 pixels so the OCR sees a margin around the percentage.
  text = gui_test::ocr_region(frame(), percent->bounds.expand(6), "main-export-progress");
  if (gui_test::ocr_read(text)) {
    EXPECT_NE(text.find("37%"), std::string::npos) << text;
  }
  // Once the cancel has gone out, Cancel is replaced by a "Canceling..." button.
  a.state.cancel_sent = true;
  refresh();
  EXPECT_EQ(gui_test::find(records(), "button", "Cancel"), nullptr);
  const auto* canceling = gui_test::find(records(), "button", "Canceling...");
  ASSERT_NE(canceling, nullptr);
  text = gui_test::ocr_region(frame(), canceling->bounds, "main-canceling");
  if (gui_test::ocr_read(text)) {
    EXPECT_NE(text.find("Canceling..."), std::string::npos) << text;
  }
}

TEST_F(Views, SettingsTabsLoadBoxesRawModeAndShownValues) {
  a.main_window.settings_open = true;
  show(a.main_window.id, {980, 625});
  // Each tab button read on its own (the selected one has a frame).
  for (const char* tab : {"General", "Models", "Images", "Animations", "Sounds", "Preview", "Advanced"}) {
    const auto* button = gui_test::find(records(), "button", tab);
    ASSERT_NE(button, nullptr) << tab;
    std::string text = gui_test::ocr_region(frame(), button->bounds.expand(-3), std::string("tab-") + tab);
    // Stops OCR for the remaining tabs once a read fails; the record checks already passed for
    // this tab.
    if (!gui_test::ocr_read(text)) break;
    EXPECT_NE(text.find(tab), std::string::npos) << tab << "\n" << text;
  }
  // A click on "Load Models" sends the settings without bit 0x01.
  const auto* models = gui_test::find(records(), "checkbox", "Load Models");
  ASSERT_NE(models, nullptr);
  // Clicks 10 pixels into the checkbox at its vertical centre.
  gui_test::push_click(runtime->sdl_window_id(program->id()), models->bounds.x + 10, models->bounds.center().y);
  // One step both delivers the click and passes the published message to update.
  runtime->step(*program);
  ASSERT_EQ(program->messages.size(), 1u);
  auto settings = applied(program->messages[0]);
  ASSERT_TRUE(settings);
  // The click cleared bit 0x01 and left 0x1E.
  EXPECT_EQ(settings->load_settings, 0x1eu);

  // Raw mode: the load boxes are disabled, drawn in ACCENT_PRESSED.
  a.state.settings.load_settings |= 0x40;
  refresh();
  for (const char* label : {"Load Models", "Load Sounds"}) {
    const auto* box = gui_test::find(records(), "checkbox", label);
    ASSERT_NE(box, nullptr);
    // Sampled 4 pixels inside the box's left edge, where the disabled colour shows.
    EXPECT_LE(gui_test::distance(at(box->bounds.x + 4, box->bounds.center().y), hex(0x1D749F)), 2) << label;
  }
  EXPECT_NE(gui_test::find(records(), "text", "(Treat all assets as raw files is enabled)"), nullptr);
  gui_test::write_ppm(frame(), ::testing::TempDir() + "settings-general.ppm");

  // The Preview tab shows the limited far clip and the stored volume.
  a.state.settings.far_clip = 5000;
  a.state.settings.volume = 80;
  // Index 5 is Preview in the tab order General, Models, Images, Animations, Sounds, Preview,
  // Advanced.
  a.main_window.settings_tab = 5;
  refresh();
  EXPECT_NE(gui_test::find(records(), "text", "10000"), nullptr);
  EXPECT_NE(gui_test::find(records(), "text", "80%"), nullptr);
  gui_test::write_ppm(frame(), ::testing::TempDir() + "settings-preview-tab.ppm");
  // A region from x = 270 to the right edge and from y = 50 to the bottom of the window.
  std::string text = gui_test::ocr_region(frame(), {270, 50, 710, 575}, "settings-preview");
  if (gui_test::ocr_read(text)) {
    EXPECT_NE(text.find("10000"), std::string::npos) << text;
    EXPECT_NE(text.find("80%"), std::string::npos) << text;
  }
}

TEST_F(Views, LogoRingGradientTurnsAQuarterIn125Seconds) {
  // An 8 × 8 opaque white RGBA logo of exactly 256 bytes, enough for the ring to be drawn.
  a.main_window.logo =
      std::make_shared<const app::LogoImage>(app::LogoImage{std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8});
  const ui::Instant start = clock.now;
  show(a.main_window.id, {980, 625});
  const auto* ring = gui_test::find(records(), "logo_ring");
  ASSERT_NE(ring, nullptr);
  const ui::Rect b = ring->bounds;
  const ui::Color light = hex(0x23CE6B), dark = hex(0x126936);
  // One pixel inside the ring's top and left edges, 18 pixels along, where the gradient's light
  // and dark ends are compared.
  const ui::Point top{b.x + 18, b.y + 1}, left{b.x + 1, b.y + 18};
  EXPECT_LE(gui_test::distance(at(top.x, top.y), light), 12);
  EXPECT_LE(gui_test::distance(at(left.x, left.y), dark), 12);
  // After 1.25 s the gradient has turned a quarter, so the colours at top and left swap.
  clock.now = start + 1250ms;
  runtime->request_redraw(program->id());
  runtime->step(*program);
  EXPECT_LE(gui_test::distance(at(top.x, top.y), dark), 12);
  EXPECT_LE(gui_test::distance(at(left.x, left.y), light), 12);

  // A logo whose buffer is short shows neither ring nor logo.
  a.main_window.logo =
      std::make_shared<const app::LogoImage>(app::LogoImage{std::vector<std::uint8_t>(8 * 8 * 4 - 1, 255), 8, 8});
  refresh();
  EXPECT_EQ(gui_test::find(records(), "logo_ring"), nullptr);
  EXPECT_EQ(gui_test::find(records(), "image"), nullptr);
}

TEST_F(Views, StartUpWindowsTitlesAndTheMainWindowLimit) {
  app::AppState state = a.state;
  // The application's own program, booted from a copy of the test's state, opens the real start-up
  // windows.
  ui::AppProgram boot_program(std::move(state));
  runtime->step(boot_program);
  const app::App& booted = boot_program.app();
  const ui::WindowId main_window = booted.main_window.id.value, splash = booted.splash.id.value;
  // The title capitalises the app name and puts the version after a "v".
  EXPECT_EQ(boot_program.title(main_window), "Kestrune v0.1.0");
  EXPECT_EQ(boot_program.title(splash), "Kestrune v0.1.0");
  SDL_Window* m = SDL_GetWindowFromID(runtime->sdl_window_id(main_window));
  SDL_Window* s = SDL_GetWindowFromID(runtime->sdl_window_id(splash));
  ASSERT_TRUE(m && s);
  // The main window starts hidden while the splash shows.
  EXPECT_TRUE(SDL_GetWindowFlags(m) & SDL_WINDOW_HIDDEN);
  EXPECT_FALSE(SDL_GetWindowFlags(s) & SDL_WINDOW_HIDDEN);
  // Shrinking the main window to 500 × 300 is undone on the next step, which restores 980 × 625.
  SDL_SetWindowSize(m, 500, 300);
  runtime->step(boot_program);
  int w = 0, h = 0;
  SDL_GetWindowSize(m, &w, &h);
  EXPECT_EQ(w, 980);
  EXPECT_EQ(h, 625);
  // The splash window draws its tree: the cube is there.
  EXPECT_NE(gui_test::find(runtime->records(splash), "splash_cube"), nullptr);
}

TEST_F(Views, AGameLoadedListsItsRowsUnderTheHeaderStrip) {
  // 1200 rows in the scripted game, with row 2 selected below.
  manager->rows = 1200;
  std::vector<std::uint8_t> logo(16 * 16 * 4);
  for (std::size_t i = 0; i < logo.size(); i += 4) {
    const std::size_t p = i / 4, x = p % 16, y = p / 16;
    // A 16 × 16 logo: a square outline from 3 to 12 on both axes drawn in ink, on a 20-grey
    // ground, opaque throughout.
    const bool ink = (x >= 3 && x <= 12 && (y == 3 || y == 12)) || (y >= 3 && y <= 12 && (x == 3 || x == 12));
    logo[i] = ink ? 235 : 20;
    logo[i + 1] = ink ? 52 : 20;
    logo[i + 2] = ink ? 202 : 20;
    logo[i + 3] = 255;
  }
  a.main_window.logo = std::make_shared<const app::LogoImage>(app::LogoImage{std::move(logo), 16, 16});
  a.state.end_row = 50;
  a.state.selection = {2};
  show(a.main_window.id, {980, 625});
  const auto* first = gui_test::find(records(), "text", "asset0");
  ASSERT_NE(first, nullptr);
  const auto* name = gui_test::find(records(), "text", "Name");
  ASSERT_NE(name, nullptr);
  // Cells start where their header names start (4-pixel spacer, 4-pixel row padding).
  EXPECT_DOUBLE_EQ(first->bounds.x, name->bounds.x);
  EXPECT_NE(gui_test::find(records(), "text", "1200 assets loaded"), nullptr);
  // The selected row is drawn in the accent, the one after it in the even grey.
  const auto* selected = gui_test::find(records(), "text", "asset2");
  const auto* next = gui_test::find(records(), "text", "asset3");
  ASSERT_TRUE(selected && next);
  // x = 900 samples each row's background to the right of its texts.
  EXPECT_LE(gui_test::distance(at(900, selected->bounds.center().y), hex(kAccent)), 2);
  EXPECT_LE(gui_test::distance(at(900, next->bounds.center().y), ui::Color::grey(0.09f)), 2);
  gui_test::write_ppm(frame(), ::testing::TempDir() + "main-window-loaded.ppm");
}

TEST_F(Views, AboutPageReplacesTheMainPageAndLoadingDisablesTheSearchRow) {
  a.main_window.about_open = true;
  show(a.main_window.id, {980, 625});
  EXPECT_NE(gui_test::find(records(), "text",
                           "Thank you for using my tools, built for the community of artists and modders."),
            nullptr);
  // The about page has no search input and no export toolbar.
  EXPECT_EQ(gui_test::find(records(), "text_input"), nullptr);
  EXPECT_EQ(gui_test::find(records(), "button", "Export All"), nullptr);

  // While a load runs the search row and the toolbar send nothing.
  a.main_window.about_open = false;
  a.main_window.search_text = "x";
  a.state.loading = true;
  refresh();
  EXPECT_NE(gui_test::find(records(), "text", "Loading..."), nullptr);
  const auto* clear = gui_test::find(records(), "button", "Clear");
  const auto* load = gui_test::find(records(), "button", "Load File");
  ASSERT_TRUE(clear && load);
  const Uint32 sdl = runtime->sdl_window_id(program->id());
  gui_test::push_click(sdl, clear->bounds.center().x, clear->bounds.center().y);
  gui_test::push_click(sdl, load->bounds.center().x, load->bounds.center().y);
  runtime->step(*program);
  runtime->step(*program);
  // Two steps give any message from the clicks time to reach update; none arrived while the load
  // ran.
  EXPECT_TRUE(program->messages.empty());
}

}  // namespace
