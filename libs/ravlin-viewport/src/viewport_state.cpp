/*
 * Applies viewport messages to a ViewportState: resizes, rendered frames, view toggles, image
 * stepping, scrolling, and mouse drags that orbit, dolly or pan the orbit camera. Every message
 * except FrameRendered and an ignored drag stamps dirty_since with the current time. A
 * FrameRendered stamped at or after that time clears it, so a frame finished before a later change
 * leaves the state dirty.
 */
#include "ravlin/viewport/viewport_state.hpp"

#include "ravlin/viewport/render_image.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vector_math.hpp"

namespace ravlin::viewport {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
using detail::kEpsilon;

void mark_dirty(ViewportState& state) { state.dirty_since = ViewportClock::now(); }

using detail::Vec3;

// Spherical offset of the eye from the target: polar is measured from +y and azimuth turns about
// y, with azimuth 0 along +z. Polar pi/2 and azimuth 0 give about (0, 0, distance).
Vec3 eye_offset(const OrbitCamera& camera, float distance) {
  float sp = std::sin(camera.polar);
  return {distance * (sp * std::sin(camera.azimuth)), distance * std::cos(camera.polar),
          distance * (sp * std::cos(camera.azimuth))};
}

// The unit direction from the eye (at `distance`) to the orbit target.
Vec3 view_direction(const OrbitCamera& camera, float distance) {
  const float* t = camera.uniform.target_c;
  Vec3 offset = eye_offset(camera, distance);
  Vec3 eye{t[0] + offset.x, t[1] + offset.y, t[2] + offset.z};
  Vec3 f{t[0] - eye.x, t[1] - eye.y, t[2] - eye.z};
  float length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
  if (length > kEpsilon) f = {f.x / length, f.y / length, f.z / length};
  return f;
}

// The camera passes through the old target and goes on 30 units.
void push_through(OrbitCamera& camera) {
  // The offset at distance 30 is -30 times f, so the eye ends at the old target and the new target
  // lies 30 units further along the view.
  camera.distance = 30.0f;
  Vec3 f = view_direction(camera, 30.0f);
  float* t = camera.uniform.target_c;
  t[0] += 30.0f * f.x;
  t[1] += 30.0f * f.y;
  t[2] += 30.0f * f.z;
}

void orbit(OrbitCamera& camera, float dx, float dy) {
  // 200 pixels of drag turn one radian; azimuth is reversed while up_sign is negative.
  camera.azimuth = camera.up_sign > 0 ? camera.azimuth + dx / 200.0f : camera.azimuth - dx / 200.0f;
  camera.polar += dy / 200.0f;
  // Polar is kept in [-2 pi, pi]: 3.2 becomes about -3.083.
  if (camera.polar > kPi)
    camera.polar -= 2 * kPi;
  else if (camera.polar < -2 * kPi)
    camera.polar += 2 * kPi;
  float p = camera.polar;
  // up_sign is 1 exactly where sin(polar) > 0; it is -1 for the -3.083 above and at 0 and pi.
  camera.up_sign = ((0 < p && p < kPi) || (-2 * kPi < p && p < -kPi)) ? 1.0f : -1.0f;
}

void dolly(OrbitCamera& camera, float dx) {
  camera.distance += 0.5f * dx;
  // Dragging right by dx moves the eye away by dx / 2; reaching zero or less pushes through the
  // target.
  if (camera.distance <= 0) push_through(camera);
}

void pan(OrbitCamera& camera, float dx, float dy) {
  float d = camera.distance;
  Vec3 f = view_direction(camera, d);
  float up = camera.up_sign;
  // r is a horizontal vector perpendicular to f in the xz plane, and v = f x r is perpendicular to
  // both; neither is normalised.
  Vec3 r{-up * f.z, 0.0f, up * f.x};
  Vec3 v{f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
  // Pan speed grows with distance: at distance 10, a 10-pixel drag moves the target by 0.1 r.
  float s = d * 0.01f;
  float* t = camera.uniform.target_c;
  t[0] += (0.1f * dx * r.x + 0.1f * dy * v.x) * s;
  t[1] += (0.1f * dx * r.y + 0.1f * dy * v.y) * s;
  t[2] += (0.1f * dx * r.z + 0.1f * dy * v.z) * s;
}

enum class DragAction { Ignore, Orbit, Dolly, Pan };

DragAction drag_action(const Dragged& drag, utils::PreviewControlScheme scheme) {
  if (!drag.button) return DragAction::Ignore;
  bool alt_or_ctrl = (drag.modifiers & (kModifierAlt | kModifierCtrl)) != 0;
  MouseButton::Kind button = drag.button->kind;
  // In the Maya scheme nothing happens without Alt or Ctrl; with either held, left orbits, right
  // dollies and middle pans.
  if (scheme == utils::PreviewControlScheme::Maya) {
    if (!alt_or_ctrl) return DragAction::Ignore;
    switch (button) {
      case MouseButton::Kind::Left: return DragAction::Orbit;
      case MouseButton::Kind::Right: return DragAction::Dolly;
      case MouseButton::Kind::Middle: return DragAction::Pan;
      default: return DragAction::Ignore;
    }
  }
  // Other schemes use only the middle button: Shift pans even with Alt or Ctrl held, Alt or Ctrl
  // dollies, and no modifier orbits.
  if (button != MouseButton::Kind::Middle) return DragAction::Ignore;
  if (drag.modifiers & kModifierShift) return DragAction::Pan;
  return alt_or_ctrl ? DragAction::Dolly : DragAction::Orbit;
}

void next_image(ViewportState& state, ImageListScene& list) {
  ViewportRenderer& renderer = state.renderer;
  std::size_t n = list.items.size();
  // The selection wraps to 0 after the last item, and the zoom is refitted to the new image, or to
  // 0 x 0 if it failed.
  if (n > 0) list.selected = list.selected + 1 < n ? list.selected + 1 : 0;
  float iw = 0, ih = 0;
  if (n > 0 && list.selected < n && list.items[list.selected].texture.format) {
    iw = static_cast<float>(list.items[list.selected].texture.width);
    ih = static_cast<float>(list.items[list.selected].texture.height);
  }
  renderer.zoom_percent = fit_zoom(renderer.target_size, iw, ih);
  renderer.camera.mode = CameraMode::Image;
  renderer.camera.image_size = {iw, ih};
  renderer.camera.zoom_factor = static_cast<float>(renderer.zoom_percent) / 100.0f;
  update_camera(renderer);
}

void resized(ViewportState& state, const ViewportBounds& bounds, float far_clip) {
  ViewportRenderer& renderer = state.renderer;
  // std::max keeps its first argument when the comparison fails, so NaN gives 1.
  std::array<float, 2> size{std::max(1.0f, bounds.width), std::max(1.0f, bounds.height)};
  // Comparing with !(==) makes a NaN far_clip always count as a change.
  if (size != renderer.target_size || !(far_clip == renderer.far_plane)) {
    renderer.target_size = size;
    renderer.far_plane = far_clip;
    // A failure leaves the targets absent; the next frame tries again.
    (void)recreate_targets(renderer);
    update_camera(renderer);
  }
  state.bounds = bounds;
}

}  // namespace

gpu::GpuResult<ViewportState> create_viewport_state() {
  RAVLIN_TRY_ASSIGN(ViewportRenderer renderer, create_viewport_renderer());
  ViewportState state;
  state.renderer = std::move(renderer);
  state.dirty_since = ViewportClock::now();
  return state;
}

void viewport_update(ViewportState& state, ViewportMessage message, float far_clip,
                     utils::PreviewControlScheme scheme) {
  ViewportRenderer& renderer = state.renderer;
  OrbitCamera& camera = renderer.camera;
  if (auto* m = std::get_if<Resized>(&message)) {
    resized(state, m->bounds, far_clip);
  } else if (auto* m = std::get_if<FrameRendered>(&message)) {
    state.frame = std::move(m->frame);
    // Returning here keeps a rendered frame from marking the state dirty itself.
    if (state.dirty_since && m->time >= *state.dirty_since) state.dirty_since.reset();
    return;
  } else if (std::holds_alternative<ResetView>(message)) {
    // In image mode a reset changes no camera value.
    if (camera.mode != CameraMode::Image) {
      camera.azimuth = kInitialAzimuth;
      camera.polar = kInitialPolar;
      camera.distance = kInitialDistance;
      camera.up_sign = 1.0f;
      camera.uniform.target_c[0] = camera.uniform.target_c[1] = camera.uniform.target_c[2] = 0.0f;
      update_camera(renderer);
    }
  } else if (std::holds_alternative<ToggleGrid>(message)) {
    renderer.grid = !renderer.grid;
  } else if (std::holds_alternative<ToggleBones>(message)) {
    renderer.bones = !renderer.bones;
  } else if (std::holds_alternative<ToggleWireframe>(message)) {
    renderer.wireframe = !renderer.wireframe;
  } else if (std::holds_alternative<ToggleShaded>(message)) {
    // 1 becomes 0 and any other value becomes 1.
    camera.uniform.default_shaded = camera.uniform.default_shaded == 1 ? 0 : 1;
    update_camera(renderer);
  } else if (std::holds_alternative<NextImage>(message)) {
    if (auto* list = std::get_if<ImageListScene>(&renderer.scene.content)) next_image(state, *list);
  } else if (auto* m = std::get_if<Scrolled>(&message)) {
    if (camera.mode == CameraMode::Image) {
      // Each scroll event moves the zoom by exactly 3 percent whatever its size, and a delta of 0
      // counts as zooming out.
      int step = m->delta > 0 ? 3 : -3;
      renderer.zoom_percent = std::clamp(renderer.zoom_percent + step, 0, 200);
      camera.zoom_factor = static_cast<float>(renderer.zoom_percent) / 100.0f;
    } else {
      // In model mode a positive scroll moves the eye closer, by half the delta.
      camera.distance -= 0.5f * m->delta;
      if (camera.distance <= 0) push_through(camera);
    }
    update_camera(renderer);
  } else if (auto* m = std::get_if<Dragged>(&message)) {
    switch (drag_action(*m, scheme)) {
      case DragAction::Ignore: return;
      case DragAction::Orbit: orbit(camera, m->dx, m->dy); break;
      case DragAction::Dolly: dolly(camera, m->dx); break;
      case DragAction::Pan: pan(camera, m->dx, m->dy); break;
    }
    update_camera(renderer);
  }
  mark_dirty(state);
}

}  // namespace ravlin::viewport
