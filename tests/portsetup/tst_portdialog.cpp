/*
 * Exercises the port-setup dialog FrmConfig, with pseudo-terminals in place of serial devices and
 * a temporary settings store. DialogFixture stores four port paths: the slots at either end point
 * at a path with no device, and the middle two point at open pseudo-terminals. Each test builds
 * the dialog with the fixture's currentPort and its mscTest link, then reads currentPort back,
 * because the dialog writes its choice there. The helpers find widgets by object name and judge
 * the verdict label by both its text and its colour. AdapterFixture passes a device lister so that
 * fresh settings see one adapter. The find tests root the dialog's SystemView in a temporary
 * folder and wait for the operatorInformed signal.
 */
#include "frmconfig.h"
#include "k7simprocess.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "settingsstore.h"
#include "tempsettings.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// This path is stored for ports 1 and 4. With no device behind it, those ports always fail the
// check, and the path turns up in the reasons the tests expect.
const QString Missing = QStringLiteral("/dev/k7-no-such-port");

// Slot i is shown at combo index i-1. Index 1 and index 2 are the openable pseudo-terminals, and
// index 0 and index 3 are the missing path.
struct DialogFixture {
    TempSettings settings;
    PtyPeer com2;
    PtyPeer com3;
    // Zero means no port is stored, and the dialog then selects nothing (index -1).
    qint16 currentPort = 0;
    // The link the dialog checks ports with; several tests require it to be closed again once a
    // check is done.
    QSerialPortLink mscTest;

    DialogFixture()
    {
        settings.setPortPath(1, Missing);
        settings.setPortPath(2, com2.slavePath());
        settings.setPortPath(3, com3.slavePath());
        settings.setPortPath(4, Missing);
    }
};

// All lookups go by object name, so a renamed widget makes findChild return null.
QLabel *verdict(FrmConfig &dialog)
{
    return dialog.findChild<QLabel *>("lblTest");
}
QComboBox *ports(FrmConfig &dialog)
{
    return dialog.findChild<QComboBox *>("cmbPorte");
}

void confirm(FrmConfig &dialog)
{
    QTest::mouseClick(dialog.findChild<QPushButton *>("cmdOK"), Qt::LeftButton);
}

// Both the exact text and pure green (0,255,0) are needed. A verdict with the right words in
// another colour passes neither this check nor the red one below.
bool saysAvailable(FrmConfig &dialog)
{
    QLabel *label = verdict(dialog);
    return label->text() == QStringLiteral("Porta Disponibile!") &&
           label->palette().color(QPalette::WindowText) == QColor(0, 255, 0);
}

bool saysNotAvailable(FrmConfig &dialog)
{
    QLabel *label = verdict(dialog);
    return label->text() == QStringLiteral("Porta Non Disponibile!") &&
           label->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
}

// Reads the item's ToolTipRole data, which the tests expect to begin with the port's path and, for
// a missing device, to add a second line after a newline.
QString toolTipOf(FrmConfig &dialog, int index)
{
    return ports(dialog)->itemData(index, Qt::ToolTipRole).toString();
}

// One USB adapter as the system would list it; a pseudo-terminal stands in for its device file.
struct AdapterFixture {
    TempSettings settings;
    PtyPeer adapter;
    qint16 currentPort = 0;
    QSerialPortLink mscTest;
    const QString description = QStringLiteral("FT232R USB UART, numero di serie A1B2C3D");

    // The lambda captures this, so the fixture must outlive any dialog holding the lister; every
    // test declares the fixture first. It lists one device, with the slave path in both of its
    // first two fields.
    FrmConfig::DeviceLister lister() const
    {
        return [this] {
            return QList<SerialDevice>{{adapter.slavePath(), adapter.slavePath(), description}};
        };
    }
};

