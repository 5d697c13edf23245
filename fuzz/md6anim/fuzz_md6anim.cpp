// Fuzzes the md6anim decoder against a fixed skeleton. The first byte picks
// the style (bit 0: resources style, bit 1: the entry's version is 23, so
// list counts are base-128 numbers); the rest is the resource.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrune/animation_asset.hpp"

namespace {

// Six bones with a rest pose that is not the identity, and one without a name.
const ravlin::model::Skeleton& skeleton() {
  static const ravlin::model::Skeleton bones = [] {
    ravlin::model::Skeleton s;
    for (int i = 0; i < 6; ++i) {
      s.bones.emplace_back(i == 3 ? std::nullopt : std::optional<std::string_view>("joint"), i - 1);
      s.bones.back().local_rotation = ravlin::model::Quaternion{0.0f, 0.0f, 0.70710677f, 0.70710677f};
      s.bones.back().local_position = ravlin::model::Vec3{1.0f, 2.0f, 3.0f};
      s.bones.back().local_scale = ravlin::model::Vec3{2.0f, 2.0f, 2.0f};
    }
    return s;
  }();
  return bones;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  kestrune::MemoryReader reader(kestrune::Bytes(data + 1, data + size));
  const auto animation = kestrune::decode_animation(reader, (flags & 1) != 0, (flags & 2) != 0 ? 23 : 0, skeleton());
  if (animation) {
    for (const auto& curve : animation->curves) {
      if (curve.keyframes.empty()) __builtin_trap();
    }
  }
  return 0;
}
