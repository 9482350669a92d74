#include "configimage.h"

#include <QByteArray>

namespace {

// The strip codes travel big-endian; a high byte of 128 or more (erased memory reads 0xFF)
// is shown as the unsigned 16-bit value rather than overflowing.
QString stripCodeText(quint8 high, quint8 low)
{
    return QString::number(high * 256 + low);
}

std::optional<quint8> toByte(const QString &text)
{
    bool ok = false;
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
    return static_cast<quint8>((static_cast<quint16>(value) >> 8) & 0xFF);
}

quint8 CalcolaLSB(qint16 value)
{
    return static_cast<quint8>(static_cast<quint16>(value) & 0xFF);
}

ParameterTexts decodeParameters(const ConfigImage &image)
{
    ParameterTexts texts;
    texts.tempoAllarme = QString::number(image[1]);
    texts.primoStrip = stripCodeText(image[5], image[6]);
    texts.ultimoStrip = stripCodeText(image[7], image[8]);
    texts.toniAlti = image[9] == 1;
    return texts;
}

std::optional<EncodeError> encodeParameters(const ParameterTexts &texts, ConfigImage &image)
{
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
