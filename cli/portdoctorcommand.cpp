/*
 * Runs the two diagnostic modes of the ports command: a one-shot report of serial devices and port
 * numbers, and a wait for an adapter to be unplugged and plugged back in. runPortDoctor gets a
 * DoctorReport from examineSerialPorts, using the numbered port map, the confirmed port and a test
 * open. It prints the report as one JSON result or as Italian text lines, and its exit code
 * follows the report's usable flag. runAdapterFind runs an AdapterFinder inside the application's
 * event loop. Whichever of interruption, timeout or discovery fires first ends that loop with its
 * own exit code. Both modes read the system through the same SystemView, whose root comes from an
 * environment variable.
 */
#include "portdoctorcommand.h"

#include "adapterfinder.h"
#include "console.h"
#include "exitcode.h"
#include "interruptwatch.h"
#include "portdoctor.h"
#include "serialdevices.h"
#include "settingsstore.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Where the checks find the system: another root serves to examine a copy of one.
SystemView systemView()
{
    // An unset variable and an empty one both give an empty string here, so either falls back to
    // the real root /.
    const QString root = qEnvironmentVariable("K7_SYSTEM_ROOT");
    return SystemView(root.isEmpty() ? QStringLiteral("/") : root);
}

// Turns each finding into a flat object, in list order, with findingKey giving the kind's key. An
// empty list gives an empty array, not a missing field.
QJsonArray findingsJson(const QList<DoctorFinding> &findings)
{
    QJsonArray array;
    for (const DoctorFinding &finding : findings)
        array.append(QJsonObject{{QStringLiteral("kind"), findingKey(finding.kind)},
                                 {QStringLiteral("blocking"), finding.blocking},
                                 {QStringLiteral("text"), finding.text},
                                 {QStringLiteral("fix"), finding.fix}});
    return array;
}

