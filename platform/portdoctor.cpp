/*
 * Works out why serial devices cannot be used, reading the system through a SystemView whose root
 * is put before every system path, so a folder other than / can hold the files read.
 * identifyDevice gathers what a tty is from /sys, /dev and /etc/group; examineSerialDevice adds
 * the processes holding it and findings about permissions, brltty, ModemManager and stable links.
 * examineSerialPorts does this for every present device, opens each device at most once, matches
 * the numbered ports of the settings to devices and decides whether the configured ports are
 * usable. Each finding carries a kind, a blocking flag, a message and a suggested fix; the link
 * findings are redone last, once port numbers are known. doctorNote turns the first blocking
 * finding for one path into a sentence.
 */
#include "portdoctor.h"

#include "displaypath.h"
#include "nativepath.h"
#include "portnumbering.h"
#include "portopenreason.h"
#include "qserialportlink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// Where udev reads its rules; a file in an earlier folder hides one of the same name further on.
const QStringList UdevRuleFolders = {
    QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
    QStringLiteral("/usr/lib/udev/rules.d"), QStringLiteral("/lib/udev/rules.d")};

// Compared exactly with /proc/<pid>/comm and holder names, and looked for as a substring of rule
// file names.
const QString BrlttyProcess = QStringLiteral("brltty");
const QString ModemManagerProcess = QStringLiteral("ModemManager");
const QString FtdiDriver = QStringLiteral("ftdi_sio");
// Drivers of the serial core's own port devices, which stand between a tty and its chip's driver.
const QStringList SerialCoreDrivers = {QStringLiteral("port"), QStringLiteral("ctrl")};
// A latency timer at or below this counts as low; above it the latency finding is raised.
constexpr int LowLatencyTimerMs = 1;

struct UdevRule {
    QString name; // the file name, which decides which file wins
    QString path; // system path
};

// The rule files udev uses, one per name.
QList<UdevRule> udevRules(const SystemView &system)
{
    // Folders are read in priority order and seen records each name once, so a same-named file in
    // a later folder is skipped; a name masked with /dev/null is recorded as seen too, so it hides
    // later files of that name.
    QList<UdevRule> rules;
    QStringList seen;
    for (const QString &folder : UdevRuleFolders) {
        for (const QString &name : system.entries(folder)) {
            if (!name.endsWith(QLatin1String(".rules")) || seen.contains(name))
                continue;
            seen.append(name);
            const QString path = folder + QLatin1Char('/') + name;
            // A rule linked to /dev/null is the documented way to switch one off.
            if (system.linkText(path) == QLatin1String("/dev/null"))
                continue;
            rules.append({name, path});
        }
    }
    return rules;
}

// Lines are trimmed; blank lines and whole-line comments are dropped, everything else is kept as
// it stands.
QStringList ruleLines(const SystemView &system, const UdevRule &rule)
{
    QStringList lines;
    const QStringList all = system.readText(rule.path).split(QLatin1Char('\n'));
    for (const QString &line : all) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')))
            lines.append(trimmed);
    }
    return lines;
}

// The USB id as udev's PRODUCT variable writes it: hexadecimal without leading zeros.
QString productHex(const QString &id)
{
    // "0403" gives "403", the form PRODUCT uses; an id that is not hexadecimal is only lowercased.
    bool ok = false;
    const uint value = id.toUInt(&ok, 16);
    return ok ? QString::number(value, 16) : id.toLower();
}

bool lineMatchesAdapter(const QString &line, const QString &vendorId, const QString &productId)
{
    // The trailing slash stops "403/6001/" from matching a longer product id such as 60011.
    const QString product =
        QStringLiteral("ENV{PRODUCT}==\"%1/%2/").arg(productHex(vendorId), productHex(productId));
    if (line.contains(product, Qt::CaseInsensitive))
        return true;
    // Otherwise both the idVendor and the idProduct match must be on the same line, without regard
    // to case.
    const QString vendor = QStringLiteral("ATTRS{idVendor}==\"%1\"").arg(vendorId);
    const QString model = QStringLiteral("ATTRS{idProduct}==\"%1\"").arg(productId);
    return line.contains(vendor, Qt::CaseInsensitive) && line.contains(model, Qt::CaseInsensitive);
}

// The brltty rule file that claims this adapter; empty when none does.
QString brlttyRuleFor(const SystemView &system, const QString &vendorId, const QString &productId)
{
    // A device without a USB vendor id cannot be named by such a rule.
    if (vendorId.isEmpty())
        return {};
    for (const UdevRule &rule : udevRules(system)) {
        // Only files whose name contains brltty are read.
        if (!rule.name.contains(BrlttyProcess))
            continue;
        const QStringList lines = ruleLines(system, rule);
        if (std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
                return lineMatchesAdapter(line, vendorId, productId);
            }))
            return rule.path;
    }
    return {};
}

