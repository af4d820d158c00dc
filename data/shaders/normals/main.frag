#version 110
varying vec3 normalColor;

void main()
{
    gl_FragColor = vec4(normalColor, gl_Color.a);
}
