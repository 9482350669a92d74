// The receiver's 64-byte memory and its mapping to and from the parameter texts.
#pragma once

#include "receivermemory.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// Index 0 is unused; index i holds device address i - 1.
using ConfigImage = std::array<quint8, ReceiverMemorySize + 1>;

constexpr int ConfigImageFirstIndex = 1;
constexpr quint8 EndMarker = 90; // "Z"

// Decimal text, spaces around it allowed, as a 16-bit signed number; nothing when it is not one.
std::optional<qint16> toInt16(const QString &text);

quint8 CalcolaMSB(qint16 value);
quint8 CalcolaLSB(qint16 value);

// The parameters as numbers, as the image holds them; strip codes read unsigned (0..65535).
struct ParameterValues {
    int tempoAllarme = 0;
    int primoStrip = 0;
    int ultimoStrip = 0;
    bool toniAlti = false;
    bool operator==(const ParameterValues &) const = default;
};

ParameterValues decodeParameterValues(const ConfigImage &image);

// What the parameter frame shows: the three box texts and the tone option.
struct ParameterTexts {
    QString tempoAllarme;
    QString primoStrip;
    QString ultimoStrip;
    bool toniAlti = false;
};

ParameterTexts decodeParameters(const ConfigImage &image);

enum class ParameterField { TempoAllarme, PrimoStrip, UltimoStrip };

struct EncodeError {
    ParameterField field;
    QString text; // the text that could not be converted
};

// Rebuilds indices 1 to 64 from the texts; the image is left untouched when a text fails.
std::optional<EncodeError> encodeParameters(const ParameterTexts &texts, ConfigImage &image);

// The 64 bytes of indices 1 to 64, as sent to or read from the receiver.
QByteArray receiverBytes(const ConfigImage &image);
void setReceiverBytes(ConfigImage &image, const QByteArray &bytes);
// The image of 64 bytes read from the receiver or a file.
ConfigImage configImageFromBytes(const QByteArray &bytes);
