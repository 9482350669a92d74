/*
 * Keeps a CSV journal with one row per unit and writes the column header once, at the top of the
 * file. prepare must run before append: it picks the first file in the continuations list whose
 * header matches, mends a torn last line, and writes the header into a new file. Each row is built
 * by line, which escapes every field, and is then appended whole by appendBytes. On Unix,
 * appendBytes holds an exclusive flock while writing and takes back any part of a line that could
 * not be written. read parses a file back into its header and rows.
 */
#include "journal.h"

#include "imagefile.h"
#include "nativepath.h"
#include "settingsstore.h"
#include "systemreason.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// There are 18 columns, in the same order as the fields in line. Any change to this text makes
// existing files fail the header check, so new rows then go to a numbered continuation.
const QByteArray Journal::Header = QByteArrayLiteral(
    "time,command,port,device,unit,result,failure,address,before_sha256,image_sha256,backup,"
    "seconds,station,operator,serial,unit_id,written,before_image\r\n");

namespace {

// How many files may continue a journal with an older header before the program gives up.
constexpr int MostContinuations = 99;

// Shared wording for every failure to open, lock or write a journal file.
QString journalFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("Impossibile scrivere nel registro %1: %2.").arg(path, reason);
}

// The first line of a file, up to its line end; the whole start when it has none yet.
QByteArray firstLine(const QString &path)
{
    QFile file;
    if (NativePath::open(file, path, QIODevice::ReadOnly) != 0)
        return {};
    // One byte more than the header: a longer first line then has no line end here, comes back
    // whole, and is longer than Header, so it can never pass as a torn header. If the file cannot
    // be opened, the result is empty, which the check below accepts as a torn header.
    const QByteArray start = file.read(Journal::Header.size() + 1);
    const qsizetype end = start.indexOf('\n');
    return end < 0 ? start : start.left(end + 1);
}

// A file this program may append to: missing, empty, its own header, or a header torn mid-way.
bool continuesWithThisHeader(const QString &path)
{
    // A FIFO or a device is never opened to be read: the append refuses it.
    const NativePath::Status found = NativePath::status(path);
    // A missing file is created later; a FIFO, device or folder is refused later by appendBytes.
    if (!found.exists || !found.isFile)
        return true;
    const QByteArray line = firstLine(path);
    // A complete first line must equal the header byte for byte, CRLF included.
    if (line.endsWith('\n'))
        return line == Journal::Header;
    // Example: a file holding only "time,comm" is a prefix of the header and is accepted.
    // appendBytes then moves those bytes to .torn, cuts the file to zero and writes the full
    // header.
    return Journal::Header.startsWith(line);
}

} // namespace

QString Journal::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(ApplicationName + QStringLiteral("/journal.csv"));
}

// Quotes are added only when the text holds a comma, a quote, a CR or an LF. Example: a"b,c
// becomes "a""b,c".
QByteArray Journal::csvField(const QString &text)
{
    // The file stays UTF-8 text for spreadsheets: a name's undecodable bytes are written as \xHH.
    QByteArray bytes = NativePath::shown(text).toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace('"', QByteArrayLiteral("\"\""));
    return '"' + bytes + '"';
}

// Spreadsheets read a cell that starts with one of these characters as a formula. An apostrophe in
// front makes it plain text: "=SUM(A1)" becomes "'=SUM(A1)", and "'x" becomes "''x". CR and LF
// become spaces, so each row stays on a single line.
QString Journal::inertText(const QString &given)
{
    static const QString FormulaStarts = QStringLiteral("=+-@\t'");
    QString text = given;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!text.isEmpty() && FormulaStarts.contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}

QByteArray Journal::line(const JournalEntry &entry)
{
    const QDateTime local = entry.time.toLocalTime();
    // The offset written even when it is zero, where Qt would write "Z": this is local time.
    const int offset = local.offsetFromUtc();
    // offsetFromUtc is in seconds. Example: 3600 gives "+01:00", and -16200 gives "-04:30" (16200
    // / 3600 = 4 and 16200 % 3600 / 60 = 30).
    const QString time = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                         QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
    // The order matches Header. Numbers with no value become empty cells: unit 0 or less, and
    // address, seconds or written below 0. Numbers and hashes skip inertText, since each one
    // written is 0 or more and starts with a digit.
    const QStringList fields{
        time,
        inertText(entry.command),
        inertText(entry.port),
        inertText(entry.device),
        entry.unit > 0 ? QString::number(entry.unit) : QString(),
        inertText(entry.result),
        inertText(entry.failure),
        entry.address >= 0 ? QString::number(entry.address) : QString(),
        imageHash(entry.before),
        imageHash(entry.image),
        inertText(entry.backup),
        entry.seconds >= 0 ? QString::number(entry.seconds, 'f', 3) : QString(),
        inertText(entry.station),
        inertText(entry.operatorName),
        inertText(entry.serial),
        inertText(entry.unitId),
        entry.written >= 0 ? QString::number(entry.written) : QString(),
        QString::fromLatin1(entry.before.toHex()),
    };
    QByteArrayList quoted;
    for (const QString &field : fields)
        quoted.append(csvField(field));
    return quoted.join(',') + "\r\n";
}

