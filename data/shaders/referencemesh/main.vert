#version 110
// Smooth-shaded reference mesh, lit per vertex (one light, the fixed
// pipeline's light 0); the mask byte arrives as a generic attribute.
attribute float mask;
uniform float maskingIntensity;
varying vec3 litColor;
varying float baseAlpha;
varying float maskWeight;

void main()
{
    vec3 n = normalize(gl_NormalMatrix * gl_Normal);
    vec3 eyePosition = vec3(gl_ModelViewMatrix * gl_Vertex);
    vec3 l = normalize(gl_LightSource[0].position.xyz - eyePosition * gl_LightSource[0].position.w);
    vec3 v = normalize(-eyePosition);
    vec3 h = normalize(l + v);
    float diffuse = abs(dot(n, l));
    float specular = pow(max(abs(dot(n, h)), 0.0), 32.0);
    vec4 base = gl_FrontMaterial.diffuse * gl_Color;
    litColor = base.rgb * (0.25 + 0.75 * diffuse) + gl_FrontMaterial.specular.rgb * specular;
    baseAlpha = base.a;
    maskWeight = clamp(mask * maskingIntensity, 0.0, 1.0);
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