// An absent value becomes JSON null instead of being left out, so every device object has the same
// keys. For example, an unread latency timer shows as null, while a read value of 16 shows as 16.
QJsonValue optionalNumber(const std::optional<int> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// Shared by the doctor report and by the found handler of runAdapterFind, which then overwrites
// device and port. Here devicePath is written as reported, not passed through the system view's
// hostPath.
QJsonObject deviceJson(const SerialDeviceReport &device)
{
    return {{QStringLiteral("device"), device.devicePath},
            {QStringLiteral("driver"), device.driver},
            {QStringLiteral("vendorId"), device.vendorId},
            {QStringLiteral("productId"), device.productId},
            {QStringLiteral("serialNumber"), device.serialNumber},
            {QStringLiteral("description"), device.description()},
            {QStringLiteral("byId"), QJsonArray::fromStringList(device.byIdLinks)},
            {QStringLiteral("byPath"), QJsonArray::fromStringList(device.byPathLinks)},
            {QStringLiteral("group"), device.group},
            {QStringLiteral("port"), device.portNumber},
            {QStringLiteral("opens"), device.opens},
            {QStringLiteral("reason"), device.openReason},
            {QStringLiteral("latencyTimerMs"), optionalNumber(device.latencyTimerMs)},
            {QStringLiteral("latencyTimerOpenMs"), optionalNumber(device.latencyTimerOpenMs)},
            {QStringLiteral("findings"), findingsJson(device.findings)}};
}

// Each finding takes two lines at the given indent. The first is its text, marked ! when it blocks
// use and - otherwise. The second is its remedy after the Italian label.
void appendFindings(QStringList &lines, const QList<DoctorFinding> &findings, const QString &indent)
{
    for (const DoctorFinding &finding : findings) {
        lines.append(indent + (finding.blocking ? QStringLiteral("! ") : QStringLiteral("- ")) +
                     finding.text);
        lines.append(indent + QStringLiteral("  Per rimediare: ") + finding.fix);
    }
}

// Builds the text report in a fixed order: present devices with their facts, links, open result
// and findings; then every numbered port; then system-wide findings; and last a one-line verdict.
QStringList doctorLines(const DoctorReport &report)
{
    QStringList lines;
    if (report.devices.isEmpty())
        lines.append(QStringLiteral("Nessun dispositivo seriale presente su questo computer "
                                    "(nessun adattatore USB-seriale collegato)."));
    else
        lines.append(QStringLiteral("Dispositivi seriali presenti:"));
    for (const SerialDeviceReport &device : report.devices) {
        QString head = QStringLiteral("  ") + device.devicePath;
        // Port number 0 means the device has no COM number, so the suffix is left out.
        if (device.portNumber != 0)
            head += QStringLiteral(" (COM%1)").arg(device.portNumber);
        if (!device.description().isEmpty())
            head += QStringLiteral("  ") + device.description();
        lines.append(head);
        QStringList facts;
        if (!device.driver.isEmpty())
            facts.append(QStringLiteral("driver %1").arg(device.driver));
        if (!device.group.isEmpty())
            facts.append(QStringLiteral("gruppo %1").arg(device.group));
        // Only a timer that was actually read is shown. When no fact is known at all, the whole
        // facts line is omitted.
        if (device.latencyTimerMs)
            facts.append(QStringLiteral("timer di latenza %1 ms").arg(*device.latencyTimerMs));
        if (!facts.isEmpty())
            lines.append(QStringLiteral("    ") + facts.join(QStringLiteral(", ")));
        // All by-id links come first, then all by-path links, one per line.
        for (const QString &link : device.byIdLinks + device.byPathLinks)
            lines.append(QStringLiteral("    ") + link);
        lines.append(device.opens ? QStringLiteral("    Si apre.")
                                  : QStringLiteral("    Non si apre: ") + device.openReason);
        appendFindings(lines, device.findings, QStringLiteral("    "));
    }
    lines.append(QStringLiteral("Porte:"));
    for (const PortReport &port : report.ports) {
        // The leading * marks the confirmed port, and a space keeps the columns aligned for the
        // others. The two-argument arg fills %3 with the path and %4 with the availability text in
        // one pass, so a % sequence inside the path is not substituted again.
        lines.append(QStringLiteral("%1 COM%2  %3  %4")
                         .arg(port.confirmed ? QLatin1Char('*') : QLatin1Char(' '))
                         .arg(port.number)
                         .arg(port.path, port.available
                                             ? QStringLiteral("Porta Disponibile!")
                                             : QStringLiteral("Porta Non Disponibile!")));
        if (!port.reason.isEmpty())
            lines.append(QStringLiteral("        ") + port.reason);
        // A present device's findings are listed with it.
        if (port.device.isEmpty())
            appendFindings(lines, port.findings, QStringLiteral("        "));
    }
    if (!report.findings.isEmpty()) {
        lines.append(QStringLiteral("Sistema:"));
        appendFindings(lines, report.findings, QStringLiteral("  "));
    }
    // The verdict names the configured ports, which need not include the confirmed one. An empty
    // list takes precedence even when usable is set. Otherwise usable alone picks the wording; for
    // example, COM1 and COM3 configured gives "COM1, COM3".
    QStringList configured;
    for (const PortReport &port : report.ports)
        if (port.configured)
            configured.append(QStringLiteral("COM%1").arg(port.number));
    if (configured.isEmpty())
        lines.append(QStringLiteral("Esito: nessuna porta da usare: nessuna porta confermata in "
                                    "Impostazioni e nessun dispositivo presente con un numero."));
    else if (report.usable)
        lines.append(QStringLiteral("Esito: nulla impedisce di usare %1.")
                         .arg(configured.join(QStringLiteral(", "))));
    else
        lines.append(QStringLiteral("Esito: qualcosa impedisce di usare %1 (vedere sopra).")
                         .arg(configured.join(QStringLiteral(", "))));
    return lines;
}

// Numbers the present serial ports first so that portDevicePath reads from that same map. It then
// records whatever path each number from FirstPortNumber to LastPortNumber maps to, including
// numbers with no present device.
QMap<int, QString> numberedPorts()
{
    numberPresentSerialPorts(); // the same port map as the window's
    QMap<int, QString> paths;
    for (int number = FirstPortNumber; number <= LastPortNumber; ++number)
        paths.insert(number, portDevicePath(number));
    return paths;
}

// The number that leads to the device now, once it has one; 0 when all four are taken.
int numberForFoundDevice(const SystemView &system, const SerialDeviceReport &device)
{
    // Numbers only the found device, given by its host path, stable link and description, so it
    // takes a free number if there is one. The outcome is then read back from the port map rather
    // than taken from a return value.
    numberSerialPorts({{system.hostPath(device.devicePath), system.hostPath(device.stableLink()),
                        device.description()}});
    // Canonical paths resolve links, so a port mapped to the stable link still matches the device
    // node. If the node no longer resolves, target is empty and the loop returns 0.
    const QString target = QFileInfo(system.hostPath(device.devicePath)).canonicalFilePath();
    for (int number = FirstPortNumber; number <= LastPortNumber; ++number) {
        const QString path = portDevicePath(number);
        if (!target.isEmpty() && QFileInfo(path).canonicalFilePath() == target)
            return number;
    }
    return 0;
}

} // namespace

int runPortDoctor(Console &console)
{
    // A confirmed port outside the valid range is passed on as 0, meaning none.
    const SystemView system = systemView();
    const int confirmed = readConfirmedPort();
    // The test open goes through the system view so that a different root is honoured.
    // examineSerialPorts receives it as a callback and decides which paths to try.
    const DoctorReport report =
        examineSerialPorts(system, numberedPorts(), isPortNumber(confirmed) ? confirmed : 0,
                           [&system](const QString &path) { return tryOpenDevice(system, path); });
    // The exit code depends only on report.usable, not on how many findings were made.
    const int exitCode = report.usable ? ExitDone : ExitTransferFailed;
    if (console.json()) {
        QJsonArray devices;
        for (const SerialDeviceReport &device : report.devices)
            devices.append(deviceJson(device));
        QJsonArray ports;
        for (const PortReport &port : report.ports)
            ports.append(QJsonObject{{QStringLiteral("port"), port.number},
                                     {QStringLiteral("device"), port.path},
                                     {QStringLiteral("presentDevice"), port.device},
                                     {QStringLiteral("available"), port.available},
                                     {QStringLiteral("reason"), port.reason},
                                     {QStringLiteral("confirmed"), port.confirmed},
                                     {QStringLiteral("configured"), port.configured},
                                     {QStringLiteral("findings"), findingsJson(port.findings)}});
        // ok mirrors usable and exitCode repeats the process exit code, so a JSON reader needs
        // neither the text nor the process status.
        console.result({{QStringLiteral("command"), QStringLiteral("ports")},
                        {QStringLiteral("doctor"), true},
                        {QStringLiteral("ok"), report.usable},
                        {QStringLiteral("exitCode"), exitCode},
                        {QStringLiteral("devices"), devices},
                        {QStringLiteral("ports"), ports},
                        {QStringLiteral("findings"), findingsJson(report.findings)}});
    } else {
        console.resultLines(doctorLines(report));
    }
    return exitCode;
}

