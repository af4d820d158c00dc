#version 110
// The symmetry plane's trace on the reference meshes: positions are in the
// scene frame (the object space of the draw), compared with the plane.
varying vec3 scenePosition;

void main()
{
    scenePosition = gl_Vertex.xyz;
    gl_Position = ftransform();
}
