/*
 * Builds a port's display label from its number and displayed device path.
 */
#include "porttarget.h"

#include "displaypath.h"

QString PortTarget::label() const
{
    return number > 0 ? QStringLiteral("COM%1 (%2)").arg(number).arg(displayDevicePath(path))
                      : displayDevicePath(path);
}
