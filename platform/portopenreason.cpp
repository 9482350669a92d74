/*
 * Turns a failed port open into one Italian sentence for the operator. Problems with the settings
 * come first: no port number, a number with no device path, then a garbled path. After that the
 * message is picked by LinkError. The link's technical detail is used only when no case fits.
 * Every path or detail it quotes goes through shown() first.
 */
#include "portopenreason.h"

#include "displaypath.h"

#include <algorithm>

namespace {

QString shown(const QString &text)
{
    // displayDevicePath runs first. Any control character still in its result then becomes '?', so
    // nothing reaches the message unprintable.
    QString cut = displayDevicePath(text);
    std::replace_if(
        cut.begin(), cut.end(), [](QChar c) { return c.category() == QChar::Other_Control; },
        QLatin1Char('?'));
    return cut;
}

} // namespace

bool isGarbledDevicePath(const QString &devicePath)
{
    // Length alone condemns a path, and the character scan below is skipped for it.
    if (devicePath.size() > MaxDevicePathLength)
        return true;
    return std::any_of(devicePath.cbegin(), devicePath.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter;
    });
}

QString portOpenReason(LinkError error, int portNumber, const QString &devicePath,
                       const QString &detail)
{
    if (devicePath.isEmpty()) {
        // An empty path with a nonzero number means that number names no device. For example, 7
        // read from the settings gives the second message quoting 7.
        if (portNumber == 0)
            return QStringLiteral(
                "Nessuna porta scelta: scegliere una porta da Com 01: a Com 04:.");
        return QStringLiteral("Il numero di porta %1 salvato nelle impostazioni non esiste: "
                              "scegliere una porta da Com 01: a Com 04:.")
            .arg(portNumber);
    }
    // This is checked before the switch, so a garbled path is reported as a settings problem
    // whatever error the link gave.
    if (isGarbledDevicePath(devicePath)) {
        return QStringLiteral("Il percorso del dispositivo scritto nelle impostazioni per questa "
                              "porta non è valido (%1): correggerlo o cancellarlo nella sezione "
                              "[PORTS] del file delle impostazioni.")
            .arg(shown(devicePath));
    }
    const QString device = shown(devicePath);
    switch (error) {
    case LinkError::NoSuchPort:
        return QStringLiteral("Il dispositivo %1 non è presente: l'adattatore non è collegato "
                              "oppure questa porta non esiste su questo computer.")
            .arg(device);
    case LinkError::PortInUse:
        return QStringLiteral("Il dispositivo %1 è già in uso da un altro programma: chiudere "
                              "l'altro programma e riprovare.")
            .arg(device);
    case LinkError::PermissionDenied:
        return QStringLiteral("Non si hanno i permessi per aprire il dispositivo %1. L'utente deve "
                              "appartenere al gruppo dialout: eseguire sudo adduser $USER dialout "
                              "in un terminale, poi uscire dalla sessione e rientrare.")
            .arg(device);
    // Any other error, IoFailure for example, falls through to the generic message.
    default:
        break;
    }
    if (detail.isEmpty())
        return QStringLiteral("Impossibile aprire il dispositivo %1.").arg(device);
    return QStringLiteral("Impossibile aprire il dispositivo %1 (%2).").arg(device, shown(detail));
}
