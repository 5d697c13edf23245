// One preview frame of the ground grid at 1920 x 1080 (4 samples, resolve,
// copy and read-back of the pixels): `render_frame` against the same pass
// written directly against Vulkan. Both draw the same vertices with the same
// camera bytes and state; their frames are compared outside the timing.
// The two sides alternate in one run; one figure (bench_figures).
#include <cstdio>
#include <optional>
#include <span>

#include "bare_preview_peer.hpp"
#include "bench_main.hpp"
#include "figures.hpp"
#include "ravlin/viewport/viewport_renderer.hpp"

namespace {

using namespace ravlin::viewport;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// The renderer at 1920 x 1080 with the initial camera.
std::optional<ViewportRenderer> make_renderer() {
  auto renderer = create_viewport_renderer();
  if (!renderer) return std::nullopt;
  renderer->target_size = {float(kWidth), float(kHeight)};
  if (!recreate_targets(*renderer)) return std::nullopt;
  update_camera(*renderer);
  return std::move(renderer).value();
}

struct Peer {
  bench::BarePreviewPeer peer;
  VkPipeline pipeline;
  VkBuffer grid;
  std::uint32_t count;

  explicit Peer(const ViewportRenderer& renderer)
      : peer(*renderer.gpu, kWidth, kHeight, renderer.camera.uniform) {
    std::vector<float> vertices = grid_vertices();
    grid = peer.upload(std::as_bytes(std::span(vertices)), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    count = static_cast<std::uint32_t>(vertices.size() / 6);
    pipeline = peer.pipeline({"vs_grid_main", "fs_grid_main", 24,
                              {{VK_FORMAT_R32G32B32_SFLOAT, 0, 0}, {VK_FORMAT_R32G32B32_SFLOAT, 12, 1}},
                              VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_POLYGON_MODE_LINE, VK_CULL_MODE_BACK_BIT});
  }
  std::vector<std::uint8_t> frame() {
    return peer.frame([&](VkCommandBuffer commands) {
      const auto& vk = peer.vk();
      vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      VkDeviceSize offset = 0;
      vk.vkCmdBindVertexBuffers(commands, 0, 1, &grid, &offset);
      vk.vkCmdDraw(commands, count, 1, 0, 0);
    });
  }
};

// Both sides render the same frame (checked once, outside the timing).
bool frames_match() {
  static const bool match = [] {
    auto renderer = make_renderer();
    if (!renderer) return false;
    RenderedFrame ours = render_frame(*renderer);
    Peer peer(*renderer);
    bool same = ours.width == kWidth && ours.height == kHeight && ours.pixels == peer.frame();
    if (!same) std::fprintf(stderr, "the two frames differ\n");
    return same;
  }();
  return match;
}

// Our frame and the peer's alternated in one run (after settling: both
// sides reuse memory they touched before), one figure.
void paired(benchmark::State& state) {
  bench_figures::keep_freed_memory();
  auto renderer = make_renderer();
  if (!renderer || !frames_match()) {
    state.SkipWithError(renderer ? "the frames differ" : "no usable GPU");
    return;
  }
  Peer peer(*renderer);
  const auto ours = [&] {
    return bench_figures::seconds_of([&] {
      RenderedFrame frame = render_frame(*renderer);
      if (frame.width != kWidth) state.SkipWithError("a frame failed");
      benchmark::DoNotOptimize(frame.pixels.data());
    });
  };
  const auto theirs = [&] {
    return bench_figures::seconds_of([&] {
      std::vector<std::uint8_t> pixels = peer.frame();
      benchmark::DoNotOptimize(pixels.data());
    });
  };
  for (auto _ : state) {
    long faults = 0;
    const auto figure = bench_figures::alternate_settled(ours, theirs, faults);
    bench_figures::print("preview_frame_1080p", figure, "bare Vulkan", 0.0,
                         "none (information); page faults in the timed rounds: " + std::to_string(faults));
    state.SetIterationTime(figure.ours);
  }
}

BENCHMARK(paired)->Name("preview_frame_figure")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