// udev's database, or a rule naming this adapter (or every device), tells ModemManager to keep out.
bool modemManagerIgnores(const SystemView &system, const QString &deviceNumber,
                         const QString &vendorId)
{
    static const QString Ignore = QStringLiteral("ID_MM_DEVICE_IGNORE");
    // The udev record is /run/udev/data/c followed by the major:minor text the caller reads from
    // the tty's dev file; an E: line sets a property.
    if (!deviceNumber.isEmpty()) {
        const QString record = system.readText(QStringLiteral("/run/udev/data/c") + deviceNumber);
        if (record.contains(QStringLiteral("E:%1=1").arg(Ignore)))
            return true;
    }
    for (const UdevRule &rule : udevRules(system)) {
        for (const QString &line : ruleLines(system, rule)) {
            // A line counts only if it sets the ignore variable to "1". One that names no vendor
            // is taken to cover every device; one that names a vendor must name this adapter's id
            // in quotes.
            if (!line.contains(Ignore) || !line.contains(QLatin1String("=\"1\"")))
                continue;
            const bool namesVendor = line.contains(QLatin1String("idVendor"));
            if (!namesVendor ||
                (!vendorId.isEmpty() &&
                 line.contains(QStringLiteral("\"%1\"").arg(vendorId), Qt::CaseInsensitive)))
                return true;
        }
    }
    return false;
}

QList<int> processIds(const SystemView &system)
{
    QList<int> ids;
    // Each numeric entry of /proc is a process; sorting makes runningProcess return the lowest
    // pid.
    for (const QString &entry : system.entries(QStringLiteral("/proc"))) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && pid > 0)
            ids.append(pid);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString processName(const SystemView &system, int pid)
{
    return system.readText(QStringLiteral("/proc/%1/comm").arg(pid));
}

// The first pid whose comm text equals name exactly; nullopt when none runs.
std::optional<int> runningProcess(const SystemView &system, const QString &name)
{
    for (const int pid : processIds(system))
        if (processName(system, pid) == name)
            return pid;
    return std::nullopt;
}

// One line of /etc/group: name, password, gid, then members separated by commas.
struct GroupEntry {
    QString name;
    uint gid = 0;
    QStringList members;
};

QList<GroupEntry> groupEntries(const SystemView &system)
{
    QList<GroupEntry> groups;
    const QStringList lines =
        system.readText(QStringLiteral("/etc/group")).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(':'));
        // Lines with fewer than four fields or a gid that is not a number are skipped; empty
        // member names are dropped.
        if (fields.size() < 4)
            continue;
        bool ok = false;
        const uint gid = fields[2].toUInt(&ok);
        if (!ok)
            continue;
        groups.append({fields[0], gid, fields[3].split(QLatin1Char(','), Qt::SkipEmptyParts)});
    }
    return groups;
}