// Blocks in app.exec until one of the handlers calls app.exit. The lambdas capture the finder, the
// interrupt watch, system and seconds by reference, and exec returns before these locals go out of
// scope.
int runAdapterFind(QCoreApplication &app, Console &console, std::chrono::milliseconds timeLimit)
{
    const SystemView system = systemView();
    AdapterFinder finder(system);
    InterruptWatch interrupts;
    // Converting to whole seconds truncates, so a limit of 1500 ms is shown as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count();
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &app, [&] {
        // The search is cancelled before the loop is asked to exit with the interrupted code.
        finder.cancel();
        console.say(QStringLiteral("Ricerca interrotta."));
        app.exit(ExitInterrupted);
    });
    // Reports only the unplug step; the found handler deals with the device coming back.
    QObject::connect(&finder, &AdapterFinder::deviceGone, &app, [&](const QString &path) {
        console.say(QStringLiteral("Scollegato: %1. Ora ricollegarlo.").arg(path));
    });
    QObject::connect(&finder, &AdapterFinder::timedOut, &app, [&] {
        const QString text =
            QStringLiteral("Nessun adattatore scollegato e ricollegato entro %1 s.").arg(seconds);
        console.say(text);
        // In JSON mode a timeout also produces a result object after the text message. In text
        // mode the message is the only output.
        if (console.json())
            console.result({{QStringLiteral("command"), QStringLiteral("ports")},
                            {QStringLiteral("find"), true},
                            {QStringLiteral("ok"), false},
                            {QStringLiteral("exitCode"), int(ExitTransferFailed)},
                            {QStringLiteral("error"), text}});
        app.exit(ExitTransferFailed);
    });
    QObject::connect(&finder, &AdapterFinder::found, &app, [&](const SerialDeviceReport &device) {
        // The number is 0 when every number is taken; the settings line then shows n in its place.
        // For example, a device numbered 2 gives COM2= followed by the host path of its stable
        // link.
        const int number = numberForFoundDevice(system, device);
        const QString link = system.hostPath(device.stableLink());
        const QString line =
            QStringLiteral("COM%1=%2").arg(number != 0 ? QString::number(number) : "n", link);
        if (console.json()) {
            QJsonObject result = deviceJson(device);
            result.insert(QStringLiteral("command"), QStringLiteral("ports"));
            result.insert(QStringLiteral("find"), true);
            result.insert(QStringLiteral("ok"), true);
            result.insert(QStringLiteral("exitCode"), int(ExitDone));
            // device and port overwrite the values deviceJson wrote. They become the host path and
            // the number just assigned, not the device's own portNumber.
            result.insert(QStringLiteral("device"), system.hostPath(device.devicePath));
            result.insert(QStringLiteral("link"), link);
            result.insert(QStringLiteral("port"), number);
            result.insert(QStringLiteral("settingsLine"), line);
            console.result(result);
        } else {
            QStringList lines{QStringLiteral("Trovato: %1%2")
                                  .arg(system.hostPath(device.devicePath),
                                       device.description().isEmpty()
                                           ? QString()
                                           : QStringLiteral("  ") + device.description())};
            // The link line appears only when the stable link differs from the device node.
            if (link != system.hostPath(device.devicePath))
                lines.append(QStringLiteral("Collegamento: %1").arg(link));
            if (number != 0)
                lines.append(QStringLiteral("Porta: %1 (k7cli read -p %1)").arg(number));
            else
                lines.append(QStringLiteral("I numeri 1-4 sono tutti presi: cancellare una riga "
                                            "COMn= della sezione [PORTS] per liberarne uno."));
            lines.append(
                QStringLiteral("Riga per la sezione [PORTS] delle impostazioni: %1").arg(line));
            console.resultLines(lines);
        }
        // Exits with success whether or not a free number was found.
        app.exit(ExitDone);
    });
    // The instruction is printed before the finder starts, so the operator sees it before any
    // unplug is watched for.
    console.say(QStringLiteral("Scollegare l'adattatore e ricollegarlo (entro %1 s; Ctrl+C "
                               "per smettere).")
                    .arg(seconds));
    // Started only after every connection is made, so no signal from the finder can go unhandled.
    finder.start(timeLimit);
    return app.exec();
}
