/*
 * Lists the serial devices Qt reports as present and gives each one a stable name and a
 * description. The stable name is the first by-id link, in name order, that resolves to the
 * device, or the device's own path when no link does. findSerialDevice matches a settings path
 * against that list by system path, stable name or resolved target.
 */
#include "serialdevices.h"

#include "displaypath.h"
#include "nativepath.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

QHash<QString, QString> stableLinks(const QString &byIdFolder)
{
    QHash<QString, QString> links;
    const QDir folder(byIdFolder);
    // Sorted, so that two links to one device always give the same one.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink())
            continue;
        const QString target = entry.canonicalFilePath();
        // The contains check keeps the first link in name order. A link whose target cannot be
        // resolved yields an empty path and is dropped.
        if (!target.isEmpty() && !links.contains(target))
            links.insert(target, entry.absoluteFilePath());
    }
    return links;
}

QString serialDeviceDescription(const QString &product, const QString &manufacturer,
                                const QString &serialNumber)
{
    // The product wins over the manufacturer. For example, an empty product, manufacturer " ABC "
    // and serial " 42" give "ABC, numero di serie 42".
    QString text = product.trimmed().isEmpty() ? manufacturer.trimmed() : product.trimmed();
    if (!serialNumber.trimmed().isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QStringLiteral("numero di serie %1").arg(serialNumber.trimmed());
    }
    return text;
}

QList<SerialDevice> presentSerialDevices(const QString &byIdFolder)
{
    const QHash<QString, QString> links = stableLinks(byIdFolder);
    QList<SerialDevice> devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialDevice device;
#ifdef Q_OS_WIN
        device.systemPath = info.portName(); // "COM3", as the settings name it
#else
        device.systemPath = info.systemLocation();
#endif
        const QString canonical = QFileInfo(device.systemPath).canonicalFilePath();
        device.stableId =
            links.value(canonical.isEmpty() ? device.systemPath : canonical, device.systemPath);
        device.description =
            serialDeviceDescription(info.description(), info.manufacturer(), info.serialNumber());
        devices.append(device);
    }
    return devices;
}

const SerialDevice *findSerialDevice(const QList<SerialDevice> &devices, const QString &path)
{
    if (path.isEmpty() || path.size() > MaxDevicePathLength)
        return nullptr;
    const QString canonical = NativePath::canonicalPath(path);
    for (const SerialDevice &device : devices) {
        // The canonical comparison is skipped when the path cannot be resolved, so an unresolvable
        // path matches only by exact text.
        if (device.systemPath == path || device.stableId == path ||
            (!canonical.isEmpty() && canonical == QFileInfo(device.systemPath).canonicalFilePath()))
            return &device;
    }
    return nullptr;
}
