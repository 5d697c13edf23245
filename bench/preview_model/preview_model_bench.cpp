// The model preview on a 1,000,000-triangle textured sphere (1000 x 500
// segments, 501,501 vertices, a 256 x 256 texture) in 800 x 600:
// `preview_model` (vertex build and upload) and `render_frame` filled and as
// lines, against the same work written directly against Vulkan: the peer
// builds the same 32-byte vertices into its buffers and draws them with the
// same state. The frames of both sides are compared outside the timing.
// Each pair alternates in one run and prints one figure (bench_figures).
// Both sides first run until a round of them takes no page fault: a fresh
// 4 KiB page costs a fault, and an upload that got fresh pages for its
// buffers (as the C library's own limits moved, or memory went back to the
// system) took 30 times as long as one that reused memory, which made the
// upload pair bimodal. KESTRUNE_BENCH_TRACE=1 prints every round's time and
// page faults.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <span>

#include "bare_preview_peer.hpp"
#include "bench_main.hpp"
#include "figures.hpp"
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
  bench_figures::keep_freed_memory();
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

// One side's time; with KESTRUNE_BENCH_TRACE set, also its time and the page
// faults it took, one line per call.
double traced(const char* side, const std::function<double()>& run) {
  const long faults = bench_figures::minor_faults();
  const double seconds = run();
  if (std::getenv("KESTRUNE_BENCH_TRACE"))
    std::printf("  %s %.3f ms, %ld page faults\n", side, seconds * 1e3, bench_figures::minor_faults() - faults);
  return seconds;
}

// Alternated after settling (both sides reuse memory they touched before),
// printed with the page faults of the timed rounds.
void print_settled(const char* name, const std::function<double()>& ours, const std::function<double()>& theirs,
                   benchmark::State& state) {
  long faults = 0;
  const auto figure = bench_figures::alternate_settled([&] { return traced("ours", ours); },
                                                       [&] { return traced("peer", theirs); }, faults);
  bench_figures::print(name, figure, "bare Vulkan", 0.0,
                       "none (information); page faults in the timed rounds: " + std::to_string(faults));
  state.SetIterationTime(figure.ours);
}

// The upload of the model (ours: preview_model, which builds the vertices
// and uploads them with the texture; the peer: the same vertices written
// into a mapped buffer, faces and texture uploaded), alternated.
void upload(benchmark::State& state) {
  std::optional<ViewportRenderer> renderer;
  if (!ready(state, renderer)) return;
  show(*renderer);  // pipelines and placeholder exist from the first preview on
  Peer peer(*renderer);
  const auto ours = [&] {
    model::Model model = sphere();
    std::vector<std::optional<texture::Image>> images;
    images.emplace_back(checker());
    clear_preview(*renderer);
    return bench_figures::seconds_of([&] {
      if (!preview_model(*renderer, "sphere", std::move(model), std::move(images))) state.SkipWithError("failed");
    });
  };
  const auto theirs = [&] {
    peer.peer.release_uploads();
    return bench_figures::seconds_of([&] { peer.upload(); });
  };
  for (auto _ : state) print_settled("preview_model_upload", ours, theirs, state);
}

// One frame of the sphere, filled or as lines, alternated.
void frame(benchmark::State& state, bool lines) {
  std::optional<ViewportRenderer> renderer;
  if (!ready(state, renderer) || !show(*renderer)) return;
  renderer->wireframe = lines;
  Peer peer(*renderer);
  const auto ours = [&] {
    return bench_figures::seconds_of([&] {
      RenderedFrame shown = render_frame(*renderer);
      if (shown.width != kWidth) state.SkipWithError("a frame failed");
      benchmark::DoNotOptimize(shown.pixels.data());
    });
  };
  const auto theirs = [&] {
    return bench_figures::seconds_of([&] {
      std::vector<std::uint8_t> pixels = peer.frame(lines);
      benchmark::DoNotOptimize(pixels.data());
    });
  };
  for (auto _ : state) print_settled(lines ? "model_frame_line" : "model_frame_fill", ours, theirs, state);
}

BENCHMARK(upload)->Name("preview_model_upload_figure")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frame, fill, false)
    ->Name("model_frame_fill_figure")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frame, line, true)
    ->Name("model_frame_line_figure")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
