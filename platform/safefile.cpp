#include "safefile.h"

#include "nativepath.h"
#include "platformlog.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#else
#include <QSaveFile>
#endif

namespace {

enum class Placement { Replace, NewName };

const QString NotRegularFile = QStringLiteral("not a regular file");

#ifdef Q_OS_UNIX

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A name beside the target, so that the final rename stays on one file system.
QByteArray temporaryName(const QString &target)
{
    const QString random = QString::number(QRandomGenerator::global()->generate(), 36);
    return NativePath::toNative(NativePath::absolutePath(NativePath::folderOf(target)) +
                                QStringLiteral("/.") + NativePath::fileNameOf(target) +
                                QLatin1Char('-') + random);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool closeChecked(int fd)
{
    // After a close interrupted on Linux the descriptor is gone: retrying could close another.
    return ::close(fd) == 0 || errno == EINTR;
}

// Once the name is in place the data are already on disk; a folder that cannot be synced (some
// file systems refuse) only risks the name after a power cut, and the old file is gone by now,
// so reporting a failure here would mislead.
void syncFolder(const QByteArray &file)
{
    const QByteArray folder = NativePath::toNative(
        NativePath::absolutePath(NativePath::folderOf(NativePath::fromNative(file))));
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        qCDebug(lcPlatform).noquote()
            << "folder not synced:" << NativePath::fromNative(folder) << qt_error_string(error);
    }
    if (fd >= 0)
        closeChecked(fd);
}

// Moves a finished temporary file to a name nobody holds; false with EEXIST when it is taken.
bool renameToNewName(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A second name for the file fails on a taken name as atomically.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

NewFileResult saveWhole(const QString &path, const QByteArray &bytes, Placement placement)
{
    QByteArray target = NativePath::toNative(path);
    struct stat existing {};
    bool exists = false;
    if (::lstat(target.constData(), &existing) == 0) {
        if (placement == Placement::NewName)
            return {systemError(EEXIST), true};
        if (S_ISLNK(existing.st_mode)) {
            // Replacing the link itself would cut it from the file it names.
            const QString resolved = NativePath::canonicalPath(path);
            if (resolved.isEmpty())
                return {systemError(ENOENT)};
            target = NativePath::toNative(resolved);
            if (::stat(target.constData(), &existing) != 0)
                return {systemError(errno)};
        }
        if (S_ISDIR(existing.st_mode))
            return {systemError(EISDIR)};
        if (!S_ISREG(existing.st_mode))
            return {NotRegularFile};
        if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
            return {systemError(errno)};
        exists = true;
    } else if (errno != ENOENT) {
        return {systemError(errno)};
    }

    QByteArray temporary;
    int fd = -1;
    do {
        temporary = temporaryName(NativePath::fromNative(target));
        // A new file gets the permissions the user's umask gives; a replaced one keeps its own.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? 0600 : 0666);
    } while (fd < 0 && errno == EEXIST);
    if (fd < 0)
        return {systemError(errno)};

    const auto fail = [&](int error) {
        if (fd >= 0)
            closeChecked(fd);
        ::unlink(temporary.constData());
        return NewFileResult{systemError(error), error == EEXIST};
    };
    if (exists) {
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return fail(errno);
        // Only root may give a file away; for anyone else the file becomes their own, as any
        // editor's save does.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
                const int error = errno;
                qCDebug(lcPlatform).noquote()
                    << NativePath::fromNative(target)
                    << "becomes the user's own:" << qt_error_string(error);
            }
        }
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        return fail(errno);
    const int descriptor = fd;
    fd = -1;
    if (!closeChecked(descriptor))
        return fail(errno);

    if (placement == Placement::NewName) {
        if (!renameToNewName(temporary, target))
            return fail(errno);
    } else if (::rename(temporary.constData(), target.constData()) != 0) {
        return fail(errno);
    }
    syncFolder(target);
    return {};
}

#else

NewFileResult saveWhole(const QString &path, const QByteArray &bytes, Placement placement)
{
    const QFileInfo info(path);
    if (info.exists()) {
        if (placement == Placement::NewName)
            return {QStringLiteral("file exists"), true};
        if (!info.isFile())
            return {NotRegularFile};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {file.errorString()};
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return {file.errorString()};
    }
    if (!file.commit())
        return {file.errorString()};
    return {};
}

#endif

} // namespace

QString saveFileWhole(const QString &path, const QByteArray &bytes)
{
    return saveWhole(path, bytes, Placement::Replace).error;
}

NewFileResult saveNewFileWhole(const QString &path, const QByteArray &bytes)
{
    return saveWhole(path, bytes, Placement::NewName);
}
