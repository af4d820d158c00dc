#version 110
// Adds this direction's visibility to the running sum (or starts a new sum).
uniform sampler2D pass;
uniform sampler2D dest;
uniform int load;
uniform float accum;
varying vec2 uv;

void main()
{
    float sum = accum * texture2D(pass, uv).r;
    if (load == 0)
        sum += texture2D(dest, uv).r;
    gl_FragColor = vec4(sum, 0.0, 0.0, 1.0);
}