// Returns an empty string when the file cannot be opened, so a later contains() check fails
// instead of erroring.
QString settingsFileText()
{
    QFile file(SettingsStore::filePath(ApplicationName));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Closes each top-level QMessageBox the dialog left open, so none stays on screen for later test
// functions.
void closeMessageBoxes()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(widget))
            widget->close();
    }
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows of the test with the
// same name.
class TestPortDialog : public QObject {
    Q_OBJECT
private slots:
    void showsPortsAndTheirPaths();
    void opensOnStoredPort_data();
    void opensOnStoredPort();
    void confirmStoresPlainNumber();
    void failedPortCannotBeConfirmed();
    void failureAfterSuccessWins();
    void portInUseIsNotAvailable();
    void verdictToolTipGivesReason_data();
    void verdictToolTipGivesReason();
    void confirmOnFailedPortTellsWhy();
    void freshSettingsNumberTheAdapter();
    void unsavedChoiceIsTold();
    void findSelectsTheAdapter();
    void findEndsOnEscape();
    void findTimesOut();
    void verdictNamesTheProgramHoldingThePort();
};

void TestPortDialog::showsPortsAndTheirPaths()
{
    DialogFixture fixture;
    // Guards the fixture: if the pseudo-terminal did not open, the path checks below would fail
    // for an unrelated reason.
    QVERIFY(fixture.com2.isOpen());
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Impostazione Porta"));
    QCOMPARE(dialog.size(), QSize(284, 135)); // the find button's row below the others
    QComboBox *list = ports(dialog);
    // One entry per stored slot, labelled from "Com 01:" upward.
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->itemText(0), QStringLiteral("Com 01:"));
    QCOMPARE(list->itemText(3), QStringLiteral("Com 04:"));
    QVERIFY(toolTipOf(dialog, 1).startsWith(fixture.com2.slavePath()));
    // A slot whose device is absent shows its path, then a newline, then "Nessun dispositivo".
    QVERIFY2(toolTipOf(dialog, 0).contains(Missing + QStringLiteral("\nNessun dispositivo")),
             qPrintable(toolTipOf(dialog, 0)));
    QVERIFY(!list->isEditable());
    auto *ok = dialog.findChild<QPushButton *>("cmdOK");
    QCOMPARE(ok->text(), QStringLiteral("Conferma selezione"));
    // Neither default nor autoDefault, so pressing Enter in the dialog does not confirm a port.
    QVERIFY(!ok->isDefault() && !ok->autoDefault());
    QCOMPARE(verdict(dialog)->font().pointSizeF(), 20.25);
}

// Columns are the stored port given in, the combo index expected, the verdict, and the stored port
// afterwards. For "stored 3", port 3 sits at index 2, opens, and stays 3. For "stored missing",
// port 1 is selected at index 0 but fails, so 0 is written back. For 7 and -1 there is no such
// slot, nothing is selected, and 0 is written back.
void TestPortDialog::opensOnStoredPort_data()
{
    QTest::addColumn<int>("currentPort");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("currentPortAfter");
    QTest::newRow("none") << 0 << -1 << false << 0;
    QTest::newRow("stored 3") << 3 << 2 << true << 3;
    QTest::newRow("stored missing") << 1 << 0 << false << 0;
    QTest::newRow("edited to 7") << 7 << -1 << false << 0;
    QTest::newRow("edited to -1") << -1 << -1 << false << 0;
}

void TestPortDialog::opensOnStoredPort()
{
    QFETCH(int, currentPort);
    QFETCH(int, selected);
    QFETCH(bool, available);
    QFETCH(int, currentPortAfter);
    DialogFixture fixture;
    fixture.currentPort = qint16(currentPort);

    // Construction alone selects the stored port and runs the check, with no user action.
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    QCOMPARE(ports(dialog)->currentIndex(), selected);
    QVERIFY(available ? saysAvailable(dialog) : saysNotAvailable(dialog));
    QCOMPARE(int(fixture.currentPort), currentPortAfter);
    QVERIFY(!fixture.mscTest.isOpen());
}

