// Why a serial port could not be opened, told to the operator in Italian: the port dialog's
// verdict and the window's messages say the same thing.
#pragma once

#include "seriallink.h"

#include <QString>

// portNumber is the number asked for (0 when none); devicePath is empty when that number names no
// device; detail is the link's own technical text, shown only when nothing plainer fits.
QString portOpenReason(LinkError error, int portNumber, const QString &devicePath,
                       const QString &detail);

// A settings value that cannot be a device path: absurdly long, or with control characters.
bool isGarbledDevicePath(const QString &devicePath);
