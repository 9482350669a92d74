/*
 * Reads, writes, builds and describes receiver memory images. loadImageFile accepts only files of
 * exactly ReceiverMemorySize bytes, and saveImageFile replaces the target only once the whole
 * image is committed. imageFromParameters checks the option texts and encodes them into an image.
 * imageJson and imageLines decode an image back and flag values outside 1 to the field's limit,
 * and a bad end marker. The other functions describe byte differences. Failures come back as
 * Italian text or an operator message, not as exceptions.
 */
#include "imagefile.h"

#include "configimage.h"
#include "rangerule.h"

#include <QFile>
#include <QSaveFile>

namespace {

ConfigImage configImageOf(const QByteArray &memory)
{
    // The image starts zeroed before the receiver bytes are set into it.
    ConfigImage image{};
    setReceiverBytes(image, memory);
    return image;
}

struct DecodedParameters {
    int alarm;
    int first;
    int last;
    bool highTones;
};

DecodedParameters decode(const QByteArray &memory)
{
    // toInt turns a text that is not a number into 0, which inRange then reports as out of range.
    const ParameterTexts texts = decodeParameters(configImageOf(memory));
    return {texts.tempoAllarme.toInt(), texts.primoStrip.toInt(), texts.ultimoStrip.toInt(),
            texts.toniAlti};
}

bool inRange(int value, int upperLimit)
{
    // Both ends are included, and 0 is outside.
    return value >= 1 && value <= upperLimit;
}

} // namespace

std::variant<QByteArray, QString> loadImageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Impossibile leggere il file %1: %2.").arg(path, file.errorString());
    // One byte more than an image is enough to tell that the file is not one.
    const QByteArray bytes = file.read(ReceiverMemorySize + 1);
    // Example: a file longer than an image is read as ReceiverMemorySize + 1 bytes and reported as
    // "più di" the size; a shorter file reports its exact count.
    if (bytes.size() != ReceiverMemorySize)
        return QStringLiteral("Il file %1 non è un'immagine della memoria: contiene %2 byte "
                              "invece di %3.")
            .arg(path)
            .arg(bytes.size() > ReceiverMemorySize
                     ? QStringLiteral("più di %1").arg(ReceiverMemorySize)
                     : QString::number(bytes.size()))
            .arg(ReceiverMemorySize);
    return bytes;
}

QString saveImageFile(const QString &path, const QByteArray &memory)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write or a failed commit leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(memory) != memory.size() || !file.commit())
        return QStringLiteral("Impossibile scrivere il file %1: %2.").arg(path, file.errorString());
    return {};
}

std::variant<QByteArray, OperatorMessage>
imageFromParameters(const QString &alarm, const QString &first, const QString &last, bool highTones)
{
    const ParameterTexts texts{alarm, first, last, highTones};
    // The pairs refer to the texts, which outlive the loop. Checks run first strip, last strip,
    // alarm, and the first failing field is the one reported; tones need no check.
    const std::pair<ParameterField, const QString &> checks[] = {
        {ParameterField::PrimoStrip, texts.primoStrip},
        {ParameterField::UltimoStrip, texts.ultimoStrip},
        {ParameterField::TempoAllarme, texts.tempoAllarme},
    };
    for (const auto &[field, text] : checks)
        if (checkRange(text, parameterUpperLimit(field)) != RangeVerdict::InRange)
            return invalidParameter(field);
    ConfigImage image{};
    // Encoding can still reject texts that passed the range checks; the field it names is
    // reported.
    if (const auto error = encodeParameters(texts, image))
        return invalidParameter(error->field);
    return receiverBytes(image);
}

QJsonObject imageJson(const QByteArray &memory)
{
    const DecodedParameters parameters = decode(memory);
    QJsonArray outOfRange;
    // Flagged values are still reported as decoded.
    if (!inRange(parameters.alarm, AlarmTimeUpperLimit))
        outOfRange.append(QStringLiteral("alarmSeconds"));
    if (!inRange(parameters.first, StripCodeUpperLimit))
        outOfRange.append(QStringLiteral("firstStrip"));
    if (!inRange(parameters.last, StripCodeUpperLimit))
        outOfRange.append(QStringLiteral("lastStrip"));
    // endMarker is true only for a full-size image whose last byte is EndMarker; "bytes" is the
    // whole image as lowercase hex.
    return {
        {QStringLiteral("alarmSeconds"), parameters.alarm},
        {QStringLiteral("firstStrip"), parameters.first},
        {QStringLiteral("lastStrip"), parameters.last},
        {QStringLiteral("tones"),
         parameters.highTones ? QStringLiteral("high") : QStringLiteral("low")},
        {QStringLiteral("outOfRange"), outOfRange},
        {QStringLiteral("endMarker"),
         memory.size() == ReceiverMemorySize && quint8(memory.back()) == EndMarker},
        {QStringLiteral("bytes"), QString::fromLatin1(memory.toHex())},
    };
}

QStringList imageLines(const QByteArray &memory)
{
    const DecodedParameters parameters = decode(memory);
    // Each line gets a note when its value lies outside 1 to the field's limit.
    const auto line = [](ParameterField field, int value, const QString &unit = QString()) {
        QString text = QStringLiteral("%1: %2%3").arg(parameterName(field)).arg(value).arg(unit);
        const int limit = parameterUpperLimit(field);
        if (!inRange(value, limit))
            text += QStringLiteral("  (fuori dall'intervallo 1-%1)").arg(limit);
        return text;
    };
    QStringList lines{
        line(ParameterField::TempoAllarme, parameters.alarm, QStringLiteral(" s")),
        line(ParameterField::PrimoStrip, parameters.first),
        line(ParameterField::UltimoStrip, parameters.last),
        parameters.highTones ? QStringLiteral("Toni Alti") : QStringLiteral("Toni Bassi"),
    };
    // Warns only for a full-size image; the wrong byte is shown as a decimal number.
    if (memory.size() == ReceiverMemorySize && quint8(memory.back()) != EndMarker)
        lines.append(QStringLiteral("Attenzione: l'indirizzo 63 non contiene il segno di fine "
                                    "\"Z\" (contiene %1).")
                         .arg(quint8(memory.back())));
    return lines;
}

QList<ByteDifference> compareImages(const QByteArray &expected, const QByteArray &actual)
{
    QList<ByteDifference> differences;
    // Both images must have at least ReceiverMemorySize bytes; differences are listed in address
    // order.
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
    // The keys here are "expected" and "actual", unlike the "a" and "b" of diffImages.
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
    // Comma-separated, for example "5 (atteso 1, letto 2), 9 (atteso 0, letto 3)".
    return parts.join(QStringLiteral(", "));
}

QString addressRange(int count)
{
    // Addresses counted from 0: a count of 1 gives "0", 64 gives "0-63", and 0 or less gives
    // "nessuno".
    if (count <= 0)
        return QStringLiteral("nessuno");
    if (count == 1)
        return QStringLiteral("0");
    return QStringLiteral("0-%1").arg(count - 1);
}
