// The preview panel as an element tree: which tab a raw result opens, the
// tabs' enabling, every status-line text, the information and key-hint
// boxes, the spinner while a load runs, and the read-only text actions.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/widgets/hex_view.hpp"
#include "ravlin/app/views/preview_view.hpp"

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;
namespace vp = ravlin::viewport;
using app::PreviewMessage;
using app::PreviewMode;
using app::PreviewState;

namespace {

// A flattened widget holding only its kind name and its label, which is all the tests need to ask
// whether a node appears anywhere in the tree.
struct Item {
  std::string kind;
  std::string label;
};

// Walks the tree depth first, each parent before its children, through the Element handles that
// children() returns, so out lists every node of the panel once.
void collect(ui::Widget& w, std::vector<Item>& out) {
  out.push_back({std::string(w.kind()), w.label()});
  for (ui::Element& child : w.children()) collect(*child, out);
}

// Builds the panel for the given state and flattens it. The defaults describe an idle, docked
// panel with the key-hint overlay on, so most tests vary only the state.
std::vector<Item> tree_of(const PreviewState& preview, bool overlay = true, std::uint8_t request = app::kPreviewIdle,
                          bool docked = true) {
  ui::Element e = app::preview_view(preview, overlay, request, docked);
  std::vector<Item> out;
  collect(*e, out);
  return out;
}

// Matches on kind alone when the label is empty. For example, has(items, "hex_view") succeeds for
// a hex view with any label, while a given label must match exactly.
bool has(const std::vector<Item>& items, std::string_view kind, std::string_view label = {}) {
  for (const auto& i : items) {
    if (i.kind == kind && (label.empty() || i.label == label)) return true;
  }
  return false;
}

// A sound output that accepts everything and never moves.
class SilentOut final : public platform::AudioOut {
 public:
  // Every call reports 0, and position_bytes always reports position 0. A sound opened on this
  // output therefore never advances, and the Audio tab can be built without a sound device.
  std::uint32_t open(const platform::AudioOutFormat&) override { return 0; }
  std::uint32_t prepare(const std::uint8_t*, std::uint32_t) override { return 0; }
  std::uint32_t write() override { return 0; }
  std::uint32_t pause() override { return 0; }
  std::uint32_t restart() override { return 0; }
  std::uint32_t reset() override { return 0; }
  std::uint32_t set_volume(std::uint32_t) override { return 0; }
  std::optional<std::uint64_t> position_bytes() override { return 0; }
  std::uint32_t unprepare() override { return 0; }
  std::uint32_t close() override { return 0; }
};

// A preview without a renderer (the tests need no GPU).
PreviewState bare_preview() {
  // Left without a viewport, so the panel has no renderer. Images sent to it are refused, and only
  // the status and text paths run.
  PreviewState p;
  // audio_out is a factory: whenever the panel calls it, it returns a new SilentOut.
  p.audio_out = [] { return std::make_unique<SilentOut>(); };
  return p;
}

// Applies a panel message as the application does.
void send(PreviewState& preview, PreviewMessage message) {
  // preview_update works on a whole component, so the state is moved in, updated and moved back
  // out. The fresh AppState means nothing the update reads from the application carries over
  // between calls.
  app::PreviewComponent component;
  component.preview = std::move(preview);
  app::AppState state;
  (void)app::preview_update(component, state, app::ComponentMessage{app::ComponentMessage::Preview{std::move(message)}});
  // Relies on the update leaving component.preview engaged; the state is moved back through it.
  preview = std::move(*component.preview);
}

void load(PreviewState& preview, app::PreviewResult result) {
  send(preview, PreviewMessage{PreviewMessage::Loaded{std::move(result)}});
}

// Builds a raw result the way the preview job does. The bytes are shared, and raw_preview_text
// decides from them whether a text exists. The name is fixed, so the status line reads "Name:
// file.txt".
app::PreviewRaw raw(std::string bytes) {
  ravlin::utils::SharedBytes data = ravlin::utils::share_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  auto text = app::raw_preview_text(data);
  return app::PreviewRaw{"file.txt", std::move(data), std::move(text)};
}

app::PreviewSound sound() {
  ravlin::audio::Audio audio;
  audio.format = ravlin::audio::AudioFormat::Pcm;
  audio.channels = 2;
  audio.sample_rate = 48000;
  audio.bits_per_sample = 16;
  // 192000 bytes of silence: 48000 frames × 2 channels × 2 bytes, which is one second.
  audio.data.resize(192000);
  return app::PreviewSound{"beep.wav", std::move(audio)};
}

}  // namespace