// Empty or non-numeric text gives nullopt, so a missing attribute, which reads as empty, is
// unknown rather than zero.
std::optional<int> numberIn(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The driver that runs the chip: the serial core's own port devices are looked through.
QString driverOf(const QString &hostDevice)
{
    // Reads the driver link of the device folder and of up to three folders above it, skipping the
    // serial core's port and ctrl drivers; a usb-serial folder whose driver link ends in ftdi_sio
    // gives ftdi_sio, and no driver gives an empty name.
    QDir folder(hostDevice);
    for (int depth = 0; depth < 4; ++depth) {
        const QString driver = QFileInfo(folder.filePath(QStringLiteral("driver"))).symLinkTarget();
        const QString name = QFileInfo(driver).fileName();
        if (!name.isEmpty() && !SerialCoreDrivers.contains(name))
            return name;
        // cdUp fails at the top of the tree, which ends the search early.
        if (!folder.cdUp())
            break;
    }
    return {};
}

// The links in folder that lead to devicePath, by their names.
QStringList linksTo(const SystemView &system, const QString &folder, const QString &devicePath)
{
    // Relative link text is taken from folder and cleaned, so ../../ttyUSB0 in /dev/serial/by-id
    // becomes /dev/ttyUSB0. Only one step of the link is followed, and the links are returned as
    // full system paths.
    QStringList links;
    for (const QString &name : system.entries(folder)) {
        const QString link = folder + QLatin1Char('/') + name;
        const QString text = system.linkText(link);
        if (text.isEmpty())
            continue;
        const QString target =
            QDir::cleanPath(QDir::isAbsolutePath(text) ? text : folder + QLatin1Char('/') + text);
        if (target == devicePath)
            links.append(link);
    }
    return links;
}

void addPermissionFindings(const SystemView &system, SerialDeviceReport &report)
{
    // Returns without a finding as soon as the owner bits (for the node's owner), the other bits,
    // or the group bits for a group of the process grant both read and write; otherwise it adds
    // exactly one blocking finding saying which case holds.
    const UserIdentity &user = system.user();
    if (user.uid == 0)
        return; // root opens any device
    const QFileInfo info(system.hostPath(report.devicePath));
    // A node that does not exist gives no permission finding.
    if (!info.exists())
        return;
    const auto permitted = [&info](QFile::Permission read, QFile::Permission write) {
        return info.permission(read) && info.permission(write);
    };
    if (info.ownerId() == user.uid && permitted(QFile::ReadOwner, QFile::WriteOwner))
        return;
    if (permitted(QFile::ReadOther, QFile::WriteOther))
        return;
    const bool groupMayOpen = permitted(QFile::ReadGroup, QFile::WriteGroup);
    // user.groups holds the process's groups, not /etc/group, so a membership added after login is
    // not there yet.
    if (groupMayOpen && user.groups.contains(info.groupId()))
        return;
    const QString device = displayDevicePath(report.devicePath);
    // No group may both read and write: only a udev rule changing group and mode helps, and it
    // names the tty by its kernel name, such as KERNEL=="ttyUSB0".
    if (!groupMayOpen) {
        report.findings.append(
            {FindingKind::NoAccess, true,
             QStringLiteral("Il dispositivo %1 si apre solo come amministratore: nessun gruppo ha "
                            "il permesso di aprirlo.")
                 .arg(device),
             QStringLiteral("echo 'KERNEL==\"%1\", GROUP=\"dialout\", MODE=\"0660\"' | sudo tee "
                            "/etc/udev/rules.d/99-k7-serial.rules && sudo udevadm control --reload "
                            "&& sudo udevadm trigger")
                 .arg(report.name)});
        return;
    }
    // The group's name comes from /etc/group; a gid without an entry is shown as its number.
    const QList<GroupEntry> groups = groupEntries(system);
    const auto group = std::find_if(groups.begin(), groups.end(), [&info](const GroupEntry &entry) {
        return entry.gid == info.groupId();
    });
    const QString groupName = group != groups.end() ? group->name : QString::number(info.groupId());
    // Listed as a member in /etc/group yet missing from the process's groups: the membership takes
    // effect at the next login.
    if (group != groups.end() && group->members.contains(user.name)) {
        report.findings.append(
            {FindingKind::GroupNotYetActive, true,
             QStringLiteral("L'utente %1 è nel gruppo %2, che può aprire %3, ma solo da dopo "
                            "l'inizio di questa sessione: il gruppo non vale ancora.")
                 .arg(user.name, groupName, device),
             QStringLiteral("uscire dalla sessione e rientrare (o riavviare il computer); per il "
                            "solo terminale aperto: newgrp %1")
                 .arg(groupName)});
        return;
    }
    // When the user's name is unknown, $USER is written into the command for the shell to fill in.
    report.findings.append(
        {FindingKind::NotInGroup, true,
         QStringLiteral("L'utente %1 non è nel gruppo %2, l'unico che può aprire %3.")
             .arg(user.name, groupName, device),
         QStringLiteral("sudo adduser %1 %2, poi uscire dalla sessione e rientrare")
             .arg(user.name.isEmpty() ? QStringLiteral("$USER") : user.name, groupName)});
}

DoctorFinding holderFinding(const ProcessHolder &holder, const QString &devicePath,
                            const QString &brlttyFix)
{
    // Every holder blocks; brltty gets the removal fix, any other program is told to close it or
    // kill its pid.
    const QString text = QStringLiteral("Il dispositivo %1 è occupato da %2 (PID %3).")
                             .arg(displayDevicePath(devicePath), holder.name)
                             .arg(holder.pid);
    if (holder.name == BrlttyProcess)
        return {FindingKind::HeldByProcess, true, text, brlttyFix};
    return {FindingKind::HeldByProcess, true, text,
            QStringLiteral("chiudere %1, oppure: kill %2").arg(holder.name).arg(holder.pid)};
}

// Another user's processes (brltty and ModemManager run as root) show their open files only to
// root.
DoctorFinding hiddenHolderFinding(const QString &devicePath)
{
    // Blocking but nameless: fuser run with sudo can see every user's processes.
    return {FindingKind::HeldByProcess, true,
            QStringLiteral("Il dispositivo %1 è occupato da un programma di un altro utente, che "
                           "questo utente non può vedere.")
                .arg(displayDevicePath(devicePath)),
            QStringLiteral("sudo fuser -v %1 dice quale; chiuderlo").arg(devicePath)};
}

QString brlttyFix(const QString &rulePath)
{
    // The mask suggestion is added only when a rule file is known; it uses the rule's file name so
    // the link in /etc/udev/rules.d hides the same-named file, as udevRules does.
    QString fix = QStringLiteral("se non si usa un display braille: sudo apt remove brltty");
    if (!rulePath.isEmpty())
        fix += QStringLiteral(" (oppure sudo ln -s /dev/null /etc/udev/rules.d/%1)")
                   .arg(QFileInfo(rulePath).fileName());
    return fix + QStringLiteral(", poi scollegare e ricollegare l'adattatore");
}

void addSystemFindings(const SystemView &system, SerialDeviceReport &report,
                       const std::optional<int> &brltty, const std::optional<int> &modemManager)
{
    const QString rule = brlttyRuleFor(system, report.vendorId, report.productId);
    const QString usbId = QStringLiteral("%1:%2").arg(report.vendorId, report.productId);
    // A claiming rule blocks whether or not brltty runs now; when it runs, its pid is added to the
    // message.
    if (!rule.isEmpty())
        report.findings.append(
            {FindingKind::BrlttyClaims, true,
             QStringLiteral("La regola %1 del display braille (brltty) prende gli adattatori %2 "
                            "appena collegati%3.")
                 .arg(rule, usbId,
                      brltty ? QStringLiteral(", e brltty è in esecuzione (PID %1)").arg(*brltty)
                             : QString()),
             brlttyFix(rule)});
    // A brltty holder is given the fix built from the rule found above.
    for (const ProcessHolder &holder : std::as_const(report.holders))
        report.findings.append(holderFinding(holder, report.devicePath, brlttyFix(rule)));
    // Only for USB adapters while ModemManager runs; the tty's dev file gives the major:minor for
    // the udev record. This finding does not block.
    if (modemManager && !report.vendorId.isEmpty() &&
        !modemManagerIgnores(
            system, system.readText(QStringLiteral("/sys/class/tty/%1/dev").arg(report.name)),
            report.vendorId))
        report.findings.append(
            {FindingKind::ModemManagerProbes, false,
             QStringLiteral("ModemManager è in esecuzione (PID %1) e nessuna regola gli fa "
                            "lasciare stare %2: appena collegato, l'adattatore può ricevere "
                            "comandi AT.")
                 .arg(*modemManager)
                 .arg(report.devicePath),
             QStringLiteral("echo 'ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\", "
                            "ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee "
                            "/etc/udev/rules.d/99-k7-modemmanager.rules && sudo udevadm control "
                            "--reload && sudo udevadm trigger (o, senza modem: sudo systemctl "
                            "disable --now ModemManager)")
                 .arg(report.vendorId, report.productId)});
}

void addLatencyFinding(SerialDeviceReport &report)
{
    // Only ftdi_sio devices whose timer at rest is known and above 1 ms get this finding, and it
    // never blocks.
    if (report.driver != FtdiDriver || !report.latencyTimerMs ||
        *report.latencyTimerMs <= LowLatencyTimerMs)
        return;
    // took says what opening achieved: 16 ms at rest and 1 ms while open says it was obtained; 16
    // ms while open says it was not; no value while open says the driver shows no timer if the
    // port opened, or that it did not open.
    QString took;
    if (report.latencyTimerOpenMs)
        took = *report.latencyTimerOpenMs <= LowLatencyTimerMs
                   ? QStringLiteral("ottenuta: %1 ms mentre la porta è aperta")
                         .arg(*report.latencyTimerOpenMs)
                   : QStringLiteral("non ottenuta: %1 ms anche con la porta aperta")
                         .arg(*report.latencyTimerOpenMs);
    else if (report.opens)
        took = QStringLiteral("non verificata: il driver non mostra il timer");
    else
        took = QStringLiteral("non verificata: la porta non si è aperta");
    report.findings.append(
        {FindingKind::SlowLatencyTimer, false,
         QStringLiteral("Il timer di latenza del chip FTDI è di %1 ms: ogni scambio con "
                        "l'apparato dura circa il doppio. Il programma chiede la bassa latenza "
                        "all'apertura (%2).")
             .arg(*report.latencyTimerMs)
             .arg(took),
         QStringLiteral("echo 'ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                        "ATTR{latency_timer}=\"1\"' | sudo tee "
                        "/etc/udev/rules.d/99-k7-ftdi-latency.rules, poi scollegare e "
                        "ricollegare l'adattatore (subito: echo 1 | sudo tee "
                        "/sys/bus/usb-serial/devices/%1/latency_timer)")
             .arg(report.name)});
}

// The number the settings give the device; 0 when none leads to it.
int portNumberOf(const SystemView &system, const QMap<int, QString> &portPaths,
                 const QString &devicePath)
{
    // Paths that are empty or longer than MaxDevicePathLength are skipped; others are resolved
    // through links and compared with the device. QMap iterates keys in order, so the lowest port
    // number wins.
    for (auto it = portPaths.cbegin(); it != portPaths.cend(); ++it)
        if (!it.value().isEmpty() && it.value().size() <= MaxDevicePathLength &&
            system.resolve(it.value()) == devicePath)
            return it.key();
    return 0;
}

// The number a device without one would be given: the first that leads nowhere.
int firstFreeNumber(const SystemView &system, const QList<PortReport> &ports)
{
    // ports is in number order, so this is the lowest number whose path is empty, garbled or leads
    // nowhere; 0 when every one leads somewhere.
    for (const PortReport &port : ports)
        if (port.path.isEmpty() || isGarbledDevicePath(port.path) ||
            system.resolve(port.path).isEmpty())
            return port.number;
    return 0;
}

// Two adapters of one model without serial numbers get one /dev/serial/by-id name between them.
bool hasTwin(const SystemView &system, const SerialDeviceReport &report);

void addLinkFindings(const SystemView &system, SerialDeviceReport &report, int number)
{
    // Earlier link findings are removed first, so the second call, with a real port number,
    // replaces the ones from examineSerialDevice's call with 0.
    report.findings.removeIf([](const DoctorFinding &finding) {
        return finding.kind == FindingKind::SharedByIdLink ||
               finding.kind == FindingKind::NoByIdLink;
    });
    if (report.vendorId.isEmpty())
        return;
    // Only an adapter without a serial number can have a twin; with one, even an existing by-id
    // link is unreliable.
    const bool twin = report.serialNumber.isEmpty() && hasTwin(system, report);
    if (!twin && !report.byIdLinks.isEmpty())
        return;
    // The settings key in the fix: port 3 gives COM3=..., no known number gives the literal COMn.
    const QString key = number != 0 ? QStringLiteral("COM%1").arg(number) : QStringLiteral("COMn");
    // A by-path link is suggested first because it stays the same while the adapter stays in the
    // same socket; without one the bare device path is offered.
    const QString fix =
        report.byPathLinks.isEmpty()
            ? QStringLiteral("usare il percorso del dispositivo, che può cambiare da una presa "
                             "all'altra: %1=%2 nella sezione [PORTS] delle impostazioni")
                  .arg(key, report.devicePath)
            : QStringLiteral("usare il collegamento della presa USB, che resta finché "
                             "l'adattatore resta nella stessa presa: %1=%2 nella sezione [PORTS] "
                             "delle impostazioni")
                  .arg(key, report.byPathLinks.first());
    if (twin)
        report.findings.append(
            {FindingKind::SharedByIdLink, false,
             QStringLiteral("Due adattatori uguali (%1:%2) senza numero di serie: il loro nome in "
                            "/dev/serial/by-id/ ne indica uno solo, ora l'uno ora l'altro.")
                 .arg(report.vendorId, report.productId),
             fix});
    else
        report.findings.append({FindingKind::NoByIdLink, false,
                                QStringLiteral("L'adattatore %1 non ha un nome in "
                                               "/dev/serial/by-id/.")
                                    .arg(report.devicePath),
                                fix});
}

bool hasBlocking(const QList<DoctorFinding> &findings)
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const DoctorFinding &finding) { return finding.blocking; });
}

} // namespace

