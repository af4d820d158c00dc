#include "common/LcTempFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// True when `path` names a folder (not through a symbolic link) owned by
// this user; its mode is narrowed to 0700 when wider.
bool acceptPrivateFolder(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}


// Removes the empty "zovidiz-<uid>-XXXXXX" folders earlier runs made when
// the plain name was taken; only empty folders of this user go (rmdir never
// removes anything else), once per process.
void removeEmptyFallbacks(const QString& base)
{
    static QSet<QString> cleaned;
    if (cleaned.contains(base))
        return;
    cleaned.insert(base);
    const QString prefix = QString("zovidiz-%1-").arg(::geteuid());
    const QStringList names = QDir(base).entryList({prefix + "??????"}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QString& name : names)
    {
        const QByteArray path = QFile::encodeName(base + "/" + name);
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            ::rmdir(path.constData());
    }
}
}  // namespace

QString lcTempBasePath()
{
    // TMPDIR naming something that is not a folder would put our folder
    // wherever the toolkit falls back to; /tmp is the safe choice.
    const QString base = QDir::tempPath();
    if (!base.isEmpty() && base != "/" && QFileInfo(base).isDir())
        return base;
    return QStringLiteral("/tmp");
}

QString lcTempFolder()
{
    const QString base = lcTempBasePath();
    const QString path = base + QString("/zovidiz-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(path);

    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
    {
        if (acceptPrivateFolder(native))
            return path + "/";
    }

    // The name is taken by something we cannot trust: use a fresh folder of
    // our own, made once per base path for the life of the process.
    static QHash<QString, QString> fallbacks;
    const auto it = fallbacks.constFind(base);
    if (it != fallbacks.constEnd() && acceptPrivateFolder(QFile::encodeName(it.value())))
        return it.value() + "/";
    removeEmptyFallbacks(base);
    QByteArray pattern = native + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return QString();
    const QString made = QFile::decodeName(pattern);
    fallbacks.insert(base, made);
    return made + "/";
}
