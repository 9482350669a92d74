// k7cli ports --doctor and --find as a script runs them: against the emulator's pseudo-terminal,
// a copy of a system's folders, and a device that comes and goes.
#include "clirun.h"
#include "qserialportlink.h"
#include "scopedenvironment.h"
#include "systemtree.h"
#include "tempsettings.h"

#include <QJsonArray>
#include <QTemporaryDir>

class TestK7CliDoctor : public QObject {
    Q_OBJECT
private slots:
    void doctorPassesAFreeConfirmedPort();
    void doctorNamesTheHolderAndFails();
    void doctorReadsAFixtureTree();
    void findPrintsTheSettingsLine();
    void findEnds_data();
    void findEnds();
};

namespace {

QJsonObject findingOf(const QJsonArray &findings, const QString &kind)
{
    for (const QJsonValue &finding : findings)
        if (finding.toObject().value("kind").toString() == kind)
            return finding.toObject();
    return {};
}

} // namespace

// Port 1 is mapped to the emulator's device and selected as the configured port, so the one ports
// entry must be available, confirmed and configured, and both the JSON and the text runs must exit
// 0.
void TestK7CliDoctor::doctorPassesAFreeConfirmedPort()
{
    TempSettings settings;
    K7SimProcess emulator({});
    QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
    settings.setPortPath(1, emulator.devicePath());
    settings.setPort(QStringLiteral("1"));
    CliRun cli;
    cli.start({"ports", "--doctor", "--json"});
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 0);
    // Takes the first JSON result that k7cli printed; value(0) on an empty list gives an empty
    // object, so the checks below fail instead of crashing.
    const QJsonObject result = cli.results().value(0);
    QVERIFY(containsJson(result, {{"command", "ports"}, {"doctor", true}, {"ok", true}}));
    // The first element of "ports" is port 1, the only port these settings map.
    QVERIFY(containsJson(result.value("ports").toArray().first().toObject(),
                         {{"port", 1},
                          {"device", emulator.devicePath()},
                          {"available", true},
                          {"confirmed", true},
                          {"configured", true}}));

    // A second run without --json checks the Italian verdict line, which names the selected port
    // as COM1.
    CliRun text;
    text.start({"ports", "--doctor"});
    QVERIFY(text.finish());
    QCOMPARE(text.process.exitCode(), 0);
    QVERIFY2(text.out.contains("Esito: nulla impedisce di usare COM1."), text.out.constData());
}

void TestK7CliDoctor::doctorNamesTheHolderAndFails()
{
    TempSettings settings;
    K7SimProcess emulator({});
    QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
    settings.setPortPath(1, emulator.devicePath());
    settings.setPort(QStringLiteral("1"));
    QProcess holder; // a terminal program that locks the device
    // flock holds the exclusive lock on the emulator's device for as long as its child, sleep 60,
    // runs, so the lock lasts until kill() at the end of the test.
    holder.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), emulator.devicePath(),
                                           QStringLiteral("sleep"), QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    // The PID the doctor must name, both in its finding and in read's error explanation below.
    const QString held = QStringLiteral("occupato da flock (PID %1)").arg(holder.processId());

    QSerialPortLink probe;
    probe.selectDevicePath(emulator.devicePath());
    // waitForStarted only means flock was launched, so this polls until opening the device really
    // fails with PortInUse; otherwise the doctor could run before the lock is taken and report the
    // port as free.
    QTRY_VERIFY(!probe.open() && probe.lastError() == LinkError::PortInUse);

    CliRun cli;
    cli.start({"ports", "--doctor", "--json"});
    QVERIFY(cli.finish());
    // A blocking finding makes the doctor fail with exit code 1, and the JSON repeats that code.
    QCOMPARE(cli.process.exitCode(), 1);
    QVERIFY(containsJson(cli.results().value(0), {{"ok", false}, {"exitCode", 1}}));
    const QJsonObject port = cli.results().value(0).value("ports").toArray().first().toObject();
    QVERIFY(containsJson(port, {{"available", false}, {"configured", true}}));
    const QJsonObject finding = findingOf(port.value("findings").toArray(), "heldByProcess");
    QVERIFY(finding.value("blocking").toBool());
    QVERIFY(finding.value("text").toString().contains(held));
    // The suggested remedy must kill that very PID.
    QVERIFY(finding.value("fix").toString().contains(
        QStringLiteral("kill %1").arg(holder.processId())));

    // read's refusal says the same.
    CliRun read;
    read.start({"read", "--json", "--no-journal"});
    QVERIFY(read.finish());
    QCOMPARE(read.process.exitCode(), 1);
    const QString explanation =
        read.results().value(0).value("error").toObject().value("explanation").toString();
    QVERIFY2(explanation.contains(held), qPrintable(explanation));
    // Ends the holder early, so the lock and the sleep process do not outlive the test.
    holder.kill();
    holder.waitForFinished();
}

