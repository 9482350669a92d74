// Per-user settings by application, section and key, in an INI file edited line by line.
#pragma once

#include "portnumbering.h"

#include <QMap>
#include <QString>
#include <QtGlobal>

class SettingsStore {
public:
    // $XDG_CONFIG_HOME/<application>/<application>.conf (~/.config when unset).
    static QString filePath(const QString &application);

    static QString readValue(const QString &application, const QString &section, const QString &key,
                             const QString &defaultValue);
    // False when the value did not reach the file (a read-only folder or file, a full disk).
    static bool writeValue(const QString &application, const QString &section, const QString &key,
                           const QString &value);
};

inline const QString ApplicationName = QStringLiteral("RicevitoreK7");

// [CONFIG] Port, the port confirmed in the port dialog. Text that is not a 16-bit decimal number
// (spaces around it allowed) reads as 0, no port; a number outside 1 to 4 is returned as it is.
qint16 readConfirmedPort();
// False when the value did not reach the file.
bool writeConfirmedPort(int portNumber);

// Device path that port number n (1 to 4) opens: [PORTS] COMn, else the number given to a device
// in this run, else the system's default.
QString portDevicePath(int portNumber);

struct PortNumbering {
    QMap<int, QString> added; // the numbers given now, with their device paths
    bool saved = true;        // false when they could not be written to the settings file
};

// Gives the present devices that have none a port number and records it in [PORTS]; entries
// already there are never changed. Numbers that cannot be saved still hold for this run. Nothing
// on Windows, where the system numbers COM ports itself.
PortNumbering numberSerialPorts(const QList<SerialDevice> &present);
// The same for the devices present now.
PortNumbering numberPresentSerialPorts();
