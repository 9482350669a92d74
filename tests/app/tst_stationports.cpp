// The station window on real pseudo-terminals with k7sim: four ports, one failing, one unplugged
// and plugged in again, serials scanned ahead and late; and what it starts from: the approved image
// and its digest, the [STATION] settings and the setup dialog.
#include "imagefile.h"
#include "journaltries.h"
#include "k7simprocess.h"
#include "qserialportlink.h"
#include "settingsstore.h"
#include "station.h"
#include "stationplan.h"
#include "stationpresenter.h"
#include "stationsetupdialog.h"
#include "stationsound.h"
#include "stationthread.h"
#include "stationwindow.h"
#include "tempsettings.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Verdict = TileState::Verdict;

// Truncates any existing file, so a shorter image fully replaces a longer one left by an earlier
// row. Returns false when the file cannot be opened or when fewer bytes were written than given,
// so callers can pass the result straight to QVERIFY.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Returns an empty array when the file cannot be opened, so to the caller a missing file looks the
// same as an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The station window as k7programmer --station builds it on real ports, with the plan's journal:
// its station on a thread of its own, stopped before the presenter that gives it serial numbers is
// gone.
struct WindowOnPorts {
    // Members are built in declaration order: journal, journalRefused, ports, presenter, sound,
    // window. That order lets journalRefused hold prepare()'s answer before the thread is given
    // the journal, and lets the presenter and window bind to objects that already exist.
    // Reordering the fields would break this. Every link the thread asks for is a new
    // QSerialPortLink from the factory lambda. The presenter's count argument is 0, the same value
    // the in-memory bench uses by default.
    explicit WindowOnPorts(const StationPlan &plan)
        : journal(plan.journalFile)
        , journalRefused(journal.prepare())
        , ports(
              stationRequests(plan), [] { return std::make_unique<QSerialPortLink>(); }, journal)
        , presenter(ports.station(), plan.journalFile, 0)
        , window(presenter, plan, sound)
    {
        // The window is shown so that key clicks, close() and isVisible() in the tests act on a
        // real top-level window.
        window.show();
    }
    // The destructor body runs before any member is destroyed. The thread is therefore stopped
    // while the presenter and window still exist. They are then destroyed in reverse order:
    // window, sound, presenter, ports, journal.
    ~WindowOnPorts() { ports.stop(); }

    Journal journal;
    QString journalRefused; // why the journal cannot be written; empty when it can
    StationThread ports;
    StationPresenter presenter;
    // Built switched off and declared before window, so it exists by the time the window's
    // constructor receives it.
    StationSound sound{false};
    StationWindow window;
};

} // namespace

// init() gives every test function, and every data row, a fresh TempSettings and temporary
// directory. The settings file, images and journal written by one case therefore never reach the
// next.
class TestStationPorts : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fourPortsOneFailingOneUnplugged();
    void closingWithUnitsInFlight_data();
    void closingWithUnitsInFlight();
    void theApprovedImageIsChecked_data();
    void theApprovedImageIsChecked();
    void settingsAreKeptLineForLine();
    void setupDialogApprovesAnImage();

private:
    // The plan k7programmer --station makes for these ports, the default image approved; no
    // journal when it refuses.
    StationPlan planOn(const QStringList &ports) const;

    std::unique_ptr<TempSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestStationPorts::init()
{
    m_settings = std::make_unique<TempSettings>();
    m_files = std::make_unique<QTemporaryDir>();
}

// The directory is released before the settings, the reverse of how init() creates them.
void TestStationPorts::cleanup()
{
    m_files.reset();
    m_settings.reset();
}

// Writes the emulator's default memory as the image file and approves exactly that content's
// digest. The plan is then refused only when planStation rejects the stored settings or the
// options. Both failures, an unwritten image or a refusal, come back as a default StationPlan, and
// callers detect them by its empty journalFile.
StationPlan TestStationPorts::planOn(const QStringList &ports) const
{
    const QString imageFile = m_files->filePath(QStringLiteral("approvata.bin"));
    if (!writeFile(imageFile, K7SimProcess::defaultMemory()))
        return {};
    k7programmer::StationOptions options;
    options.imageFile = imageFile;
    options.ports = ports;
    options.journalFile = m_files->filePath(QStringLiteral("journal.csv"));
    // The digest is taken from the same bytes written above, so the image on disk and its approval
    // always agree here.
    options.sha256 = imageHash(K7SimProcess::defaultMemory());
    // The stored settings come from the TempSettings that init() created, so only the options
    // above shape the plan.
    const auto planned = planStation(options, readStationSettings());
    return std::holds_alternative<StationPlan>(planned) ? std::get<StationPlan>(planned)
                                                        : StationPlan{};
}

