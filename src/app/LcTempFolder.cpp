#include "app/LcTempFolder.h"

#include <QDir>
#include <QHash>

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
}  // namespace

QString lcTempFolder()
{
    const QString base = QDir::tempPath();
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
    QByteArray pattern = native + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return QString();
    const QString made = QFile::decodeName(pattern);
    fallbacks.insert(base, made);
    return made + "/";
}
