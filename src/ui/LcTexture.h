#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// An RGBA image read from an uncompressed or run-length true-colour TGA
// file (24 or 32 bits, or 8-bit grey, decoded by LcTgaImage, which checks every size
// against the file) and its OpenGL texture object.
class LcTexture
{
public:
    LcTexture() = default;
    ~LcTexture();
    LcTexture(const LcTexture&) = delete;
    LcTexture& operator=(const LcTexture&) = delete;

    // Decodes the file into rgba (rows from the bottom); false with `error`.
    static bool readTga(const QString& path, int& width, int& height,
                        std::vector<uint8_t>& rgba, QString& error);
    // Reads the file and creates the texture (needs a current context);
    // on failure the object is left as it was and `error` says why.
    bool load(const QString& path);
    bool isLoaded() const { return id != 0; }
    void bind();
    void unbind();

    int width = 0;
    int height = 0;
    QString error;

private:
    uint32_t id = 0;
};
