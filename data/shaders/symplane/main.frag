#version 110
uniform vec3 planeNormal;
uniform vec3 planePos;
uniform vec3 symPos;
uniform float lineWidth;
uniform float symTolerance;
varying vec3 scenePosition;

void main()
{
    vec3 n = normalize(planeNormal);
    float d = abs(dot(scenePosition - planePos, n));
    // The trace line, the tolerance band around it and a ring at the mirror
    // image of the hovered point; everything else stays transparent.
    float line = 1.0 - smoothstep(0.0, lineWidth, d);
    float band = d < symTolerance ? 0.25 : 0.0;
    float ring = abs(length(scenePosition - symPos) - 4.0 * lineWidth) < lineWidth ? 0.8 : 0.0;
    float alpha = max(max(line, band), ring);
    if (alpha <= 0.0)
        discard;
    gl_FragColor = vec4(1.0, 0.6, 0.35, alpha);
}
