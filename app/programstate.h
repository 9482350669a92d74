// The program-wide state, created once at start-up and handed to the windows.
#pragma once

#include "configimage.h"

struct ProgramState {
    ConfigImage configImage{};
    qint16 currentPort = 0; // 0: no usable port; 1 to 4: COM1 to COM4
    bool skipReformat = false;
};
