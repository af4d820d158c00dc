#version 110
// Retopology mesh faces, lit per vertex by light 0 on both sides, with the
// material's specular term; the colour material gives the diffuse colour.
varying vec4 litColor;

void main()
{
    vec3 n = normalize(gl_NormalMatrix * gl_Normal);
    vec3 eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
    vec3 l = normalize(gl_LightSource[0].position.xyz - eyePosition * gl_LightSource[0].position.w);
    vec3 h = normalize(l + normalize(-eyePosition));
    float diffuse = abs(dot(n, l));
    float specular = pow(abs(dot(n, h)), 24.0);
    litColor = vec4(gl_Color.rgb * (0.3 + 0.7 * diffuse) + gl_FrontMaterial.specular.rgb * specular,
                    gl_Color.a);
    gl_Position = ftransform();
}
