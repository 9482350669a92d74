/*
 * Reads and writes the test's settings through SettingsStore under ApplicationName: the CONFIG
 * group's Port key, and one device path per port in the PORTS group. These calls go to whichever
 * folder XDG_CONFIG_HOME names while the object's environment override is in place.
 */
#include "tempsettings.h"

#include "settingsstore.h"

#include <QSettings>

void TempSettings::setPort(const QString &value)
{
    SettingsStore::writeValue(ApplicationName, QStringLiteral("CONFIG"), QStringLiteral("Port"),
                              value);
}

void TempSettings::setPortPath(int portNumber, const QString &devicePath)
{
    // The key is COM followed by the number: setPortPath(3, path) stores path under COM3 in PORTS.
    SettingsStore::writeValue(ApplicationName, QStringLiteral("PORTS"),
                              QStringLiteral("COM%1").arg(portNumber), devicePath);
}

QString TempSettings::storedPort() const
{
    return SettingsStore::readValue(ApplicationName, QStringLiteral("CONFIG"),
                                    QStringLiteral("Port"), QString());
}

QString TempSettings::filePath() const
{
    return SettingsStore::filePath(ApplicationName);
}
