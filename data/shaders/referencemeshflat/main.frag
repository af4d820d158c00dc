#version 110
uniform sampler2D texture;
uniform int useTexture;
uniform float maskingIntensity;
varying vec3 eyePosition;
varying float maskValue;
varying vec4 vertexColor;

const vec3 maskColor = vec3(0.25, 0.35, 1.0);

void main()
{
    vec3 n = normalize(cross(dFdx(eyePosition), dFdy(eyePosition)));
    vec3 l = normalize(gl_LightSource[0].position.xyz - eyePosition * gl_LightSource[0].position.w);
    vec4 base = gl_FrontMaterial.diffuse * vertexColor;
    if (useTexture == 1)
        base *= texture2D(texture, gl_TexCoord[0].st);
    float diffuse = abs(dot(n, l));
    vec3 color = base.rgb * (0.25 + 0.75 * diffuse);
    color = mix(color, maskColor, clamp(maskValue * maskingIntensity, 0.0, 1.0));
    gl_FragColor = vec4(color, base.a);
}
