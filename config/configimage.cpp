/*
 * Converts between the parameter texts and the image whose indices 1 to 64 mirror the receiver's
 * memory. Encoding checks the texts and packs a byte, two big-endian 16-bit codes, a tone flag and
 * the end marker. Decoding reads the same positions back.
 */
#include "configimage.h"

#include <QByteArray>

namespace {

std::optional<quint8> toByte(const QString &text)
{
    bool ok = false;
    // Base 10 only, so "0x10" fails; the accepted range is 0 to 255.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 0 || value > 255)
        return std::nullopt;
    return static_cast<quint8>(value);
}

} // namespace

std::optional<qint16> toInt16(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < -32768 || value > 32767)
        return std::nullopt;
    return static_cast<qint16>(value);
}

quint8 CalcolaMSB(qint16 value)
{
    // The cast through quint16 keeps the two's-complement bits of a negative value: 300 gives MSB
    // 1 and LSB 44, and -1 gives 255 and 255.
    return static_cast<quint8>((static_cast<quint16>(value) >> 8) & 0xFF);
}

quint8 CalcolaLSB(qint16 value)
{
    return static_cast<quint8>(static_cast<quint16>(value) & 0xFF);
}

// The strip codes travel big-endian; a high byte of 128 or more (erased memory reads 0xFF)
// is taken as the unsigned 16-bit value rather than overflowing.
ParameterValues decodeParameterValues(const ConfigImage &image)
{
    ParameterValues values;
    values.tempoAllarme = image[1];
    values.primoStrip = image[5] * 256 + image[6];
    values.ultimoStrip = image[7] * 256 + image[8];
    // Only exactly 1 means high tones, so 0xFF from erased memory reads as low.
    values.toniAlti = image[9] == 1;
    return values;
}

ParameterTexts decodeParameters(const ConfigImage &image)
{
    const ParameterValues values = decodeParameterValues(image);
    return {QString::number(values.tempoAllarme), QString::number(values.primoStrip),
            QString::number(values.ultimoStrip), values.toniAlti};
}

std::optional<EncodeError> encodeParameters(const ParameterTexts &texts, ConfigImage &image)
{
    // Fields are checked in frame order, so the error names the first bad one.
    const auto tempoAllarme = toByte(texts.tempoAllarme);
    if (!tempoAllarme)
        return EncodeError{ParameterField::TempoAllarme, texts.tempoAllarme};
    const auto primoStrip = toInt16(texts.primoStrip);
    if (!primoStrip)
        return EncodeError{ParameterField::PrimoStrip, texts.primoStrip};
    const auto ultimoStrip = toInt16(texts.ultimoStrip);
    if (!ultimoStrip)
        return EncodeError{ParameterField::UltimoStrip, texts.ultimoStrip};

    image[1] = *tempoAllarme;
    // Every index that holds no parameter is cleared up to 63, and index 64, device address 63,
    // takes the end marker.
    image[2] = image[3] = image[4] = 0;
    image[5] = CalcolaMSB(*primoStrip);
    image[6] = CalcolaLSB(*primoStrip);
    image[7] = CalcolaMSB(*ultimoStrip);
    image[8] = CalcolaLSB(*ultimoStrip);
    image[9] = texts.toniAlti ? 1 : 0;
    for (int index = 10; index <= 63; ++index)
        image[index] = 0;
    image[64] = EndMarker;
    return std::nullopt;
}

QByteArray receiverBytes(const ConfigImage &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data() + ConfigImageFirstIndex),
                      ReceiverMemorySize);
}

void setReceiverBytes(ConfigImage &image, const QByteArray &bytes)
{
    for (int address = 0; address < ReceiverMemorySize; ++address)
        image[address + 1] = address < bytes.size() ? static_cast<quint8>(bytes[address]) : 0;
}

ConfigImage configImageFromBytes(const QByteArray &bytes)
{
    ConfigImage image{};
    setReceiverBytes(image, bytes);
    return image;
}
