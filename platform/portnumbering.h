// Which present serial devices get which of the port numbers 1 to 4, as Windows numbers COM ports.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

// Port numbers run from COM1 to COM4.
constexpr int FirstPortNumber = 1;
constexpr int LastPortNumber = 4;

constexpr bool isPortNumber(int number)
{
    return number >= FirstPortNumber && number <= LastPortNumber;
}

struct SerialDevice {
    QString systemPath;  // where the system has it now, e.g. /dev/ttyUSB0
    QString stableId;    // the name that follows the adapter across sockets; systemPath if none
    QString description; // what it is, for the operator; may be empty
};

struct PortMapEntry {
    QString devicePath;   // as the settings file has it
    QString resolvedPath; // the device file it leads to now; empty when it leads nowhere
};

// The entries to add (number -> device path) so that every present device without a number gets
// the lowest free one; numbers in `entries` are taken and never given again.
QMap<int, QString> portEntriesToAdd(const QMap<int, PortMapEntry> &entries,
                                    const QList<SerialDevice> &present);
