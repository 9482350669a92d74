// The serial devices really present on this computer, and what the operator is told about them.
#pragma once

#include "portnumbering.h"

#include <QHash>
#include <QList>
#include <QString>

// Where udev keeps one link per USB-serial adapter, named after its own serial number.
inline const QString SerialByIdFolder = QStringLiteral("/dev/serial/by-id");

// Devices with hardware behind them (Qt leaves out /dev/ttyS* nodes without a chip).
QList<SerialDevice> presentSerialDevices(const QString &byIdFolder = SerialByIdFolder);

// Device file -> the link in byIdFolder that names it; links that lead nowhere are left out.
QHash<QString, QString> stableLinks(const QString &byIdFolder);

// "FT232R USB UART, numero di serie A1B2C3D", from what the device says of itself.
QString serialDeviceDescription(const QString &product, const QString &manufacturer,
                                const QString &serialNumber);

// The present device that a settings path names, directly, as its stable name or through a link.
const SerialDevice *findSerialDevice(const QList<SerialDevice> &devices, const QString &path);
