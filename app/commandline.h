// The program's command line: --help and --version answer at once, Qt's own options pass on.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace k7programmer {

struct CommandLineRequest {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString error;     // for UsageError, what was wrong
    QString imageFile; // for Run, an image file to open once the window is up; empty for none
};

// argv without the program name, in the system's encoding.
QStringList commandLineArguments(int argc, char *argv[]);

// arguments without the program name.
CommandLineRequest parseCommandLine(const QStringList &arguments);

QString commandLineUsage();
QString commandLineVersion();

// Answers --help, --version and usage errors on the console; nullopt means start the window.
std::optional<int> handleCommandLine(int argc, char *argv[]);

} // namespace k7programmer
