// The command line of k7cli, parsed into one request.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

enum class CliCommand {
    Help,
    Version,
    Ports,
    Read,
    Write,
    Verify,
    Restore,
    Show,
    Diff,
    Report,
    JournalPush
};

struct CliOptions {
    CliCommand command = CliCommand::Help;
    QStringList ports;  // -p as given, each a port number or a device path; several for a station
    QString inputFile;  // -i, the FILE of show, the first FILE of diff
    QString otherFile;  // the second FILE of diff
    QString outputFile; // -o
    bool json = false;
    bool trace = false;
    bool verify = false; // write reads back and compares unless --no-verify
    QString journalFile; // --journal; empty: the default journal
    bool noJournal = false;
    bool repeat = false;
    int count = 0; // receivers to program with --repeat; 0: until Ctrl+C
    // write: writes even when the receiver's content read first cannot be stored
    bool noBackup = false;
    // Parameters given as options; all four or none.
    std::optional<QString> alarm;
    std::optional<QString> first;
    std::optional<QString> last;
    std::optional<bool> highTones;
    // --serial: the unit's serial number; with more than one unit the first, counted up.
    QString serial;
    QString operatorName;  // --operator
    QString stationName;   // --station-name; empty: the host name
    QString unitId;        // restore: the unit whose earlier configuration is written back
    bool doctor = false;   // ports: what stands in the way of each device, and the fix
    bool find = false;     // ports: the adapter that is unplugged and plugged in again
    int findSeconds = 120; // how long --find waits
    // report and journal push
    QString database; // --database; empty: the journal (report) or [JOURNAL] Database= (push)
    QDate from;       // --from; null when not given
    QDate to;         // --to
    QString by = QStringLiteral("day");
    bool csv = false;
    QString svgFile; // --svg
};

struct ParsedCommandLine {
    CliOptions options;
    QString commandName; // the command named, when it is one k7cli knows; for JSON errors
    QString error;       // a usage error for the operator; empty when none
    QString helpText;    // set when help was asked for, or with an error
};

namespace k7cli {

ParsedCommandLine parseCommandLine(const QStringList &arguments);

} // namespace k7cli
