#version 450
// Conversion pass: a full-screen pair of triangles samples the source texture
// and writes the converted texel into a render target of the new format.
// Each entry point is compiled from this file with its own define:
// VS_MAIN, FS_MAIN, FS_RZ_MAIN, FS_SB_MAIN.

layout(set = 0, binding = 0) uniform OptionsUniform {
    uint input_unorm;
    uint input_snorm;
    uint output_unorm;
    uint output_snorm;
    uint invert_y;
    float scale;
    float bias;
} options;

layout(set = 0, binding = 1) uniform texture2D t_input;
layout(set = 0, binding = 2) uniform sampler s_input;

#ifdef VS_MAIN
layout(location = 0) out vec2 tex_coord;

const vec2 POSITIONS[6] = vec2[6](
    vec2(-1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0),
    vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
const vec2 TEX_COORDS[6] = vec2[6](
    vec2(0.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 1.0),
    vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 0.0));

void main() {
    vec2 p = POSITIONS[gl_VertexIndex];
    // Clip-space y points down in Vulkan: flip it so texture row 0 lands on
    // the top edge of the target.
    gl_Position = vec4(p.x, -p.y, 0.0, 1.0);
    tex_coord = TEX_COORDS[gl_VertexIndex];
}
#endif

#if defined(FS_MAIN) || defined(FS_RZ_MAIN) || defined(FS_SB_MAIN)
layout(location = 0) in vec2 tex_coord;
layout(location = 0) out vec4 out_color;
#endif

#ifdef FS_MAIN
void main() {
    vec4 s = texture(sampler2D(t_input, s_input), tex_coord);
    if (options.input_unorm == 1u && options.output_snorm == 1u) {
        s = s * 2.0 - 1.0;
    } else if (options.input_snorm == 1u && options.output_unorm == 1u) {
        s = s * 0.5 + 0.5;
    }
    out_color = s;
}
#endif

#ifdef FS_RZ_MAIN
void main() {
    vec2 xy = texture(sampler2D(t_input, s_input), tex_coord).xy;
    if (options.input_unorm == 1u) {
        xy = xy * 2.0 - 1.0;
    }
    float z = sqrt(1.0 - clamp(dot(xy, xy), 0.0, 1.0));
    vec3 n = normalize(vec3(xy, z));
    if (options.output_unorm == 1u) {
        n = n * 0.5 + 0.5;
    }
    if (options.invert_y == 1u) {
        if (options.output_unorm == 1u) {
            out_color = vec4(n.x, 1.0 - n.y, n.z, 1.0);
        } else {
            out_color = vec4(n.x, -n.y, n.z, 1.0);
        }
    } else {
        out_color = vec4(n, 1.0);
    }
}
#endif

#ifdef FS_SB_MAIN
void main() {
    vec4 s = texture(sampler2D(t_input, s_input), tex_coord);
    out_color = vec4(fma(s.rgb, vec3(options.scale), vec3(options.bias)), s.a);
}
#endif
