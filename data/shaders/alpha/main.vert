#version 110
// Overlays of the tools: the current colour with its alpha, unlit.
void main()
{
    gl_FrontColor = gl_Color;
    gl_BackColor = gl_Color;
    gl_Position = ftransform();
}
