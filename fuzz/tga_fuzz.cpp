// Feeds arbitrary bytes to the TGA decoder: it must refuse or decode
// without reading or writing out of bounds, and a decoded image must hold
// exactly width x height pixels within the cap. The bake's status of every
// refusal is one of its read failures, and a colour-mapped header is told
// apart.
#include "common/LcTgaImage.h"
#include "objects/mesh/objectfeatures/bake/LcBakeImageFiles.h"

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
    const int status = bakeTgaStatus(error);
    if (ok != (status == 0) || status < -4 || status > 0)
        std::abort();
    if (size >= 18 && data[2] == 1 && status != LcTgaStatusIndexed)
        std::abort();
    if (ok)
    {
        const uint64_t count = uint64_t(image.width) * uint64_t(image.height);
        const bool grey = image.imageType == 3 || image.imageType == 11;
        if (image.width <= 0 || image.height <= 0 || count > kMaxTgaPixels ||
            image.pixels.size() != count * uint64_t(image.bytesPerPixel()) || grey != (image.bitsPerPixel == 8))
            std::abort();
    }
    else if (!image.pixels.empty())
    {
        std::abort();
    }
    return 0;
}
