// The asset table's element tree laid out and drawn without a display:
// which rows are built and asked for, where header names and row cells
// start, shown widths, the hint texts, and exact row positions millions of
// pixels down.
#include <gtest/gtest.h>
#include <imgui.h>

#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/ui/scrollable.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/views/asset_list.hpp"
#include "scripted_manager.hpp"
#include "testkit/ui/headless_window.hpp"

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;
using app::testing::ScriptedManager;

namespace {

struct Table {
  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  app::App a;
  testkit::ui::HeadlessWindow window;
  explicit Table(std::uint64_t rows, ui::Size size = {980, 400}) : window(size) {
    manager->rows = rows;
    a = app::testing::scripted_app(manager);
    a.main_window.component.list = app::ListState{};
    a.state.end_row = std::min<std::uint64_t>(rows, 50);
  }
  const app::ListState& list() const { return *a.main_window.component.list; }
  void show() { window.show(app::body_view(a.main_window.component, a.state)); }
  std::vector<ui::ElementRecord> records() { return window.records(); }
  std::size_t count(std::string_view kind, std::string_view prefix = {}) {
    std::size_t n = 0;
    for (const auto& r : records()) n += r.kind == kind && r.label.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

ui::Rect bounds_of(const std::vector<ui::ElementRecord>& records, const std::string& label) {
  for (const auto& r : records) {
    if (r.kind == "text" && r.label == label) return r.bounds;
  }
  ADD_FAILURE() << "no text " << label;
  return {};
}

TEST(AssetList, OnlyTheWindowsRowsAreBuiltAndAskedFor) {
  struct Case {
    std::uint64_t rows, first, end, built;
  } cases[] = {
      {30, 0, 30, 30},
      {1000, 950, 1000, 50},
      {1000, 100, 173, 73},   // a window of a tall rows area
      {1000, 990, 2000, 10},  // an end past the list is cut at its end
      {5, 7, 9, 0},           // a stale window of a longer list builds nothing
  };
  for (const auto& c : cases) {
    Table t(c.rows);
    t.a.state.first_row = c.first;
    t.a.state.end_row = c.end;
    t.show();
    EXPECT_EQ(t.manager->calls("asset_row"), c.built) << c.rows << " " << c.first;
    EXPECT_EQ(t.count("text", "asset"), c.built);
    // The content is as high as all rows: the rows column, recorded right
    // after the rows' scroll area.
    const auto records = t.records();
    const ui::ElementRecord* content = nullptr;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      const auto& r = records[i];
      if (r.kind == "scrollable" && r.id && r.id->value == t.list().rows_scroll_id.value) {
        content = &records[i + 1];
        break;
      }
    }
    ASSERT_NE(content, nullptr) << c.rows << " " << c.first;
    EXPECT_EQ(content->kind, "column");
    EXPECT_EQ(content->bounds.height, double(c.rows) * 28) << c.rows << " " << c.first;
  }
  // While a load runs no row is asked for.
  Table loading(1000);
  loading.a.state.loading = true;
  loading.show();
  EXPECT_EQ(loading.manager->calls("asset_row"), 0u);
}

TEST(AssetList, HeaderNamesStartWhereTheirCellsStartAndWidthsAreShownClamped) {
  Table t(10, {2000, 400});  // every column fits
  t.a.state.columns[1].width = 20;    // shown 50
  t.a.state.columns[2].width = 1500;  // shown 1000
  t.show();
  const auto records = t.records();
  const char* names[] = {"Name", "Type", "Status", "Info"};
  const char* cells[] = {"asset0", "Model", "Loaded", "N/A"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bounds_of(records, names[i]).x, bounds_of(records, cells[i]).x) << names[i];
  }
  EXPECT_EQ(bounds_of(records, "Model").width, 50);
  EXPECT_EQ(bounds_of(records, "Loaded").width, 1000);
  EXPECT_EQ(bounds_of(records, "Loaded").x - bounds_of(records, "Model").x, 54);
  // The stored widths stay until a drag ends.
  EXPECT_EQ(t.a.state.columns[1].width, 20.0f);
}

struct HintCase {
  std::uint64_t loaded;
  bool files, game;
  const char* text;
};

TEST(AssetList, HintTexts) {
  const HintCase cases[] = {
      {3, true, true, "No assets were found. Try adjusting your search term."},
      {0, true, true, "Load a running game or supported game file to view and export assets."},
      {0, true, false, "Load a supported game file to view and export assets."},
      {0, false, true, "Load a running game to view and export assets."},
      {0, false, false, "No supported loading mechanisms available."},
  };
  for (const auto& c : cases) {
    ScriptedManager m;
    m.loaded = c.loaded;
    m.file_loading = c.files;
    m.game_loading = c.game;
    EXPECT_EQ(app::empty_list_hint(m), c.text);
  }
  Table t(0);
  t.show();
  EXPECT_NE(t.count("text", "Load a supported game file"), 0u);
}

TEST(AssetList, SortedColumnsShowTheirGlyphAfterTheName) {
  Table t(3);
  t.a.state.columns[0].sort = 1;
  t.a.state.columns[1].sort = 2;
  t.a.state.columns[2].sort = 0;
  t.show();
  EXPECT_EQ(t.count("text", "\xEF\x87\x8B"), 1u);  // U+F1CB
  EXPECT_EQ(t.count("text", "\xEF\x87\x8C"), 1u);  // U+F1CC
}

// Row 1,999,990 of 2,000,000 starts at 55,999,720 px; scrolled to
// 55,999,721 it is drawn 1 px above the rows area, exactly: offsets and
// positions stay doubles until they are relative to the window.
TEST(AssetList, ARowMillionsOfPixelsDownIsDrawnAtItsExactPlace) {
  const std::uint64_t rows = 2'000'000;
  // Rows area 250 high (280 - the 30-pixel header), so the offset is reachable.
  Table t(rows, {980, 280});
  t.a.state.first_row = 1'999'950;
  t.a.state.end_row = rows;
  t.a.state.selection = {1'999'990};
  t.show();
  auto scroll = ui::scroll_to_operation(ui::WidgetId{t.list().rows_scroll_id.value}, {0, 55'999'721});
  t.window.operate(*scroll);
  // Without anti-aliased fringes the vertices lie on the shapes' edges.
  ImGui::GetStyle().AntiAliasedFill = false;
  ImGui::GetStyle().AntiAliasedLines = false;
  const ImDrawList& list = t.window.draw();
  const std::uint32_t accent = ui::ACCENT.packed();
  float top = 1e9f, bottom = -1e9f;
  for (const ImDrawVert& v : list.VtxBuffer) {
    if (v.col != accent) continue;
    top = std::min(top, v.pos.y);
    bottom = std::max(bottom, v.pos.y);
  }
  EXPECT_EQ(top, 29.0f);  // the rows area starts at 30
  EXPECT_EQ(bottom, 57.0f);
  // The window the scroll report gives holds that row.
  app::ScrollViewport v;
  v.offset_y = {55'999'721, false};
  v.bounds = {8, 30, 948, 250};
  v.content = {0, 0, 948, double(rows) * 28};
  EXPECT_EQ(app::list_window(v, rows), (app::ListWindow{1'999'950, 2'000'000}));
}

}  // namespace