TEST(PreviewPanel, RawResultsOpenInTextOrBinary) {
  // Line breaks are \n, \r\n and a lone \r, so the first case has 4 lines. 0x1F stays text. U+0085
  // is not counted as a break, which leaves two lines from the trailing \n. Binary sizes are byte
  // counts: "start \x01" is 7 bytes, "pad " plus the two-byte UTF-8 form of U+0080 is 6, and "bad
  // " with a lone 0xC3 is 5.
  struct Case {
    std::string bytes;
    PreviewMode mode;
    std::string lines;  // the status line's right text
  } cases[] = {
      {"a\tb\nc\r\nd\re", PreviewMode::Text, "Lines: 4"},
      {"unit \x1F sep", PreviewMode::Text, "Lines: 1"},
      {"next \u0085 line\n", PreviewMode::Text, "Lines: 2"},
      {"start \x01", PreviewMode::Binary, "Size: 0x07"},
      {"pad \u0080", PreviewMode::Binary, "Size: 0x06"},
      {"bad \xC3", PreviewMode::Binary, "Size: 0x05"},
  };
  for (const auto& c : cases) {
    PreviewState p = bare_preview();
    load(p, raw(c.bytes));
    EXPECT_EQ(p.mode, c.mode) << c.bytes;
    EXPECT_EQ(app::preview_status_texts(p), std::make_pair(std::string("Name: file.txt"), c.lines)) << c.bytes;
    const auto items = tree_of(p);
    if (c.mode == PreviewMode::Text) {
      EXPECT_TRUE(has(items, "text_view", c.bytes)) << c.bytes;
    } else {
      EXPECT_TRUE(has(items, "hex_view")) << c.bytes;
      // A binary result still carries a text, but it is the placeholder message and not the bytes.
      EXPECT_EQ(p.text->text, "<This asset can't be represented as text>");
    }
    // Both the text view and the hex view sit inside a scroll area.
    EXPECT_TRUE(has(items, "scrollable"));
  }
}

