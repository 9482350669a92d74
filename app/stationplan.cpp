/*
 * Works out how the production station will run. Its settings live in the STATION section of the
 * settings store. planStation lays the command-line options over those settings and loads the
 * image through approvedImage, which checks the image's hash and content. It then resolves each
 * port entry through stationPort and refuses any device named twice. stationRequests turns the
 * finished plan into one verified, repeating write request per port.
 */
#include "stationplan.h"

#include "displaypath.h"
#include "imagefile.h"
#include "journal.h"
#include "portnumbering.h"
#include "serialdevices.h"
#include "settingsstore.h"

#include <QRegularExpression>
#include <QSysInfo>

namespace {

const QString Section = QStringLiteral("STATION");

QString read(const QString &key)
{
    // Values are trimmed, so a key holding only spaces reads as empty.
    return SettingsStore::readValue(ApplicationName, Section, key, QString()).trimmed();
}

} // namespace

StationSettings readStationSettings()
{
    StationSettings settings;
    settings.imageFile = read(QStringLiteral("Image"));
    // Lower-cased, as approvedImage also does before comparing with imageHash.
    settings.sha256 = read(QStringLiteral("ImageSha256")).toLower();
    // Example: "1, 2,,/dev/x" becomes "1", "2" and "/dev/x". Empty parts are skipped and each part
    // is trimmed below.
    settings.ports = read(QStringLiteral("Ports")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &port : settings.ports)
        port = port.trimmed();
    settings.operatorName = read(QStringLiteral("Operator"));
    // Sound is on unless the value is exactly "0", so a missing key leaves it on.
    settings.sound = read(QStringLiteral("Sound")) != QLatin1String("0");
    return settings;
}

bool writeStationSettings(const StationSettings &settings)
{
    const auto write = [](const QString &key, const QString &value) {
        return SettingsStore::writeValue(ApplicationName, Section, key, value);
    };
    // The && chain stops at the first failed write, so later keys keep their old values and false
    // is returned.
    return write(QStringLiteral("Image"), settings.imageFile) &&
           write(QStringLiteral("ImageSha256"), settings.sha256) &&
           write(QStringLiteral("Ports"), settings.ports.join(QLatin1Char(','))) &&
           write(QStringLiteral("Operator"), settings.operatorName) &&
           write(QStringLiteral("Sound"),
                 settings.sound ? QStringLiteral("1") : QStringLiteral("0"));
}

std::variant<QByteArray, QString> approvedImage(const QString &path, const QString &sha256)
{
    const auto loaded = loadImageFile(path);
    // The checks run in order: the file must load, then match the given hash, then decode with no
    // out-of-range values and with its end marker. Each failure returns its message instead of the
    // bytes.
    if (const auto *error = std::get_if<QString>(&loaded))
        return *error;
    const QByteArray image = std::get<QByteArray>(loaded);
    const QString found = imageHash(image);
    // An empty hash skips the comparison.
    if (!sha256.isEmpty() && found != sha256.toLower())
        return QStringLiteral(
                   "L'immagine %1 non è quella approvata: SHA-256 trovato %2, atteso %3.")
            .arg(path, found, sha256.toLower());
    const QJsonObject decoded = imageJson(image);
    if (!decoded.value(QStringLiteral("outOfRange")).toArray().isEmpty() ||
        !decoded.value(QStringLiteral("endMarker")).toBool())
        return QStringLiteral("Il file %1 contiene valori che la finestra non scriverebbe "
                              "(k7cli show %1): la postazione non lo programma.")
            .arg(path);
    return image;
}

