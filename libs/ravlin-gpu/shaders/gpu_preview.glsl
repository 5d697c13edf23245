#version 450
// Everything the preview viewport draws: lit meshes (one- and two-sided),
// grid lines, bone lines, and images in colour or grey. Each entry point is
// compiled from this file with its own define: VS_MAIN, FS_MAIN,
// FS_MAIN_NOCULL, VS_GRID_MAIN, FS_GRID_MAIN, VS_BONE_MAIN, FS_BONE_MAIN,
// VS_IMAGE_MAIN, FS_IMAGE_MAIN, FS_IMAGE_GRAYSCALE.

layout(set = 0, binding = 0) uniform CameraUniform {
    vec3 target_c;
    mat4 view_matrix;
    mat4 inverse_view_matrix;
    mat4 projection_matrix;
    mat4 model_matrix;
    mat4 inverse_model_matrix;
    uint default_shaded;
    uint srgb;
} camera;

layout(set = 1, binding = 0) uniform texture2D t_albedo;
layout(set = 1, binding = 1) uniform sampler s_albedo;

// Clip-space y points down in Vulkan; the matrices are made for y up.
vec4 to_vulkan_clip(vec4 p) {
    return vec4(p.x, -p.y, p.z, p.w);
}

vec3 linear_to_srgb(vec3 c) {
    vec3 result;
    for (int i = 0; i < 3; ++i) {
        if (c[i] > 0.0031308) {
            result[i] = 1.055 * pow(max(c[i], 0.0), 1.0 / 2.4) - 0.055;
        } else {
            result[i] = 12.92 * c[i];
        }
    }
    return result;
}

#ifdef VS_MAIN
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 0) out vec3 frag_position;
layout(location = 1) out vec3 out_normal;
layout(location = 2) out vec2 out_uv;
void main() {
    vec4 world = camera.model_matrix * vec4(position, 1.0);
    gl_Position = to_vulkan_clip(camera.projection_matrix * camera.view_matrix * world);
    frag_position = world.xyz;
    out_normal = (transpose(camera.inverse_model_matrix) * vec4(normal, 0.0)).xyz;
    out_uv = uv;
}
#endif

#if defined(FS_MAIN) || defined(FS_MAIN_NOCULL)
layout(location = 0) in vec3 frag_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(location = 0) out vec4 out_color;

vec4 fs_main_full(bool culling) {
    float ambient = 0.1;
    vec3 n = normalize(in_normal);
    vec3 l = normalize(camera.inverse_view_matrix[3].xyz - frag_position);
    float d = dot(n, l);
    float diffuse = culling ? max(d, 0.0) : max(abs(d), 0.0);
    float light = ambient + diffuse;
    if (camera.default_shaded == 1u) {
        return vec4(vec3(light * 0.603), 1.0);
    }
    vec4 t = texture(sampler2D(t_albedo, s_albedo), in_uv);
    if (camera.srgb == 1u) {
        return vec4(light * linear_to_srgb(t.rgb), 1.0);
    }
    return vec4(light * t.rgb, 1.0);
}

void main() {
#ifdef FS_MAIN
    out_color = fs_main_full(true);
#else
    out_color = fs_main_full(false);
#endif
}
#endif

#ifdef VS_GRID_MAIN
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 color;
layout(location = 0) out vec4 out_color;
void main() {
    gl_Position = to_vulkan_clip(camera.projection_matrix * camera.view_matrix * vec4(position, 1.0));
    out_color = vec4(color, 1.0);
}
#endif

#ifdef FS_GRID_MAIN
layout(location = 0) in vec4 in_color;
layout(location = 0) out vec4 out_color;
void main() {
    out_color = in_color;
}
#endif

#ifdef VS_BONE_MAIN
layout(location = 0) in vec3 position;
void main() {
    gl_Position = to_vulkan_clip(camera.projection_matrix * camera.view_matrix * camera.model_matrix *
                                 vec4(position, 1.0));
}
#endif

#ifdef FS_BONE_MAIN
layout(location = 0) out vec4 out_color;
void main() {
    out_color = vec4(0.153, 0.608, 0.831, 1.0);
}
#endif

#ifdef VS_IMAGE_MAIN
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 out_uv;
void main() {
    gl_Position = to_vulkan_clip(camera.projection_matrix * camera.view_matrix * vec4(position, 1.0));
    out_uv = uv;
}
#endif

#if defined(FS_IMAGE_MAIN) || defined(FS_IMAGE_GRAYSCALE)
layout(location = 0) in vec2 in_uv;
layout(location = 0) out vec4 out_color;
void main() {
    vec4 s = texture(sampler2D(t_albedo, s_albedo), in_uv);
#ifdef FS_IMAGE_MAIN
    out_color = camera.srgb == 1u ? vec4(linear_to_srgb(s.rgb), s.a) : s;
#else
    vec3 g = vec3(s.r);
    out_color = camera.srgb == 1u ? vec4(linear_to_srgb(g), 1.0) : vec4(g, 1.0);
#endif
}
#endif