// A raw text of 87,381 rows of 12 bytes ("row 0000000\n" ...) as the
// preview job makes it: the Text tab's text is the result's bytes
// themselves, the Binary tab's rows are those bytes too, from the first
// row to the last.
TEST(PreviewPanel, RawTextAndItsHexRowsAreTheResultsBytes) {
  // 87381 rows × 12 bytes = 1,048,572 bytes = 0xFFFFC, the size that the Binary status line shows
  // below.
  constexpr unsigned kRows = 87381;
  std::string text;
  char row[16];
  for (unsigned k = 0; k < kRows; ++k) {
    std::snprintf(row, sizeof row, "row %07u\n", k);
    text += row;
  }
  PreviewState p = bare_preview();
  load(p, raw(text));
  ASSERT_EQ(p.mode, PreviewMode::Text);
  ASSERT_TRUE(p.raw_bytes);
  // Same address: the text views the shared bytes and holds no copy of them.
  EXPECT_EQ(p.text->text.data(), reinterpret_cast<const char*>(p.raw_bytes->view.data()));
  // 87382 is one more than the row count, because the final newline opens an empty last line.
  EXPECT_EQ(app::preview_status_texts(p).second, "Lines: 87382");
  // The text view's label is exactly the first 256 bytes of the text.
  EXPECT_TRUE(has(tree_of(p), "text_view", text.substr(0, 256)));
  // Line index kRows - 1 = 87380 is the last full row, and its span stops before the newline.
  const ravlin::utils::LineSpan last = p.text->lines.line_span(p.text->text, kRows - 1);
  EXPECT_EQ(p.text->text.substr(last.start, last.end - last.start), "row 0087380");

  // ShowBinary switches to the hex view of the same bytes without loading again.
  send(p, PreviewMessage{PreviewMessage::ShowBinary{}});
  EXPECT_TRUE(has(tree_of(p), "hex_view"));
  EXPECT_EQ(app::preview_status_texts(p).second, "Size: 0xFFFFC");
  const std::span<const std::uint8_t> bytes = p.raw_bytes->view;
  // Rows are 16 bytes wide, and the decoded column shows the newline 0x0A as a dot.
  EXPECT_EQ(ui::hex_bytes_text(bytes.first(16)), "72 6F 77 20 30 30 30 30 30 30 30 0A 72 6F 77 20 ");
  EXPECT_EQ(ui::hex_decoded_text(bytes.first(16)), "row 0000000.row ");
  // The last row: 0xFFFF0 to the end, 12 bytes.
  EXPECT_EQ(ui::hex_view_rows(bytes.size()), 0xFFFFu + 2);
  // 0xFFFF0 = 1,048,560, and 1,048,572 − 1,048,560 leaves 12 bytes, so the last hex row is a short
  // one.
  EXPECT_EQ(ui::hex_bytes_text(bytes.subspan(0xFFFF0)), "72 6F 77 20 30 30 38 37 33 38 30 0A ");
  EXPECT_EQ(ui::hex_decoded_text(bytes.subspan(0xFFFF0)), "row 0087380.");
}

TEST(PreviewPanel, TabsFollowWhatIsLoaded) {
  using Tabs = std::array<bool, 4>;  // Viewport, Text, Binary, Audio
  PreviewState p = bare_preview();
  // With nothing loaded, only the Viewport tab is enabled.
  EXPECT_EQ(app::preview_tabs_enabled(p), (Tabs{true, false, false, false}));
  load(p, raw("text"));
  // A raw text enables Text and Binary together, because both show the same bytes.
  EXPECT_EQ(app::preview_tabs_enabled(p), (Tabs{false, true, true, false}));
  load(p, sound());
  ASSERT_TRUE(p.audio);
  // A sound replaces the raw result's tabs; it does not add to them.
  EXPECT_EQ(app::preview_tabs_enabled(p), (Tabs{false, false, false, true}));
  // An image (here refused: no renderer) leaves only the Viewport tab.
  load(p, app::PreviewImage{"img", {}});
  EXPECT_EQ(p.mode, PreviewMode::Viewport);
  EXPECT_EQ(app::preview_tabs_enabled(p), (Tabs{true, false, false, false}));
  // A sound that fails keeps the Audio tab for its status.
  app::PreviewSound bad = sound();
  bad.audio.format = ravlin::audio::AudioFormat::MsAdpcm;
  load(p, std::move(bad));
  EXPECT_EQ(app::preview_tabs_enabled(p), (Tabs{true, false, false, true}));
}

