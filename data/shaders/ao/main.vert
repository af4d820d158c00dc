#version 110
// One quad over the map: every fragment is one texel of the bake.
varying vec2 uv;

void main()
{
    uv = gl_MultiTexCoord0.st;
    gl_Position = ftransform();
}