void TestPortDialog::confirmStoresPlainNumber()
{
    DialogFixture fixture;
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    // The dialog is shown and exposed so that the click lands and the isVisible checks mean
    // something.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Picking index 2 writes port 3 into currentPort at once, before any confirmation.
    ports(dialog)->setCurrentIndex(2);
    QVERIFY(saysAvailable(dialog));
    QCOMPARE(int(fixture.currentPort), 3);
    QVERIFY(!fixture.mscTest.isOpen());
    confirm(dialog);
    // Confirming stores the number as plain text "3" in the settings.
    QCOMPARE(fixture.settings.storedPort(), QStringLiteral("3"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void TestPortDialog::failedPortCannotBeConfirmed()
{
    DialogFixture fixture;
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // With nothing picked, confirming leaves the dialog open.
    confirm(dialog); // nothing picked yet
    QVERIFY(dialog.isVisible());

    // Index 3 is port 4, the missing path.
    ports(dialog)->setCurrentIndex(3);
    QVERIFY(saysNotAvailable(dialog));
    QCOMPARE(int(fixture.currentPort), 0);
    confirm(dialog);
    QVERIFY(dialog.isVisible());
    QCOMPARE(fixture.settings.storedPort(), QString());
}

void TestPortDialog::failureAfterSuccessWins()
{
    DialogFixture fixture;
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Index 1 (port 2) passes, then index 0 (port 1) fails. The later failure resets currentPort
    // to 0 and blocks confirmation, so the earlier success does not survive.
    ports(dialog)->setCurrentIndex(1);
    QVERIFY(saysAvailable(dialog));
    ports(dialog)->setCurrentIndex(0);
    QVERIFY(saysNotAvailable(dialog));
    QCOMPARE(int(fixture.currentPort), 0);
    confirm(dialog);
    QVERIFY(dialog.isVisible());

    // Closing without confirming keeps what the last test left and stores nothing.
    dialog.reject();
    QCOMPARE(int(fixture.currentPort), 0);
    QCOMPARE(fixture.settings.storedPort(), QString());
}

void TestPortDialog::portInUseIsNotAvailable()
{
    DialogFixture fixture;
    // A second link opens port 2 first, so the dialog's own open of the stored port 2 is refused.
    QSerialPortLink otherProgram;
    otherProgram.selectPort(2);
    QVERIFY2(otherProgram.open(), qPrintable(otherProgram.lastErrorString()));

    fixture.currentPort = 2;
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    QVERIFY(saysNotAvailable(dialog));
    // A failed stored port is cleared to 0, not kept.
    QCOMPARE(int(fixture.currentPort), 0);
    QVERIFY2(verdict(dialog)->toolTip().contains(QStringLiteral("già in uso")),
             qPrintable(verdict(dialog)->toolTip()));
}

// Columns are the stored port, the combo index to pick (-1 for none), and a substring the verdict
// tooltip must contain.
void TestPortDialog::verdictToolTipGivesReason_data()
{
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<int>("picked"); // -1: none
    QTest::addColumn<QString>("reason");
    // A stored port that fails is tested twice; the second test must not hide the first's reason.
    QTest::newRow("stored missing port") << 1 << -1 << Missing + QStringLiteral(" non è presente");
    // Port 3 opens at construction, then index 3 (port 4) fails, and its reason must be the one
    // shown.
    QTest::newRow("picked missing port") << 3 << 3 << Missing + QStringLiteral(" non è presente");
    QTest::newRow("nothing stored") << 0 << -1 << QStringLiteral("Nessuna porta scelta");
    // An out-of-range stored number is named in the reason.
    QTest::newRow("number edited to 7") << 7 << -1 << QStringLiteral("numero di porta 7");
    QTest::newRow("stored port opens") << 2 << -1 << QStringLiteral("si apre correttamente");
}

void TestPortDialog::verdictToolTipGivesReason()
{
    QFETCH(int, storedPort);
    QFETCH(int, picked);
    QFETCH(QString, reason);
    DialogFixture fixture;
    fixture.currentPort = qint16(storedPort);
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    // Without a pick, the tooltip checked is the one left by the check at construction.
    if (picked >= 0)
        ports(dialog)->setCurrentIndex(picked);
    QVERIFY2(verdict(dialog)->toolTip().contains(reason), qPrintable(verdict(dialog)->toolTip()));
}

void TestPortDialog::confirmOnFailedPortTellsWhy()
{
    DialogFixture fixture;
    fixture.currentPort = 1; // stored, but its device is gone
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    // Each emission carries the title as argument 0 and the details as argument 1.
    QSignalSpy informed(&dialog, &FrmConfig::operatorInformed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(saysNotAvailable(dialog));

    confirm(dialog);
    QCOMPARE(informed.count(), 1);
    // Confirming a failed port informs once, with the verdict text as title and details that name
    // the missing path.
    QCOMPARE(informed.at(0).at(0).toString(), QStringLiteral("Porta Non Disponibile!"));
    QVERIFY2(informed.at(0).at(1).toString().contains(Missing),
             qPrintable(informed.at(0).at(1).toString()));
    // Polled, because the box may appear only after the event loop runs.
    QTRY_VERIFY(dialog.findChild<QMessageBox *>("msgPortSetup"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(fixture.settings.storedPort(), QString());
    // Closes the box before the second part, so only the next message is in play.
    dialog.findChild<QMessageBox *>("msgPortSetup")->close();

    // A port that passed, then one that fails: the message names the one that failed.
    ports(dialog)->setCurrentIndex(2);
    ports(dialog)->setCurrentIndex(3);
    confirm(dialog);
    QCOMPARE(informed.count(), 2);
    QVERIFY(informed.at(1).at(1).toString().contains(Missing));
    QVERIFY(!informed.at(1).at(1).toString().contains(fixture.com3.slavePath()));
    QVERIFY(dialog.isVisible());
    QCOMPARE(fixture.settings.storedPort(), QString());
}

void TestPortDialog::freshSettingsNumberTheAdapter()
{
    // Fresh settings with one listed adapter: the dialog numbers it port 1.
    AdapterFixture fixture;
    QVERIFY2(fixture.adapter.isOpen(), qPrintable(fixture.adapter.errorString()));
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest, fixture.lister());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The tooltip is exactly the path and the description, one per line.
    QCOMPARE(toolTipOf(dialog, 0),
             fixture.adapter.slavePath() + QLatin1Char('\n') + fixture.description);
    // A second slot with no device is still listed.
    QVERIFY2(toolTipOf(dialog, 1).contains(QStringLiteral("Nessun dispositivo")),
             qPrintable(toolTipOf(dialog, 1)));
    ports(dialog)->setCurrentIndex(0);
    QVERIFY(saysAvailable(dialog));
    confirm(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(fixture.settings.storedPort(), QStringLiteral("1"));
    // Confirming stores the number and also writes the adapter's path under COM1 in the settings
    // file.
    QVERIFY2(settingsFileText().contains(QStringLiteral("COM1=") + fixture.adapter.slavePath()),
             qPrintable(settingsFileText()));
}

void TestPortDialog::unsavedChoiceIsTold()
{
    AdapterFixture fixture;
    {
        QFile blocker(QFileInfo(fixture.settings.filePath()).absolutePath());
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the settings folder belongs
    }
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest, fixture.lister());
    QSignalSpy informed(&dialog, &FrmConfig::operatorInformed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The adapter is numbered for this run even though nothing can be saved.
    ports(dialog)->setCurrentIndex(0);
    QVERIFY(saysAvailable(dialog));
    confirm(dialog);
    // A save failure informs once, naming the chosen port, yet the dialog still accepts and
    // currentPort becomes 1 for this run.
    QCOMPARE(informed.count(), 1);
    QCOMPARE(informed.at(0).at(0).toString(),
             QStringLiteral("Impossibile salvare la scelta della porta."));
    QVERIFY(informed.at(0).at(1).toString().contains(QStringLiteral("Com 01:")));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(int(fixture.currentPort), 1);
    closeMessageBoxes();
}

// Returns the visible find box by its object name, or null when none is showing; the tests use it
// to see whether a search is running.
static QMessageBox *findBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("msgFindAdapter") && widget->isVisible())
            return qobject_cast<QMessageBox *>(widget);
    return nullptr;
}

void TestPortDialog::findSelectsTheAdapter()
{
    AdapterFixture fixture;
    QTemporaryDir root;
    // The dialog watches root/dev, so the folder must exist before the search starts.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    const QString link = root.filePath(QStringLiteral("dev/ttyUSB0"));
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest, fixture.lister());
    // Roots the dialog's view of the system in the temporary folder.
    dialog.setSystemView(SystemView(root.path()));
    QSignalSpy informed(&dialog, &FrmConfig::operatorInformed);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("cmdTrova"), Qt::LeftButton);
    QTRY_VERIFY(findBox());
    QCOMPARE(findBox()->text(), QStringLiteral("Scollegare l'adattatore e ricollegarlo."));

    // The emulator plugged in under the watched folder stands in for the adapter.
    K7SimProcess emulator({QStringLiteral("--link"), link});
    // The emulator creates the link at root/dev/ttyUSB0 while the search waits.
    QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
    // Up to 10 seconds for the emulator to start and the link to be seen.
    QTRY_COMPARE_WITH_TIMEOUT(informed.size(), 1, 10000);
    // Finding the adapter closes the search box.
    QVERIFY(!findBox());
    // The pseudo-terminal took number 1; the adapter gets the next one and is selected.
    QCOMPARE(ports(dialog)->currentIndex(), 1);
    QCOMPARE(informed.first().first().toString(), QStringLiteral("Adattatore trovato: Com 02:"));
    // The details give the device as /dev/ttyUSB0, the path inside the watched root. The settings
    // file, checked next, stores the full link path under COM2.
    QVERIFY2(informed.first().at(1).toString().contains(QStringLiteral("/dev/ttyUSB0")),
             qPrintable(informed.first().at(1).toString()));
    QVERIFY(settingsFileText().contains(QStringLiteral("COM2=") + link));
    QVERIFY(saysAvailable(dialog));
    QCOMPARE(int(fixture.currentPort), 2);
    closeMessageBoxes();
    // Stopping is checked, so an emulator still running is reported.
    QVERIFY(emulator.stop());
}

void TestPortDialog::findEndsOnEscape()
{
    AdapterFixture fixture;
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest, fixture.lister());
    dialog.setSystemView(SystemView(root.path()));
    QSignalSpy informed(&dialog, &FrmConfig::operatorInformed);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("cmdTrova"), Qt::LeftButton);
    QTRY_VERIFY(findBox());
    // Escape on the box ends the search.
    QTest::keyClick(findBox(), Qt::Key_Escape);
    QTRY_VERIFY(!findBox());
    // An adapter plugged in now is nobody's business.
    QFile device(root.filePath(QStringLiteral("dev/ttyUSB0")));
    // A device appearing after the search ended must not be picked up or reported.
    QVERIFY(device.open(QIODevice::WriteOnly));
    QVERIFY(dialog.isVisible());
    QCOMPARE(informed.size(), 0);
    // It can start again.
    QTest::mouseClick(dialog.findChild<QPushButton *>("cmdTrova"), Qt::LeftButton);
    QTRY_VERIFY(findBox());
    closeMessageBoxes();
    QTRY_VERIFY(!findBox());
}