TEST(PreviewPanel, StatusLineTexts) {
  PreviewState p = bare_preview();
  p.mode = PreviewMode::Audio;
  // Audio mode with nothing loaded shows an empty name and no right-hand text.
  EXPECT_EQ(app::preview_status_texts(p), std::make_pair(std::string("Name: "), std::string()));
  load(p, sound());
  EXPECT_EQ(app::preview_status_texts(p), std::make_pair(std::string("Name: beep.wav"), std::string("2 Ch, 48000")));
  p.mode = PreviewMode::Binary;
  // Binary mode with no raw bytes reports size zero, padded to two hex digits as in "Size: 0x07".
  EXPECT_EQ(app::preview_status_texts(p).second, "Size: 0x00");
  p.unsupported = true;
  EXPECT_EQ(app::preview_status_texts(p).second, "(Unsupported)");
  // failed outranks unsupported and also replaces the name with "<failed to load>".
  p.failed = true;
  EXPECT_EQ(app::preview_status_texts(p), std::make_pair(std::string("Name: <failed to load>"), std::string("(Error)")));
  // The status line shows in the Text, Binary and Audio tabs only.
  EXPECT_TRUE(has(tree_of(p), "text", "(Error)"));
  p.mode = PreviewMode::Viewport;
  EXPECT_FALSE(has(tree_of(p), "text", "(Error)"));
  EXPECT_TRUE(has(tree_of(p), "text", "<failed to load>"));
}

TEST(PreviewPanel, InformationBoxByScene) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  PreviewState p = bare_preview();
  // Without a viewport, and with a viewport that has no scene, only the name shows, as N/A.
  EXPECT_EQ(app::preview_info_lines(p), (Lines{{"Name", "N/A"}}));
  p.viewport.emplace();
  vp::ViewportRenderer& r = p.viewport->renderer;
  EXPECT_EQ(app::preview_info_lines(p), (Lines{{"Name", "N/A"}}));

  r.preview_name = "wall";
  r.zoom_percent = 50;
  vp::PreviewTexture image;
  image.width = 640;
  image.height = 480;
  image.format = ravlin::texture::ImageFormat::R8G8B8A8_UNORM;
  r.scene.content = image;
  // A single texture lists its size and the renderer's zoom as a percentage.
  EXPECT_EQ(app::preview_info_lines(p),
            (Lines{{"Name", "wall"}, {"Width", "640"}, {"Height", "480"}, {"Scale", "50%"}}));

  // An empty material.
  r.scene.content = vp::ImageListScene{};
  // An empty list still shows a position of "0 of 0" and zero dimensions.
  EXPECT_EQ(app::preview_info_lines(p), (Lines{{"Name", "wall"},
                                               {"Image", "0 of 0"},
                                               {"Usage", "Unknown"},
                                               {"Width", "0"},
                                               {"Height", "0"},
                                               {"Scale", "50%"}}));
  vp::ImageListScene list;
  list.items.push_back({image, ravlin::texture::ImageFormat::R8G8B8A8_UNORM, 3});
  list.items.push_back({vp::PreviewTexture{}, ravlin::texture::ImageFormat::BC1_UNORM, 0});
  r.scene.content = list;
  // The position counts from 1, so selected index 0 reads "1 of 2", and the size fields come from
  // the selected item.
  EXPECT_EQ(app::preview_info_lines(p), (Lines{{"Name", "wall"},
                                               {"Image", "1 of 2"},
                                               {"Usage", "Normal"},
                                               {"Width", "640"},
                                               {"Height", "480"},
                                               {"Scale", "50%"}}));
  std::get<vp::ImageListScene>(r.scene.content).selected = 1;
  // Index 1 holds a texture with no size, so its fields give way to a status line.
  EXPECT_EQ(app::preview_info_lines(p),
            (Lines{{"Name", "wall"}, {"Image", "2 of 2"}, {"Status", "Unable to preview this image"}}));

  vp::ModelScene model;
  model.meshes.resize(2);
  model.meshes[0].vertex_count = 10;
  model.meshes[0].face_count = 4;
  model.meshes[1].vertex_count = 5;
  model.meshes[1].face_count = 1;
  model.bone_count = 7;
  r.scene.content = model;
  // Verts and Tris are sums over the meshes: 10 + 5 = 15 and 4 + 1 = 5.
  EXPECT_EQ(app::preview_info_lines(p),
            (Lines{{"Name", "wall"}, {"Meshes", "2"}, {"Verts", "15"}, {"Tris", "5"}, {"Bones", "0"}}));

  // A failed upload keeps the scene but shows the status line only.
  p.failed = true;
  EXPECT_EQ(app::preview_info_lines(p), (Lines{{"Status", "<failed to load>"}}));
  p.failed = false;
  p.unsupported = true;
  // unsupported has its own status text, which also replaces every scene field.
  EXPECT_EQ(app::preview_info_lines(p), (Lines{{"Status", "<not supported for preview>"}}));
}

