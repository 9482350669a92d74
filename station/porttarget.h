// A port of the station: a numbered port of the settings, or a device named by its path.
#pragma once

#include <QString>

struct PortTarget {
    int number = 0; // 1 to 4; 0 when a device path was given
    QString path;   // the device opened
    QString label() const;
};
