#version 110
// Smooth-shaded reference mesh: per-vertex lighting inputs, the mask byte
// as a generic attribute.
attribute float mask;
varying vec3 normal;
varying vec3 eyePosition;
varying float maskValue;
varying vec4 vertexColor;

void main()
{
    normal = normalize(gl_NormalMatrix * gl_Normal);
    eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
    maskValue = mask;
    vertexColor = gl_Color;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
