#pragma once

// Shared by the reference-mesh reader fuzz targets: writes the input to a
// file in a private folder and loads it through the whole pipeline, with
// every log and progress callback empty.

#include "objects/referencemesh/LcReferenceMeshData.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

inline QString fuzzFolder()
{
    static const QString folder = [] {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/zv-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        return made ? QString::fromLocal8Bit(made) + "/" : QString();
    }();
    return folder;
}

inline void fuzzWrite(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), qint64(size));
}

// Loads the input as a file with the given suffix.
inline int fuzzLoad(const char* suffix, const uint8_t* data, size_t size)
{
    const QString folder = fuzzFolder();
    if (folder.isEmpty())
        return 0;
    const QString path = folder + "input." + suffix;
    fuzzWrite(path, data, size);
    LcReferenceMeshData mesh(path, path);
    mesh.cacheFolder = folder;
    mesh.load();
    return 0;
}
