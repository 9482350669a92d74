// Saving a file so that it is never left half-written.
#pragma once

#include <QByteArray>
#include <QString>

// Afterwards path holds either all of bytes, flushed to disk, or exactly what it held before.
// Returns why it could not be saved (the system's words), empty on success.
QString saveFileWhole(const QString &path, const QByteArray &bytes);