// Four simulators are used. The first and fourth are plain. The second stops answering writes and
// announces itself only on RESET. The third is reached through a link path, so it can be stopped
// and a new simulator started on the same path while the plan's port list stays the same.
void TestStationPorts::fourPortsOneFailingOneUnplugged()
{
    // The same path is given to the plan and later to the replugged simulator, so the station
    // keeps seeing one port name across the unplug.
    const QString link = m_files->filePath(QStringLiteral("usb-adapter-3"));
    const QString quiet = QStringLiteral("--quiet");
    K7SimProcess first({quiet});
    // Announced only by RESET: a port that fails is opened again, and would announce itself anew.
    K7SimProcess failing({quiet, QStringLiteral("--fault"), QStringLiteral("silent-on-write"),
                          QStringLiteral("--no-auto-ready")});
    auto unplugged =
        std::make_unique<K7SimProcess>(QStringList{quiet, QStringLiteral("--link"), link});
    K7SimProcess fourth({quiet});
    // All four must be running before the plan is built from their device paths. A failed start
    // ends the test with that simulator's error text.
    for (K7SimProcess *sim : {&first, &failing, unplugged.get(), &fourth})
        QVERIFY2(sim->start(), qPrintable(sim->errorString()));

    const StationPlan plan =
        planOn({first.devicePath(), failing.devicePath(), link, fourth.devicePath()});
    // An empty journal path means planOn could not write the image or was refused.
    QVERIFY(!plan.journalFile.isEmpty());
    WindowOnPorts run(plan);
    QVERIFY(run.journalRefused.isEmpty());
    StationThread &ports = run.ports;
    StationPresenter &presenter = run.presenter;
    StationWindow &window = run.window;
    auto *serialBox = window.findChild<QLineEdit *>(QStringLiteral("serialNumber"));
    // Types the serial into the serial box and presses Return, the way the window receives a
    // scanned number.
    const auto scan = [serialBox](const QString &serial) {
        QTest::keyClicks(serialBox, serial);
        QTest::keyClick(serialBox, Qt::Key_Return);
    };
    // Counts the tiles whose verdict is no longer None. With four ports the run is done when this
    // reaches 4.
    const auto verdicts = [&presenter] {
        int ended = 0;
        for (int lane = 0; lane < presenter.tileCount(); ++lane)
            ended += presenter.tile(lane).verdict != Verdict::None ? 1 : 0;
        return ended;
    };
    // Both serials are queued before the thread starts, so they wait for the first units that
    // announce themselves.
    scan(QStringLiteral("AHEAD-1"));
    scan(QStringLiteral("AHEAD-2"));
    ports.start();
    // Tile 0 writing shows the station is running before the failing simulator, started with
    // --no-auto-ready, is given its RESET.
    QTRY_COMPARE_WITH_TIMEOUT(presenter.tile(0).state, QStringLiteral("Scrittura"), 20000);
    failing.pressReset();
    // Expected outcome: three Ok verdicts on lanes 0, 2 and 3, and one Error on lane 1.
    QTRY_COMPARE_WITH_TIMEOUT(verdicts(), 4, 30000);
    QCOMPARE(presenter.tile(1).verdict, Verdict::Error);
    for (int lane : {0, 2, 3})
        QCOMPARE(presenter.tile(lane).verdict, Verdict::Ok);
    // Only two serials were queued for four units, so two tiles carry one and two carry none. The
    // list is sorted because which lanes took them depends on which units announced first.
    QStringList serials;
    for (int lane = 0; lane < 4; ++lane)
        if (!presenter.tile(lane).serial.isEmpty())
            serials.append(presenter.tile(lane).serial);
    serials.sort();
    QCOMPARE(serials, (QStringList{QStringLiteral("AHEAD-1"), QStringLiteral("AHEAD-2")}));
    // 3 programmed plus 1 failed accounts for all four units of the first round.
    QCOMPARE(presenter.runCounts().programmed, 3);
    QCOMPARE(presenter.runCounts().failed(), 1);

    // Unplugged while its port waits for the next RESET: only that tile says so.
    QVERIFY(unplugged->stop());
    QTRY_COMPARE_WITH_TIMEOUT(presenter.tile(2).state, AdapterUnplugged, 20000);
    QCOMPARE(presenter.tile(0).state, WaitingForReset);
    QCOMPARE(presenter.tile(2).verdict, Verdict::Ok); // the last verdict stays on screen
    // LATE-3 is queued while no unit is running. The replugged simulator on the same link path
    // then announces lane 2's second unit, which takes it.
    scan(QStringLiteral("LATE-3"));
    K7SimProcess replugged({quiet, QStringLiteral("--link"), link});
    QVERIFY2(replugged.start(), qPrintable(replugged.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(presenter.tile(2).unit, 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(presenter.tile(2).verdict, Verdict::Ok, 20000);
    QCOMPARE(presenter.tile(2).serial, QStringLiteral("LATE-3"));
    QCOMPARE(presenter.runCounts().programmed, 4);

    // Five tries in all: the four first-round units plus the late one. Four are ok, one for each
    // programmed unit, and the failing lane's try is the fifth.
    const QList<UnitTry> tries = readJournalTries(plan.journalFile).tries;
    QCOMPARE(tries.size(), 5);
    QCOMPARE(std::count_if(tries.begin(), tries.end(), [](const UnitTry &each) { return each.ok; }),
             4);

    // Either outcome is accepted: a close that is refused while units run, or a window already
    // hidden. In both cases the presenter must then report that it has finished.
    QVERIFY(!window.close() || !window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(presenter.finished(), 20000);
}

// In the first row, the first close is refused and the units end normally, so the journal says ok.
// In the second row, a second close is expected to interrupt them.
void TestStationPorts::closingWithUnitsInFlight_data()
{
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QString>("result");
    QTest::newRow("closed once: the units end first") << false << QStringLiteral("ok");
    // Writes never acknowledged: the units stay in flight until they are interrupted.
    QTest::newRow("closed twice: interrupted at once") << true << QStringLiteral("interrupted");
}

void TestStationPorts::closingWithUnitsInFlight()
{
    QFETCH(bool, twice);
    QFETCH(QString, result);
    // Only the twice row gives both simulators silent-on-write, so their writes never complete and
    // only the second close can end them.
    QStringList arguments{QStringLiteral("--quiet")};
    if (twice)
        arguments << QStringLiteral("--fault") << QStringLiteral("silent-on-write");
    K7SimProcess first(arguments);
    K7SimProcess second(arguments);
    for (K7SimProcess *sim : {&first, &second})
        QVERIFY2(sim->start(), qPrintable(sim->errorString()));
    const StationPlan plan = planOn({first.devicePath(), second.devicePath()});
    QVERIFY(!plan.journalFile.isEmpty());
    WindowOnPorts run(plan);
    QVERIFY(run.journalRefused.isEmpty());
    StationThread &ports = run.ports;
    StationPresenter &presenter = run.presenter;
    StationWindow &window = run.window;
    ports.start();
    // Both tiles writing means two units are in flight when the window is closed.
    QTRY_VERIFY_WITH_TIMEOUT(presenter.tile(0).state == QStringLiteral("Scrittura") &&
                                 presenter.tile(1).state == QStringLiteral("Scrittura"),
                             20000);
    // The first close is refused while units run. The window stays visible and the presenter
    // reports both units still in flight.
    QVERIFY(!window.close());
    QCOMPARE(presenter.unitsInFlight(), 2);
    QVERIFY(window.isVisible());
    if (twice)
        QVERIFY(!window.close());
    // After the presenter finishes, the window is expected to hide itself within five seconds,
    // with no further close call.
    QTRY_VERIFY_WITH_TIMEOUT(presenter.finished(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
    ports.stop(); // every journal line is in before the file is read

    QFile written(plan.journalFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // the header, a line a unit and nothing after the last line end
    // Field 5 of each unit line is the result column: ok when the units ended normally,
    // interrupted when the second close stopped them.
    for (const QByteArray &line : lines.mid(1, 2))
        QCOMPARE(splitCsvLine(QString::fromUtf8(line)).value(5), result);
}

// The rows cover four cases. The exact approved image is accepted. Changing one byte must be
// refused, naming both digests. A 10-byte file is refused, naming the file. A file whose own
// digest is approved must still be refused for its content, so the digest check alone is not
// enough to accept it.
void TestStationPorts::theApprovedImageIsChecked_data()
{
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<bool>("approvedAsIs"); // its own digest approved, not the emulator's image's
    QTest::addColumn<QStringList>("refusalNames"); // words the refusal must hold; empty: accepted
    const QByteArray approved = K7SimProcess::defaultMemory();
    QByteArray changed = approved;
    // XOR with 1 flips a single bit of the first byte, which changes the digest but keeps the
    // length.
    changed[0] = char(changed[0] ^ 1);
    QByteArray outOfRange = approved;
    outOfRange[63] = 0; // no end marker: a file the window would not write
    // clang-format off
    QTest::newRow("approved")        << approved          << false << QStringList{};
    QTest::newRow("changed")         << changed           << false << QStringList{imageHash(changed), imageHash(approved), QStringLiteral("non è quella approvata")};
    QTest::newRow("short")           << approved.left(10) << false << QStringList{QStringLiteral("approvata.bin")};
    QTest::newRow("would not write") << outOfRange        << true  << QStringList{QStringLiteral("non scriverebbe")};
    // clang-format on
}

// Settings are built directly, with empty options and one port. The approved digest is the default
// memory's, unless approvedAsIs approves the file on disk as written.
void TestStationPorts::theApprovedImageIsChecked()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(bool, approvedAsIs);
    QFETCH(QStringList, refusalNames);
    const QString imageFile = m_files->filePath(QStringLiteral("approvata.bin"));
    QVERIFY(writeFile(imageFile, onDisk));
    StationSettings settings;
    settings.imageFile = imageFile;
    settings.sha256 = imageHash(approvedAsIs ? onDisk : K7SimProcess::defaultMemory());
    settings.ports = {QStringLiteral("1")};
    const auto planned = planStation({}, settings);
    if (refusalNames.isEmpty()) {
        QVERIFY(std::holds_alternative<StationPlan>(planned));
        // An accepted plan carries the file's bytes as its image, not the emulator's memory.
        QCOMPARE(std::get<StationPlan>(planned).image, onDisk);
        return;
    }
    QVERIFY(std::holds_alternative<StationRefusal>(planned));
    const StationRefusal refusal = std::get<StationRefusal>(planned);
    // These refusals concern the image, not missing settings, so they must not ask for the setup
    // dialog. Compare settingsAreKeptLineForLine, where incomplete settings do ask for it.
    QVERIFY(!refusal.needsSetup);
    for (const QString &name : refusalNames)
        QVERIFY2(refusal.text.contains(name), qPrintable(refusal.text));
}

// A hand-written file with CRLF endings, a comment and a [CONFIG] section has no complete station
// settings, so planStation refuses and asks for setup. Writing the station settings must leave
// those bytes untouched as the file's prefix. Every field must read back unchanged, including a
// path with a space.
void TestStationPorts::settingsAreKeptLineForLine()
{
    const QString path = SettingsStore::filePath(ApplicationName);
    // The settings directory may not exist yet under the temporary settings, so it is created
    // before writeFile opens the file.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray before = "; fatto a mano\r\n[CONFIG]\r\nPort = 2 ; la porta del banco\r\n";
    QVERIFY(writeFile(path, before));
    QVERIFY(!readStationSettings().complete());
    QVERIFY(std::get<StationRefusal>(planStation({}, readStationSettings())).needsSetup);

    StationSettings settings;
    settings.imageFile = QStringLiteral("/srv/immagini/lotto 12.bin");
    settings.sha256 = QString(64, QLatin1Char('a'));
    settings.ports = {QStringLiteral("1"), QStringLiteral("3")};
    settings.operatorName = QStringLiteral("Rossi");
    QVERIFY(writeStationSettings(settings));
    const QByteArray after = readFile(path);
    QVERIFY2(after.startsWith(before), after.constData());
    const StationSettings read = readStationSettings();
    QCOMPARE(read.imageFile, settings.imageFile);
    QCOMPARE(read.sha256, settings.sha256);
    QCOMPARE(read.ports, settings.ports);
    QCOMPARE(read.operatorName, settings.operatorName);
    QVERIFY(read.complete());
}

// The dialog starts from empty settings. Approve stays disabled until both an image and a port are
// chosen. Typing the path is enough for the dialog to show the digest of the file's content.
void TestStationPorts::setupDialogApprovesAnImage()
{
    const QString imageFile = m_files->filePath(QStringLiteral("nuova.bin"));
    QVERIFY(writeFile(imageFile, K7SimProcess::defaultMemory()));
    StationSetupDialog dialog(StationSettings{});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Impostazioni postazione"));
    auto *approve = dialog.findChild<QPushButton *>(QStringLiteral("approve"));
    QVERIFY(!approve->isEnabled());
    QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("imageFile")), imageFile);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("imageDigest"))->text(),
             imageHash(K7SimProcess::defaultMemory()));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("imageValues"))
                ->text()
                .contains(QStringLiteral("30")));
    QVERIFY(!approve->isEnabled()); // no port yet
    // The checkbox named port2 is toggled with Space after taking focus, the keyboard path. It
    // must come back as the single port "2".
    auto *port = dialog.findChild<QCheckBox *>(QStringLiteral("port2"));
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Space);
    QVERIFY(approve->isEnabled());
    QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("operatorName")),
                     QStringLiteral("Bianchi"));
    // settings() reports what the dialog holds: the typed path, the digest it computed and the
    // operator typed last.
    const StationSettings chosen = dialog.settings();
    QCOMPARE(chosen.imageFile, imageFile);
    QCOMPARE(chosen.sha256, imageHash(K7SimProcess::defaultMemory()));
    QCOMPARE(chosen.ports, QStringList{QStringLiteral("2")});
    QCOMPARE(chosen.operatorName, QStringLiteral("Bianchi"));
}

QTEST_MAIN(TestStationPorts)
#include "tst_stationports.moc"
