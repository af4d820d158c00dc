#version 110
// Normal lines: coloured by the direction they show.
varying vec3 normalColor;

void main()
{
    normalColor = abs(normalize(gl_NormalMatrix * gl_Normal));
    gl_Position = ftransform();
}
