// Why an adapter does not work, read from small trees laid out as /sys, /dev, /proc and udev's
// rules are on a real system; one check with a real process holding a real pseudo-terminal.
#include "portdoctor.h"
#include "ptypeer.h"
#include "systemtree.h"

#include <QProcess>
#include <QtTest>

namespace {

// Makes a trial in which the port opened without error. The last field is the latency timer read
// while the port was open; only the latency tests give it.
OpenTrial opens(std::optional<int> latencyTimerMs = std::nullopt)
{
    return {true, LinkError::None, {}, latencyTimerMs};
}

// Returns the first finding of that kind, or nullptr. The pointer points into findings and stays
// valid only while that list lives unchanged.
const DoctorFinding *findingOf(const QList<DoctorFinding> &findings, FindingKind kind)
{
    const auto found = std::find_if(findings.begin(), findings.end(),
                                    [kind](const DoctorFinding &f) { return f.kind == kind; });
    return found == findings.end() ? nullptr : &*found;
}

// Looks a device up by its short name, such as "ttyUSB1", and returns nullptr when the report has
// none.
const SerialDeviceReport *deviceOf(const DoctorReport &report, const QString &name)
{
    for (const SerialDeviceReport &device : report.devices)
        if (device.name == name)
            return &device;
    return nullptr;
}

// Runs the examination on the tree as the given user would see it. ports maps a COM number to the
// path the settings give it, and confirmed is passed through, 0 in the rows that confirm none. The
// default probe reports every port as opening.
DoctorReport examine(
    const SystemTree &tree, const UserIdentity &user, const QMap<int, QString> &ports = {},
    int confirmed = 0, const OpenProbe &probe = [](const QString &) { return opens(); })
{
    return examineSerialPorts(SystemView(tree.root(), user), ports, confirmed, probe);
}

// Finding kinds in report order, so two lists can be compared or searched without comparing their
// texts.
QList<FindingKind> kinds(const QList<DoctorFinding> &findings)
{
    QList<FindingKind> list;
    for (const DoctorFinding &finding : findings)
        list.append(finding.kind);
    return list;
}

} // namespace

class TestPortDoctor : public QObject {
    Q_OBJECT
private slots:
    void ftdiWithSerialIsDescribed();
    void latencyTimer_data();
    void latencyTimer();
    void twoCh340ShareOneByIdName();
    void brlttyRule_data();
    void brlttyRule();
    void modemManager_data();
    void modemManager();
    void group_data();
    void group();
    void heldByAnotherProcess_data();
    void heldByAnotherProcess();
    void holderOfAnotherUserIsNamedAsSuch();
    void realProcessHoldingAPty();
    void configuredPortsDecideTheVerdict_data();
    void configuredPortsDecideTheVerdict();
    void consolesAndEmptySocketsAreNoDevices();
};

