/*
 * Gives tests a mesh whose log callbacks write into plain fields they can inspect afterwards.
 * TestReference ties a temporary folder, a RecordedLog and the mesh together, while tests that
 * build a mesh themselves pass it the result of RecordedLog::make(). Input files come from
 * writeTemp or, byte by byte, from Bytes, and readAll fetches a file for comparison.
 * expectSameArrays then checks two meshes against each other.
 */
#pragma once

// A headless reference mesh for the reader and writer tests: records the log
// lines, alerts and progress calls, answers cancel requests from a script,
// and keeps its cache files in a private temporary folder.

#include "objects/referencemesh/LcReferenceMeshData.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

struct RecordedLog
{
    QStringList lines;
    QStringList alerts;
    int progressCalls = 0;
    int lastPercent = -1;
    bool progressOpen = false;
    int busy = 0;
    // Called on every cancel poll; true asks for the cancel.
    std::function<bool(int poll)> cancelAt;
    int polls = 0;

    // The callbacks capture this, so the RecordedLog must stay at its address and outlive every
    // mesh that holds the returned log.
    LcReferenceMeshLog make()
    {
        LcReferenceMeshLog log;
        log.line = [this](const QString& text) { lines << text; };
        log.alertOutOfMemory = [this]() { alerts << "Couldn't allocate enough memory!"; };
        log.progress = [this](const QString&, int percent) {
            ++progressCalls;
            lastPercent = percent;
            // Both 0 and 100 count as closed, so a run that stops at 40 percent without
            // endProgress leaves this true.
            progressOpen = percent > 0 && percent < 100;
        };
        log.endProgress = [this]() { progressOpen = false; };
        // The counter advances only while a script is set, and the first poll passes 1: a script
        // returning poll == 3 cancels on the third poll.
        log.takeCancelRequest = [this]() { return cancelAt && cancelAt(++polls); };
        log.alert = [this](const QString& text) { alerts << text; };
        log.setBusyCursor = [this]() { ++busy; };
        // One restore clears all earlier setBusyCursor calls instead of undoing just the last.
        log.restoreCursor = [this]() { busy = 0; };
        return log;
    }
    bool logged(const QString& part) const
    {
        for (const QString& line : lines)
            if (line.contains(part))
                return true;
        return false;
    }
};

struct TestReference
{
    explicit TestReference(const QString& path, bool yUp = true)
        : mesh(std::make_unique<LcReferenceMeshData>(path, path, recorded.make()))
    {
        mesh->cacheFolder = folder.path() + "/";
        mesh->yUp = yUp;
    }
    // Member order matters: the folder and the log are constructed before the mesh that uses them
    // and destroyed after it.
    QTemporaryDir folder;
    RecordedLog recorded;
    std::unique_ptr<LcReferenceMeshData> mesh;

    LcReferenceMeshData* operator->() { return mesh.get(); }
    LcReferenceMeshData& operator*() { return *mesh; }
};

inline QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.path() + "/" + name;
    QFile file(path);
    // ASSERT_TRUE can't be used here, as it returns void from the enclosing function.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened gives the same empty result as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Little-endian byte builder for golden files.
struct Bytes
{
    QByteArray data;
    Bytes& u32(uint32_t v)
    {
        // Lowest byte first on any host: 0x01020304 is appended as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            data.append(char((v >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& f32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Bytes& u8(uint8_t v)
    {
        data.append(char(v));
        return *this;
    }
    Bytes& text(const char* s)
    {
        // Stops at the terminating zero, which is not appended.
        data.append(s);
        return *this;
    }
};

// Arrays of two meshes equal element by element.
inline void expectSameArrays(const LcReferenceMeshData& a, const LcReferenceMeshData& b)
{
    // The counts come first because they bound the memcmp lengths and loops below. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    ASSERT_EQ(a.vertexCount, b.vertexCount);
    ASSERT_EQ(a.triangleCount, b.triangleCount);
    ASSERT_EQ(a.texCoordCount, b.texCoordCount);
    ASSERT_EQ(a.colorCount, b.colorCount);
    ASSERT_EQ(a.normalCount, b.normalCount);
    ASSERT_EQ(a.groups.size(), b.groups.size());
    // Compares bits, not values, so 0.0f and -0.0f differ. A vertex takes 12 bytes, three floats.
    EXPECT_EQ(0, std::memcmp(a.positions.get(), b.positions.get(), 12 * size_t(a.vertexCount)));
    if (a.normalCount)
    {
        EXPECT_EQ(0, std::memcmp(a.normals.get(), b.normals.get(), 12 * size_t(a.normalCount)));
    }
    if (a.texCoordCount)
    {
        EXPECT_EQ(0, std::memcmp(a.texCoords.get(), b.texCoords.get(), 8 * size_t(a.texCoordCount)));
    }
    if (a.colorCount)
    {
        EXPECT_EQ(0, std::memcmp(a.colors.get(), b.colors.get(), 3 * size_t(a.colorCount)));
    }
    for (uint32_t t = 0; t < a.triangleCount; ++t)
    {
        const LcReferenceMeshTriangle &x = a.triangles[t], &y = b.triangles[t];
        ASSERT_TRUE(std::equal(x.cornerVertices, x.cornerVertices + 3, y.cornerVertices)) << t;
        ASSERT_TRUE(std::equal(x.cornerTexCoords, x.cornerTexCoords + 3, y.cornerTexCoords)) << t;
        ASSERT_EQ(x.group, y.group) << t;
    }
    for (size_t g = 0; g < a.groups.size(); ++g)
    {
        EXPECT_EQ(a.groups[g]->name, b.groups[g]->name);
        EXPECT_EQ(a.groups[g]->triangles, b.groups[g]->triangles);
    }
}