UserIdentity UserIdentity::current()
{
    UserIdentity user;
#ifdef Q_OS_UNIX
    // getgroups(0, nullptr) returns the count and the second call fills the list; a failing count
    // gives an empty list and a failing fill adds nothing.
    user.uid = ::getuid();
    if (const passwd *entry = ::getpwuid(user.uid))
        user.name = QString::fromLocal8Bit(entry->pw_name);
    const int count = ::getgroups(0, nullptr);
    QList<gid_t> ids(std::max(count, 0));
    const int filled = ::getgroups(int(ids.size()), ids.data());
    for (int i = 0; i < filled; ++i)
        user.groups.append(ids[i]);
    // The effective gid also grants group access but need not be among the supplementary groups.
    if (!user.groups.contains(::getegid()))
        user.groups.append(::getegid());
#endif
    // Without getpwuid, or with no passwd entry, the USER environment variable names the user.
    if (user.name.isEmpty())
        user.name = qEnvironmentVariable("USER");
    return user;
}

// A root of "/" becomes empty so system paths pass through unchanged; root "/tmp/sys/" cleans to
// "/tmp/sys", and /dev/ttyS0 then maps to /tmp/sys/dev/ttyS0.
SystemView::SystemView(const QString &root, UserIdentity user)
    : m_root(QDir::cleanPath(root) == QLatin1String("/") ? QString() : QDir::cleanPath(root))
    , m_user(std::move(user))
{
}

