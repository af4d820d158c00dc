#version 110
varying vec3 normal;
varying vec3 eyePosition;

void main()
{
    vec3 n = normalize(cross(dFdx(eyePosition), dFdy(eyePosition)));
    vec3 l = normalize(gl_LightSource[0].position.xyz - eyePosition * gl_LightSource[0].position.w);
    float diffuse = abs(dot(n, l));
    gl_FragColor = vec4(gl_Color.rgb * (0.3 + 0.7 * diffuse), gl_Color.a);
}
