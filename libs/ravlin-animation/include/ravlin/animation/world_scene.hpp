#pragma once
// WorldScene: the placed model instances of one map, each with its
// transform and the path of its model. Built by the map-entities decoder,
// written by the tesk world writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravlin/model/math.hpp"
#include "ravlin/model/up_axis.hpp"

namespace ravlin::animation {

using model::Quaternion;
using model::UpAxis;
using model::Vec3;

// Selects the export folder of a scene.
enum class WorldKind : std::uint8_t { World = 0, WorldEntities = 1, WorldPrefabs = 2 };

// "worlds", "world_entities" or "world_prefabs".
constexpr std::string_view folder_name(WorldKind kind) {
  switch (kind) {
    case WorldKind::World: return "worlds";
    case WorldKind::WorldEntities: return "world_entities";
    case WorldKind::WorldPrefabs: break;
  }
  return "world_prefabs";
}

struct WorldInstance {
  std::string model_path{};  // as the entities decoder resolved it
  std::optional<std::string> name{};
  Vec3 position{};
  Quaternion rotation{};
  Vec3 scale{1.0f, 1.0f, 1.0f};
  friend bool operator==(const WorldInstance&, const WorldInstance&) = default;
};

struct WorldScene {
  std::vector<WorldInstance> instances{};  // in map order
  // The export's "models" folder relative to the world file's folder; the
  // world writer fills it.
  std::optional<std::string> models_folder_reference{};
  UpAxis up_axis = UpAxis::Z;
  WorldKind kind = WorldKind::World;
  friend bool operator==(const WorldScene&, const WorldScene&) = default;
};

}  // namespace ravlin::animation
