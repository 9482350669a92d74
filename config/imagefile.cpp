/*
 * Loads, saves, checks and describes 64-byte memory images. Loading reads a file or standard
 * input, stops one byte past an image and rejects any other size. Saving goes through
 * saveFileWhole or standard output, and outputFileProblem checks beforehand that a path can be
 * written. The rest presents an image: its parameters as lines or JSON with range flags, its
 * SHA-256, and the byte-by-byte differences between two images. Errors come back as Italian
 * messages, either as the failing alternative of a variant or as a string that is empty on
 * success.
 */
#include "imagefile.h"

#include "configimage.h"
#include "nativepath.h"
#include "parameterbytes.h"
#include "rangerule.h"
#include "safefile.h"
#include "systemreason.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::variant<QByteArray, QString> readStandardInput()
{
    // One byte more than an image is enough to tell that the input is not one.
    QByteArray bytes(ReceiverMemorySize + 1, '\0');
    // fread returns fewer bytes only at end of input or on error; ferror tells the two apart, so a
    // short input is returned as data and left to the size check.
    const size_t got = std::fread(bytes.data(), 1, size_t(bytes.size()), stdin);
    if (got < size_t(bytes.size()) && std::ferror(stdin))
        return QStringLiteral("Impossibile leggere lo standard input: %1.")
            .arg(systemReason(errno));
    bytes.truncate(qsizetype(got));
    return bytes;
}

QString writeStandardOutput(const QByteArray &memory)
{
    // A short write and a failed flush both count as failure, with errno giving the reason.
    if (std::fwrite(memory.constData(), 1, size_t(memory.size()), stdout) !=
            size_t(memory.size()) ||
        std::fflush(stdout) != 0)
        return QStringLiteral("Impossibile scrivere i 64 byte sullo standard output: %1.")
            .arg(systemReason(errno));
    return {};
}

} // namespace

bool ImageFileContent::isImage() const
{
    // True only when the file opened and held exactly ReceiverMemorySize bytes; a longer file
    // yields one byte more and fails.
    return opened && bytes.size() == ReceiverMemorySize;
}

ImageFileContent readImageFileContent(const QString &path)
{
    const NativePath::Status found = NativePath::status(path);
    ImageFileContent content;
    content.exists = found.exists;
    content.folder = found.isFolder;
    // A folder is reported without trying to open it.
    if (content.folder)
        return content;
    QFile file;
    const int error = NativePath::open(file, path, QIODevice::ReadOnly);
    content.opened = error == 0;
    if (!content.opened) {
        content.openError = qt_error_string(error);
        return content;
    }
    // One byte more than an image is enough to tell a file that is not one.
    content.bytes = file.read(ReceiverMemorySize + 1);
    // The size on record can exceed what was read, since reading stops one byte past an image, so
    // the larger of the two is kept.
    content.fileSize = qMax<qint64>(content.bytes.size(), found.size);
    return content;
}

bool parameterValueInRange(ParameterField field, int value)
{
    return isInRange(value, parameterUpperLimit(field));
}

QString imageHash(const QByteArray &memory)
{
    // Empty memory gives an empty hash; otherwise the result is the SHA-256 as 64 lowercase hex
    // digits.
    return memory.isEmpty()
               ? QString()
               : QString::fromLatin1(
                     QCryptographicHash::hash(memory, QCryptographicHash::Sha256).toHex());
}

std::variant<QByteArray, QString> loadImageFile(const QString &path)
{
    QByteArray bytes;
    if (isStandardStream(path)) {
        auto read = readStandardInput();
        if (const auto *error = std::get_if<QString>(&read))
            return *error;
        bytes = std::get<QByteArray>(read);
    } else {
        const ImageFileContent content = readImageFileContent(path);
        if (content.folder)
            return QStringLiteral("Impossibile leggere il file %1: è una cartella.").arg(path);
        // A file that exists but will not open gets the system's reason; a missing file gets its
        // own wording.
        if (!content.opened)
            return QStringLiteral("Impossibile leggere il file %1: %2.")
                .arg(path, content.exists ? systemReason(content.openError)
                                          : QStringLiteral("il file non esiste"));
        bytes = content.bytes;
    }
    const QString source = isStandardStream(path) ? QStringLiteral("Lo standard input")
                                                  : QStringLiteral("Il file %1").arg(path);
    // Both sources stop one byte past an image, so a longer input can only be called "more than"
    // the size: 65 bytes read prints "più di 64".
    if (bytes.size() != ReceiverMemorySize)
        return QStringLiteral("%1 non è un'immagine della memoria: contiene %2 byte invece di %3.")
            .arg(source)
            .arg(bytes.size() > ReceiverMemorySize
                     ? QStringLiteral("più di %1").arg(ReceiverMemorySize)
                     : QString::number(bytes.size()))
            .arg(ReceiverMemorySize);
    return bytes;
}

