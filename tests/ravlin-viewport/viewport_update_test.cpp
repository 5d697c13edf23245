// viewport_update on a state without a GPU: every camera and flag change is
// plain numbers (target re-creation is covered by the GPU tests).
#include "ravlin/viewport/viewport_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ravlin::viewport {
namespace {

using utils::PreviewControlScheme;
constexpr float kPi = std::numbers::pi_v<float>;

// Every test uses a far plane of 10000 and, unless one is given, the Maya scheme, so only the
// message varies.
void update(ViewportState& state, ViewportMessage message,
            PreviewControlScheme scheme = PreviewControlScheme::Maya) {
  viewport_update(state, std::move(message), 10000.0f, scheme);
}

// An image-mode state at a given zoom percent, with the camera otherwise at its defaults (distance
// 100, as checked below).
ViewportState image_state(std::int32_t zoom) {
  ViewportState state;
  state.renderer.camera.mode = CameraMode::Image;
  state.renderer.zoom_percent = zoom;
  return state;
}

TEST(ViewportUpdate, ImageZoomSteps) {
  struct Case {
    std::int32_t zoom;
    float delta;
    std::int32_t expected;
  };
  // A positive delta steps the zoom up by 3 whatever its size, so 1 and 120 both give 103. Zero,
  // negative and NaN deltas all step it down by 3. The result is clamped to 0..200, so 2 - 3 gives
  // 0 and 199 + 3 gives 200.
  const Case cases[] = {
      {2, -1, 0}, {0, -1, 0}, {199, 1, 200}, {200, 1, 200}, {100, 0, 97}, {100, 120, 103}, {100, NAN, 97},
  };
  for (const Case& c : cases) {
    ViewportState state = image_state(c.zoom);
    update(state, Scrolled{c.delta});
    EXPECT_EQ(state.renderer.zoom_percent, c.expected) << c.zoom << " " << c.delta;
    // zoom_factor follows the percent divided by 100, and the orbit distance is untouched in image
    // mode.
    EXPECT_FLOAT_EQ(state.renderer.camera.zoom_factor, static_cast<float>(c.expected) / 100.0f);
    EXPECT_TRUE(state.dirty_since);
    EXPECT_EQ(state.renderer.camera.distance, 100.0f);
  }
}

TEST(ViewportUpdate, ModelWheelDolliesAndPushesThrough) {
  ViewportState state;
  // The wheel moves the eye in by half the delta: 100 - 40 / 2 = 80.
  update(state, Scrolled{40});
  EXPECT_EQ(state.renderer.camera.distance, 80.0f);
  EXPECT_TRUE(state.dirty_since);

  // Distance 10, delta 40: -10, so the camera passes the target and goes on:
  // distance 30, the target 30 units further from the eye.
  state.renderer.camera.distance = 10;
  update(state, Scrolled{40});
  const OrbitCamera& camera = state.renderer.camera;
  // Both push-throughs in these tests, one from scrolling here and one from dragging below, leave
  // the distance at 30, with the target moved along the view direction.
  EXPECT_EQ(camera.distance, 30.0f);
  // Eye direction at the initial angles: (sin 0.45pi, cos 0.45pi, 0).
  const float* t = camera.uniform.target_c;
  EXPECT_NEAR(t[0], -30 * 0.987688f, 1e-4f);
  EXPECT_NEAR(t[1], -30 * 0.156434f, 1e-4f);
  EXPECT_NEAR(t[2], 0.0f, 1e-4f);
}

TEST(ViewportUpdate, OrbitWrapsThePolarAngleAndFlipsUp) {
  struct Case {
    float polar, up, dx, dy;
    float expected_polar, expected_up, expected_azimuth;
  };
  const float az = kInitialAzimuth;
  // Drags turn 0.005 radians per pixel, so dy 40 adds 0.2 to the polar angle. The azimuth changes
  // by dx * 0.005 * up_sign, so dx -20 with up 1 and dx 20 with up -1 both subtract 0.1. A polar
  // angle past pi or below -2pi is wrapped by 2pi. Across the cases up_sign ends at +1 exactly
  // where the new polar angle lies in (0, pi) or (-2pi, -pi).
  const Case cases[] = {
      {1.0f, 1, -20, 40, 1.2f, 1, az - 0.1f},                        // plain orbit
      {3.1f, 1, 0, 20, 3.2f - 2 * kPi, -1, az},                      // past pi: wraps, up flips
      {3.2f - 2 * kPi, -1, 20, 0, 3.2f - 2 * kPi, -1, az - 0.1f},    // horizontal direction flipped
      {-3.1f, -1, 0, -80, -3.5f, 1, az},                             // between -2pi and -pi: up again
      {-6.2f, 1, 0, -40, -6.4f + 2 * kPi, -1, az},                   // below -2pi: wraps up by 2pi
      {0.1f, 1, 0, -20, 0.0f, -1, az},                               // exactly 0: -1
  };
  for (const Case& c : cases) {
    ViewportState state;
    OrbitCamera& camera = state.renderer.camera;
    camera.polar = c.polar;
    camera.up_sign = c.up;
    // Left with Alt is the Maya orbit binding, as the binding table confirms.
    update(state, Dragged{MouseButton{MouseButton::Kind::Left}, c.dx, c.dy, kModifierAlt});
    EXPECT_NEAR(camera.polar, c.expected_polar, 1e-5f) << c.polar << " " << c.dy;
    EXPECT_EQ(camera.up_sign, c.expected_up) << c.polar << " " << c.dy;
    EXPECT_NEAR(camera.azimuth, c.expected_azimuth, 1e-6f) << c.polar;
    EXPECT_TRUE(state.dirty_since);
  }
}

// Which camera quantity a single drag changed.
enum class Action { None, Orbit, Dolly, Pan };

// Drags 10 pixels each way from a fresh state and classifies the result by what moved: azimuth
// alone is an orbit, distance alone a dolly, target alone a pan. The dirty mark must be set
// exactly when something moved, so an unbound drag leaves the state clean. Any mix of changes
// fails the final expectation.
Action action_of(PreviewControlScheme scheme, std::optional<MouseButton::Kind> button, std::uint32_t modifiers) {
  ViewportState state;
  std::optional<MouseButton> pressed;
  if (button) pressed = MouseButton{*button};
  update(state, Dragged{pressed, 10, 10, modifiers}, scheme);
  const OrbitCamera& camera = state.renderer.camera;
  bool azimuth = camera.azimuth != kInitialAzimuth;
  bool distance = camera.distance != kInitialDistance;
  bool target = camera.uniform.target_c[0] != 0 || camera.uniform.target_c[1] != 0 || camera.uniform.target_c[2] != 0;
  EXPECT_EQ(state.dirty_since.has_value(), azimuth || distance || target);
  if (azimuth && !distance && !target) return Action::Orbit;
  if (distance && !azimuth && !target) return Action::Dolly;
  if (target && !azimuth && !distance) return Action::Pan;
  EXPECT_FALSE(azimuth || distance || target);
  return Action::None;
}

TEST(ViewportUpdate, DragBindings) {
  using K = MouseButton::Kind;
  const auto maya = PreviewControlScheme::Maya;
  const auto blender = PreviewControlScheme::Blender;
  struct Case {
    PreviewControlScheme scheme;
    std::optional<K> button;
    std::uint32_t modifiers;
    Action action;
  };
  // Maya needs Alt or Ctrl: left orbits, right dollies, middle pans, and other buttons or none do
  // nothing. Blender uses the middle button only: Shift pans even with Ctrl, Alt or Ctrl alone
  // dollies, and no modifier or Logo orbits.
  const Case cases[] = {
      {maya, K::Left, 0, Action::None},
      {maya, K::Left, kModifierShift | kModifierLogo, Action::None},
      {maya, K::Left, kModifierAlt, Action::Orbit},
      {maya, K::Left, kModifierCtrl, Action::Orbit},
      {maya, K::Right, kModifierAlt, Action::Dolly},
      {maya, K::Middle, kModifierCtrl, Action::Pan},
      {maya, K::Back, kModifierAlt, Action::None},
      {maya, K::Other, kModifierAlt, Action::None},
      {maya, std::nullopt, kModifierAlt, Action::None},
      {blender, K::Middle, kModifierShift | kModifierCtrl, Action::Pan},
      {blender, K::Middle, kModifierShift, Action::Pan},
      {blender, K::Middle, kModifierAlt, Action::Dolly},
      {blender, K::Middle, kModifierCtrl, Action::Dolly},
      {blender, K::Middle, 0, Action::Orbit},
      {blender, K::Middle, kModifierLogo, Action::Orbit},
      {blender, K::Left, kModifierShift, Action::None},
      {blender, std::nullopt, 0, Action::None},
  };
  // The button prints as -1 when none is pressed.
  for (const Case& c : cases)
    EXPECT_EQ(action_of(c.scheme, c.button, c.modifiers), c.action)
        << static_cast<int>(c.scheme) << " " << (c.button ? static_cast<int>(*c.button) : -1) << " " << c.modifiers;
}

TEST(ViewportUpdate, PanMovesTheTargetInTheViewPlane) {
  // Initial camera, eye on +X at polar 0.45 pi: f = (-0.987688, -0.156434, 0),
  // r = (0, 0, -0.987688), v = f x r = (0.154508, -0.975528, 0), s = 1.
  ViewportState state;
  update(state, Dragged{MouseButton{MouseButton::Kind::Middle}, 10, 20, kModifierAlt});
  const float* t = state.renderer.camera.uniform.target_c;
  // The pan moves the target 0.1 units per pixel times s: dx 10 along r gives z = -0.987688, and
  // dy 20 along v gives twice v in x and y.
  EXPECT_NEAR(t[0], 2 * 0.154508f, 1e-5f);
  EXPECT_NEAR(t[1], 2 * -0.975528f, 1e-5f);
  EXPECT_NEAR(t[2], -0.987688f, 1e-5f);
}

TEST(ViewportUpdate, DollyUsesTheHorizontalDelta) {
  ViewportState state;
  // Only dx counts: 10 adds 5 to give 105, and dy 999 is ignored. Then -220 gives 105 - 110 = -5,
  // which pushes through.
  update(state, Dragged{MouseButton{MouseButton::Kind::Right}, 10, 999, kModifierAlt});
  EXPECT_EQ(state.renderer.camera.distance, 105.0f);
  update(state, Dragged{MouseButton{MouseButton::Kind::Right}, -220, 0, kModifierAlt});
  EXPECT_EQ(state.renderer.camera.distance, 30.0f);  // pushed through
}

TEST(ViewportUpdate, ResizedWithoutGpuStoresTheSize) {
  struct Case {
    ViewportBounds bounds;
    float far;
    std::array<float, 2> size;
  };
  // Without a GPU only the numbers change: a width of 0 or NaN and a height of -4 become 1, while
  // 640.5 keeps its fraction.
  const Case cases[] = {
      {{0, 0, 0, 300}, 10000, {1, 300}},
      {{5, 6, NAN, -4}, 10000, {1, 1}},
      {{1, 2, 640.5f, 480}, 50000, {640.5f, 480}},
  };
  for (const Case& c : cases) {
    ViewportState state;
    viewport_update(state, Resized{c.bounds}, c.far, PreviewControlScheme::Maya);
    EXPECT_EQ(state.renderer.target_size, c.size);
    EXPECT_EQ(state.renderer.far_plane, c.far);
    // NaN never equals itself, hence the separate check.
    if (std::isnan(c.bounds.width))
      EXPECT_TRUE(std::isnan(state.bounds.width)) << "bounds stay as reported";
    else
      EXPECT_EQ(state.bounds.width, c.bounds.width) << "bounds stay as reported";
    EXPECT_EQ(state.bounds.x, c.bounds.x);
    EXPECT_TRUE(state.dirty_since);
    // The camera follows the new aspect.
    EXPECT_FLOAT_EQ(state.renderer.camera.uniform.projection_matrix[5] / state.renderer.camera.uniform.projection_matrix[0],
                    c.size[0] / c.size[1]);
  }
}

TEST(ViewportUpdate, FrameRenderedClearsTheMarkOnlyWhenNotOlder) {
  // Each frame carries an int tag in its handle, so the test can read back which frame was stored.
  auto frame = [](int tag) { return FrameImage{std::make_shared<int>(tag), 1, 1}; };
  ViewportInstant dirty = ViewportClock::now();
  {
    ViewportState state;
    state.dirty_since = dirty;
    // A frame rendered 1 ms before the mark is stale: it is stored, but the mark stays.
    update(state, FrameRendered{frame(1), dirty - std::chrono::milliseconds(1)});
    EXPECT_EQ(state.dirty_since, dirty);
    ASSERT_TRUE(state.frame);
    EXPECT_EQ(*std::static_pointer_cast<const int>(state.frame->handle), 1);
    // A frame from the very instant of the mark clears it.
    update(state, FrameRendered{frame(2), dirty});
    EXPECT_FALSE(state.dirty_since);
    EXPECT_EQ(*std::static_pointer_cast<const int>(state.frame->handle), 2);
    update(state, FrameRendered{frame(3), dirty - std::chrono::seconds(5)});
    EXPECT_FALSE(state.dirty_since);  // clean: only the frame changes
    EXPECT_EQ(*std::static_pointer_cast<const int>(state.frame->handle), 3);
  }
}

// The same three kinds of item as in the sort test, without usages; the third, failed item still
// records 64 x 64.
ImageListScene three_items() {
  ImageListScene list;
  auto item = [](std::uint32_t w, std::uint32_t h, bool uploaded) {
    PreviewListItem it;
    it.texture.width = w;
    it.texture.height = h;
    if (uploaded) it.texture.format = texture::ImageFormat::R8G8B8A8_UNORM;
    it.source_format = texture::ImageFormat::R8G8B8A8_UNORM;
    return it;
  };
  list.items = {item(512, 256, true), item(100, 100, true), item(64, 64, false)};
  return list;
}

TEST(ViewportUpdate, NextImageStepsWrapsAndFitsTheZoom) {
  ViewportState state;
  state.renderer.scene.content = three_items();
  struct Step {
    std::size_t selected;
    std::array<float, 2> size;
    std::int32_t zoom;
  };
  // Starting from selection 0, each step advances and wraps after the last item. The failed item
  // shows as 0 x 0 at 100 percent despite its stored 64 x 64, and wrapping to 512 x 256 fits at 50
  // percent, as fit_zoom does.
  const Step steps[] = {{1, {100, 100}, 100}, {2, {0, 0}, 100}, {0, {512, 256}, 50}};
  for (const Step& s : steps) {
    // Cleared on each step, so every NextImage must mark the state itself.
    state.dirty_since.reset();
    update(state, NextImage{});
    const auto& list = std::get<ImageListScene>(state.renderer.scene.content);
    EXPECT_EQ(list.selected, s.selected);
    EXPECT_EQ(state.renderer.camera.mode, CameraMode::Image);
    EXPECT_EQ(state.renderer.camera.image_size, s.size);
    EXPECT_EQ(state.renderer.zoom_percent, s.zoom);
    EXPECT_FLOAT_EQ(state.renderer.camera.zoom_factor, static_cast<float>(s.zoom) / 100);
    EXPECT_TRUE(state.dirty_since);
  }
  // An empty list: image mode with a 0 x 0 image at 100 percent.
  state.renderer.scene.content = ImageListScene{};
  // A zoom of 40 that the empty list must reset.
  state.renderer.zoom_percent = 40;
  update(state, NextImage{});
  EXPECT_EQ(state.renderer.camera.image_size, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(state.renderer.zoom_percent, 100);
  // Outside an image list: only dirty.
  ViewportState model;
  update(model, NextImage{});
  EXPECT_EQ(model.renderer.camera.mode, CameraMode::Model);
  EXPECT_TRUE(model.dirty_since);
}

TEST(ViewportUpdate, ResetViewAndToggles) {
  // In image mode ResetView leaves the orbit angle and the zoom alone, yet still marks the state
  // dirty.
  ViewportState image = image_state(37);
  image.renderer.camera.azimuth = 2;
  update(image, ResetView{});
  EXPECT_EQ(image.renderer.camera.azimuth, 2.0f);
  EXPECT_EQ(image.renderer.zoom_percent, 37);
  EXPECT_TRUE(image.dirty_since);

  ViewportState state;
  OrbitCamera& camera = state.renderer.camera;
  camera.azimuth = 2;
  camera.polar = -1;
  camera.distance = 3;
  camera.up_sign = -1;
  camera.uniform.target_c[2] = 4;
  // In model mode it restores the initial angles, distance 100, an upright up sign and a target at
  // the origin.
  update(state, ResetView{});
  EXPECT_EQ(camera.azimuth, kInitialAzimuth);
  EXPECT_EQ(camera.polar, kInitialPolar);
  EXPECT_EQ(camera.distance, 100.0f);
  EXPECT_EQ(camera.up_sign, 1.0f);
  EXPECT_EQ(camera.uniform.target_c[2], 0.0f);

  // Grid and bones start on and wireframe starts off, so one toggle of each inverts them; the
  // single dirty check after three toggles shows only that at least one of them marked the state.
  state.dirty_since.reset();
  update(state, ToggleGrid{});
  update(state, ToggleBones{});
  update(state, ToggleWireframe{});
  EXPECT_FALSE(state.renderer.grid);
  EXPECT_FALSE(state.renderer.bones);
  EXPECT_TRUE(state.renderer.wireframe);
  EXPECT_TRUE(state.dirty_since);
  // The shaded toggle flips the uniform's default_shaded between 0 and 1, starting from 0.
  update(state, ToggleShaded{});
  EXPECT_EQ(camera.uniform.default_shaded, 1u);
  update(state, ToggleShaded{});
  EXPECT_EQ(camera.uniform.default_shaded, 0u);
}

}  // namespace
}  // namespace ravlin::viewport
