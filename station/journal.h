// One CSV line per unit read, written or verified, so that a batch can be traced afterwards.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct JournalEntry {
    QDateTime time; // when the unit ended; written as local time with its UTC offset
    QString command;
    QString port;   // the port number or path given
    QString device; // the device's stable identity
    int unit = 0;
    QString result; // ok, failed, verify-failed, interrupted
    QString failure;
    int address = -1;    // -1: none
    QByteArray before;   // the 64 bytes read before writing, or read; empty when none
    QByteArray image;    // the 64 bytes written or compared; empty when none
    QString backup;      // file name of the backup kept
    double seconds = -1; // -1: not measured
};

class Journal {
public:
    static const QByteArray Header;

    // $XDG_DATA_HOME/RicevitoreK7/journal.csv.
    static QString defaultPath();
    // One field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line break.
    static QByteArray csvField(const QString &text);
    // The line of one entry, with its CRLF.
    static QByteArray line(const JournalEntry &entry);

    explicit Journal(const QString &path);
    QString path() const { return m_path; }

    // Creates the file with its header when missing; the reason it cannot be appended to, or
    // empty. Called before any port opens, so that a batch never runs without its record.
    QString prepare() const;
    // Appends the entry's line whole, even with other processes appending to the same file.
    QString append(const JournalEntry &entry) const;

private:
    QString appendBytes(const QByteArray &bytes) const;

    QString m_path;
};
