// Image files (the receiver's 64 bytes, address 0 first) and what they say, for people and scripts.
#pragma once

#include "operatormessages.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The 64 bytes of the file; a missing file or one of another size is refused with a message.
std::variant<QByteArray, QString> loadImageFile(const QString &path);
// Writes the 64 bytes so that the file is either whole or untouched; the error text or empty.
QString saveImageFile(const QString &path, const QByteArray &memory);

// The window's SAVE: the same range rule, then the same encoding of the whole image.
std::variant<QByteArray, OperatorMessage> imageFromParameters(const QString &alarm,
                                                              const QString &first,
                                                              const QString &last, bool highTones);

QJsonObject imageJson(const QByteArray &memory);
// One line per parameter, in Italian, with the window's captions.
QStringList imageLines(const QByteArray &memory);

struct ByteDifference {
    int address;
    quint8 expected;
    quint8 actual;
};

QList<ByteDifference> compareImages(const QByteArray &expected, const QByteArray &actual);
QJsonArray differencesJson(const QList<ByteDifference> &differences);
QString differencesText(const QList<ByteDifference> &differences);
// "0-11", "nessuno" for none.
QString addressRange(int count);
