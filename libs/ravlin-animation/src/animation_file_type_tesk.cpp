/*
 * Builds tesk node trees for animations and world scenes and writes them as ".tesk" files. The
 * animation path checks the file name, matches every keyframe's value kind against its curve's
 * layout, builds keyed "curv" nodes, then "ntif" notification nodes, then "CMOV" mode overrides,
 * and writes the tree. The world path turns the sanitised name into a stem and a confined folder,
 * fills the models reference and scales positions on its by-value scene, and checks the tree
 * against tesk limits before creating the folder. Both public entry points run inside
 * utils::try_allocate_result, which turns an allocation failure into
 * ModelWriteError::allocation().
 */
#include "ravlin/animation/animation_file_type_tesk.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/file_system.hpp"
#include "ravlin/model/model_file_type_tesk.hpp"
#include "ravlin/tesk/tesk_property.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/sanitize.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::animation {
namespace {

using model::ModelError;
using model::ModelErrorKind;
using tesk::TeskNode;
using tesk::TeskProperty;
using tesk::TeskTypeCode;

// KeyframeValue alternatives: Vector3 0, Rotation 1, Bool 2, Float 3.
constexpr std::size_t kVector3 = 0;
// check_keyframes compares these against KeyframeValue::index(), so they must follow the variant's
// alternative order.
constexpr std::size_t kRotation = 1;
constexpr std::size_t kBool = 2;
constexpr std::size_t kFloat = 3;

// The number of components is the number of "curv" nodes a curve produces. value_kind is the
// variant index every key must hold, and value_type is the type of the "kv" property.
struct CurveLayout {
  std::span<const std::string_view> components;  // one "curv" node each
  std::size_t value_kind;
  TeskTypeCode value_type;
};

// Each name is written as a node's "kp". CurveLayout's span points into these static arrays.
constexpr std::string_view kTranslation[] = {"tx", "ty", "tz"};
constexpr std::string_view kRotationComponent[] = {"rq"};
constexpr std::string_view kScale[] = {"sx", "sy", "sz"};
constexpr std::string_view kVisibility[] = {"vb"};
constexpr std::string_view kBlendShape[] = {"bs"};

// The layout of a keyed curve; none for notifications (and unknown properties).
std::optional<CurveLayout> curve_layout(CurveProperty property) {
  // There is no default. Notification and any value outside the listed enumerators reach the
  // nullopt return.
  switch (property) {
    case CurveProperty::Translation:
      return CurveLayout{kTranslation, kVector3, TeskTypeCode::Float};
    case CurveProperty::Rotation:
      return CurveLayout{kRotationComponent, kRotation, TeskTypeCode::Vec4};
    case CurveProperty::Scale:
      return CurveLayout{kScale, kVector3, TeskTypeCode::Float};
    case CurveProperty::Visibility:
      return CurveLayout{kVisibility, kBool, TeskTypeCode::Byte};
    case CurveProperty::BlendShape:
      return CurveLayout{kBlendShape, kFloat, TeskTypeCode::Float};
    case CurveProperty::Notification:
      break;
  }
  return std::nullopt;
}

// Stops at the first mismatch and reports the curve and keyframe indices: a Translation curve at
// index 2 whose keyframe 1 holds a bool yields (2, 1). Curves without a layout are skipped.
Result<void, ModelWriteError> check_keyframes(const Animation& animation) {
  for (std::size_t c = 0; c < animation.curves.size(); ++c) {
    const AnimationCurve& curve = animation.curves[c];
    const auto layout = curve_layout(curve.property);
    if (!layout) continue;  // notifications use only the frames
    for (std::size_t k = 0; k < curve.keyframes.size(); ++k) {
      if (curve.keyframes[k].value.index() != layout->value_kind) {
        return Err{ModelWriteError::invalid_model(ModelError{ModelErrorKind::KeyframeValueMismatch, c, k})};
      }
    }
  }
  return ok;
}

// A failed reserve becomes a ModelWriteError instead of letting the pushes that follow grow the
// property.
Result<void, ModelWriteError> reserve(TeskProperty& property, std::uint64_t count) {
  if (auto reserved = property.reserve(count); !reserved) return Err{model::model_write_error(reserved.error())};
  return ok;
}

// Frames are stored as integers under "kb", in keyframe order, with the integer type chosen by the
// caller.
Result<void, ModelWriteError> add_frames(TeskNode& node, const AnimationCurve& curve, TeskTypeCode type) {
  TeskProperty& frames = node.add_property("kb", type);
  RAVLIN_TRY(reserve(frames, curve.keyframes.size()));
  for (const Keyframe& key : curve.keyframes) frames.push_integer(key.frame);
  return ok;
}

// One "curv" node per component of a keyed curve (the keys were checked).
Result<void, ModelWriteError> add_curve(TeskNode& anim, const AnimationCurve& curve, const CurveLayout& layout) {
  // One index type, derived from the largest frame, serves every frame of the curve. An empty
  // curve keeps 0.
  std::uint32_t largest_frame = 0;
  for (const Keyframe& key : curve.keyframes) largest_frame = std::max(largest_frame, key.frame);
  const TeskTypeCode frame_type = tesk::tesk_index_type(largest_frame);
  // Frames repeat in every component node: a translation curve with 5 keys gives three nodes, each
  // holding 5 frames and 5 floats.
  for (std::size_t component = 0; component < layout.components.size(); ++component) {
    TeskNode& node = anim.create_child("curv");
    node.add_text("nn", curve.node_name);
    node.add_text("m", to_text(curve.mode));
    node.add_text("kp", layout.components[component]);
    RAVLIN_TRY(add_frames(node, curve, frame_type));
    TeskProperty& values = node.add_property("kv", layout.value_type);
    RAVLIN_TRY(reserve(values, curve.keyframes.size()));
    for (const Keyframe& key : curve.keyframes) {
      // Only Vector3 layouts have three components, so component picks x, y or z. The single
      // Rotation component pushes all four quaternion values per key.
      if (const Vec3* v = std::get_if<Vec3>(&key.value)) {
        values.push_f32(component == 0 ? v->x : component == 1 ? v->y : v->z);
      } else if (const Quaternion* q = std::get_if<Quaternion>(&key.value)) {
        values.push_f32(q->x);
        values.push_f32(q->y);
        values.push_f32(q->z);
        values.push_f32(q->w);
      } else if (const bool* b = std::get_if<bool>(&key.value)) {
        values.push_u8(*b ? 1 : 0);
      } else if (const float* f = std::get_if<float>(&key.value)) {
        values.push_f32(*f);
      }
    }
  }
  return ok;
}

Result<TeskNode, ModelWriteError> build_animation_tree(const Animation& animation) {
  TeskNode root = TeskNode::create_root();
  // add_tesk_meta returns the meta node, which receives the up axis text.
  add_tesk_meta(root).add_text("up", model::to_text(animation.up_axis));
  TeskNode& anim = root.create_child("anim");
  anim.add_float("fr", animation.frame_rate);
  anim.add_bool("lo", animation.looping);
  // Whatever order the curves are in, every keyed curve node comes before every notification node,
  // and those come before the mode overrides.
  for (const AnimationCurve& curve : animation.curves) {
    if (const auto layout = curve_layout(curve.property)) RAVLIN_TRY(add_curve(anim, curve, *layout));
  }
  for (const AnimationCurve& curve : animation.curves) {
    if (curve.property != CurveProperty::Notification) continue;
    TeskNode& node = anim.create_child("ntif");
    node.add_text("n", curve.node_name);
    // Notification frames always use Int, whereas keyed curves size their frame type from the
    // largest frame.
    RAVLIN_TRY(add_frames(node, curve, TeskTypeCode::Int));
  }
  for (const CurveModeOverride& override_ : animation.mode_overrides) {
    TeskNode& node = anim.create_child("CMOV");
    node.add_text("nn", override_.node_name);
    node.add_text("m", to_text(override_.mode));
    node.add_bool("ot", override_.override_translation);
    node.add_bool("or", override_.override_rotation);
    node.add_bool("os", override_.override_scale);
  }
  return root;
}

// A path ending in a separator has an empty filename and is refused, as are "." and "..".
bool is_file_name(const std::filesystem::path& name) { return !name.empty() && name != "." && name != ".."; }

TeskNode build_world_tree(const WorldScene& scene) {
  TeskNode root = TeskNode::create_root();
  TeskNode& meta = add_tesk_meta(root);
  if (scene.models_folder_reference) meta.add_text("sr", *scene.models_folder_reference);
  meta.add_text("up", model::to_text(scene.up_axis));
  for (const WorldInstance& instance : scene.instances) {
    TeskNode& inst = root.create_child("inst");
    if (instance.name) inst.add_text("n", *instance.name);
    inst.add_vec3("p", instance.position.x, instance.position.y, instance.position.z);
    inst.add_vec4("r", instance.rotation.x, instance.rotation.y, instance.rotation.z, instance.rotation.w);
    inst.add_vec3("s", instance.scale.x, instance.scale.y, instance.scale.z);
    TeskNode& file = inst.create_child("file");
    file.add_text("p", instance.model_path);
    // The hash is taken only after the file node is complete and is stored on the instance as
    // "rf". Adding to the file node afterwards would leave "rf" stale.
    const std::uint64_t file_hash = file.hash();
    inst.add_long("rf", file_hash);
  }
  return root;
}

Result<void, ModelWriteError> write_animation_file(const Animation& animation, const std::filesystem::path& folder,
                                                   std::string_view file_name) {
  const std::filesystem::path name = utils::path_from_utf8(file_name);
  // Nothing is checked or built before the name test: "clips/" has an empty filename and yields
  // NoFileName.
  if (!is_file_name(name.filename())) return Err{ModelWriteError::no_file_name()};
  RAVLIN_TRY(check_keyframes(animation));
  std::filesystem::path target = folder / name;
  // "walk.anim" becomes "walk.tesk", and "walk" becomes "walk.tesk".
  target.replace_extension("tesk");
  // The tree is built only after check_keyframes, so add_curve can rely on every key matching its
  // layout.
  RAVLIN_TRY_ASSIGN(const TeskNode root, build_animation_tree(animation));
  if (auto written = tesk::write_tesk_file(target, root); !written) {
    return Err{model::model_write_error(written.error())};
  }
  return ok;
}

Result<void, ModelWriteError> write_world_file(const utils::Settings& settings, std::string_view display_name,
                                               WorldScene scene, const WorldWriteOptions& options) {
  // The file name: the stem of the sanitised name, and the suffix.
  const std::filesystem::path sanitized = utils::sanitize_path(display_name);
  // Example: sanitised "maps/town.bsp" gives the stem "town". A suffix "lod" makes "town_lod", and
  // the target becomes <root>/worlds/maps/town_lod.tesk.
  if (!is_file_name(sanitized.filename())) return Err{ModelWriteError::no_file_name()};
  std::string file_name = utils::path_to_utf8(sanitized.stem());
  // A filename that passes the test can still have an empty stem, and that too is NoFileName.
  if (file_name.empty()) return Err{ModelWriteError::no_file_name()};
  if (options.name_suffix) {
    file_name += '_';
    file_name += *options.name_suffix;
  }

  // The folder: export root / kind / the name's parents, which cannot
  // climb out of the kind folder ("..", roots and drives are defused).
  const std::filesystem::path export_root = settings.output_directory.value_or(utils::default_export_dir());
  const std::filesystem::path folder = utils::join_confined(
      export_root / utils::path_from_utf8(folder_name(scene.kind)), utils::path_to_utf8(sanitized.parent_path()));
  std::filesystem::path target = folder / utils::path_from_utf8(file_name);
  target.replace_extension("tesk");

  // From <root>/worlds/maps this gives "../../models". When no relative path can be formed the
  // result is empty, the reference is left unset and no "sr" is written.
  const std::filesystem::path models = (export_root / "models").lexically_relative(folder);
  scene.models_folder_reference =
      models.empty() ? std::nullopt : std::optional<std::string>(utils::path_to_utf8(models));

  // Only positions are multiplied; rotations and instance scales are untouched. With no custom
  // scale and the default 1.0, positions stay as they are.
  if (settings.auto_scale) {
    const float factor = settings.custom_scale.value_or(options.default_scale);
    for (WorldInstance& instance : scene.instances) {
      instance.position = {instance.position.x * factor, instance.position.y * factor, instance.position.z * factor};
    }
  }

  // Everything that can be refused is refused before anything is created.
  const TeskNode root = build_world_tree(scene);
  // Limits are checked before make_folders, so a tree that does not fit creates no folder.
  if (auto fits = tesk::check_tesk_limits(root); !fits) return Err{model::model_write_error(fits.error())};
  if (const std::error_code error = platform::make_folders(folder)) return Err{ModelWriteError::from_io(error)};
  if (auto written = tesk::write_tesk_file(target, root); !written) {
    return Err{model::model_write_error(written.error())};
  }
  return ok;
}

}  // namespace

Result<void, ModelWriteError> write_animation_tesk(const Animation& animation, const std::filesystem::path& folder,
                                                   std::string_view file_name) {
  // The lambda captures by reference; its result is returned as is unless allocation fails.
  return utils::try_allocate_result([&] { return write_animation_file(animation, folder, file_name); },
                                    ModelWriteError::allocation());
}

Result<void, ModelWriteError> write_world_tesk(const utils::Settings& settings, std::string_view display_name,
                                               WorldScene scene, const WorldWriteOptions& options) {
  // The by-value scene is moved into the call, so the writer mutates its own copy, never the
  // caller's.
  return utils::try_allocate_result([&] { return write_world_file(settings, display_name, std::move(scene), options); },
                                    ModelWriteError::allocation());
}

}  // namespace ravlin::animation