namespace {

const app::Message& message_of(const ui::ContextMenuItem& item) {
  static const app::Message none{app::Message::Noop{}};
  const app::Message* m = item.message ? std::any_cast<app::Message>(&*item.message) : nullptr;
  return m ? *m : none;
}

TEST(AssetList, RowMenuExportPreviewAndOneCopyEntryPerColumn) {
  Table t(10);
  auto items = app::row_menu_items(t.a.state, 7);
  ASSERT_EQ(items.size(), 5u);
  using Kind = ui::ContextMenuItemKind;
  const Kind kinds[] = {Kind::Command, Kind::Separator, Kind::Submenu, Kind::Separator, Kind::Submenu};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(ui::context_menu_item_kind(items[i]), kinds[i]) << i;
  EXPECT_EQ(items[0].label, "Export");
  auto* exported = std::get_if<app::Message::ExportAsset>(&message_of(items[0]).value);
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(exported->row, 7u);

  EXPECT_EQ(items[2].label, "Preview");
  ASSERT_EQ(items[2].children.size(), 2u);
  const char* previews[] = {"Asset", "Asset (Raw)"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(items[2].children[i].label, previews[i]);
    auto* preview = std::get_if<app::Message::PreviewAsset>(&message_of(items[2].children[i]).value);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->row, 7u);
    EXPECT_EQ(preview->raw, i == 1);
  }

  EXPECT_EQ(items[4].label, "Copy");
  ASSERT_EQ(items[4].children.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[4].children[i].label, t.a.state.columns[i].name);
    auto* copy = std::get_if<app::Message::CopyColumn>(&message_of(items[4].children[i]).value);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->row, 7u);
    EXPECT_EQ(copy->column, i);
  }

  // While exporting "Export" is greyed text; "Preview" and "Copy" stay.
  t.a.state.exporting = true;
  items = app::row_menu_items(t.a.state, 7);
  EXPECT_EQ(items[0].label, "Export");
  EXPECT_EQ(ui::context_menu_item_kind(items[0]), Kind::Disabled);
  EXPECT_EQ(ui::context_menu_item_kind(items[2]), Kind::Submenu);
  EXPECT_EQ(ui::context_menu_item_kind(items[4]), Kind::Submenu);
}

}  // namespace
