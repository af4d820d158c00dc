/*
 * Turns a TGA file into an OpenGL texture in two stages: the file is decoded into an RGBA byte
 * buffer with no OpenGL call, then that buffer is uploaded through the current context. The id is
 * zero until a load succeeds, and a later load replaces the old texture only once the new one is
 * created. Uploading, binding and deleting all look up the context that is current at that moment.
 */
#include "ui/LcTexture.h"

#include "common/LcTgaImage.h"

#include <QFile>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

LcTexture::~LcTexture()
{
    if (id != 0)
        if (QOpenGLContext* context = QOpenGLContext::currentContext())
            context->functions()->glDeleteTextures(1, &id);
}

bool LcTexture::readTga(const QString& path, int& w, int& h, std::vector<uint8_t>& rgba,
                        QString& err)
{
    LcTgaImage image;
    LcTgaError reason = LcTgaError::None;
    if (!readTgaFile(QFile::encodeName(path).toStdString(), image, &reason))
    {
        err = QString("Couldn't load the texture %1: %2").arg(path, tgaErrorText(reason));
        return false;
    }
    // Rows stay in file order: the first row is the bottom row of the texture.
    const size_t pixels = size_t(image.width) * size_t(image.height);
    const int bytes = image.bytesPerPixel();
    std::vector<uint8_t> out(pixels * 4);
    // A grey pixel of 90 comes out as 90, 90, 90, 255; only four-byte pixels bring their own
    // alpha.
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint8_t* p = &image.pixels[i * size_t(bytes)];
        uint8_t* o = &out[4 * i];
        // Grey images give the same byte to red, green and blue.
        o[0] = p[0];
        o[1] = p[bytes >= 3 ? 1 : 0];
        o[2] = p[bytes >= 3 ? 2 : 0];
        o[3] = bytes == 4 ? p[3] : 255;
    }
    w = image.width;
    h = image.height;
    // The outputs are written only here, so a failed decode leaves the caller's values alone.
    rgba.swap(out);
    return true;
}

bool LcTexture::load(const QString& path)
{
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    QString err;
    if (!readTga(path, w, h, rgba, err))
    {
        error = err;
        return false;
    }
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
    {
        error = "No OpenGL context";
        return false;
    }
    QOpenGLFunctions* gl = context->functions();
    uint32_t created = 0;
    gl->glGenTextures(1, &created);
    gl->glBindTexture(GL_TEXTURE_2D, created);
    // Only level 0 is uploaded, and the default minifying filter expects mipmaps; without this
    // line the texture would be incomplete.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    if (id != 0)
        gl->glDeleteTextures(1, &id);
    id = created;
    width = w;
    height = h;
    error.clear();
    return true;
}

void LcTexture::bind()
{
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
    {
        context->functions()->glActiveTexture(GL_TEXTURE0);
        context->functions()->glBindTexture(GL_TEXTURE_2D, id);
    }
}

void LcTexture::unbind()
{
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glBindTexture(GL_TEXTURE_2D, 0);
}
