#pragma once

// PCG32: 64-bit linear congruential state, XSH-RR output of 32 bits per step.
// Every use in the remesher starts from the published default state, so its
// random choices repeat from run to run.

#include <cstdint>
#include <cstring>

struct Pcg32
{
    static constexpr uint64_t kDefaultState = 0x853c49e6748fea9bULL;
    static constexpr uint64_t kDefaultStream = 0xda3e39cb94b95bdbULL;
    static constexpr uint64_t kMultiplier = 6364136223846793005ULL;

    uint64_t state = kDefaultState;
    uint64_t inc = kDefaultStream;

    uint32_t next_uint()
    {
        const uint64_t old = state;
        state = old * kMultiplier + inc;
        const uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
        const uint32_t rot = uint32_t(old >> 59u);
        return (xorshifted >> rot) | (xorshifted << ((~rot + 1u) & 31));
    }

    // Uniform below bound (> 0): outputs under (2^32 - bound) mod bound are
    // rejected so that the modulo carries no bias.
    uint32_t next_uint(uint32_t bound)
    {
        const uint32_t threshold = (~bound + 1u) % bound;
        for (;;)
        {
            const uint32_t r = next_uint();
            if (r >= threshold)
                return r % bound;
        }
    }

    // Uniform in [0, 1): the mantissa of a float in [1, 2), minus 1.
    float next_float()
    {
        const uint32_t bits = (next_uint() >> 9) | 0x3f800000u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f - 1.0f;
    }

    // Jumps ahead by `steps` outputs in O(log steps).
    void advance(uint64_t steps)
    {
        uint64_t accMult = 1, accPlus = 0, curMult = kMultiplier, curPlus = inc;
        while (steps > 0)
        {
            if (steps & 1)
            {
                accMult *= curMult;
                accPlus = accPlus * curMult + curPlus;
            }
            curPlus = (curMult + 1) * curPlus;
            curMult *= curMult;
            steps >>= 1;
        }
        state = accMult * state + accPlus;
    }
};
