#pragma once
// The list-and-preview component's update: list actions and preview
// messages applied to a PreviewComponent and the application state.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/app/task.hpp"

namespace ravlin::app {

Task preview_update(PreviewComponent& component, AppState& state, ComponentMessage message);

// The text test of a raw preview: the bytes as text with its line index
// when they are valid UTF-8 without rejected controls (U+0000..U+001F
// except U+0009..U+000D and U+001F; U+007F..U+009F except U+0085), else
// null. Runs in the preview job, never on the UI thread.
std::shared_ptr<const PreviewText> raw_preview_text(std::span<const std::uint8_t> bytes);

// A preview opened fresh: the state a docked or separate preview starts in,
// with a new renderer (none without a GPU).
PreviewState new_preview_state();

// The task that sets a scroll area's absolute offset.
Task scroll_to_offset(WidgetId scroll, double x, double y);

}  // namespace ravlin::app
