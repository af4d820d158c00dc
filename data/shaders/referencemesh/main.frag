#version 110
uniform sampler2D texture;
uniform int useTexture;
varying vec3 litColor;
varying float baseAlpha;
varying float maskWeight;

// Masked areas are tinted towards this colour.
const vec3 maskColor = vec3(0.25, 0.35, 1.0);

void main()
{
    vec3 color = litColor;
    if (useTexture == 1)
        color *= texture2D(texture, gl_TexCoord[0].st).rgb;
    gl_FragColor = vec4(mix(color, maskColor, maskWeight), baseAlpha);
}
