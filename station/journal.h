// One CSV line per unit read, written or verified, so that a batch can be traced afterwards.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

struct JournalEntry {
    QDateTime time; // when the unit ended; written as local time with its UTC offset
    QString command;
    QString port;   // the port number or path given
    QString device; // the device's stable identity
    int unit = 0;
    QString result; // ok, failed, verify-failed, interrupted
    QString failure;
    int address = -1;    // the first address not confirmed; -1: none
    QByteArray before;   // the 64 bytes read before writing, or read; empty when none
    QByteArray image;    // the 64 bytes sent or compared; empty when none
    QString backup;      // file name of the backup kept
    double seconds = -1; // -1: not measured
    QString station;     // the station's name
    QString operatorName;
    QString serial;   // the unit's serial number; empty when none
    QString unitId;   // a UUID per unit
    int written = -1; // addresses written; -1: not a write
};

// A journal file read back: its header's names and every record, fields as text.
struct JournalTable {
    QStringList header;
    QList<QStringList> rows;
    QString error; // empty when the file was read
    int column(const QString &name) const { return int(header.indexOf(name)); }
};

class Journal {
public:
    static const QByteArray Header;

    // $XDG_DATA_HOME/RicevitoreK7/journal.csv.
    static QString defaultPath();
    // One field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line break.
    static QByteArray csvField(const QString &text);
    // A text field that a spreadsheet would run as a formula gets a leading apostrophe, and so
    // does one that already begins with an apostrophe, so that a reader drops exactly one; line
    // breaks become spaces, so that every record is one line.
    static QString inertText(const QString &text);
    // The line of one entry, with its CRLF.
    static QByteArray line(const JournalEntry &entry);
    // The records of a journal file, each split by the file's own header.
    static JournalTable read(const QString &path);
    // The files that continue path when it holds an older header: path, name-2.csv, name-3.csv...
    static QStringList continuations(const QString &path);

    explicit Journal(const QString &path);
    // The file the lines go to; after prepare(), a continuation when the file asked for is older.
    QString path() const { return m_path; }

    // Finds the file to append to (the one asked for, or the continuation next to it when that
    // holds an older header) and creates it with its header when missing; the reason it cannot
    // be appended to, or empty. Called before any port opens, so a batch never runs without its
    // record. notice() then says what the operator should know once. whenHeld is called once
    // when another program holds the file, before waiting for it.
    QString prepare(const std::function<void()> &whenHeld = {});
    QString notice() const { return m_notice; }
    // Appends the entry's line whole or not at all, even with other processes appending to the
    // same file; a torn last line left by a crash is first moved to path.torn, and mended says so.
    QString append(const JournalEntry &entry, QString *mended = nullptr) const;

private:
    QString appendBytes(const QByteArray &bytes, QString *mended,
                        const std::function<void()> &whenHeld = {}) const;

    QString m_path;
    QString m_notice;
};
