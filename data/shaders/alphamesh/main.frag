#version 110
varying vec4 shadedColor;

void main()
{
    gl_FragColor = shadedColor;
}