void TestPortDialog::findTimesOut()
{
    AdapterFixture fixture;
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("dev"))));
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest, fixture.lister());
    dialog.setSystemView(SystemView(root.path()));
    // A 50 ms limit makes the search end quickly with nothing plugged in.
    dialog.setFindTimeLimit(std::chrono::milliseconds(50));
    QSignalSpy informed(&dialog, &FrmConfig::operatorInformed);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("cmdTrova"), Qt::LeftButton);
    QTRY_COMPARE(informed.size(), 1);
    // A timeout informs once with "Nessun adattatore trovato." and closes the search box.
    QCOMPARE(informed.first().first().toString(), QStringLiteral("Nessun adattatore trovato."));
    QVERIFY(!findBox());
    closeMessageBoxes();
}

void TestPortDialog::verdictNamesTheProgramHoldingThePort()
{
    DialogFixture fixture;
    // Another program locks the device, as a terminal program does.
    QProcess holder;
    // flock takes an exclusive lock on com2's slave and holds it while sleep runs for 60 seconds.
    holder.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), fixture.com2.slavePath(),
                                           QStringLiteral("sleep"), QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    QSerialPortLink probe;
    probe.selectPort(2);
    // Polled until the lock is held, since flock may take it only after its process has started.
    QTRY_VERIFY(!probe.open() && probe.lastError() == LinkError::PortInUse);

    fixture.currentPort = 2;
    FrmConfig dialog(fixture.currentPort, &fixture.mscTest);
    QVERIFY(saysNotAvailable(dialog));
    const QString tip = verdict(dialog)->toolTip();
    // The tooltip names the holding program and its PID, and gives a kill command for that PID.
    QVERIFY2(tip.contains(QStringLiteral("occupato da flock (PID %1)").arg(holder.processId())),
             qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("kill %1").arg(holder.processId())), qPrintable(tip));
    // Ends the lock holder so it does not outlive the test.
    holder.kill();
    holder.waitForFinished();
}

QTEST_MAIN(TestPortDialog)
#include "tst_portdialog.moc"
