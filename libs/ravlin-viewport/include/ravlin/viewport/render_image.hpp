#pragma once
// Flat image preview: one image on a quad under the image camera, fitted to
// the viewport without being enlarged.

#include <array>
#include <cstdint>
#include <string>

#include "ravlin/texture/image.hpp"
#include "ravlin/viewport/preview_error.hpp"
#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport {

// min(100, trunc(100 x min(tw / iw, th / ih))): a zero side gives an
// infinite quotient, a NaN quotient is ignored, the truncation saturates.
std::int32_t fit_zoom(std::array<float, 2> target, float image_width, float image_height);

// Checks and uploads the image (level 0 of its first frame) with its quad
// and the shared image pipeline. Refusals come before any GPU work.
PreviewResult<PreviewTexture> upload_preview_image(ViewportRenderer& renderer, const texture::Image& image);

// Shows the image in image mode at its fit zoom. On failure the renderer is
// unchanged (scene, name, camera, zoom).
PreviewResult<void> preview_image(ViewportRenderer& renderer, std::string name, texture::Image image);

}  // namespace ravlin::viewport
