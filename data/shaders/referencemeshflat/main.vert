#version 110
// Flat-shaded reference mesh: the normal comes from the screen-space
// derivatives of the position in the fragment shader.
attribute float mask;
varying vec3 eyePosition;
varying float maskValue;
varying vec4 vertexColor;

void main()
{
    eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
    maskValue = mask;
    vertexColor = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
