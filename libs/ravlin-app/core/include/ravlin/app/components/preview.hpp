#pragma once
// The list-and-preview component's update: list actions and preview
// messages applied to a PreviewComponent and the application state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/app/task.hpp"

namespace ravlin::app {

Task preview_update(PreviewComponent& component, AppState& state, ComponentMessage message);

// The text test of a raw preview: the bytes as text with its line index
// when they are valid UTF-8 without rejected controls (U+0000..U+001F
// except U+0009..U+000D and U+001F; U+007F..U+009F except U+0085), else
// null. The text is the bytes themselves (it shares their owner), so a
// text preview holds its bytes once. Runs in the preview job, never on the
// UI thread.
std::shared_ptr<const PreviewText> raw_preview_text(const utils::SharedBytes& bytes);

// A preview opened fresh: the state a docked or separate preview starts in,
// with a new renderer (none without a GPU).
PreviewState new_preview_state();

// The task that sets a scroll area's absolute offset.
Task scroll_to_offset(WidgetId scroll, double x, double y);

// A reported offset on one axis in pixels: an absolute one kept within
// 0..content - visible, a relative one (0..1) scaled by that range.
double absolute_offset(ScrollOffset offset, double content, double visible);

// How many rows the table builds for a rows area this high: 50, or as many
// as meet the area when more fit (at most kMaxWindowRows).
std::uint64_t list_window_rows(double visible_height);

// The rows the table builds for a viewport of the rows area: from the row
// at the top, moved up so that the window ends at the last row when it
// would run past it; never past `visible_count`.
struct ListWindow {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ListWindow&, const ListWindow&) = default;
};
ListWindow list_window(const ScrollViewport& viewport, std::uint64_t visible_count);

// The task that scrolls the rows area just enough to show the row whole:
// its top edge at the top when it lies above, its bottom edge at the bottom
// when it lies below.
Task scroll_row_into_view(const ListState& list, const ScrollViewport& viewport, std::uint64_t row);

}  // namespace ravlin::app
