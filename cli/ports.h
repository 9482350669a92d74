// Which device k7cli talks to, and the ports command's survey of ports 1 to 4.
#pragma once

#include "porttarget.h"
#include "seriallink.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// -p as given (a number 1-4 or a device path), else the port confirmed in the port dialog;
// an error message when there is none.
std::variant<PortTarget, QString> choosePort(const std::optional<QString> &given);

struct PortSurvey {
    int number;
    QString path;
    QString description; // what the system says the device is; empty when it says nothing
    bool available;      // opened and closed again just now
    QString reason;      // why it did not open, in the words read uses; empty when available
    bool confirmed;      // the port chosen in the port dialog
};

// The same map and test as the port dialog: path from the settings, open and close a link made
// for each port.
QList<PortSurvey> surveyPorts(const std::function<std::unique_ptr<SerialLink>()> &makeLink);
