#version 110
// Visibility of one texel's sample point from the current light direction:
// 1 when no occluder lies between the light and the point in the depth image.
uniform sampler2D depth;
uniform sampler2D samples;
uniform sampler2D normals;
uniform float texsize;
uniform int cosine;
uniform vec3 campos;
uniform mat4 lc_ModelViewMatrix;
uniform mat4 lc_ProjectionMatrix;
varying vec2 uv;

void main()
{
    vec3 position = texture2D(samples, uv).xyz;
    vec3 normal = texture2D(normals, uv).rgb * 2.0 - 1.0;
    // The light camera is orthographic, so every point sees the light along
    // the same axis: from the look-at target toward the eye.
    vec3 toLight = normalize(campos - vec3(0.0, -0.5, 0.0));
    vec4 clip = lc_ProjectionMatrix * (lc_ModelViewMatrix * vec4(position, 1.0));
    vec3 window = clip.xyz / clip.w * 0.5 + 0.5;
    // The window depth spans the light camera's 20 units; a bias of one
    // depth texel's width (4 / texsize units) plus 0.02 units keeps a
    // surface from shadowing its own samples.
    float bias = (0.02 + 4.0 / texsize) / 19.99;
    float visible = 1.0;
    if (window.x >= 0.0 && window.x <= 1.0 && window.y >= 0.0 && window.y <= 1.0)
    {
        float nearest = texture2D(depth, window.xy).r;
        visible = (window.z - bias <= nearest) ? 1.0 : 0.0;
    }
    if (cosine == 1)
        visible *= max(dot(normalize(normal), toLight), 0.0);
    gl_FragColor = vec4(visible, 0.0, 0.0, 1.0);
}
