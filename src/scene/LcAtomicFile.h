#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file so that a crash, a full disk or a kill never leaves it
// half written: the bytes go to a temporary file in the same folder, which
// is synced, renamed over the target, and the folder synced. A symbolic link
// is written through (its target is replaced, the link stays). On any
// failure the old file is left exactly as it was.
enum class LcAtomicWriteResult
{
    Ok,
    OpenFailed,   // the temporary file could not be created
    WriteFailed,  // writing, syncing or renaming failed
};

LcAtomicWriteResult lcWriteFileAtomically(const QString& path, const QByteArray& data,
                                          QString* errorText = nullptr);

// Reads a regular file whole; false for anything else (a folder, FIFO or
// device is never opened for reading, so it cannot block) or on a read error.
bool lcReadRegularFile(const QString& path, QByteArray& data, QString* errorText = nullptr);
