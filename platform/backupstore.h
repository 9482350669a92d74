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

class BackupStore {
public:
    // $XDG_DATA_HOME/RicevitoreK7/backups (~/.local/share/... when unset).
    static QString directory();

    // Writes the 64 bytes as YYYYMMDD-HHMMSS-<n>.bin (local time, n the first free number of
    // that second), then removes the oldest copies beyond BackupsKept.
    static BackupResult store(const QByteArray &memory,
                              const QDateTime &when = QDateTime::currentDateTime());

    // Paths of the stored copies, oldest first; other files in the folder are not copies.
    static QStringList list();
};
