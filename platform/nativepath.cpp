/*
 * Converts between the system's byte names and QStrings that keep every byte, and on Unix does
 * file work by those bytes. fromNative walks the bytes, decoding each well-formed UTF-8 run as
 * text and turning every other byte into one escape unit; toNative reverses this, writing escape
 * units back as single bytes and the text between them as UTF-8. isText, shown, toNative and the
 * JSON helpers share one test for an escaped byte: a unit in DC80–DCFF not preceded by a high
 * surrogate. On Unix, status, isWritable, absolutePath, canonicalPath and open hand toNative's
 * bytes to the system calls and decode returned names with fromNative; on other systems they use
 * QFileInfo and QFile.
 */
#include "nativepath.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Escaped byte b becomes the unit EscapeBase + b. Bytes below 0x80 are always text, so escapes
// only ever fall in DC80–DCFF.
constexpr char16_t EscapeBase = 0xDC00;

// A unit in this range may also be the second half of a real surrogate pair; callers look at the
// unit before it to tell the two apart.
bool isEscapedByte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// A UTF-8 continuation byte has the form 10xxxxxx.
bool isContinuation(quint8 byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at bytes[at], 0 when there is none: overlong
// forms, encoded surrogates, code points above U+10FFFF and cut sequences are not text.
int sequenceLength(const QByteArray &bytes, qsizetype at)
{
    const quint8 lead = quint8(bytes[at]);
    if (lead < 0x80)
        return 1;
    int length = 0;
    quint8 low = 0x80; // the bounds of the second byte, which rule out the bad forms
    quint8 high = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 followed by 80–9F would be an overlong form; ED followed by A0–BF would encode a
        // surrogate D800–DFFF.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 followed by 80–8F would be overlong; F4 followed by 90–BF would go past U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes 80–BF, C0, C1 and F5–FF never start a sequence.
        return 0;
    }
    // A sequence cut off by the end is not text: E2 82 as the last two bytes needs three bytes, so
    // both become escapes.
    if (at + length > bytes.size())
        return 0;
    const quint8 second = quint8(bytes[at + 1]);
    if (second < low || second > high)
        return 0;
    // The second byte's narrowed range already excluded the bad forms, so later bytes only need to
    // be continuations.
    for (int i = 2; i < length; ++i)
        if (!isContinuation(quint8(bytes[at + i])))
            return 0;
    return length;
}

// Only called for escaped bytes 0x80–0xFF; byte 0xE9 gives \xE9.
QString hexByte(quint8 byte)
{
    return QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
}

// Two lowercase hex digits per byte of the exact native name.
QString hexBytes(const QString &name)
{
    return QString::fromLatin1(NativePath::toNative(name).toHex());
}

// The value for a reader; bytes gets the exact bytes when the value holds an escaped byte.
QJsonValue shownValue(const QJsonValue &value, QJsonValue *bytes)
{
    // A plain string is returned unchanged and leaves *bytes Undefined; one with an escaped byte
    // is shown with \xHH and its hex goes to *bytes.
    if (value.isString()) {
        const QString text = value.toString();
        if (NativePath::isText(text))
            return value;
        *bytes = hexBytes(text);
        return NativePath::shown(text);
    }
    // A nested object carries its own key + "Bytes" entries inside it, so nothing is written to
    // *bytes for it.
    if (value.isObject())
        return NativePath::jsonShown(value.toObject());
    if (!value.isArray())
        return value;
    // bytesArray gets one entry per element, hex for every string element, even plain ones, and
    // null otherwise. It is handed out only if some string element had an escaped byte; a plain
    // name "b" and "b" + U+DCFF give ["62", "62ff"].
    QJsonArray shownArray;
    QJsonArray bytesArray;
    bool anyEscaped = false;
    for (const QJsonValue &element : value.toArray()) {
        // Starting Undefined lets isString tell whether this element's string held an escaped
        // byte.
        QJsonValue elementBytes(QJsonValue::Undefined);
        shownArray.append(shownValue(element, &elementBytes));
        anyEscaped = anyEscaped || elementBytes.isString();
        bytesArray.append(element.isString() ? QJsonValue(hexBytes(element.toString()))
                                             : QJsonValue());
    }
    if (anyEscaped)
        *bytes = bytesArray;
    return shownArray;
}

} // namespace