TEST(PreviewPanel, KeyHintsOnlyWithTheOverlaySetting) {
  PreviewState p = bare_preview();
  const auto on = tree_of(p, true);
  EXPECT_TRUE(has(on, "text", "Toggle Bones:"));
  EXPECT_TRUE(has(on, "text", "[N]"));
  const auto off = tree_of(p, false);
  EXPECT_FALSE(has(off, "text", "Toggle Bones:"));
  EXPECT_FALSE(has(off, "text", "[N]"));
  // The information box stays without the overlay; only the key hints go.
  EXPECT_TRUE(has(off, "text", "Name"));
}

TEST(PreviewPanel, TitleBarOnlyWhenDocked) {
  PreviewState p = bare_preview();
  // The title bar follows the docked argument alone, while the four tab labels show either way.
  EXPECT_TRUE(has(tree_of(p, true, app::kPreviewIdle, true), "text", "Asset Preview"));
  EXPECT_FALSE(has(tree_of(p, true, app::kPreviewIdle, false), "text", "Asset Preview"));
  for (const char* tab : {"Viewport", "Text", "Binary", "Audio"}) EXPECT_TRUE(has(tree_of(p), "text", tab)) << tab;
}

TEST(PreviewPanel, SpinnerWhileALoadRuns) {
  PreviewState p = bare_preview();
  EXPECT_FALSE(has(tree_of(p, true, app::kPreviewIdle), "spinner"));
  // Any request value other than kPreviewIdle counts as a load in progress, 0 included.
  EXPECT_TRUE(has(tree_of(p, true, 0), "spinner"));
  load(p, sound());
  EXPECT_FALSE(has(tree_of(p, true, app::kPreviewIdle), "spinner"));
  EXPECT_TRUE(has(tree_of(p, true, 1), "spinner"));
  // The loaded sound's activity bars stay beside the spinner while another load runs.
  EXPECT_TRUE(has(tree_of(p, true, 1), "activity_bars"));
}

TEST(PreviewPanel, TextViewIsReadOnly) {
  app::PreviewComponent component;
  component.preview = bare_preview();
  PreviewState& p = *component.preview;
  load(p, raw("hello\nworld"));
  app::AppState state;
  auto act = [&](app::TextEditAction a) {
    (void)app::preview_update(component, state,
                              app::ComponentMessage{app::ComponentMessage::Preview{
                                  PreviewMessage{PreviewMessage::TextEditorAction{a}}}});
  };
  // The action's fields as used here are an edit flag, a cursor and an optional anchor. A non-edit
  // action sets the selection.
  act({false, 8, 2});
  EXPECT_EQ(p.text_cursor, 8u);
  EXPECT_EQ(p.text_anchor, 2u);
  // An edit changes neither the text nor the selection.
  act({true, 0, std::nullopt});
  EXPECT_EQ(p.text->text, "hello\nworld");
  EXPECT_EQ(p.text_cursor, 8u);
  EXPECT_EQ(p.text_anchor, 2u);
  // Offsets beyond the text are held at its end.
  act({false, 99, 1000});
  // "hello\nworld" is 11 bytes long, so both 99 and 1000 become 11.
  EXPECT_EQ(p.text_cursor, 11u);
  EXPECT_EQ(p.text_anchor, 11u);
  // A new result starts at the top without a selection.
  load(p, raw("x"));
  EXPECT_EQ(p.text_cursor, 0u);
  EXPECT_FALSE(p.text_anchor);
}
