#version 110
// The outline: the mesh pushed outwards along its normals; the stencil keeps
// only what lies outside the mesh's own pixels.
uniform float contourDistance;

void main()
{
    vec4 moved = gl_Vertex + vec4(normalize(gl_Normal) * contourDistance, 0.0);
    gl_FrontColor = gl_Color;
    gl_Position = gl_ModelViewProjectionMatrix * moved;
}
