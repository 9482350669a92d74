#include "journal.h"

#include "imagefile.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const QByteArray Journal::Header = QByteArrayLiteral(
    "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
    "seconds\r\n");

QString Journal::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(ApplicationName + QStringLiteral("/journal.csv"));
}

QByteArray Journal::csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace('"', QByteArrayLiteral("\"\""));
    return '"' + bytes + '"';
}

QByteArray Journal::line(const JournalEntry &entry)
{
    const QDateTime local = entry.time.toLocalTime();
    // The offset written even when it is zero, where Qt would write "Z": this is local time.
    const int offset = local.offsetFromUtc();
    const QString time = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                         QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    const QStringList fields{
        time,
        entry.command,
        entry.port,
        entry.device,
        entry.unit > 0 ? QString::number(entry.unit) : QString(),
        entry.result,
        entry.failure,
        entry.address >= 0 ? QString::number(entry.address) : QString(),
        imageHash(entry.before),
        imageHash(entry.image),
        entry.backup,
        entry.seconds >= 0 ? QString::number(entry.seconds, 'f', 3) : QString(),
    };
    QByteArrayList quoted;
    for (const QString &field : fields)
        quoted.append(csvField(field));
    return quoted.join(',') + "\r\n";
}

Journal::Journal(const QString &path)
    : m_path(path)
{
}

QString Journal::prepare() const
{
    if (QFileInfo(m_path).isDir())
        return QStringLiteral("Impossibile scrivere nel registro %1: è una cartella.").arg(m_path);
    return appendBytes({});
}

QString Journal::append(const JournalEntry &entry) const
{
    return appendBytes(line(entry));
}

#ifdef Q_OS_UNIX
// The lock orders the header of a new file before every line; O_APPEND and one write() keep
// each line whole against writers that do not lock.
QString Journal::appendBytes(const QByteArray &bytes) const
{
    const auto failure = [this](int error) {
        return QStringLiteral("Impossibile scrivere nel registro %1: %2.")
            .arg(m_path, QString::fromLocal8Bit(std::strerror(error)));
    };
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return failure(errno);
    int error = 0;
    if (::flock(fd, LOCK_EX) != 0) {
        error = errno;
    } else {
        struct stat status {};
        QByteArray out = bytes;
        if (::fstat(fd, &status) == 0 && status.st_size == 0)
            out.prepend(Header);
        if (!out.isEmpty()) {
            const ssize_t written = ::write(fd, out.constData(), size_t(out.size()));
            if (written < 0)
                error = errno;
            else if (written != out.size())
                error = ENOSPC;
        }
    }
    ::close(fd);
    return error == 0 ? QString() : failure(error);
}
#else
QString Journal::appendBytes(const QByteArray &bytes) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("Impossibile scrivere nel registro %1: %2.")
            .arg(m_path, file.errorString());
    QByteArray out = bytes;
    if (file.size() == 0)
        out.prepend(Header);
    if (!out.isEmpty() && file.write(out) != out.size())
        return QStringLiteral("Impossibile scrivere nel registro %1: %2.")
            .arg(m_path, file.errorString());
    return {};
}
#endif