QString saveImageFile(const QString &path, const QByteArray &memory)
{
    if (isStandardStream(path))
        return writeStandardOutput(memory);
    // An empty failure string means the whole file was saved.
    const QString failure = saveFileWhole(path, memory);
    if (failure.isEmpty())
        return {};
    return QStringLiteral("Impossibile salvare il file %1: %2.").arg(path, systemReason(failure));
}

QString outputFileProblem(const QString &path)
{
    if (isStandardStream(path))
        return {};
    const NativePath::Status output = NativePath::status(path);
    QString problem;
    // The checks run in order and the first match is kept: a dangling link, a folder, anything
    // else that is not a regular file, then on Unix missing write bits or a failed access check.
    if (output.isLink && !output.exists)
        problem = QStringLiteral("è un collegamento a un file che non esiste");
    else if (output.isFolder)
        problem = QStringLiteral("è una cartella");
    else if (output.exists && !output.isFile)
        problem = QStringLiteral("non è un file normale (è un dispositivo, una FIFO o un socket)");
#ifdef Q_OS_UNIX
    else if (output.exists) {
        // root may write anything; a file nobody may write was made read-only to be kept.
        struct stat status {};
        const QByteArray native = NativePath::toNative(path);
        if (::stat(native.constData(), &status) == 0 &&
            (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            problem = QStringLiteral("il file è in sola lettura");
        else if (::access(native.constData(), W_OK) != 0)
            problem = QStringLiteral("mancano i permessi per scriverlo");
    }
#endif
    if (problem.isEmpty()) {
        // The file is saved through a new file beside it, so its folder must take one.
        const QString folder = NativePath::absolutePath(NativePath::folderOf(path));
        // The folder is made absolute so the message names it in full.
        if (!NativePath::status(folder).isFolder)
            problem = QStringLiteral("la cartella %1 non esiste").arg(folder);
        else if (!NativePath::isWritable(folder))
            problem =
                QStringLiteral("mancano i permessi per scrivere nella cartella %1").arg(folder);
    }
    if (problem.isEmpty())
        return {};
    return QStringLiteral("Impossibile scrivere il file %1: %2.").arg(path, problem);
}

std::variant<QByteArray, OperatorMessage>
imageFromParameters(const QString &alarm, const QString &first, const QString &last, bool highTones)
{
    const std::variant<QByteArray, ParameterField> bytes =
        parameterBytes(ParameterTexts{alarm, first, last, highTones});
    // A rejected text becomes the operator message for its field.
    if (const ParameterField *field = std::get_if<ParameterField>(&bytes))
        return invalidParameter(*field);
    return std::get<QByteArray>(bytes);
}

QJsonObject imageJson(const QByteArray &memory)
{
    const ParameterValues parameters = decodeParameterValues(configImageFromBytes(memory));
    QJsonArray outOfRange;
    // Each parameter out of range adds its JSON key, so an empty outOfRange means all three are
    // within range.
    if (!parameterValueInRange(ParameterField::TempoAllarme, parameters.tempoAllarme))
        outOfRange.append(QStringLiteral("alarmSeconds"));
    if (!parameterValueInRange(ParameterField::PrimoStrip, parameters.primoStrip))
        outOfRange.append(QStringLiteral("firstStrip"));
    if (!parameterValueInRange(ParameterField::UltimoStrip, parameters.ultimoStrip))
        outOfRange.append(QStringLiteral("lastStrip"));
    // The strip codes appear unsigned, as decoded; endMarker is true only for a full-sized image
    // ending in EndMarker, and bytes holds the memory as lowercase hex.
    return {
        {QStringLiteral("alarmSeconds"), parameters.tempoAllarme},
        {QStringLiteral("firstStrip"), parameters.primoStrip},
        {QStringLiteral("lastStrip"), parameters.ultimoStrip},
        {QStringLiteral("tones"),
         parameters.toniAlti ? QStringLiteral("high") : QStringLiteral("low")},
        {QStringLiteral("outOfRange"), outOfRange},
        {QStringLiteral("endMarker"),
         memory.size() == ReceiverMemorySize && quint8(memory.back()) == EndMarker},
        {QStringLiteral("bytes"), QString::fromLatin1(memory.toHex())},
    };
}

QStringList imageLines(const QByteArray &memory)
{
    const ParameterValues parameters = decodeParameterValues(configImageFromBytes(memory));
    const auto line = [](ParameterField field, int value, const QString &unit = QString()) {
        QString text = QStringLiteral("%1: %2%3").arg(parameterName(field)).arg(value).arg(unit);
        if (!parameterValueInRange(field, value))
            text +=
                QStringLiteral("  (fuori dall'intervallo 1-%1)").arg(parameterUpperLimit(field));
        return text;
    };
    QStringList lines{
        line(ParameterField::TempoAllarme, parameters.tempoAllarme, QStringLiteral(" s")),
        line(ParameterField::PrimoStrip, parameters.primoStrip),
        line(ParameterField::UltimoStrip, parameters.ultimoStrip),
        parameters.toniAlti ? QStringLiteral("Toni Alti") : QStringLiteral("Toni Bassi"),
    };
    // The end-marker warning is given only for a full-sized image and shows the byte found as a
    // decimal number.
    if (memory.size() == ReceiverMemorySize && quint8(memory.back()) != EndMarker)
        lines.append(QStringLiteral("Attenzione: l'indirizzo 63 non contiene il segno di fine "
                                    "\"Z\" (contiene %1).")
                         .arg(quint8(memory.back())));
    return lines;
}

QList<ByteDifference> compareImages(const QByteArray &expected, const QByteArray &actual)
{
    QList<ByteDifference> differences;
    // Both arrays must hold at least ReceiverMemorySize bytes, since at() is read for every
    // address; expected 5 and read 7 at address 3 yields {3, 5, 7}.
    for (int address = 0; address < ReceiverMemorySize; ++address) {
        const quint8 want = quint8(expected.at(address));
        const quint8 got = quint8(actual.at(address));
        if (want != got)
            differences.append({address, want, got});
    }
    return differences;
}

QJsonArray differencesJson(const QList<ByteDifference> &differences)
{
    QJsonArray array;
    for (const ByteDifference &difference : differences)
        array.append(QJsonObject{{QStringLiteral("address"), difference.address},
                                 {QStringLiteral("expected"), difference.expected},
                                 {QStringLiteral("actual"), difference.actual}});
    return array;
}

QString differencesText(const QList<ByteDifference> &differences)
{
    QStringList parts;
    for (const ByteDifference &difference : differences)
        parts.append(QStringLiteral("%1 (atteso %2, letto %3)")
                         .arg(difference.address)
                         .arg(difference.expected)
                         .arg(difference.actual));
    // The parts are joined as "3 (atteso 5, letto 7), 10 (atteso 0, letto 255)".
    return parts.join(QStringLiteral(", "));
}

QString differentAddresses(qsizetype count)
{
    // The singular is used only for exactly one address, so zero takes the plural.
    return count == 1 ? QStringLiteral("1 indirizzo diverso")
                      : QStringLiteral("%1 indirizzi diversi").arg(count);
}

QString differencesSummary(const QList<ByteDifference> &differences)
{
    return differentAddresses(differences.size()) + QStringLiteral(": ") +
           differencesText(differences);
}

QString addressRange(int count)
{
    // Names addresses 0 to count-1: zero or less gives "nessuno", 1 gives "0" and 64 gives "0-63".
    if (count <= 0)
        return QStringLiteral("nessuno");
    if (count == 1)
        return QStringLiteral("0");
    return QStringLiteral("0-%1").arg(count - 1);
}
