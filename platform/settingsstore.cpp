#include "settingsstore.h"

#include "displaypath.h"
#include "serialdevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

const QString PortsSection = QStringLiteral("PORTS");

QString portKey(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

// Numbers given in this run, per settings file, so they hold even when the file is read-only.
QHash<QString, QMap<int, QString>> &runPortNumbers()
{
    static QHash<QString, QMap<int, QString>> numbers;
    return numbers;
}

// QSettings reports no error when the folder is read-only, so try the file system itself.
bool settingsFileWritable(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    if (info.exists()) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite);
    }
    QTemporaryFile probe(info.absolutePath() + QStringLiteral("/.probe-XXXXXX"));
    return probe.open();
}

} // namespace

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

bool SettingsStore::writeValue(const QString &application, const QString &section,
                               const QString &key, const QString &value)
{
    const QString path = filePath(application);
    const bool writable = settingsFileWritable(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(section + QLatin1Char('/') + key, value);
    settings.sync();
    return writable && settings.status() == QSettings::NoError;
}

QString portDevicePath(int portNumber)
{
    const QString path = SettingsStore::filePath(ApplicationName);
    QSettings settings(path, QSettings::IniFormat);
    const QString key = PortsSection + QLatin1Char('/') + portKey(portNumber);
    if (settings.contains(key))
        return settings.value(key).toString();
    const QString given = runPortNumbers().value(path).value(portNumber);
    if (!given.isEmpty())
        return given;
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(portNumber);
#else
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

PortNumbering numberSerialPorts(const QList<SerialDevice> &present)
{
#ifdef Q_OS_WIN
    Q_UNUSED(present);
    return {}; // port N is the system's own COMN
#else
    const QString path = SettingsStore::filePath(ApplicationName);
    QMap<int, QString> &given = runPortNumbers()[path];
    QMap<int, PortMapEntry> entries;
    {
        QSettings settings(path, QSettings::IniFormat);
        for (int number = 1; number <= MaxPortNumber; ++number) {
            const QString key = PortsSection + QLatin1Char('/') + portKey(number);
            QString devicePath;
            if (settings.contains(key))
                devicePath = settings.value(key).toString();
            else if (given.contains(number))
                devicePath = given.value(number);
            else
                continue;
            const QString resolved = devicePath.size() <= MaxDevicePathLength
                                         ? QFileInfo(devicePath).canonicalFilePath()
                                         : QString();
            entries.insert(number, {devicePath, resolved});
        }
    }

    PortNumbering result;
    result.added = portEntriesToAdd(entries, present);
    if (result.added.isEmpty())
        return result;
    for (auto it = result.added.cbegin(); it != result.added.cend(); ++it)
        given.insert(it.key(), it.value());

    const bool writable = settingsFileWritable(path);
    QSettings settings(path, QSettings::IniFormat);
    for (auto it = result.added.cbegin(); it != result.added.cend(); ++it)
        settings.setValue(PortsSection + QLatin1Char('/') + portKey(it.key()), it.value());
    settings.sync();
    result.saved = writable && settings.status() == QSettings::NoError;
    return result;
#endif
}

PortNumbering numberPresentSerialPorts()
{
    return numberSerialPorts(presentSerialDevices());
}
