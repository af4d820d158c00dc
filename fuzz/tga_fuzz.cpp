// Feeds arbitrary bytes to the TGA decoder: it must refuse or decode
// without reading or writing out of bounds, and a decoded image must hold
// exactly width x height pixels within the cap.
#include "common/LcTgaImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LcTgaImage image;
    LcTgaError error = LcTgaError::None;
    const bool ok = decodeTga(data, size, image, &error);
    if (ok != (error == LcTgaError::None))
        std::abort();
    if (ok)
    {
        const uint64_t count = uint64_t(image.width) * uint64_t(image.height);
        if (image.width <= 0 || image.height <= 0 || count > kMaxTgaPixels ||
            image.pixels.size() != count * uint64_t(image.bytesPerPixel()))
            std::abort();
    }
    else if (!image.pixels.empty())
    {
        std::abort();
    }
    return 0;
}
