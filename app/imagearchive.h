// Image files and earlier reads as the window offers them: listed, checked, decoded; no widgets.
#pragma once

#include "configimage.h"
#include "imagefile.h"
#include "operatormessages.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// One stored copy of an earlier read, with what it says or why it cannot be used.
struct ArchiveEntry {
    QString path;
    QDateTime takenAt;
    QString source;                   // port or adapter; empty when not known
    std::optional<ConfigImage> image; // nothing when the file cannot be used
    QString damage;                   // why not, in Italian; empty when usable
    ParameterValues values;           // meaningful only with an image
    bool usable() const { return image.has_value(); }
};

// The stored copies, newest first; a copy that cannot be read or is not 64 bytes is listed too.
QList<ArchiveEntry> archiveEntries();

// The image held by a file of exactly 64 bytes, or why it is refused (Italian, names the file).
std::variant<ConfigImage, QString> readImageFile(const QString &path);

OperatorMessage imageFileNotSaved(ParameterField field);

// Writes the bytes whole or leaves the file as it was; the Italian reason on failure, else empty.
QString writeImageFile(const QString &path, const QByteArray &bytes);

// Whether the operator changed the texts since they were shown.
bool parameterTextsDiffer(const ParameterTexts &a, const ParameterTexts &b);
