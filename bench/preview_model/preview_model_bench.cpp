// The model preview on a 1,000,000-triangle textured sphere (1000 x 500
// segments, 501,501 vertices, a 256 x 256 texture) in 800 x 600:
// `preview_model` (vertex build and upload) and `render_frame` filled and as
// lines, against the same work written directly against Vulkan: the peer
// builds the same 32-byte vertices into its buffers and draws them with the
// same state. The frames of both sides are compared outside the timing.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>

#include "bare_preview_peer.hpp"
#include "bench_main.hpp"
#include "ravlin/viewport/render_mesh.hpp"

namespace {

using namespace ravlin;
using namespace ravlin::viewport;

constexpr std::uint32_t kWidth = 800;
constexpr std::uint32_t kHeight = 600;
constexpr std::uint32_t kSlices = 1000;  // around
constexpr std::uint32_t kStacks = 500;   // top to bottom
constexpr std::uint32_t kTexture = 256;

// Radius 50 around the origin, faces clockwise seen from outside.
const model::Model& sphere() {
  static const model::Model model = [] {
    model::Model m;
    m.up_axis = model::UpAxis::Y;
    model::Mesh mesh;
    mesh.material_index = 0;
    mesh.vertices = model::VertexBuffer::with_capacity(std::size_t(kSlices + 1) * (kStacks + 1),
                                                       {.colour_layers = 0, .uv_layers = 1, .maximum_influence = 0});
    for (std::uint32_t j = 0; j <= kStacks; ++j)
      for (std::uint32_t i = 0; i <= kSlices; ++i) {
        float theta = std::numbers::pi_v<float> * float(j) / kStacks;
        float phi = 2 * std::numbers::pi_v<float> * float(i) / kSlices;
        model::Vec3 n{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
        std::size_t v = mesh.vertices.push_zeroed();
        mesh.vertices.set_position(v, {50 * n.x, 50 * n.y, 50 * n.z});
        mesh.vertices.set_normal(v, n);
        mesh.vertices.set_uv(v, 0, {float(i) / kSlices, float(j) / kStacks});
      }
    mesh.faces.reserve(std::size_t(kSlices) * kStacks * 2);
    for (std::uint32_t j = 0; j < kStacks; ++j)
      for (std::uint32_t i = 0; i < kSlices; ++i) {
        std::uint32_t a = j * (kSlices + 1) + i, b = a + 1, d = a + kSlices + 1, c = d + 1;
        mesh.faces.push_back({a, c, b});
        mesh.faces.push_back({a, d, c});
      }
    m.meshes.push_back(std::move(mesh));
    return m;
  }();
  return model;
}

const texture::Image& checker() {
  static const texture::Image image = [] {
    texture::Image t = texture::Image::create(texture::ImageFormat::R8G8B8A8_UNORM, kTexture, kTexture, 1).value();
    std::span<std::uint8_t> frame = t.create_frame().value();
    for (std::uint32_t y = 0; y < kTexture; ++y)
      for (std::uint32_t x = 0; x < kTexture; ++x) {
        std::uint8_t* p = &frame[(y * kTexture + x) * 4];
        bool dark = ((x / 16) + (y / 16)) % 2 != 0;
        p[0] = dark ? 40 : 220;
        p[1] = static_cast<std::uint8_t>(x);
        p[2] = static_cast<std::uint8_t>(y);
        p[3] = 255;
      }
    return t;
  }();
  return image;
}

std::optional<ViewportRenderer> make_renderer() {
  auto renderer = create_viewport_renderer();
  if (!renderer) return std::nullopt;
  renderer->target_size = {float(kWidth), float(kHeight)};
  renderer->grid = false;  // the sphere alone on both sides
  if (!recreate_targets(*renderer)) return std::nullopt;
  return std::move(renderer).value();
}

bool show(ViewportRenderer& renderer) {
  std::vector<std::optional<texture::Image>> images;
  images.emplace_back(checker());
  return preview_model(renderer, "sphere", sphere(), std::move(images)).has_value();
}

// The peer: the sphere's buffers, texture and pipelines, written directly.
struct Peer {
  bench::BarePreviewPeer peer;
  VkPipeline fill = VK_NULL_HANDLE, line = VK_NULL_HANDLE;
  VkBuffer vertices = VK_NULL_HANDLE, indices = VK_NULL_HANDLE;
  VkDescriptorSet material = VK_NULL_HANDLE;
  std::uint32_t index_count = 0;

  explicit Peer(const ViewportRenderer& renderer) : peer(*renderer.gpu, kWidth, kHeight, renderer.camera.uniform) {
    bench::BarePreviewPeer::PipelineDesc desc{"vs_main", "fs_main", 32,
                                              {{VK_FORMAT_R32G32B32_SFLOAT, 0, 0},
                                               {VK_FORMAT_R32G32B32_SFLOAT, 12, 1},
                                               {VK_FORMAT_R32G32_SFLOAT, 24, 2}}};
    desc.cull_mode = VK_CULL_MODE_BACK_BIT;
    desc.front_face = VK_FRONT_FACE_CLOCKWISE;
    desc.textured = true;
    fill = peer.pipeline(desc);
    desc.polygon_mode = VK_POLYGON_MODE_LINE;
    line = peer.pipeline(desc);
    upload();
  }

  // Vertices built straight into the mapped buffer, faces copied, texture uploaded.
  void upload() {
    const model::Mesh& mesh = sphere().meshes[0];
    const std::size_t count = mesh.vertices.len();
    const std::size_t stride = mesh.vertices.stride();
    auto* out = reinterpret_cast<float*>(peer.allocate(count * 32, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vertices));
    const std::byte* source = mesh.vertices.bytes().data();
    for (std::size_t v = 0; v < count; ++v, source += stride, out += 8) std::memcpy(out, source, 32);
    indices = peer.upload(std::as_bytes(std::span(mesh.faces)), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    index_count = static_cast<std::uint32_t>(mesh.faces.size() * 3);
    material = peer.texture_set(kTexture, kTexture, std::as_bytes(std::span(checker().frames[0])));
  }

  std::vector<std::uint8_t> frame(bool lines) {
    return peer.frame([&](VkCommandBuffer commands) {
      const auto& vk = peer.vk();
      vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, lines ? line : fill);
      vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, peer.textured_layout(), 1, 1, &material,
                                 0, nullptr);
      VkDeviceSize offset = 0;
      vk.vkCmdBindVertexBuffers(commands, 0, 1, &vertices, &offset);
      vk.vkCmdBindIndexBuffer(commands, indices, 0, VK_INDEX_TYPE_UINT32);
      vk.vkCmdDrawIndexed(commands, index_count, 1, 0, 0, 0);
    });
  }
};

// Both sides draw the same frames, filled and as lines (checked once).
bool frames_match() {
  static const bool match = [] {
    auto renderer = make_renderer();
    if (!renderer || !show(*renderer)) return false;
    Peer peer(*renderer);
    bool same = true;
    for (bool lines : {false, true}) {
      renderer->wireframe = lines;
      RenderedFrame ours = render_frame(*renderer);
      std::vector<std::uint8_t> theirs = peer.frame(lines);
      if (ours.pixels != theirs) {
        std::fprintf(stderr, "the %s frames differ\n", lines ? "line" : "filled");
        same = false;
      }
      // The sphere fills the middle of the frame.
      const std::uint8_t* centre = &ours.pixels[(std::size_t(kHeight / 2) * kWidth + kWidth / 2) * 4];
      if (!lines && centre[0] == 17 && centre[1] == 17) {
        std::fprintf(stderr, "the sphere is not drawn\n");
        same = false;
      }
    }
    return same;
  }();
  return match;
}

bool ready(benchmark::State& state, std::optional<ViewportRenderer>& renderer) {
  renderer = make_renderer();
  if (!renderer) {
    state.SkipWithError("no usable GPU");
    return false;
  }
  if (!frames_match()) {
    state.SkipWithError("the frames differ");
    return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both sides' mean times of this run and their ratio: on a busy machine
// the pair within one run is steadier than the pair of two runs.
void report_pair(benchmark::State& state, double ours_total, double peer_total) {
  state.counters["ours_ms"] = benchmark::Counter(ours_total * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["peer_ms"] = benchmark::Counter(peer_total * 1e3, benchmark::Counter::kAvgIterations);
  if (ours_total > 0) state.counters["peer/ours"] = peer_total / ours_total;
}

// Every benchmark runs our side and the peer's in turn within each
// iteration (the first alternating), so a busy machine slows both alike, and
// reports one side's time.
void upload(benchmark::State& state, bool ours_side) {
  std::optional<ViewportRenderer> renderer;
  if (!ready(state, renderer)) return;
  show(*renderer);  // pipelines and placeholder exist from the first preview on
  Peer peer(*renderer);
  bool ours_first = true;
  double ours_total = 0, peer_total = 0;
  for (auto _ : state) {
    double ours_time = 0, peer_time = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == ours_first) {
        model::Model model = sphere();
        std::vector<std::optional<texture::Image>> images;
        images.emplace_back(checker());
        clear_preview(*renderer);
        auto start = Clock::now();
        if (!preview_model(*renderer, "sphere", std::move(model), std::move(images))) state.SkipWithError("failed");
        ours_time = seconds_since(start);
      } else {
        peer.peer.release_uploads();
        auto start = Clock::now();
        peer.upload();
        peer_time = seconds_since(start);
      }
    }
    ours_first = !ours_first;
    ours_total += ours_time;
    peer_total += peer_time;
    state.SetIterationTime(ours_side ? ours_time : peer_time);
  }
  report_pair(state, ours_total, peer_total);
}

void frame(benchmark::State& state, bool lines, bool ours_side) {
  std::optional<ViewportRenderer> renderer;
  if (!ready(state, renderer) || !show(*renderer)) return;
  renderer->wireframe = lines;
  Peer peer(*renderer);
  bool ours_first = true;
  double ours_total = 0, peer_total = 0;
  for (auto _ : state) {
    double ours_time = 0, peer_time = 0;
    for (int side = 0; side < 2; ++side) {
      auto start = Clock::now();
      if ((side == 0) == ours_first) {
        RenderedFrame shown = render_frame(*renderer);
        if (shown.width != kWidth) state.SkipWithError("a frame failed");
        benchmark::DoNotOptimize(shown.pixels.data());
        ours_time = seconds_since(start);
      } else {
        std::vector<std::uint8_t> pixels = peer.frame(lines);
        benchmark::DoNotOptimize(pixels.data());
        peer_time = seconds_since(start);
      }
    }
    ours_first = !ours_first;
    ours_total += ours_time;
    peer_total += peer_time;
    state.SetIterationTime(ours_side ? ours_time : peer_time);
  }
  report_pair(state, ours_total, peer_total);
  state.counters["triangles/s"] =
      benchmark::Counter(double(kSlices) * kStacks * 2, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(upload, ours, true)->Name("preview_model_upload/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(upload, peer, false)
    ->Name("preview_model_upload/peer=bare_vulkan")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(frame, fill_ours, false, true)
    ->Name("model_frame_fill/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(frame, fill_peer, false, false)
    ->Name("model_frame_fill/peer=bare_vulkan")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(frame, line_ours, true, true)
    ->Name("model_frame_line/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(frame, line_peer, true, false)
    ->Name("model_frame_line/peer=bare_vulkan")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
