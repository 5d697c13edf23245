/*
 * Builds an image-list preview for a material. Each (usage, image) pair is uploaded and tagged
 * with its usage and source format, ordered by sort_preview_images, and installed as the
 * renderer's scene. The image camera is fitted to whichever item ends up first. An upload that
 * fails still yields an item, with an empty texture.
 */
#include "ravlin/viewport/render_material.hpp"

#include <algorithm>

#include "ravlin/viewport/render_image.hpp"

namespace ravlin::viewport {

namespace {

// Failed items count as the widest key of all (after every uploaded width).
std::uint32_t width_key(const PreviewListItem& item) {
  // Bitwise not makes wider images smaller keys, so they sort first: width 512 gives 4294966783
  // and width 256 gives 4294967039.
  return item.texture.format ? ~item.texture.width : 4294967295u;
}

std::uint32_t height_of(const PreviewListItem& item) { return item.texture.format ? item.texture.height : 0; }

bool sorts_before(const PreviewListItem& a, const PreviewListItem& b) {
  if (a.usage != b.usage) return a.usage < b.usage;
  if (width_key(a) != width_key(b)) return width_key(a) < width_key(b);
  // When usage and width key tie, the taller uploaded image comes first; a failed item is never
  // placed before its tie, so stable_sort keeps its input order.
  return a.texture.format && height_of(a) > height_of(b);
}

}  // namespace

void sort_preview_images(std::vector<PreviewListItem>& items) {
  std::stable_sort(items.begin(), items.end(), sorts_before);
}

void preview_material(ViewportRenderer& renderer, std::string name,
                      std::vector<std::pair<std::uint32_t, texture::Image>> images) {
  ImageListScene list;
  list.items.reserve(images.size());
  for (auto& [usage, image] : images) {
    PreviewListItem item;
    if (auto uploaded = upload_preview_image(renderer, image)) item.texture = std::move(uploaded).value();
    item.source_format = image.format;
    item.usage = usage;
    list.items.push_back(std::move(item));
  }
  images.clear();
  if (list.items.size() >= 2) sort_preview_images(list.items);
  float w = 0, h = 0;
  // An empty list or a failed first item gives a 0 x 0 image size to fit.
  if (!list.items.empty() && list.items[0].texture.format) {
    w = static_cast<float>(list.items[0].texture.width);
    h = static_cast<float>(list.items[0].texture.height);
  }
  renderer.zoom_percent = fit_zoom(renderer.target_size, w, h);
  renderer.camera.mode = CameraMode::Image;
  renderer.camera.image_size = {w, h};
  renderer.camera.zoom_factor = static_cast<float>(renderer.zoom_percent) / 100.0f;
  release_scene(renderer.scene);
  renderer.scene.content = std::move(list);
  renderer.preview_name = std::move(name);
  update_camera(renderer);
}

}  // namespace ravlin::viewport
