#version 110
// Translucent mesh faces of the X-ray pass: the colour's alpha, a little
// shading so that the faces stay readable.
varying vec4 shadedColor;

void main()
{
    vec3 n = normalize(gl_NormalMatrix * gl_Normal);
    float facing = abs(n.z);
    shadedColor = vec4(gl_Color.rgb * (0.6 + 0.4 * facing), gl_Color.a);
    gl_Position = ftransform();
}
