// Image files (the receiver's 64 bytes, address 0 first) and what they say, for people and scripts:
// the one place where an image file is read, written, checked against the limits and hashed.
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

// "-" as a file name: standard input for the files read, standard output for -o.
inline bool isStandardStream(const QString &path)
{
    return path == QLatin1String("-");
}

// What a file on disk holds, read once: every front-end words its own refusal from this.
struct ImageFileContent {
    QByteArray bytes; // at most one byte more than an image, enough to tell it is not one
    bool exists = false;
    bool folder = false;
    bool opened = false;
    QString openError; // the system's text when it did not open
    qint64 fileSize = 0;
    bool isImage() const;
};
ImageFileContent readImageFileContent(const QString &path);

// Whether a decoded value is one the parameter box would accept.
bool parameterValueInRange(ParameterField field, int value);

// The hash of an image as the journal records it; empty for no bytes.
QString imageHash(const QByteArray &memory);

// The 64 bytes of the file ("-": standard input); a missing file or one of another size is
// refused with a message.
std::variant<QByteArray, QString> loadImageFile(const QString &path);
// Writes the 64 bytes so that the file is either whole and on disk or untouched ("-": standard
// output); the message for the operator, empty on success.
QString saveImageFile(const QString &path, const QByteArray &memory);
// Why -o cannot name this path (a folder, a device, a file that may not be written), said before
// any port opens; empty when it can.
QString outputFileProblem(const QString &path);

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
// "1 indirizzo diverso: 0 (atteso 31, letto 30)".
QString differencesSummary(const QList<ByteDifference> &differences);
// "1 indirizzo diverso", "2 indirizzi diversi".
QString differentAddresses(qsizetype count);
// "0-11", "nessuno" for none.
QString addressRange(int count);