void TestPortDoctor::ftdiWithSerialIsDescribed()
{
    SystemTree tree;
    QVERIFY(tree.plug(Ftdi));
    QVERIFY(tree.groups(QStringLiteral("dialout"), {}));
    // The user belongs to the group that owns the tree's device files, so nothing about
    // permissions is found. Port 1 is configured through the by-id link, which must be resolved to
    // ttyUSB0 for portNumber to become 1.
    const DoctorReport report =
        examine(tree, operatorUser({tree.deviceGroup()}),
                {{1, QStringLiteral("/dev/serial/by-id/") + Ftdi.byIdName}}, 1);
    QCOMPARE(report.devices.size(), 1);
    const SerialDeviceReport &device = report.devices.first();
    QCOMPARE(device.devicePath, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(device.driver, QStringLiteral("ftdi_sio"));
    QCOMPARE(device.description(),
             QStringLiteral("FT232R USB UART (0403:6001), numero di serie A1B2C3D"));
    QCOMPARE(device.byIdLinks, QStringList{QStringLiteral("/dev/serial/by-id/") + Ftdi.byIdName});
    // The by-path name comes from the USB port "1-2": plug drops its first two characters and
    // keeps "2", which gives "usb-0:2:1.0-port0".
    QCOMPARE(device.byPathLinks,
             QStringList{QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")});
    QCOMPARE(device.stableLink(), device.byIdLinks.first());
    QCOMPARE(device.group, QStringLiteral("dialout"));
    QCOMPARE(device.portNumber, 1);
    QVERIFY(device.opens);
    QCOMPARE(report.ports.first().device, device.devicePath);
    QVERIFY(report.ports.first().configured);
    QVERIFY(report.usable); // a slow latency timer slows, it does not stand in the way
}

// whileOpenMs is the timer value the probe reports reading while the port is open; no value means
// the probe failed to open it. A 16 ms timer is reported in all three of those cases, and the text
// says whether low latency was obtained (1 ms seen), not obtained (still 16) or not verified
// (never opened). A timer already at 1 ms gives no finding.
void TestPortDoctor::latencyTimer_data()
{
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<std::optional<int>>("whileOpenMs");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<QString>("said");
    // clang-format off
    QTest::newRow("16 ms, low latency took")  << 16 << std::optional<int>(1)  << true  << "ottenuta: 1 ms";
    QTest::newRow("16 ms, low latency lost")  << 16 << std::optional<int>(16) << true  << "non ottenuta: 16 ms";
    QTest::newRow("16 ms, did not open")      << 16 << std::optional<int>()   << true  << "non verificata";
    QTest::newRow("already 1 ms")             << 1  << std::optional<int>(1)  << false << "";
    // clang-format on
}

void TestPortDoctor::latencyTimer()
{
    QFETCH(int, timerMs);
    QFETCH(std::optional<int>, whileOpenMs);
    QFETCH(bool, reported);
    QFETCH(QString, said);
    SystemTree tree;
    UsbAdapter adapter = Ftdi;
    adapter.latencyTimerMs = timerMs;
    QVERIFY(tree.plug(adapter));
    const DoctorReport report =
        examine(tree, operatorUser({tree.deviceGroup()}), {}, 0, [&](const QString &) {
            return whileOpenMs ? opens(whileOpenMs)
                               : OpenTrial{false, LinkError::IoFailure, QStringLiteral("x"), {}};
        });
    const SerialDeviceReport &device = report.devices.first();
    QCOMPARE(device.latencyTimerMs, std::optional<int>(timerMs));
    const DoctorFinding *finding = findingOf(device.findings, FindingKind::SlowLatencyTimer);
    QCOMPARE(finding != nullptr, reported);
    if (!finding)
        return;
    // The finding never blocks. Its fix must give the udev attribute that sets the timer to 1 and
    // the sysfs folder of this device under /sys/bus/usb-serial/devices.
    QVERIFY(!finding->blocking);
    QVERIFY2(finding->text.contains(QStringLiteral("%1 ms").arg(timerMs)),
             qPrintable(finding->text));
    QVERIFY2(finding->text.contains(QStringLiteral("chiede la bassa latenza")),
             qPrintable(finding->text));
    QVERIFY2(finding->text.contains(said), qPrintable(finding->text));
    QVERIFY2(finding->fix.contains(QStringLiteral("ATTR{latency_timer}=\"1\"")),
             qPrintable(finding->fix));
    QVERIFY2(finding->fix.contains(QStringLiteral("/sys/bus/usb-serial/devices/ttyUSB0/")),
             qPrintable(finding->fix));
}

// Neither CH340 has a serial number. plug gives the by-id link only to Ch340Second, so Ch340First
// has no link of its own. Port 2 is configured through that shared link, and port 3 through
// /dev/ttyS2, which the tree never makes.
void TestPortDoctor::twoCh340ShareOneByIdName()
{
    SystemTree tree;
    QVERIFY(tree.plug(Ch340First));
    QVERIFY(tree.plug(Ch340Second));
    QVERIFY(tree.plug(Ftdi));
    const QString shared = QStringLiteral("/dev/serial/by-id/") + Ch340Second.byIdName;
    const DoctorReport report = examine(tree, operatorUser({tree.deviceGroup()}),
                                        {{2, shared}, {3, QStringLiteral("/dev/ttyS2")}});
    QCOMPARE(report.devices.size(), 3);
    const SerialDeviceReport *first = deviceOf(report, QStringLiteral("ttyUSB1"));
    const SerialDeviceReport *second = deviceOf(report, QStringLiteral("ttyUSB2"));
    QVERIFY(first && second);
    QVERIFY(first->byIdLinks.isEmpty());
    QCOMPARE(second->byIdLinks, QStringList{shared});
    QCOMPARE(second->portNumber, 2);
    // Both CH340s get the finding, even the one without a link, because they share vendor and
    // product ids and neither has a serial number. For both, stableLink falls back to the by-path
    // link.
    for (const SerialDeviceReport *device : {first, second}) {
        const DoctorFinding *finding = findingOf(device->findings, FindingKind::SharedByIdLink);
        QVERIFY2(finding, qPrintable(device->name));
        QVERIFY(finding->text.contains(QStringLiteral("1a86:7523")));
        // The by-path link stays with the socket: that is the one to write.
        QCOMPARE(device->stableLink(), device->byPathLinks.first());
        QVERIFY2(finding->fix.contains(device->byPathLinks.first()), qPrintable(finding->fix));
    }
    // The number the device has, else the first one free.
    QVERIFY2(findingOf(second->findings, FindingKind::SharedByIdLink)
                 ->fix.contains(
                     QStringLiteral("COM2=/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0")),
             qPrintable(findingOf(second->findings, FindingKind::SharedByIdLink)->fix));
    // Ports 2 and 3 are taken in the settings, so 1 is the first free number for Ch340First. Its
    // USB port "1-3" gives the by-path name "usb-0:3:1.0-port0".
    QVERIFY2(findingOf(first->findings, FindingKind::SharedByIdLink)
                 ->fix.contains(
                     QStringLiteral("COM1=/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0")),
             qPrintable(findingOf(first->findings, FindingKind::SharedByIdLink)->fix));
    // An adapter with its own serial number keeps its own name.
    const QList<FindingKind> ftdiFindings =
        kinds(deviceOf(report, QStringLiteral("ttyUSB0"))->findings);
    QVERIFY(!ftdiFindings.contains(FindingKind::SharedByIdLink));
    QVERIFY(!ftdiFindings.contains(FindingKind::NoByIdLink));
}

// ruleFolder is where the brltty package's rule file is placed, under /usr/lib or /lib. masked
// adds a link of the same name to /dev/null in /etc/udev/rules.d. running adds a process named
// brltty with PID 731 to /proc.
void TestPortDoctor::brlttyRule_data()
{
    QTest::addColumn<QString>("ruleFolder");
    QTest::addColumn<bool>("masked");
    QTest::addColumn<bool>("running");
    // clang-format off
    QTest::newRow("installed")          << "/usr/lib/udev/rules.d" << false << false;
    QTest::newRow("installed, running") << "/lib/udev/rules.d"     << false << true;
    QTest::newRow("masked in /etc")     << "/usr/lib/udev/rules.d" << true  << false;
    // clang-format on
}

void TestPortDoctor::brlttyRule()
{
    QFETCH(QString, ruleFolder);
    QFETCH(bool, masked);
    QFETCH(bool, running);
    SystemTree tree;
    QVERIFY(tree.plug(Ch340Second));
    QVERIFY(tree.plug(Ftdi));
    QVERIFY(tree.write(ruleFolder + QStringLiteral("/85-brltty.rules"), BrlttyRules));
    if (masked)
        QVERIFY(tree.link(QStringLiteral("/etc/udev/rules.d/85-brltty.rules"),
                          QStringLiteral("/dev/null")));
    if (running)
        QVERIFY(tree.run(731, QStringLiteral("brltty")));
    const DoctorReport report =
        examine(tree, operatorUser({tree.deviceGroup()}), {{1, QStringLiteral("/dev/ttyUSB2")}}, 1);
    const DoctorFinding *claim =
        findingOf(deviceOf(report, QStringLiteral("ttyUSB2"))->findings, FindingKind::BrlttyClaims);
    QCOMPARE(claim != nullptr, !masked);
    QCOMPARE(report.usable, masked);
    if (claim) {
        QVERIFY(claim->blocking);
        // The claim must name the rule file in the folder where it was found, and must give a PID
        // only when brltty runs.
        QVERIFY2(claim->text.contains(ruleFolder + QStringLiteral("/85-brltty.rules")),
                 qPrintable(claim->text));
        QVERIFY2(claim->text.contains(QStringLiteral("1a86:7523")), qPrintable(claim->text));
        QCOMPARE(claim->text.contains(QStringLiteral("PID 731")), running);
        QVERIFY2(claim->fix.contains(QStringLiteral("sudo apt remove brltty")),
                 qPrintable(claim->fix));
        QVERIFY2(claim->fix.contains(
                     QStringLiteral("sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules")),
                 qPrintable(claim->fix));
    }
    // The rule names no FTDI chip.
    QVERIFY(!findingOf(deviceOf(report, QStringLiteral("ttyUSB0"))->findings,
                       FindingKind::BrlttyClaims));
    // Whether brltty runs is also reported for the whole system, apart from any device.
    QCOMPARE(findingOf(report.findings, FindingKind::BrlttyRunning) != nullptr, running);
}

// ModemManager runs in every row. The device finding disappears only when a rule in
// /etc/udev/rules.d ignores both this vendor and this product (0403:6001), or when the udev record
// for the device sets ID_MM_DEVICE_IGNORE=1. A rule for vendor 1a86 alone does not count.
void TestPortDoctor::modemManager_data()
{
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<QByteArray>("udevRecord");
    QTest::addColumn<bool>("reported");
    // clang-format off
    QTest::newRow("no rule")                << QByteArray()                                                              << QByteArray()                          << true;
    QTest::newRow("rule for another chip")  << QByteArray("ATTRS{idVendor}==\"1a86\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n")  << QByteArray()                          << true;
    QTest::newRow("rule for this chip")     << QByteArray("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n") << QByteArray() << false;
    QTest::newRow("udev database says so")  << QByteArray()                                                              << QByteArray("E:ID_MM_DEVICE_IGNORE=1\n") << false;
    // clang-format on
}

void TestPortDoctor::modemManager()
{
    QFETCH(QByteArray, rule);
    QFETCH(QByteArray, udevRecord);
    QFETCH(bool, reported);
    SystemTree tree;
    QVERIFY(tree.plug(Ftdi));
    QVERIFY(tree.run(402, QStringLiteral("ModemManager")));
    if (!rule.isEmpty())
        QVERIFY(tree.write(QStringLiteral("/etc/udev/rules.d/99-serial.rules"), rule));
    // The record is named after the device numbers plug writes for Ftdi: major 188 and minor 0
    // give c188:0.
    if (!udevRecord.isEmpty())
        QVERIFY(tree.write(QStringLiteral("/run/udev/data/c188:0"), udevRecord));
    const DoctorReport report =
        examine(tree, operatorUser({tree.deviceGroup()}), {{1, QStringLiteral("/dev/ttyUSB0")}}, 1);
    const DoctorFinding *finding =
        findingOf(report.devices.first().findings, FindingKind::ModemManagerProbes);
    QCOMPARE(finding != nullptr, reported);
    QVERIFY(report.usable); // it disturbs a port just plugged in, it does not keep it
    // The system-wide finding remains while ModemManager runs, even when this device is excluded
    // from its probing.
    QVERIFY(findingOf(report.findings, FindingKind::ModemManagerProbes));
    if (finding) {
        QVERIFY2(finding->text.contains(QStringLiteral("PID 402")), qPrintable(finding->text));
        QVERIFY2(finding->fix.contains(
                     QStringLiteral("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                                    "ENV{ID_MM_DEVICE_IGNORE}=\"1\"")),
                 qPrintable(finding->fix));
    }
}

// groups writes dialout with the gid that owns the tree's files. Out of the group: neither
// /etc/group nor the user's current groups list it, and the fix is adduser. Joined since this
// login: /etc/group lists the user but the current groups lack the gid, and the fix is newgrp. In
// the group: no finding. Only its owner may open: the user is in the group but the device mode is
// 0600, and the fix is a udev GROUP and MODE setting.
void TestPortDoctor::group_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<bool>("inGroupNow");
    QTest::addColumn<int>("expected"); // a FindingKind, or -1 for none
    QTest::addColumn<QString>("fix");
    // clang-format off
    QTest::newRow("out of the group")        << QStringList{}                       << false << int(FindingKind::NotInGroup)        << "sudo adduser operatore dialout";
    QTest::newRow("joined since this login") << QStringList{"tecnico", "operatore"} << false << int(FindingKind::GroupNotYetActive) << "newgrp dialout";
    QTest::newRow("in the group")            << QStringList{"operatore"}            << true  << -1                                  << "";
    QTest::newRow("only its owner may open") << QStringList{"operatore"}            << true  << int(FindingKind::NoAccess)          << "GROUP=\"dialout\", MODE=\"0660\"";
    // clang-format on
}

void TestPortDoctor::group()
{
    QFETCH(QStringList, members);
    QFETCH(bool, inGroupNow);
    QFETCH(int, expected);
    QFETCH(QString, fix);
    SystemTree tree;
    QVERIFY(tree.plug(Ftdi));
    QVERIFY(tree.groups(QStringLiteral("dialout"), members));
    if (expected == int(FindingKind::NoAccess)) // as /dev/ttyS0 is on many systems
        QVERIFY(QFile::setPermissions(tree.host(QStringLiteral("/dev/ttyUSB0")),
                                      QFile::ReadOwner | QFile::WriteOwner));
    // operatorUser's uid is not the owner of the tree's files, so only the group bits of the
    // device can grant access.
    const UserIdentity user =
        operatorUser(inGroupNow ? QList<uint>{100, tree.deviceGroup()} : QList<uint>{100});
    const DoctorReport report = examine(tree, user, {{1, QStringLiteral("/dev/ttyUSB0")}}, 1);
    const QList<DoctorFinding> &findings = report.devices.first().findings;
    if (expected < 0) {
        QVERIFY(!kinds(findings).contains(FindingKind::NotInGroup));
        QVERIFY(!kinds(findings).contains(FindingKind::GroupNotYetActive));
        QVERIFY(!kinds(findings).contains(FindingKind::NoAccess));
        QVERIFY(report.usable);
        return;
    }
    const DoctorFinding *finding = findingOf(findings, FindingKind(expected));
    QVERIFY2(finding, qPrintable(QString::number(findings.size())));
    QVERIFY(finding->blocking);
    const QStringList named =
        expected == int(FindingKind::NoAccess)
            ? QStringList{QStringLiteral("/dev/ttyUSB0")}
            : QStringList{QStringLiteral("operatore"), QStringLiteral("dialout")};
    for (const QString &word : named)
        QVERIFY2(finding->text.contains(word), qPrintable(finding->text));
    QVERIFY2(finding->fix.contains(fix), qPrintable(finding->fix));
    QVERIFY(!report.usable);
    // The refusal names it too.
    const QString note = doctorNote(SystemView(tree.root(), user), QStringLiteral("/dev/ttyUSB0"));
    QVERIFY2(note.contains(finding->text) && note.contains(fix), qPrintable(note));
}

// For a terminal program the fix is to kill its PID; for brltty the fix is to remove the package.
void TestPortDoctor::heldByAnotherProcess_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("fix");
    QTest::newRow("a terminal program") << "minicom"
                                        << "kill 4242";
    QTest::newRow("brltty") << "brltty"
                            << "sudo apt remove brltty";
}

void TestPortDoctor::heldByAnotherProcess()
{
    QFETCH(QString, program);
    QFETCH(QString, fix);
    SystemTree tree;
    QVERIFY(tree.plug(Ftdi));
    // PID 4243 holds only a pseudo-terminal, so exactly one holder of ttyUSB0 is expected.
    QVERIFY(tree.run(4242, program, {QStringLiteral("/dev/ttyUSB0")}));
    QVERIFY(tree.run(4243, QStringLiteral("bash"), {QStringLiteral("/dev/pts/3")}));
    const UserIdentity user = operatorUser({tree.deviceGroup()});
    // Reached through its by-id link, as the settings name it.
    const QString byId = QStringLiteral("/dev/serial/by-id/") + Ftdi.byIdName;
    // The port is configured through the by-id link. The holder is found only if that link is
    // resolved to /dev/ttyUSB0 before /proc's descriptor links are compared. The probe reports the
    // port as in use.
    const DoctorReport report = examine(tree, user, {{1, byId}}, 1, [](const QString &) {
        return OpenTrial{false, LinkError::PortInUse, QStringLiteral("locked"), {}};
    });
    const SerialDeviceReport &device = report.devices.first();
    QCOMPARE(device.holders.size(), 1);
    QCOMPARE(device.holders.first().pid, 4242);
    QCOMPARE(device.holders.first().name, program);
    const DoctorFinding *finding = findingOf(device.findings, FindingKind::HeldByProcess);
    QVERIFY(finding && finding->blocking);
    QVERIFY2(finding->text.contains(QStringLiteral("occupato da %1 (PID 4242)").arg(program)),
             qPrintable(finding->text));
    QVERIFY2(finding->fix.contains(fix), qPrintable(finding->fix));
    QVERIFY(!report.ports.first().available);
    QVERIFY(report.ports.first().reason.contains(QStringLiteral("già in uso")));
    // The configured port carries the same kinds of finding as its device, in the same order.
    QCOMPARE(kinds(report.ports.first().findings), kinds(device.findings));
    QVERIFY(!report.usable);
    const QString note = doctorNote(SystemView(tree.root(), user), byId);
    QVERIFY2(note.contains(QStringLiteral("occupato da %1").arg(program)), qPrintable(note));
}

// The probe says in use, but no process in this /proc has the device open. So the text must blame
// another user's process, and the fix must point to sudo fuser on the device path.
void TestPortDoctor::holderOfAnotherUserIsNamedAsSuch()
{
    SystemTree tree; // a /proc that shows no process with the device open
    QVERIFY(tree.plug(Ftdi));
    QVERIFY(tree.run(4243, QStringLiteral("bash")));
    const DoctorReport report =
        examine(tree, operatorUser({tree.deviceGroup()}), {{1, QStringLiteral("/dev/ttyUSB0")}}, 1,
                [](const QString &) {
                    return OpenTrial{false, LinkError::PortInUse, QStringLiteral("locked"), {}};
                });
    const DoctorFinding *finding =
        findingOf(report.devices.first().findings, FindingKind::HeldByProcess);
    QVERIFY(finding && finding->blocking);
    QVERIFY2(finding->text.contains(QStringLiteral("di un altro utente")),
             qPrintable(finding->text));
    QVERIFY2(finding->fix.contains(QStringLiteral("sudo fuser -v /dev/ttyUSB0")),
             qPrintable(finding->fix));
    QVERIFY(!report.usable);
}

void TestPortDoctor::realProcessHoldingAPty()
{
    PtyPeer pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    // sleep gets the pty's slave side as its standard input, so a real descriptor on that path
    // appears in /proc.
    QProcess holder;
    holder.setStandardInputFile(pty.slavePath());
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    const int pid = int(holder.processId());

    // The real /proc, and a tree whose /proc shows only that process.
    SystemTree tree;
    // The tree's /proc holds only a link to this PID's folder in the real /proc, so the second
    // SystemView can see this one process and no other.
    QVERIFY(tree.link(QStringLiteral("/proc/%1").arg(pid), QStringLiteral("/proc/%1").arg(pid)));
    for (const SystemView &system : {SystemView(), SystemView(tree.root())}) {
        QList<ProcessHolder> holders;
        // QTRY_VERIFY repeats the scan until at least one holder shows up or the time runs out.
        // The sleeper is then looked up by PID rather than assumed to be the only holder.
        QTRY_VERIFY((holders = processesHolding(system, pty.slavePath())).size() >= 1);
        const auto sleeper = std::find_if(holders.begin(), holders.end(),
                                          [pid](const ProcessHolder &h) { return h.pid == pid; });
        QVERIFY(sleeper != holders.end());
        QCOMPARE(sleeper->name, QStringLiteral("sleep"));
    }
    // A default SystemView reads the real system, and the note must name sleep and suggest killing
    // its PID.
    const QString note = doctorNote(SystemView(), pty.slavePath());
    QVERIFY2(note.contains(QStringLiteral("occupato da sleep (PID %1)").arg(pid)),
             qPrintable(note));
    QVERIFY2(note.contains(QStringLiteral("kill %1").arg(pid)), qPrintable(note));
    holder.kill();
    holder.waitForFinished();
}

// Port 1 is ttyUSB0 and port 2 is ttyUSB7, which never exists. Confirming port 1 is usable when
// the adapter is there. Confirming port 2 is not usable, even with an adapter present. With none
// confirmed, the verdict depends on whether a configured adapter is present.
void TestPortDoctor::configuredPortsDecideTheVerdict_data()
{
    QTest::addColumn<int>("confirmed");
    QTest::addColumn<bool>("withAdapter");
    QTest::addColumn<bool>("usable");
    // clang-format off
    QTest::newRow("confirmed port opens")             << 1 << true  << true;
    QTest::newRow("confirmed port is missing")        << 2 << true  << false;
    QTest::newRow("none confirmed, adapter numbered") << 0 << true  << true;
    QTest::newRow("none confirmed, nothing present")  << 0 << false << false;
    // clang-format on
}

void TestPortDoctor::configuredPortsDecideTheVerdict()
{
    QFETCH(int, confirmed);
    QFETCH(bool, withAdapter);
    QFETCH(bool, usable);
    SystemTree tree;
    // /sys/class/tty exists even in rows that plug no adapter, so the tree still looks like a
    // system with no serial devices.
    QVERIFY(QDir().mkpath(tree.host(QStringLiteral("/sys/class/tty"))));
    if (withAdapter)
        QVERIFY(tree.plug(Ftdi));
    const QMap<int, QString> ports{{1, QStringLiteral("/dev/ttyUSB0")},
                                   {2, QStringLiteral("/dev/ttyUSB7")}};
    const DoctorReport report =
        examine(tree, operatorUser({tree.deviceGroup()}), ports, confirmed, [&](const QString &p) {
            // A trial succeeds only for a path that exists in the tree, so ttyUSB7 always fails
            // with NoSuchPort.
            return QFileInfo::exists(tree.host(p))
                       ? opens()
                       : OpenTrial{false, LinkError::NoSuchPort, QStringLiteral("gone"), {}};
        });
    // The count of four entries and the not-present reason at index 1 must hold in every row, with
    // or without the adapter.
    QCOMPARE(report.usable, usable);
    QCOMPARE(report.ports.size(), 4);
    QVERIFY(report.ports[1].reason.contains(QStringLiteral("non è presente")));
}

void TestPortDoctor::consolesAndEmptySocketsAreNoDevices()
{
    SystemTree tree;
    QVERIFY(tree.plug(Ftdi));
    // A virtual console has no device; an on-board socket without a chip has port type 0.
    QVERIFY(tree.write(QStringLiteral("/sys/devices/virtual/tty/tty1/dev"), "4:1\n"));
    QVERIFY(tree.link(QStringLiteral("/sys/class/tty/tty1"),
                      QStringLiteral("../../devices/virtual/tty/tty1")));
    // ttyS0 has port type 4 and must be listed; ttyS1 has type 0 and must not. The last character
    // of the name picks the folder, "00:00:0.0" or "00:00:0.1". mid(4) removes "/sys", so the link
    // in /sys/class/tty reads "../../devices/pnp0/...".
    for (const auto &[name, type] : {std::pair{"ttyS0", "4"}, std::pair{"ttyS1", "0"}}) {
        const QString folder = QStringLiteral("/sys/devices/pnp0/00:00/00:00:0/00:00:0.%1")
                                   .arg(QLatin1String(name).back());
        QVERIFY(tree.write(folder + QStringLiteral("/tty/%1/type").arg(QLatin1String(name)), type));
        QVERIFY(tree.link(folder + QStringLiteral("/tty/%1/device").arg(QLatin1String(name)),
                          QStringLiteral("../..")));
        QVERIFY(tree.link(QStringLiteral("/sys/class/tty/%1").arg(QLatin1String(name)),
                          QStringLiteral("../..") + folder.mid(4) +
                              QStringLiteral("/tty/%1").arg(QLatin1String(name))));
    }
    // tty1 is missing from the result because it has no device link, ttyS1 because of its type, so
    // only ttyS0 and ttyUSB0 remain.
    QCOMPARE(presentDeviceNames(SystemView(tree.root())),
             (QStringList{QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")}));
}

QTEST_GUILESS_MAIN(TestPortDoctor)
#include "tst_portdoctor.moc"
