// One preview frame of the ground grid at 1920 x 1080 (4 samples, resolve,
// copy and read-back of the pixels): `render_frame` against the same pass
// written directly against Vulkan. Both draw the same vertices with the same
// camera bytes and state; their frames are compared outside the timing.
// Both benchmarks run both sides in turn and time one of them.
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>

#include "bare_preview_peer.hpp"
#include "bench_main.hpp"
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

using Clock = std::chrono::steady_clock;

// Our frame and the peer's alternate within every iteration (the first
// alternating too), so a busy machine slows both sides alike; each
// benchmark reports one side's time.
void paired(benchmark::State& state, bool ours_side) {
  auto renderer = make_renderer();
  if (!renderer || !frames_match()) {
    state.SkipWithError(renderer ? "the frames differ" : "no usable GPU");
    return;
  }
  Peer peer(*renderer);
  bool ours_first = true;
  double ours_total = 0, peer_total = 0;
  for (auto _ : state) {
    double ours_time = 0, peer_time = 0;
    for (int side = 0; side < 2; ++side) {
      auto start = Clock::now();
      if ((side == 0) == ours_first) {
        RenderedFrame frame = render_frame(*renderer);
        if (frame.width != kWidth) state.SkipWithError("a frame failed");
        benchmark::DoNotOptimize(frame.pixels.data());
        ours_time = std::chrono::duration<double>(Clock::now() - start).count();
      } else {
        std::vector<std::uint8_t> pixels = peer.frame();
        benchmark::DoNotOptimize(pixels.data());
        peer_time = std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
    ours_first = !ours_first;
    ours_total += ours_time;
    peer_total += peer_time;
    state.SetIterationTime(ours_side ? ours_time : peer_time);
  }
  // Both sides' mean times of this run and their ratio: on a busy machine
  // the pair within one run is steadier than the pair of two runs.
  state.counters["ours_ms"] = benchmark::Counter(ours_total * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["peer_ms"] = benchmark::Counter(peer_total * 1e3, benchmark::Counter::kAvgIterations);
  if (ours_total > 0) state.counters["peer/ours"] = peer_total / ours_total;
}

BENCHMARK_CAPTURE(paired, ours, true)->Name("preview_frame/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(paired, peer, false)
    ->Name("preview_frame/peer=bare_vulkan")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
