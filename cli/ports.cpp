#include "ports.h"

#include "displaypath.h"
#include "nativepath.h"
#include "portdoctor.h"
#include "portopenreason.h"
#include "serialdevices.h"
#include "settingsstore.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// A confirmed port outside the range names no device here, so it counts as none.
int confirmedPort()
{
    const int port = readConfirmedPort();
    return isPortNumber(port) ? port : 0;
}

// What the device behind a path says of itself, as the port dialog's tooltips show it.
QString describeDevice(const QList<SerialDevice> &present, const QString &path)
{
    const SerialDevice *device = findSerialDevice(present, path);
    return device ? device->description : QString();
}

} // namespace

std::variant<PortTarget, QString> choosePort(const std::optional<QString> &given)
{
    numberPresentSerialPorts(); // the same port map as the window's
    if (!given) {
        const int port = confirmedPort();
        if (port == 0)
            return QStringLiteral("Nessuna porta confermata: sceglierla in Impostazioni nel "
                                  "programma oppure indicarla con -p (1-4 o il percorso del "
                                  "dispositivo).");
        return PortTarget{port, portDevicePath(port)};
    }
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (digits.match(*given).hasMatch()) {
        const int port = given->toInt();
        if (!isPortNumber(port))
            return QStringLiteral("La porta %1 non esiste: indicare 1-4 oppure il percorso del "
                                  "dispositivo.")
                .arg(*given);
        return PortTarget{port, portDevicePath(port)};
    }
    if (given->isEmpty() || given->size() > MaxDevicePathLength)
        return QStringLiteral("Percorso del dispositivo non valido.");
    // A relative path is the shell's, from the current folder; the serial port library would take
    // it from /dev. A bare name found nowhere here still names a device there (ttyUSB0).
    if (QDir::isRelativePath(*given) &&
        (given->contains(QLatin1Char('/')) || NativePath::status(*given).exists))
        return PortTarget{0, NativePath::absolutePath(*given)};
    return PortTarget{0, *given};
}

QList<PortSurvey> surveyPorts(const std::function<std::unique_ptr<SerialLink>()> &makeLink)
{
    const QList<SerialDevice> present = presentSerialDevices();
    numberSerialPorts(present);
    const int confirmed = confirmedPort();
    QList<PortSurvey> ports;
    for (int number = FirstPortNumber; number <= LastPortNumber; ++number) {
        const std::unique_ptr<SerialLink> link = makeLink();
        link->selectPort(number);
        const bool available = link->open();
        const QString path = portDevicePath(number);
        QString reason = available
                             ? QString()
                             : portOpenReason(link->lastError(), number, displayDevicePath(path),
                                              link->lastErrorString());
        if (const QString note = available ? QString() : doctorNote(SystemView(), path);
            !note.isEmpty())
            reason += QLatin1Char(' ') + note;
        link->close();
        ports.append(
            {number, path, describeDevice(present, path), available, reason, number == confirmed});
    }
    return ports;
}
