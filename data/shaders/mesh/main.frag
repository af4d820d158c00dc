#version 110
varying vec4 litColor;

void main()
{
    gl_FragColor = litColor;
}
