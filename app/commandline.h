// The program's command line: --help and --version answer at once, Qt's own options pass on.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace k7programmer {

// --station and its options; empty values are taken from the settings' [STATION] section.
struct StationOptions {
    bool requested = false;
    QString imageFile;
    QStringList ports; // numbers 1-4 or device paths, as given
    int count = 0;     // 0: no limit
    QString journalFile;
    QString operatorName;
    QString stationName;
    QString sha256;
    QString database; // the shared record's PostgreSQL URI; empty: [JOURNAL] Database=
    bool sound = true;
};

struct CommandLineRequest {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString error;     // for UsageError, what was wrong
    QString imageFile; // for Run, an image file to open once the window is up; empty for none
    StationOptions station;
};

// argv without the program name, every byte of a name kept (see NativePath).
QStringList commandLineArguments(int argc, char *argv[]);

// arguments without the program name.
CommandLineRequest parseCommandLine(const QStringList &arguments);

QString commandLineUsage();
QString commandLineVersion();

// Answers --help, --version and usage errors on the console; nullopt means start the window.
std::optional<int> handleCommandLine(int argc, char *argv[]);

} // namespace k7programmer
