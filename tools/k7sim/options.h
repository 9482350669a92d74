// k7sim's command line: the receiver's settings and what the program around it does.
#pragma once

#include "receivercore.h"

#include <string>

namespace k7sim {

struct Options {
    std::string linkPath;
    std::string memoryFile;
    bool quiet = false;
    ReceiverSettings receiver;
};

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    Options options;
    std::string error; // for Error: one line for the operator
};

CommandLine parseCommandLine(int argc, const char *const *argv);
std::string usageText();
std::string versionLine();

} // namespace k7sim
