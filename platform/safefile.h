// Saving a file so that it is never left half-written.
#pragma once

#include <QByteArray>
#include <QString>

// Afterwards path holds either all of bytes, flushed to disk, or exactly what it held before.
// Returns why it could not be saved (the system's words), empty on success. An existing path
// that is not a regular file (a folder, a device, a pipe) is refused and left alone; a symbolic
// link keeps leading to the file it names, which gets the bytes.
QString saveFileWhole(const QString &path, const QByteArray &bytes);

struct NewFileResult {
    QString error;          // empty on success
    bool nameTaken = false; // path existed already, so nothing was written
    bool ok() const { return error.isEmpty(); }
};

// The same for a name that must be new: an existing file of that name, even one that appears
// while the bytes are written, is never replaced.
NewFileResult saveNewFileWhole(const QString &path, const QByteArray &bytes);
