#version 110
uniform sampler2D texture;
uniform int useTexture;
uniform float maskingIntensity;
varying vec3 normal;
varying vec3 eyePosition;
varying float maskValue;
varying vec4 vertexColor;

// Masked areas are tinted towards this colour.
const vec3 maskColor = vec3(0.25, 0.35, 1.0);

void main()
{
    vec3 n = normalize(normal);
    if (!gl_FrontFacing)
        n = -n;
    vec3 l = normalize(gl_LightSource[0].position.xyz - eyePosition * gl_LightSource[0].position.w);
    vec3 v = normalize(-eyePosition);
    vec3 h = normalize(l + v);
    vec4 base = gl_FrontMaterial.diffuse * vertexColor;
    if (useTexture == 1)
        base *= texture2D(texture, gl_TexCoord[0].st);
    float diffuse = max(dot(n, l), 0.0);
    float specular = pow(max(dot(n, h), 0.0), 32.0);
    vec3 color = base.rgb * (0.25 + 0.75 * diffuse) + gl_FrontMaterial.specular.rgb * specular;
    color = mix(color, maskColor, clamp(maskValue * maskingIntensity, 0.0, 1.0));
    gl_FragColor = vec4(color, base.a);
}
