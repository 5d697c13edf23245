#pragma once
// The program's two shader programs (GLSL 450 in shaders/, compiled to one
// SPIR-V module each at build time) and the uniform blocks they read.
//
// Converter ("shaders/gpu_converter.glsl"): vs_main, fs_main, fs_rz_main,
// fs_sb_main; group 0 binds `options` (0, uniform), `t_input` (1, 2D float
// texture) and `s_input` (2, sampler), all read by the fragment stage.
// Preview ("shaders/gpu_preview.glsl"): vs_main, fs_main, fs_main_nocull,
// vs_grid_main, fs_grid_main, vs_bone_main, fs_bone_main, vs_image_main,
// fs_image_main, fs_image_grayscale; group 0 binds `camera` (0, uniform,
// vertex and fragment), group 1 `t_albedo` (0) and `s_albedo` (1).
//
// The vertex entries flip clip-space y, so both programs keep the y-up clip
// space they were written for: row 0 of a converted texture lands on the
// target's top edge, and counter-clockwise triangles stay counter-clockwise.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ravlin::gpu {

inline constexpr std::string_view kConverterLabel = "shaders/gpu_converter.glsl";
inline constexpr std::string_view kPreviewLabel = "shaders/gpu_preview.glsl";

// The SPIR-V words of each program.
std::span<const std::uint32_t> converter_spirv();
std::span<const std::uint32_t> preview_spirv();

// Options of one conversion pass. A flag counts as set only when it is 1.
struct OptionsUniform {
  std::uint32_t input_unorm = 0;
  std::uint32_t input_snorm = 0;
  std::uint32_t output_unorm = 0;
  std::uint32_t output_snorm = 0;
  std::uint32_t invert_y = 0;
  float scale = 1.0f;
  float bias = 0.0f;
};
static_assert(sizeof(OptionsUniform) == 28);
static_assert(offsetof(OptionsUniform, input_snorm) == 4);
static_assert(offsetof(OptionsUniform, output_unorm) == 8);
static_assert(offsetof(OptionsUniform, output_snorm) == 12);
static_assert(offsetof(OptionsUniform, invert_y) == 16);
static_assert(offsetof(OptionsUniform, scale) == 20);
static_assert(offsetof(OptionsUniform, bias) == 24);

// The preview's camera block; matrices are column by column.
struct CameraUniform {
  float target_c[3] = {0, 0, 0};
  float padding0 = 0;
  float view_matrix[16] = {};
  float inverse_view_matrix[16] = {};
  float projection_matrix[16] = {};
  float model_matrix[16] = {};
  float inverse_model_matrix[16] = {};
  std::uint32_t default_shaded = 0;
  std::uint32_t srgb = 0;
  std::uint32_t padding1[2] = {0, 0};
};
static_assert(sizeof(CameraUniform) == 352);
static_assert(offsetof(CameraUniform, view_matrix) == 16);
static_assert(offsetof(CameraUniform, inverse_view_matrix) == 80);
static_assert(offsetof(CameraUniform, projection_matrix) == 144);
static_assert(offsetof(CameraUniform, model_matrix) == 208);
static_assert(offsetof(CameraUniform, inverse_model_matrix) == 272);
static_assert(offsetof(CameraUniform, default_shaded) == 336);
static_assert(offsetof(CameraUniform, srgb) == 340);

}  // namespace ravlin::gpu