// A small CSV reader. A quote opens quoting only at the start of a field, and a doubled quote
// inside quotes stands for one quote. A record ends at LF or CRLF, while a lone CR stays inside
// the field. If the file cannot be opened, error holds the system's text and the table is empty.
JournalTable Journal::read(const QString &path)
{
    JournalTable table;
    QFile file;
    if (const int error = NativePath::open(file, path, QIODevice::ReadOnly); error != 0) {
        table.error = qt_error_string(error);
        return table;
    }
    const QByteArray bytes = file.readAll();
    QList<QStringList> records;
    QStringList record;
    QByteArray field;
    bool inQuotes = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inQuotes) {
            if (c != '"')
                field += c;
            else if (i + 1 < bytes.size() && bytes[i + 1] == '"')
                field += bytes[++i];
            else
                inQuotes = false;
        } else if (c == '"' && field.isEmpty()) {
            inQuotes = true;
        } else if (c == ',') {
            record.append(QString::fromUtf8(field));
            field.clear();
        } else if (c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            record.append(QString::fromUtf8(field));
            field.clear();
            records.append(record);
            record.clear();
        } else {
            field += c;
        }
    }
    // A last record with no line end is still kept, as is an open quote left running to the end of
    // the file.
    if (!field.isEmpty() || !record.isEmpty() || inQuotes) {
        record.append(QString::fromUtf8(field));
        records.append(record);
    }
    // The first record is taken as the header even if it differs from Header.
    if (!records.isEmpty())
        table.header = records.takeFirst();
    table.rows = records;
    return table;
}

QStringList Journal::continuations(const QString &path)
{
    // Names are put together as text, so that bytes that are not UTF-8 stay as they are.
    const QString name = NativePath::fileNameOf(path);
    // Example: "/data/journal.csv" gives itself, then "/data/journal-2.csv" up to
    // "/data/journal-99.csv", 99 paths in all. For "journal" or "journal." the suffix is empty,
    // giving "journal-2" and "journal.-2".
    const QString folder = path.chopped(name.size());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 || dot + 1 == name.size() ? QString() : name.mid(dot);
    const QString stem = name.chopped(suffix.size());
    QStringList paths{path};
    for (int next = 2; next <= MostContinuations; ++next)
        paths.append(folder + QStringLiteral("%1-%2%3").arg(stem).arg(next).arg(suffix));
    return paths;
}

Journal::Journal(const QString &path)
    : m_path(path)
{
}

QString Journal::prepare(const std::function<void()> &whenHeld)
{
    m_notice.clear();
    // A folder is refused before any continuation is tried.
    if (NativePath::status(m_path).isFolder)
        return QStringLiteral("Impossibile scrivere nel registro %1: è una cartella.").arg(m_path);
    const QString asked = m_path;
    const QStringList candidates = continuations(asked);
    const auto usable = std::find_if(candidates.begin(), candidates.end(), continuesWithThisHeader);
    if (usable == candidates.end())
        return journalFailure(asked,
                              QStringLiteral("troppi file con colonne di versioni precedenti"));
    // From here on, append writes to the chosen file and not to the path given.
    m_path = *usable;
    if (m_path != asked)
        m_notice = QStringLiteral("Il registro %1 ha le colonne di una versione precedente e resta "
                                  "com'è: gli apparati sono registrati in %2.")
                       .arg(asked, m_path);
    QString mended;
    // Empty bytes write no row: this only creates the file, writes the header into an empty file
    // and mends a torn tail. whenHeld runs if another process holds the lock.
    const QString error = appendBytes({}, &mended, whenHeld);
    if (!mended.isEmpty())
        m_notice += (m_notice.isEmpty() ? QString() : QStringLiteral(" ")) + mended;
    return error;
}