// Two adapters with the same vendor and product, a brltty rule and a running ModemManager are
// placed in a copy of the system's folders; K7_SYSTEM_ROOT points k7cli at that copy and not at
// the real system.
void TestK7CliDoctor::doctorReadsAFixtureTree()
{
    TempSettings settings;
    SystemTree tree;
    QVERIFY(tree.plug(Ch340First));
    QVERIFY(tree.plug(Ch340Second));
    QVERIFY(tree.write(QStringLiteral("/usr/lib/udev/rules.d/85-brltty.rules"), BrlttyRules));
    QVERIFY(tree.run(402, QStringLiteral("ModemManager")));
    // The variable stays set for the rest of the function, so both runs below read the same tree.
    ScopedEnvironmentVariable root("K7_SYSTEM_ROOT", tree.root().toLocal8Bit());
    CliRun cli;
    cli.start({"ports", "--doctor", "--json"});
    QVERIFY(cli.finish());
    const QJsonObject result = cli.results().value(0);
    const QJsonArray devices = result.value("devices").toArray();
    // Each plugged adapter is one device entry.
    QCOMPARE(devices.size(), 2);
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        QVERIFY(containsJson(device, {{"vendorId", "1a86"}, {"productId", "7523"}}));
        const QJsonArray findings = device.value("findings").toArray();
        QVERIFY(findingOf(findings, "brlttyRule")
                    .value("fix")
                    .toString()
                    .contains("sudo apt remove brltty"));
        // Because both adapters share vendor and product, the fix points to a /dev/serial/by-path
        // name, which differs per USB socket.
        QVERIFY(findingOf(findings, "sharedByIdLink")
                    .value("fix")
                    .toString()
                    .contains("/dev/serial/by-path/pci-0000:00:14.0-usb-0:"));
        QVERIFY(!findingOf(findings, "modemManager").isEmpty());
    }
    // ModemManager is reported for each device and once more among the top-level findings.
    QVERIFY(!findingOf(result.value("findings").toArray(), "modemManager").isEmpty());

    CliRun text;
    text.start({"ports", "--doctor"});
    QVERIFY(text.finish());
    const QString out = QString::fromUtf8(text.out);
    QVERIFY2(out.contains(QStringLiteral("/dev/ttyUSB1  USB Serial (1a86:7523)")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Per rimediare: se non si usa un display braille")),
             qPrintable(out));
}

// The system root holds an empty dev folder, so --find starts with no device; the emulator is then
// started with a link at dev/ttyUSB0, standing for an adapter that is plugged in.
void TestK7CliDoctor::findPrintsTheSettingsLine()
{
    TempSettings settings;
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    ScopedEnvironmentVariable systemRoot("K7_SYSTEM_ROOT", root.path().toLocal8Bit());
    const QString link = root.filePath(QStringLiteral("dev/ttyUSB0"));
    CliRun cli;
    cli.start({"ports", "--find", "--timeout", "30", "--json"});
    // Waits up to 10 s for the prompt to replug before creating the device, so it appears only
    // after the prompt, as when a user replugs the adapter.
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("Scollegare l'adattatore e ricollegarlo"), 10000);
    K7SimProcess emulator({QStringLiteral("--link"), link});
    QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), 0);
    const QJsonObject result = cli.results().value(0);
    QVERIFY(containsJson(result, {{"command", "ports"}, {"find", true}, {"ok", true}}));
    QCOMPARE(result.value("device").toString(), link);
    const int port = result.value("port").toInt();
    // The port number chosen must lie in 1 to 4.
    QVERIFY(port >= 1 && port <= 4);
    // For example, port 2 and a link ending in dev/ttyUSB0 give "COM2=" followed by that full
    // path.
    QCOMPARE(result.value("settingsLine").toString(),
             QStringLiteral("COM%1=%2").arg(port).arg(link));
    QVERIFY(emulator.stop());
}

// Running out of time ends with exit code 1; Ctrl+C ends with 130.
void TestK7CliDoctor::findEnds_data()
{
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("time limit") << false << 1;
    QTest::newRow("Ctrl+C") << true << 130;
}

void TestK7CliDoctor::findEnds()
{
    QFETCH(bool, interrupt);
    QFETCH(int, exitCode);
    TempSettings settings;
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    ScopedEnvironmentVariable systemRoot("K7_SYSTEM_ROOT", root.path().toLocal8Bit());
    CliRun cli;
    // The interrupted row gets 60 s, so the time limit cannot end the run before the interrupt
    // does; the other row gets 1 s.
    cli.start({"ports", "--find", "--timeout", interrupt ? "60" : "1"});
    QTRY_VERIFY_WITH_TIMEOUT(cli.err.contains("Scollegare l'adattatore e ricollegarlo"), 10000);
    if (interrupt)
        cli.interrupt();
    QVERIFY(cli.finish());
    QCOMPARE(cli.process.exitCode(), exitCode);
    QVERIFY2(cli.err.contains(interrupt ? "Ricerca interrotta." : "Nessun adattatore"),
             cli.err.constData());
    // Nothing is found, so nothing goes to standard output; every message goes to standard error.
    QVERIFY(cli.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestK7CliDoctor)
#include "tst_k7clidoctor.moc"
