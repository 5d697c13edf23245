#pragma once
// Material preview: the images of a material as a list, stepped with n.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravlin/texture/image.hpp"
#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport {

// Shows the (usage, image) pairs as an image list, sorted, the first item
// selected. Never fails: an image that cannot be uploaded stays in the list
// as a failed item.
void preview_material(ViewportRenderer& renderer, std::string name,
                      std::vector<std::pair<std::uint32_t, texture::Image>> images);

// Stable sort: lower usage first; within a usage wider images first, failed
// items last; then taller first.
void sort_preview_images(std::vector<PreviewListItem>& items);

}  // namespace ravlin::viewport
