#include "settingsstore.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

QString SettingsStore::filePath(const QString &application)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(application + QLatin1Char('/') + application +
                               QStringLiteral(".conf"));
}

QString SettingsStore::readValue(const QString &application, const QString &section,
                                 const QString &key, const QString &defaultValue)
{
    QSettings settings(filePath(application), QSettings::IniFormat);
    return settings.value(section + QLatin1Char('/') + key, defaultValue).toString();
}

void SettingsStore::writeValue(const QString &application, const QString &section,
                               const QString &key, const QString &value)
{
    QSettings settings(filePath(application), QSettings::IniFormat);
    settings.setValue(section + QLatin1Char('/') + key, value);
    settings.sync();
}

QString portDevicePath(int portNumber)
{
#ifdef Q_OS_WIN
    const QString fallback = QStringLiteral("COM%1").arg(portNumber);
#else
    const QString fallback = QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
    return SettingsStore::readValue(ApplicationName, QStringLiteral("PORTS"),
                                    QStringLiteral("COM%1").arg(portNumber), fallback);
}
