#include "ui/LcTexture.h"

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        err = "Couldn't open the texture file: " + path;
        return false;
    }
    // 16384² RGBA is the largest accepted image (1 GiB).
    if (file.size() > (qint64(1) << 31))
    {
        err = "The texture file is too large";
        return false;
    }
    const QByteArray bytes = file.readAll();
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    if (size < 18)
    {
        err = "Not a TGA file: " + path;
        return false;
    }
    const int idLength = d[0];
    const int colorMapType = d[1];
    const int type = d[2];
    const int width = d[12] | (d[13] << 8);
    const int height = d[14] | (d[15] << 8);
    const int bits = d[16];
    const bool topDown = (d[17] & 0x20) != 0;
    const bool grey = type == 3 || type == 11;
    const bool rle = type == 10 || type == 11;
    if (colorMapType != 0 || !(type == 2 || type == 3 || type == 10 || type == 11) ||
        width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
        (grey ? bits != 8 : (bits != 24 && bits != 32)))
    {
        err = "Unsupported or damaged TGA header: " + path;
        return false;
    }
    const size_t bpp = size_t(bits / 8);
    const size_t pixels = size_t(width) * size_t(height);
    size_t at = 18 + size_t(idLength);
    if (!rle && (at > size || (size - at) / bpp < pixels))
    {
        err = "The TGA file is truncated: " + path;
        return false;
    }
    std::vector<uint8_t> out(pixels * 4);
    auto put = [&](size_t i, const uint8_t* p) {
        uint8_t* o = &out[4 * i];
        if (grey)
            o[0] = o[1] = o[2] = p[0], o[3] = 255;
        else
            o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = bpp == 4 ? p[3] : 255;
    };
    size_t i = 0;
    while (i < pixels)
    {
        size_t run = 1;
        bool repeat = false;
        if (rle)
        {
            if (at >= size)
                break;
            repeat = (d[at] & 0x80) != 0;
            run = size_t(d[at] & 0x7F) + 1;
            ++at;
            if (run > pixels - i)
                run = pixels - i;
        }
        const size_t need = repeat ? bpp : run * bpp;
        if (at > size || size - at < need)
            break;
        for (size_t k = 0; k < run; ++k)
            put(i + k, d + at + (repeat ? 0 : k * bpp));
        at += need;
        i += run;
    }
    if (i < pixels)
    {
        err = "The TGA file is truncated: " + path;
        return false;
    }
    if (topDown)
        for (int y = 0; y < height / 2; ++y)
            std::swap_ranges(out.begin() + ptrdiff_t(4) * width * y,
                             out.begin() + ptrdiff_t(4) * width * (y + 1),
                             out.begin() + ptrdiff_t(4) * width * (height - 1 - y));
    w = width;
    h = height;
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
