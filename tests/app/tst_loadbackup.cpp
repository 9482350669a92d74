// The window keeps a copy of what it reads, and never lets the copy get in the way.
#include "backupstore.h"
#include "frmk7.h"
#include "programstate.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "scopedenvironment.h"
#include "settingsstore.h"
#include "tempsettings.h"
#include "toolbarworkflow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

class TestLoadBackup : public QObject {
    Q_OBJECT
private slots:
    void loadLeavesBackup_data();
    void loadLeavesBackup();
    void saveOnReopenedPortKeepsWhatItOverwrites_data();
    void saveOnReopenedPortKeepsWhatItOverwrites();
};

void TestLoadBackup::loadLeavesBackup_data()
{
    QTest::addColumn<bool>("folderBlocked");
    QTest::newRow("backup written") << false;
    QTest::newRow("backup folder blocked by a file") << true;
}

void TestLoadBackup::loadLeavesBackup()
{
    QFETCH(bool, folderBlocked);
    PrivateDataFolder data;
    if (folderBlocked) {
        QFile blocker(QDir(data.path()).filePath(ApplicationName));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    TempSettings settings;
    ScriptedReceiver receiver;
    settings.setPortPath(1, receiver.devicePath());
    settings.setPort(QStringLiteral("1"));
    for (int address = 0; address < 64; ++address)
        receiver.memory[address] = char(200 - address); // a pattern no default could produce
    receiver.memory[0] = char(10);

    ProgramState state;
    FrmK7 window(state);
    QSerialPortLink link;
    ToolbarWorkflow workflow(window, state, link);
    QSignalSpy informed(&workflow, &ToolbarWorkflow::operatorInformed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *toolbar = window.findChild<QToolBar *>("tlbMain");
    QTest::mouseClick(toolbar->widgetForAction(window.toolbarButton(FrmK7::KeyLoad)),
                      Qt::LeftButton);
    QTRY_COMPARE(workflow.phase(), ToolbarPhase::Reading);
    receiver.sendReady("OK");
    QTRY_COMPARE(workflow.phase(), ToolbarPhase::Editing);

    QCOMPARE(informed.count(), 0);
    // A copy that could not be kept is said in the panel, with the folder, and stops nothing.
    auto *note = window.findChild<QLabel *>("lblAvviso");
    QCOMPARE(note->isVisible(), folderBlocked);
    const QStringList backups = BackupStore::list();
    if (folderBlocked) {
        QVERIFY2(note->text().contains(BackupStore::directory()), qPrintable(note->text()));
        QVERIFY(backups.isEmpty());
    } else {
        QCOMPARE(backups.size(), 1);
        QFile file(backups.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), receiver.memory);
    }
}

void TestLoadBackup::saveOnReopenedPortKeepsWhatItOverwrites_data()
{
    QTest::addColumn<bool>("tails"); // every answer drags a byte, back to back
    QTest::newRow("clean read before the writes") << false;
    QTest::newRow("answers with a tail") << true;
}

void TestLoadBackup::saveOnReopenedPortKeepsWhatItOverwrites()
{
    QFETCH(bool, tails);
    PrivateDataFolder data;
    TempSettings settings;
    ScriptedReceiver receiver;
    settings.setPortPath(1, receiver.devicePath());
    settings.setPort(QStringLiteral("1"));
    receiver.memory[0] = char(10);  // alarm 10 s
    receiver.memory[5] = char(1);   // first strip 1
    receiver.memory[7] = char(100); // last strip 100

    ProgramState state;
    FrmK7 window(state);
    QSerialPortLink link;
    ToolbarWorkflow workflow(window, state, link);
    QSignalSpy informed(&workflow, &ToolbarWorkflow::operatorInformed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *toolbar = window.findChild<QToolBar *>("tlbMain");
    const auto click = [&](const QString &key) {
        QTest::mouseClick(toolbar->widgetForAction(window.toolbarButton(key)), Qt::LeftButton);
    };
    click(FrmK7::KeyLoad);
    QTRY_COMPARE(workflow.phase(), ToolbarPhase::Reading);
    receiver.sendReady("OK");
    QTRY_COMPARE(workflow.phase(), ToolbarPhase::Editing);
    QCOMPARE(BackupStore::list().size(), 1);

    // The port was lost while editing, and another receiver is on the cable when SAVE reopens it.
    workflow.mscK7().close();
    for (int address = 0; address < 64; ++address)
        receiver.memory[address] = char(100 + address);
    const QByteArray overwritten = receiver.memory;
    if (tails)
        receiver.setTrailingBytes("!", std::chrono::nanoseconds(0));
    click(FrmK7::KeySave);
    receiver.sendReady("OK");
    // Answers that drag a byte are read as LOAD reads them.
    QTRY_VERIFY_WITH_TIMEOUT(workflow.phase() != ToolbarPhase::Reading &&
                                 workflow.phase() != ToolbarPhase::Writing,
                             20000);
    QVERIFY2(informed.isEmpty(), qPrintable(informed.value(0).value(1).toString()));
    QCOMPARE(workflow.phase(), ToolbarPhase::Idle);
    QCOMPARE(receiver.memory.at(0), char(10)); // the edits were written

    // The copy is what the receiver held, also when its answers drag a byte.
    const QStringList backups = BackupStore::list();
    QCOMPARE(backups.size(), 2);
    QFile file(backups.last());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), overwritten);
}

QTEST_MAIN(TestLoadBackup)
#include "tst_loadbackup.moc"