// textStart marks the start of the current run of valid text, which is decoded in one fromUtf8
// call when it ends. Bytes 41 FF 42 give "A", U+DCFF, "B".
QString NativePath::fromNative(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    qsizetype textStart = 0;
    for (qsizetype at = 0; at < bytes.size();) {
        const int length = sequenceLength(bytes, at);
        // Valid sequences are only stepped over here; they are decoded later with the rest of
        // their run.
        if (length > 0) {
            at += length;
            continue;
        }
        name += QString::fromUtf8(bytes.constData() + textStart, at - textStart);
        // Flush the text before the bad byte, then add the byte as one lone surrogate and start a
        // new run after it.
        name += QChar(char16_t(EscapeBase + quint8(bytes[at])));
        textStart = ++at;
    }
    // The final run, empty when the bytes end with an escaped byte.
    name += QString::fromUtf8(bytes.constData() + textStart, bytes.size() - textStart);
    return name;
}

// Decoded UTF-8 never holds lone surrogates, so every unpaired DC80–DCFF unit in a name made by
// fromNative is an escape, and this returns the very bytes it was made from.
QByteArray NativePath::toNative(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype textStart = 0;
    // Appends the text between textStart and end as UTF-8; an empty run adds nothing.
    const auto flushText = [&](qsizetype end) {
        if (end > textStart)
            bytes += QStringView(name).mid(textStart, end - textStart).toUtf8();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        // A DCxx unit right after a high surrogate is the second half of a real character, left in
        // the text for toUtf8 to encode with its pair.
        const bool paired = i > 0 && QChar::isHighSurrogate(name[i - 1].unicode());
        if (isEscapedByte(unit) && !paired) {
            flushText(i);
            bytes += char(unit - EscapeBase);
            textStart = i + 1;
        }
    }
    flushText(name.size());
    return bytes;
}

// Any unpaired unit in DC80–DCFF makes the name not text.
bool NativePath::isText(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isEscapedByte(name[i].unicode()) &&
            (i == 0 || !QChar::isHighSurrogate(name[i - 1].unicode())))
            return false;
    return true;
}

// A name "caf" followed by U+DCE9 is shown as caf\xE9.
QString NativePath::shown(const QString &name)
{
    // Plain names are returned as they are.
    if (isText(name))
        return name;
    QString text;
    text.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (isEscapedByte(unit) && (i == 0 || !QChar::isHighSurrogate(name[i - 1].unicode())))
            text += hexByte(quint8(unit - EscapeBase));
        else
            text += name[i];
    }
    return text;
}

QStringList NativePath::arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
#ifdef Q_OS_WIN
        list.append(QString::fromLocal8Bit(argv[i])); // the code page's text, as before
#else
        // Each argument's bytes up to its terminating zero, decoded with escapes.
        list.append(fromNative(QByteArray(argv[i])));
#endif
    return list;
}

// Keys are copied unchanged. {"path": "/dev/tty" + U+DCFF} gives {"path": "/dev/tty\xFF",
// "pathBytes": "2f6465762f747479ff"}.
QJsonObject NativePath::jsonShown(const QJsonObject &object)
{
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QJsonValue bytes(QJsonValue::Undefined);
        result.insert(it.key(), shownValue(*it, &bytes));
        // Only a string with an escaped byte, or an array with such a string, gets the extra key.
        if (!bytes.isUndefined())
            result.insert(it.key() + QStringLiteral("Bytes"), bytes);
    }
    return result;
}

#ifdef Q_OS_UNIX