QString SystemView::hostPath(const QString &systemPath) const
{
    return m_root + systemPath;
}

QString SystemView::systemPath(const QString &hostPath) const
{
    // Paths under the root lose the root prefix; any other path, or every path when the root is
    // empty, comes back unchanged.
    if (m_root.isEmpty() || !hostPath.startsWith(m_root + QLatin1Char('/')))
        return hostPath;
    return hostPath.mid(m_root.size());
}

QString SystemView::readText(const QString &systemPath) const
{
    QFile file(hostPath(systemPath));
    // A file that cannot be opened reads as empty, which callers treat as absent. At most 1 MiB is
    // read and the text is trimmed, so the newline ending a sysfs value goes.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Files in /sys and /proc tell their size only by being read.
    return QString::fromUtf8(file.read(1 << 20)).trimmed();
}

QStringList SystemView::entries(const QString &systemFolder) const
{
    // System is added so device files are listed too; names come back sorted.
    return QDir(hostPath(systemFolder))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString SystemView::linkText(const QString &systemPath) const
{
    // readlink returns the link's own text, not a resolved path; a non-link or a failure gives
    // empty.
    const QByteArray path = NativePath::toNative(hostPath(systemPath));
#ifdef Q_OS_UNIX
    char buffer[4096];
    const ssize_t length = ::readlink(path.constData(), buffer, sizeof buffer);
    if (length <= 0)
        return {};
    return NativePath::fromNative(QByteArray(buffer, length));
#else
    return QFileInfo(QFile::decodeName(path)).symLinkTarget();
#endif
}

QString SystemView::resolve(const QString &systemPath) const
{
    if (systemPath.isEmpty())
        return {};
    // Every link is followed in the host view and the result is given back as a system path; empty
    // when nothing is there.
    const QString canonical = NativePath::canonicalPath(hostPath(systemPath));
    return canonical.isEmpty() ? QString() : this->systemPath(canonical);
}

QStringList presentDeviceNames(const SystemView &system)
{
    QStringList names;
    const QString classFolder = QStringLiteral("/sys/class/tty/");
    for (const QString &name : system.entries(classFolder)) {
        // Consoles and pseudo-terminals have no device behind them.
        if (!QFileInfo::exists(system.hostPath(classFolder + name + QStringLiteral("/device"))))
            continue;
        // An on-board socket without a chip (port type 0) is listed by the kernel all the same.
        const QString type = system.readText(classFolder + name + QStringLiteral("/type"));
        if (type == QLatin1String("0"))
            continue;
        names.append(name);
    }
    return names;
}

namespace {

// What the device is and where its links are, without looking at who may use it.
SerialDeviceReport identifyDevice(const SystemView &system, const QString &name)
{
    SerialDeviceReport report;
    report.name = name;
    report.devicePath = QStringLiteral("/dev/") + name;
    // The device link is resolved on the host, so driverOf and the upward walk start from the real
    // sysfs folder.
    const QString hostDevice =
        QFileInfo(system.hostPath(QStringLiteral("/sys/class/tty/%1/device").arg(name)))
            .canonicalFilePath();
    if (!hostDevice.isEmpty()) {
        report.driver = driverOf(hostDevice);
        // latency_timer exists only where the driver shows it; otherwise the read is empty and the
        // timer stays unknown.
        report.latencyTimerMs = numberIn(
            system.readText(system.systemPath(hostDevice) + QStringLiteral("/latency_timer")));
        // The USB device is the nearest folder above that has a vendor id.
        const QString sysFolder = system.hostPath(QStringLiteral("/sys"));
        // The walk stops when it leaves the view's /sys, so no folder above it is read.
        for (QDir folder(hostDevice); folder.absolutePath().startsWith(sysFolder);) {
            if (folder.exists(QStringLiteral("idVendor"))) {
                const QString usb = system.systemPath(folder.absolutePath());
                const auto attribute = [&](const char *file) {
                    return system.readText(usb + QLatin1Char('/') + QLatin1String(file));
                };
                report.vendorId = attribute("idVendor");
                report.productId = attribute("idProduct");
                // An attribute the device lacks, such as a serial number, reads as empty.
                report.serialNumber = attribute("serial");
                report.manufacturer = attribute("manufacturer");
                report.product = attribute("product");
                break;
            }
            if (!folder.cdUp())
                break;
        }
    }
    // Matching by link text against /dev/<name> lets udev's relative ../../<name> links match.
    report.byIdLinks = linksTo(system, QStringLiteral("/dev/serial/by-id"), report.devicePath);
    report.byPathLinks = linksTo(system, QStringLiteral("/dev/serial/by-path"), report.devicePath);
    const QFileInfo node(system.hostPath(report.devicePath));
    // The group's name is kept whether or not the user may open the node.
    if (node.exists()) {
        const QList<GroupEntry> groups = groupEntries(system);
        const auto group = std::find_if(groups.begin(), groups.end(), [&node](const GroupEntry &g) {
            return g.gid == node.groupId();
        });
        report.group = group != groups.end() ? group->name : QString::number(node.groupId());
    }
    return report;
}

bool hasTwin(const SystemView &system, const SerialDeviceReport &report)
{
    // Every other present device is identified in full on each call; a twin has the same vendor
    // and product ids and no serial number.
    const QStringList names = presentDeviceNames(system);
    return std::any_of(names.begin(), names.end(), [&](const QString &name) {
        if (name == report.name)
            return false;
        const SerialDeviceReport other = identifyDevice(system, name);
        return other.vendorId == report.vendorId && other.productId == report.productId &&
               other.serialNumber.isEmpty();
    });
}

} // namespace

SerialDeviceReport examineSerialDevice(const SystemView &system, const QString &name)
{
    // Holders must be known before addSystemFindings turns them into findings. Link findings use
    // number 0 here, so their fix says COMn until examineSerialPorts redoes them.
    SerialDeviceReport report = identifyDevice(system, name);
    report.holders = processesHolding(system, report.devicePath);
    addPermissionFindings(system, report);
    addSystemFindings(system, report, runningProcess(system, BrlttyProcess),
                      runningProcess(system, ModemManagerProcess));
    addLinkFindings(system, report, 0);
    return report;
}

QList<ProcessHolder> processesHolding(const SystemView &system, const QString &devicePath)
{
    QList<ProcessHolder> holders;
    // Each /proc/<pid>/fd entry is a link whose text is an open file's path; a process holds the
    // device when one matches devicePath exactly. An fd folder this user cannot read lists
    // nothing, so its holder goes unseen.
    if (devicePath.isEmpty())
        return holders;
    // The program's own descriptors are its own business: a kill would end the program itself.
    const qint64 self = QCoreApplication::applicationPid();
    for (const int pid : processIds(system)) {
        if (pid == self)
            continue;
        const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList descriptors = system.entries(fdFolder);
        const bool holds =
            std::any_of(descriptors.begin(), descriptors.end(), [&](const QString &fd) {
                return system.linkText(fdFolder + QLatin1Char('/') + fd) == devicePath;
            });
        if (holds)
            holders.append({pid, processName(system, pid)});
    }
    return holders;
}

QString SerialDeviceReport::description() const
{
    // Product "USB UART", ids 0403:6001 and serial A1 give "USB UART (0403:6001), numero di serie
    // A1"; with no product or manufacturer the text starts at the parenthesis.
    QString text = product.isEmpty() ? manufacturer : product;
    if (!vendorId.isEmpty())
        text += QStringLiteral("%1(%2:%3)")
                    .arg(text.isEmpty() ? QString() : QStringLiteral(" "), vendorId, productId);
    if (!serialNumber.isEmpty())
        text += QStringLiteral("%1numero di serie %2")
                    .arg(text.isEmpty() ? QString() : QStringLiteral(", "), serialNumber);
    return text;
}

QString SerialDeviceReport::stableLink() const
{
    // Prefers the by-id link unless a shared-link finding says it may lead to the twin, then the
    // by-path link, then the bare device path.
    const bool shared = std::any_of(findings.begin(), findings.end(), [](const DoctorFinding &f) {
        return f.kind == FindingKind::SharedByIdLink;
    });
    if (!byIdLinks.isEmpty() && !shared)
        return byIdLinks.first();
    if (!byPathLinks.isEmpty())
        return byPathLinks.first();
    return devicePath;
}

DoctorReport examineSerialPorts(const SystemView &system, const QMap<int, QString> &portPaths,
                                int confirmedPort, const OpenProbe &openDevice)
{
    DoctorReport doctor;
    QHash<QString, OpenTrial> trials; // each device is opened once, however many names lead to it
    const auto trial = [&](const QString &path) {
        // Trials are keyed by resolved path, so a by-id link and the device it leads to are opened
        // only once; a path that resolves to nothing is its own key.
        const QString key = system.resolve(path).isEmpty() ? path : system.resolve(path);
        if (!trials.contains(key))
            trials.insert(key, openDevice(path));
        return trials.value(key);
    };

    for (const QString &name : presentDeviceNames(system)) {
        SerialDeviceReport report = examineSerialDevice(system, name);
        report.portNumber = portNumberOf(system, portPaths, report.devicePath);
        const OpenTrial opened = trial(report.devicePath);
        report.opens = opened.opened;
        report.latencyTimerOpenMs = opened.latencyTimerMs;
        // On failure the reason is built from the error, the port number and the driver's text.
        if (!opened.opened)
            report.openReason =
                portOpenReason(opened.error, report.portNumber, report.devicePath, opened.detail);
        addLatencyFinding(report);
        // Busy with no visible holder: the holder belongs to another user whose descriptors this
        // user cannot read.
        if (opened.error == LinkError::PortInUse && report.holders.isEmpty())
            report.findings.append(hiddenHolderFinding(report.devicePath));
        doctor.devices.append(report);
    }

    // One PortReport for every number from FirstPortNumber to LastPortNumber, whether it is set or
    // not.
    for (int number = FirstPortNumber; number <= LastPortNumber; ++number) {
        PortReport port;
        port.number = number;
        port.path = portPaths.value(number);
        port.confirmed = number == confirmedPort;
        // Only paths that pass the length and garbled checks are resolved; device is what they
        // lead to, or empty.
        if (!port.path.isEmpty() && port.path.size() <= MaxDevicePathLength &&
            !isGarbledDevicePath(port.path))
            port.device = system.resolve(port.path);
        const auto device = std::find_if(
            doctor.devices.begin(), doctor.devices.end(),
            [&port](const SerialDeviceReport &d) { return d.devicePath == port.device; });
        // An empty or garbled path is reported as no such port without trying to open it.
        if (port.path.isEmpty() || isGarbledDevicePath(port.path)) {
            port.reason = portOpenReason(LinkError::NoSuchPort, number, port.path, QString());
        } else {
            const OpenTrial opened = trial(port.path);
            port.available = opened.opened;
            if (!opened.opened)
                port.reason = portOpenReason(opened.error, number, port.path, opened.detail);
        }
        // A port leading to a listed serial device copies its findings; any other target only gets
        // findings from its holders.
        if (device != doctor.devices.end()) {
            port.findings = device->findings;
        } else if (!port.device.isEmpty()) {
            // A device the kernel does not list as serial hardware: a pseudo-terminal, a link.
            for (const ProcessHolder &holder : processesHolding(system, port.device))
                port.findings.append(holderFinding(holder, port.device, brlttyFix(QString())));
            // The cached trial is reused, so the port is not opened a second time.
            if (!port.available && port.findings.isEmpty() && !port.reason.isEmpty() &&
                trial(port.path).error == LinkError::PortInUse)
                port.findings.append(hiddenHolderFinding(port.device));
        }
        // device is kept only for listed serial devices, so ports leading to pseudo-terminals
        // count as unconfigured below.
        if (device == doctor.devices.end())
            port.device.clear();
        doctor.ports.append(port);
    }

    // Link findings are redone with the device's own port number, or the first free one for the
    // suggested key, and copied again to every port that leads to the device, since the earlier
    // copy predates them.
    const int freeNumber = firstFreeNumber(system, doctor.ports);
    for (SerialDeviceReport &report : doctor.devices) {
        addLinkFindings(system, report, report.portNumber != 0 ? report.portNumber : freeNumber);
        for (PortReport &port : doctor.ports)
            if (port.device == report.devicePath)
                port.findings = report.findings;
    }

    // Whole-system notes that never block, given whether or not any device is affected.
    if (const auto brltty = runningProcess(system, BrlttyProcess))
        doctor.findings.append({FindingKind::BrlttyRunning, false,
                                QStringLiteral("Il display braille (brltty) è in esecuzione (PID "
                                               "%1): può prendersi gli adattatori USB-seriali "
                                               "appena collegati.")
                                    .arg(*brltty),
                                brlttyFix(QString())});
    if (const auto modemManager = runningProcess(system, ModemManagerProcess))
        doctor.findings.append({FindingKind::ModemManagerProbes, false,
                                QStringLiteral("ModemManager è in esecuzione (PID %1): prova le "
                                               "porte seriali nuove inviando comandi AT.")
                                    .arg(*modemManager),
                                QStringLiteral("senza modem: sudo systemctl disable --now "
                                               "ModemManager")});

    // With a confirmed port only that port is judged; otherwise every port leading to a serial
    // device is. The result is usable when at least one port is judged and none of them fails to
    // open or carries a blocking finding.
    bool anyConfigured = false;
    bool blocked = false;
    const bool hasConfirmed = isPortNumber(confirmedPort);
    for (PortReport &port : doctor.ports) {
        port.configured = hasConfirmed ? port.confirmed : !port.device.isEmpty();
        if (!port.configured)
            continue;
        anyConfigured = true;
        if (!port.available || hasBlocking(port.findings))
            blocked = true;
    }
    doctor.usable = anyConfigured && !blocked;
    return doctor;
}

OpenTrial tryOpenDevice(const SystemView &system, const QString &devicePath)
{
    OpenTrial trial;
    QSerialPortLink link;
    // Opens through the host path; on failure the error and the driver's text are kept and nothing
    // more is read.
    link.selectDevicePath(system.hostPath(devicePath));
    trial.opened = link.open();
    if (!trial.opened) {
        trial.error = link.lastError();
        trial.detail = link.lastErrorString();
        return trial;
    }
    // The timer is looked up by the kernel name the path resolves to, so a by-id link finds its
    // tty, and it is read while the port is still open.
    const QString resolved = system.resolve(devicePath);
    const QString name = QFileInfo(resolved).fileName();
    if (!name.isEmpty())
        trial.latencyTimerMs = numberIn(
            system.readText(QStringLiteral("/sys/class/tty/%1/device/latency_timer").arg(name)));
    link.close();
    return trial;
}

QString doctorNote(const SystemView &system, const QString &devicePath)
{
    // Gives the first blocking finding with its fix as one sentence, or empty when there is none
    // or the path leads nowhere.
    if (devicePath.isEmpty() || isGarbledDevicePath(devicePath))
        return {};
    const QString resolved = system.resolve(devicePath);
    if (resolved.isEmpty())
        return {};
    QList<DoctorFinding> findings;
    // A listed serial device under /dev gets the full examination; any other target, such as a
    // pseudo-terminal, only the holder check.
    if (presentDeviceNames(system).contains(QFileInfo(resolved).fileName()) &&
        resolved.startsWith(QLatin1String("/dev/")))
        findings = examineSerialDevice(system, QFileInfo(resolved).fileName()).findings;
    else
        for (const ProcessHolder &holder : processesHolding(system, resolved))
            findings.append(holderFinding(holder, resolved, brlttyFix(QString())));
    for (const DoctorFinding &finding : std::as_const(findings))
        if (finding.blocking)
            return QStringLiteral("%1 Per rimediare: %2.").arg(finding.text, finding.fix);
    return {};
}

QString findingKey(FindingKind kind)
{
    // Each kind has its own fixed key; the empty return after the switch is reached only for a
    // value outside the listed kinds.
    switch (kind) {
    case FindingKind::BrlttyClaims:
        return QStringLiteral("brlttyRule");
    case FindingKind::BrlttyRunning:
        return QStringLiteral("brlttyRunning");
    case FindingKind::ModemManagerProbes:
        return QStringLiteral("modemManager");
    case FindingKind::NotInGroup:
        return QStringLiteral("notInGroup");
    case FindingKind::GroupNotYetActive:
        return QStringLiteral("groupNotYetActive");
    case FindingKind::NoAccess:
        return QStringLiteral("noAccess");
    case FindingKind::HeldByProcess:
        return QStringLiteral("heldByProcess");
    case FindingKind::NoByIdLink:
        return QStringLiteral("noByIdLink");
    case FindingKind::SharedByIdLink:
        return QStringLiteral("sharedByIdLink");
    case FindingKind::SlowLatencyTimer:
        return QStringLiteral("latencyTimer");
    }
    return {};
}
