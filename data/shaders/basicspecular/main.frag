#version 110
varying vec3 normal;
varying vec3 eyePosition;

void main()
{
    vec3 n = normalize(normal);
    vec3 l = normalize(gl_LightSource[0].position.xyz - eyePosition * gl_LightSource[0].position.w);
    vec3 h = normalize(l + normalize(-eyePosition));
    float diffuse = abs(dot(n, l));
    float highlight = pow(abs(dot(n, h)), 32.0);
    gl_FragColor = vec4(gl_Color.rgb * (0.3 + 0.7 * diffuse) + vec3(0.35 * highlight), gl_Color.a);
}
