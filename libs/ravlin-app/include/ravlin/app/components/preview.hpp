#pragma once
// The list-and-preview component's update: list actions and preview
// messages applied to a PreviewComponent and the application state.

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/app/task.hpp"

namespace ravlin::app {

Task preview_update(PreviewComponent& component, AppState& state, ComponentMessage message);

// A preview opened fresh: the state a docked or separate preview starts in.
PreviewState new_preview_state();

// The task that sets a scroll area's absolute offset.
Task scroll_to_offset(WidgetId scroll, double x, double y);

}  // namespace ravlin::app
