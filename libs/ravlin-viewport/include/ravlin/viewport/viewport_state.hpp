#pragma once
// The state of one open preview's viewport and `viewport_update`, which
// applies one message to it.

#include <limits>
#include <optional>

#include "ravlin/gpu/gpu_error.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/viewport/viewport_message.hpp"
#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport {

struct ViewportState {
  // Infinite at first, so the widget's first layout always reports Resized.
  ViewportBounds bounds{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  // The oldest change no shown frame reflects yet; none when the frame is current.
  std::optional<ViewportInstant> dirty_since;
  ViewportRenderer renderer;
  std::optional<FrameImage> frame;
};

// A new state over a new renderer, dirty from now.
gpu::GpuResult<ViewportState> create_viewport_state();

// Applies one message. `far_clip` is the far clip setting (already clamped);
// `scheme` chooses the mouse bindings of drags.
void viewport_update(ViewportState& state, ViewportMessage message, float far_clip,
                     utils::PreviewControlScheme scheme);

}  // namespace ravlin::viewport
