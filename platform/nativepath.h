// File and device names as the system holds them: bytes, which need not be UTF-8 text.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// A name in a QString keeps every byte: a byte that is not part of UTF-8 text becomes the lone
// surrogate U+DC80 + (byte - 0x80), as Python's "surrogateescape" does, so that the name reaches
// the system again as the very bytes it came from. Text that is valid UTF-8 is decoded as usual.
namespace NativePath {

QString fromNative(const QByteArray &bytes);
QByteArray toNative(const QString &name);
// True when name holds no escaped byte, so that Qt's own file classes name the same file.
bool isText(const QString &name);
// For people: every escaped byte written as \xHH, the rest as it is.
QString shown(const QString &name);
// The program's arguments, each byte kept.
QStringList arguments(int argc, char *argv[]);

// A JSON object for a reader: every text with escaped bytes is shown, and beside its key a key
// named key + "Bytes" holds the exact bytes in hexadecimal (for an array, one entry per element).
QJsonObject jsonShown(const QJsonObject &object);

struct Status {
    bool exists = false; // something is there, a link counting as what it leads to
    bool isLink = false;
    bool isFile = false; // a regular file, through a link too
    bool isFolder = false;
    qint64 size = 0;
};
Status status(const QString &path);
// Whether this user may write path (for a folder: create files in it).
bool isWritable(const QString &path);

// The folder that holds path, as a name ("." for a bare name; "/" for an entry of the root).
QString folderOf(const QString &path);
// The last part of path.
QString fileNameOf(const QString &path);
// path from the root, through the current folder when it is relative; no link is followed.
QString absolutePath(const QString &path);
// path with every link followed, from the root; empty when it leads nowhere.
QString canonicalPath(const QString &path);

// Opens path by its bytes and hands the descriptor to file, which closes it. On failure the
// system's error number is returned and file is left closed; 0 on success.
int open(QFile &file, const QString &path, QIODevice::OpenMode mode);

} // namespace NativePath
