// Copies of every image read from a receiver, so that an overwritten configuration can be restored.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Only the newest copies are kept, so the folder never grows without end.
constexpr int BackupsKept = 500;

struct BackupResult {
    QString path;  // the file written; empty on failure
    QString error; // why nothing was written; empty on success
    bool ok() const { return error.isEmpty(); }
};

struct BackupEntry {
    QString path;
    QDateTime takenAt; // local time of the read, from the name
    int number = 0;    // counts the copies of the same second
    QString source;    // the port or adapter it was read from, as the name has it; may be empty
};

class BackupStore {
public:
    // $XDG_DATA_HOME/RicevitoreK7/backups (~/.local/share/... when unset).
    static QString directory();

    // Writes the 64 bytes, synced to disk, as YYYYMMDD-HHMMSS-<n>[-<source>].bin (local time; n
    // one more than the highest of that second, whatever the source; source the last part of the
    // port label, made safe for a file name and cut to 120 characters), never over an existing
    // file, then removes the oldest copies beyond BackupsKept (never the one just written).
    static BackupResult store(const QByteArray &memory, const QString &source,
                              const QDateTime &when = QDateTime::currentDateTime());
    static BackupResult store(const QByteArray &memory,
                              const QDateTime &when = QDateTime::currentDateTime())
    {
        return store(memory, QString(), when);
    }

    // The stored copies, newest first.
    static QList<BackupEntry> entries();

    // Paths of the stored copies, oldest first; other files in the folder are not copies.
    static QStringList list();
};