NativePath::Status NativePath::status(const QString &path)
{
    Status found;
    const QByteArray native = toNative(path);
    struct stat entry {};
    // lstat looks at the entry itself, so isLink is known even for a link that leads nowhere.
    if (::lstat(native.constData(), &entry) != 0)
        return found;
    found.isLink = S_ISLNK(entry.st_mode);
    // For a link, stat overwrites entry with what it leads to, so isFile, isFolder and size
    // describe the target.
    if (found.isLink && ::stat(native.constData(), &entry) != 0)
        return found; // a link that leads nowhere
    found.exists = true;
    found.isFile = S_ISREG(entry.st_mode);
    found.isFolder = S_ISDIR(entry.st_mode);
    found.size = qint64(entry.st_size);
    return found;
}

bool NativePath::isWritable(const QString &path)
{
    // access checks against the process's real user and group ids.
    return ::access(toNative(path).constData(), W_OK) == 0;
}

QString NativePath::absolutePath(const QString &path)
{
    // cleanPath removes . and .. by text alone, without following links.
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // getcwd writes a zero-terminated name into the zeroed buffer; strlen then cuts the unused
    // tail.
    QByteArray current(PATH_MAX, '\0');
    // If the current folder cannot be read, the path stays relative and is only cleaned.
    if (::getcwd(current.data(), size_t(current.size())) == nullptr)
        return QDir::cleanPath(path);
    current.truncate(qsizetype(std::strlen(current.constData())));
    return QDir::cleanPath(fromNative(current) + QLatin1Char('/') + path);
}

QString NativePath::canonicalPath(const QString &path)
{
    // With a null buffer realpath allocates the result, which is freed after it has been decoded.
    char *resolved = ::realpath(toNative(path).constData(), nullptr);
    // A missing part or a broken link makes realpath fail, giving an empty result.
    if (!resolved)
        return {};
    const QString canonical = fromNative(QByteArray(resolved));
    std::free(resolved);
    return canonical;
}

int NativePath::open(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    // O_CLOEXEC keeps the descriptor out of programs started later.
    int flags = O_CLOEXEC;
    // ReadWrite gives O_RDWR|O_CREAT and keeps the contents; WriteOnly gives
    // O_WRONLY|O_CREAT|O_TRUNC; WriteOnly|Append gives O_WRONLY|O_CREAT|O_APPEND.
    if (mode.testFlag(QIODevice::ReadOnly) && mode.testFlag(QIODevice::WriteOnly))
        flags |= O_RDWR | O_CREAT;
    else if (mode.testFlag(QIODevice::WriteOnly))
        flags |= O_WRONLY | O_CREAT;
    else
        flags |= O_RDONLY;
    // As QFile does: writing alone, without Append, starts the file afresh.
    if (mode.testFlag(QIODevice::Append))
        flags |= O_APPEND;
    else if (mode.testFlag(QIODevice::Truncate) ||
             (mode.testFlag(QIODevice::WriteOnly) && !mode.testFlag(QIODevice::ReadOnly)))
        flags |= O_TRUNC;
    // New files get mode 0666, narrowed by the process umask.
    const int fd = ::open(toNative(path).constData(), flags, 0666);
    if (fd < 0)
        return errno;
    // After a successful open the QFile owns fd through AutoCloseHandle; on failure it is closed
    // here and EIO is returned.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return EIO;
    }
    return 0;
}

#else

// Windows names files in UTF-16, which Qt passes on as it is.
NativePath::Status NativePath::status(const QString &path)
{
    const QFileInfo info(path);
    Status found;
    found.exists = info.exists();
    found.isLink = info.isSymLink();
    found.isFile = info.isFile();
    found.isFolder = info.isDir();
    found.size = info.size();
    return found;
}

bool NativePath::isWritable(const QString &path)
{
    return QFileInfo(path).isWritable();
}

QString NativePath::absolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString NativePath::canonicalPath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

int NativePath::open(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    // Qt opens the UTF-16 name itself; every failure is reported as EIO.
    file.setFileName(path);
    return file.open(mode) ? 0 : EIO;
}

#endif

// "/dev/ttyUSB0" gives "/dev", "/tty" gives "/", "tty" gives ".".
QString NativePath::folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString NativePath::fileNameOf(const QString &path)
{
    // With no slash lastIndexOf gives -1, so the whole path is returned; "a/" gives an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