std::variant<PortTarget, QString> stationPort(const QString &given)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    // Digits alone mean a port number, which must pass isPortNumber and is mapped to its device.
    // Anything else is taken as a device path with number 0.
    if (digits.match(given).hasMatch()) {
        const int number = given.toInt();
        if (!isPortNumber(number))
            return QStringLiteral("La porta %1 non esiste: indicare 1-4 oppure il percorso del "
                                  "dispositivo.")
                .arg(given);
        return PortTarget{number, portDevicePath(number)};
    }
    // A path must be non-empty and no longer than MaxDevicePathLength.
    if (given.isEmpty() || given.size() > MaxDevicePathLength)
        return QStringLiteral("Percorso del dispositivo non valido.");
    return PortTarget{0, given};
}

QString describePort(int number)
{
    const QString path = portDevicePath(number);
    const QList<SerialDevice> present = presentSerialDevices(); // outlives the pointer into it
    const SerialDevice *device = findSerialDevice(present, path);
    // Shows "non presente" when no present device has this path or its description is empty.
    const QString what = device && !device->description.isEmpty() ? device->description
                                                                  : QStringLiteral("non presente");
    return QStringLiteral("COM%1 (%2) - %3").arg(number).arg(path, what);
}

std::variant<StationPlan, StationRefusal> planStation(const k7programmer::StationOptions &options,
                                                      const StationSettings &settings)
{
    StationPlan plan;
    const bool fromOptions = !options.imageFile.isEmpty();
    plan.imageFile = fromOptions ? options.imageFile : settings.imageFile;
    // An explicit hash option wins. An image given on the command line without a hash gets none,
    // so it is not checked. Otherwise both the image and the hash come from the settings.
    plan.sha256 = !options.sha256.isEmpty() ? options.sha256
                  : fromOptions             ? QString()
                                            : settings.sha256;
    const QStringList ports = !options.ports.isEmpty() ? options.ports : settings.ports;
    // When the image comes from the settings, a missing hash is refused just like a missing image
    // or an empty port list. This is the only refusal in the function built with true.
    if (plan.imageFile.isEmpty() || ports.isEmpty() || (!fromOptions && plan.sha256.isEmpty()))
        return StationRefusal{QStringLiteral("Postazione non impostata."), true};

    const auto image = approvedImage(plan.imageFile, plan.sha256);
    if (const auto *error = std::get_if<QString>(&image))
        return StationRefusal{*error, false};
    plan.image = std::get<QByteArray>(image);
    // Replaced with the hash of the loaded bytes, so the plan carries a hash even when none was
    // given.
    plan.sha256 = imageHash(plan.image);

    QStringList devices;
    for (const QString &given : ports) {
        const auto port = stationPort(given);
        if (const auto *error = std::get_if<QString>(&port))
            return StationRefusal{*error, false};
        const PortTarget target = std::get<PortTarget>(port);
        // Duplicates are compared by device path, so a port number and the path it maps to count
        // as the same device.
        if (devices.contains(target.path))
            return StationRefusal{
                QStringLiteral("Il dispositivo %1 è indicato più volte.").arg(target.path), false};
        devices.append(target.path);
        plan.ports.append(target);
    }
    plan.count = options.count;
    // An empty journal option means Journal::defaultPath().
    plan.journalFile = options.journalFile.isEmpty() ? Journal::defaultPath() : options.journalFile;
    plan.identity.operatorName =
        options.operatorName.isEmpty() ? settings.operatorName : options.operatorName;
    // Without a station name, the machine's host name is used.
    plan.identity.name =
        options.stationName.isEmpty() ? QSysInfo::machineHostName() : options.stationName;
    // Sound needs both the option and the setting.
    plan.sound = options.sound && settings.sound;
    return plan;
}

QList<PortLine::Request> stationRequests(const StationPlan &plan)
{
    QList<PortLine::Request> requests;
    // One request per port, each carrying the whole image, with verify and repeat set and the
    // planned count.
    for (const PortTarget &port : plan.ports) {
        PortLine::Request request;
        request.kind = PortLine::Kind::Write;
        request.port = port;
        request.image = plan.image;
        request.verify = true;
        request.repeat = true;
        request.count = plan.count;
        requests.append(request);
    }
    return requests;
}