QString Journal::append(const JournalEntry &entry, QString *mended) const
{
    // Uses the path chosen by prepare; before prepare this is the path given to the constructor.
    return appendBytes(line(entry), mended);
}

#ifdef Q_OS_UNIX
namespace {

// Loops over partial writes and retries after EINTR. A write that returns zero is reported as
// ENOSPC, so the loop always ends.
bool writeAll(int fd, const QByteArray &bytes, int *error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written < 0 ? errno : ENOSPC;
            return false;
        }
        done += written;
    }
    return true;
}

// pread reads from offset 0 whatever the descriptor's position. On an error or an early end it
// stops and returns only the bytes read.
QByteArray readAll(int fd, off_t size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

} // namespace

// The lock orders the header of a new file before every line and lets one writer mend a torn
// tail; O_APPEND keeps each line whole against writers that do not lock.
QString Journal::appendBytes(const QByteArray &bytes, QString *mended,
                             const std::function<void()> &whenHeld) const
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no reader. The S_ISREG check below
    // then refuses anything that is not a regular file.
    const auto failure = [this](int error) { return journalFailure(m_path, systemReason(error)); };
    const int fd = ::open(NativePath::toNative(m_path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return failure(errno);
    int error = 0;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return journalFailure(m_path, QStringLiteral("non è un file normale"));
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        if (error == EWOULDBLOCK) {
            // The lock is tried without waiting first, so the caller can be told before this call
            // blocks until the other holder lets go.
            if (whenHeld)
                whenHeld();
            error = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
        }
    }
    // Read the size again under the lock: another writer may have grown the file while this one
    // waited.
    if (error == 0 && ::fstat(fd, &status) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return failure(error);
    }
    off_t size = status.st_size;
    char last = '\n';
    // fd is write-only, so a second descriptor is opened to read the last byte and the torn tail.
    const int reader =
        size > 0 ? ::open(NativePath::toNative(m_path).constData(), O_RDONLY | O_CLOEXEC) : -1;
    if (reader >= 0 && ::pread(reader, &last, 1, size - 1) == 1 && last != '\n') {
        // A line cut short by a crash: moved aside whole, so the next line starts on its own.
        const QByteArray content = readAll(reader, size);
        // Example: in a 100-byte file whose last '\n' is at index 79, keep is 80. The 20 torn
        // bytes go to .torn with a line end added, and the file is cut to 80.
        const off_t keep = off_t(content.lastIndexOf('\n') + 1);
        const QByteArray torn = content.mid(qsizetype(keep));
        const QString tornPath = m_path + QStringLiteral(".torn");
        const int aside = ::open(NativePath::toNative(tornPath).constData(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        // If the aside file fails, error is set and the journal is not truncated; the write below
        // is then skipped.
        if (aside < 0 || !writeAll(aside, torn + '\n', &error)) {
            if (aside < 0)
                error = errno;
        } else if (::ftruncate(fd, keep) != 0) {
            error = errno;
        } else {
            size = keep;
            if (mended)
                *mended = QStringLiteral("Il registro %1 terminava con una riga incompleta "
                                         "(%2 byte): spostata in %3.")
                              .arg(m_path)
                              .arg(torn.size())
                              .arg(tornPath);
        }
        if (aside >= 0)
            ::close(aside);
    }
    if (reader >= 0)
        ::close(reader);
    if (error == 0) {
        QByteArray out = bytes;
        // A new file, or one whose only content was a torn header, gets the header before the row.
        if (size == 0)
            out.prepend(Header);
        // A line stored in part is taken back: the file is as it was, or has the whole line.
        if (!out.isEmpty() && !writeAll(fd, out, &error) && ::ftruncate(fd, size) != 0)
            error = errno;
    }
    ::close(fd);
    return error == 0 ? QString() : failure(error);
}
#else
// Without Unix there is no lock and no mending of a torn tail, and mended and whenHeld are
// ignored. A short write is still cut back to the earlier size.
QString Journal::appendBytes(const QByteArray &bytes, QString *,
                             const std::function<void()> &) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return journalFailure(m_path, file.errorString());
    const qint64 size = file.size();
    QByteArray out = bytes;
    if (size == 0)
        out.prepend(Header);
    if (!out.isEmpty() && file.write(out) != out.size()) {
        file.resize(size);
        return journalFailure(m_path, file.errorString());
    }
    return {};
}
#endif
