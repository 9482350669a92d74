// Device paths as the operator sees them: a path from the settings file may be of any length.
#pragma once

#include <QString>

// Longer than any real device path can be: such a setting names no device.
constexpr qsizetype MaxDevicePathLength = 4096;
// Paths in messages and tooltips are cut to this many characters, with an ellipsis in the middle.
constexpr qsizetype DisplayedDevicePathLength = 80;

inline QString displayDevicePath(const QString &path)
{
    if (path.size() <= DisplayedDevicePathLength)
        return path;
    const qsizetype kept = DisplayedDevicePathLength - 1;
    return path.left(kept / 2) + QChar(0x2026) + path.right(kept - kept / 2);
}
