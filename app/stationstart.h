// k7programmer --station: the plan from the options or the settings (asking for it when it is
// incomplete), the station on real serial ports, its window until it is closed.
#pragma once

#include "station.h"

#include "commandline.h"

class QApplication;

// makeLink gives each port its serial link; the program's main chooses it.
int runStationWindow(QApplication &application, const k7programmer::StationOptions &options,
                     const Station::LinkMaker &makeLink);
