// The TGA texture reader on arbitrary bytes.
#include "ui/LcTexture.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.path() + "/input.tga";
    {
        // The inner scope closes the file, so its bytes are flushed before readTga opens the path.
        // WriteOnly truncates what the previous input left there.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    QString error;
    // A successful read must give four bytes per pixel: 2 x 3 needs 24.
    if (LcTexture::readTga(path, width, height, rgba, error) &&
        rgba.size() != size_t(width) * size_t(height) * 4)
        __builtin_trap();
    return 0;
}
