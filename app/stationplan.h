// What a station runs with, from its options or the settings' [STATION] section: the approved
// image checked against its digest, the ports, the journal and who runs it.
#pragma once

#include "commandline.h"
#include "portline.h"
#include "porttarget.h"
#include "stationadapter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

// [STATION] of the settings file, kept line for line with the rest of it.
struct StationSettings {
    QString imageFile;
    QString sha256; // as approved
    QStringList ports;
    QString operatorName;
    bool sound = true;
    bool complete() const { return !imageFile.isEmpty() && !sha256.isEmpty() && !ports.isEmpty(); }
};

StationSettings readStationSettings();
// False when a value did not reach the file.
bool writeStationSettings(const StationSettings &settings);

struct StationPlan {
    QString imageFile;
    QByteArray image;
    QString sha256;
    QList<PortTarget> ports;
    int count = 0;
    QString journalFile;
    StationIdentity identity;
    bool sound = true;
};

struct StationRefusal {
    QString text;
    bool needsSetup = false; // nothing to refuse yet: the setup dialog asks for what is missing
};

// The image as the station may program it; a refusal says why not.
std::variant<QByteArray, QString> approvedImage(const QString &path, const QString &sha256);
std::variant<PortTarget, QString> stationPort(const QString &given);
// "COM1 - FTDI USB serial" for the setup dialog's list.
QString describePort(int number);
std::variant<StationPlan, StationRefusal> planStation(const k7programmer::StationOptions &options,
                                                      const StationSettings &settings);
// One write request per port: the approved image, verified, unit after unit until the count.
QList<PortLine::Request> stationRequests(const StationPlan &plan);
