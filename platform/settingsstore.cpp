#include "settingsstore.h"

#include "configimage.h"
#include "displaypath.h"
#include "inidocument.h"
#include "nativepath.h"
#include "platformlog.h"
#include "safefile.h"
#include "serialdevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QStandardPaths>

#include <chrono>
#include <functional>

namespace {

const QString PortsSection = QStringLiteral("PORTS");
const QString ConfigSection = QStringLiteral("CONFIG");
const QString ConfirmedPortKey = QStringLiteral("Port");
// Another of our programs editing the file at the same moment is done well within this.
constexpr std::chrono::milliseconds EditLockWait{2000};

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

// A file that is missing or cannot be read holds no values.
IniDocument readSettings(const QString &path)
{
    QFile file(path);
    return IniDocument(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

// Read, edit and save under the lock QSettings also takes, so that two programs adding lines at
// once do not lose one; without a lock (a read-only folder) the save says whether it worked.
bool editSettings(const QString &path, const std::function<void(IniDocument &)> &edit)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qCDebug(lcPlatform).noquote() << "settings not saved: cannot create the folder of" << path;
        return false;
    }
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(int(EditLockWait.count())))
        qCDebug(lcPlatform).noquote()
            << "settings edited without their lock, error" << lock.error() << "for" << path;
    IniDocument document = readSettings(path);
    edit(document);
    const QString error = saveFileWhole(path, document.text());
    if (!error.isEmpty())
        qCDebug(lcPlatform).noquote() << "settings not saved:" << error;
    return error.isEmpty();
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
    return readSettings(filePath(application)).value(section, key).value_or(defaultValue);
}

bool SettingsStore::writeValue(const QString &application, const QString &section,
                               const QString &key, const QString &value)
{
    return editSettings(filePath(application),
                        [&](IniDocument &document) { document.setValue(section, key, value); });
}

qint16 readConfirmedPort()
{
    const QString text =
        SettingsStore::readValue(ApplicationName, ConfigSection, ConfirmedPortKey, QString());
    return toInt16(text).value_or(0);
}

bool writeConfirmedPort(int portNumber)
{
    return SettingsStore::writeValue(ApplicationName, ConfigSection, ConfirmedPortKey,
                                     QString::number(portNumber));
}

QString portDevicePath(int portNumber)
{
    const QString path = SettingsStore::filePath(ApplicationName);
    if (const auto stored = readSettings(path).value(PortsSection, portKey(portNumber)))
        return *stored;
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
    const auto numbersToAdd = [&](const IniDocument &document) {
        QMap<int, PortMapEntry> entries;
        for (int number = FirstPortNumber; number <= LastPortNumber; ++number) {
            QString devicePath;
            if (const auto stored = document.value(PortsSection, portKey(number)))
                devicePath = *stored;
            else if (given.contains(number))
                devicePath = given.value(number);
            else
                continue;
            const QString resolved = devicePath.size() <= MaxDevicePathLength
                                         ? NativePath::canonicalPath(devicePath)
                                         : QString();
            entries.insert(number, {devicePath, resolved});
        }
        return portEntriesToAdd(entries, present);
    };

    PortNumbering result;
    // A look without the lock first: most starts find nothing to add and write nothing.
    result.added = numbersToAdd(readSettings(path));
    if (result.added.isEmpty())
        return result;
    result.saved = editSettings(path, [&](IniDocument &document) {
        result.added = numbersToAdd(document); // another program may have added lines meanwhile
        for (auto it = result.added.cbegin(); it != result.added.cend(); ++it)
            document.setValue(PortsSection, portKey(it.key()), it.value());
    });
    for (auto it = result.added.cbegin(); it != result.added.cend(); ++it)
        given.insert(it.key(), it.value());
    return result;
#endif
}

PortNumbering numberPresentSerialPorts()
{
    return numberSerialPorts(presentSerialDevices());
}
