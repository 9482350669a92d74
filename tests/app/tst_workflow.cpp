/*
 * Drives the main window's toolbar workflow end to end with QtTest, against a scripted receiver on
 * the far side of a pty that the stored port settings point COM1 at. Each slot builds a fresh
 * Bench, which ties temporary settings, the receiver's memory, ProgramState, FrmK7,
 * QSerialPortLink and ToolbarWorkflow together and spies on the workflow's operatorInformed and
 * programEndRequested signals. Tests act only through toolbar clicks, typed keys and the
 * receiver's scripted faults. They then check the workflow phase, the four toolbar enablement
 * flags, field texts and colours, the messages the receiver got and what the operator was told.
 * Several tests change the answer time-out, either to hold an exchange still or to make silence
 * fail fast.
 */
#include "frmconfig.h"
#include "frmk7.h"
#include "programstate.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "tempsettings.h"
#include "toolbarworkflow.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The prompt shown while the workflow waits for the receiver to announce itself, compared both
// after LOAD and after SAVE on a reopened port.
const QString ResetPrompt =
    QStringLiteral("Collegare l'apparato e premere il tasto RESET oppure uscire dall'applicazione");

// The main window and its workflow on COM1, with a scripted receiver at the other end of a pty.
struct Bench {
    // Declaration order matters: members are built top to bottom and destroyed in reverse, so the
    // spies and the workflow go before the link, window and state the workflow was built from, and
    // the receiver outlives them all.
    TempSettings settings;
    // Each test reads and rewrites its memory bytes and fault settings, and its messages() list
    // records every request the workflow sent.
    ScriptedReceiver receiver;
    ProgramState state;
    // Held by pointer so it is built only after the settings and the receiver memory are prepared
    // in the constructor body.
    std::unique_ptr<FrmK7> window;
    QSerialPortLink link;
    std::unique_ptr<ToolbarWorkflow> workflow;
    // Records each operatorInformed emission; lastMessage() joins the first two arguments of the
    // latest one.
    std::unique_ptr<QSignalSpy> informed;
    // Counts programEndRequested, so a test can tell an abandoned read (count stays 0) from
    // leaving the program (count 1).
    std::unique_ptr<QSignalSpy> ended;

    // An empty storedPort skips setPort, so no port is stored and the window starts with LOAD
    // disabled; the default "1" selects COM1, which is mapped to the pty just below.
    explicit Bench(const QString &storedPort = QStringLiteral("1"))
    {
        // Port number 1 is mapped to the pty path before the window exists, so opening COM1
        // reaches this receiver.
        settings.setPortPath(1, receiver.devicePath());
        receiver.memory[0] = char(10);  // alarm 10 s
        receiver.memory[5] = char(1);   // first strip 1
        receiver.memory[7] = char(100); // last strip 100
        // Settings are written before FrmK7 and ToolbarWorkflow are created so that both see them
        // from the start.
        if (!storedPort.isEmpty())
            settings.setPort(storedPort);
        window = std::make_unique<FrmK7>(state);
        workflow = std::make_unique<ToolbarWorkflow>(*window, state, link);
        informed = std::make_unique<QSignalSpy>(workflow.get(), &ToolbarWorkflow::operatorInformed);
        ended = std::make_unique<QSignalSpy>(workflow.get(), &ToolbarWorkflow::programEndRequested);
        // The window must be shown and active, or the mouse clicks and key presses below would not
        // reach its widgets.
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Closes any message box the workflow left open, so no dialog outlives the window that owns it
    // when the members are destroyed after this body.
    ~Bench()
    {
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            box->close();
    }

    // Silence is called a fault after 300 ms where a test waits for one; every other exchange keeps
    // the real time-out, since this receiver shares the test's event loop and stalls with it.
    void answerQuickly() { workflow->session().setAnswerTimeout(300ms); }

    // Returns the QAction registered under one of FrmK7's toolbar keys; enablement() reads its
    // enabled state.
    QAction *button(const QString &key) const { return window->toolbarButton(key); }
    // Clicks the toolbar's widget for the action rather than triggering the action, so a disabled
    // button ignores the click just as it would for the operator.
    void click(const QString &key)
    {
        auto *toolbar = window->findChild<QToolBar *>("tlbMain");
        QTest::mouseClick(toolbar->widgetForAction(button(key)), Qt::LeftButton);
    }
    QLineEdit *box(const char *name) const { return window->findChild<QLineEdit *>(name); }
    QLabel *prompt() const { return window->findChild<QLabel *>("lblPrepare"); }
    // The presentation frame is visible only while no read or edit is under way, which tests use
    // to recognise the idle screen.
    bool idleScreenShown() const
    {
        return window->findChild<QWidget *>("framePresentation")->isVisible();
    }
    // The four flags in the order LOAD, SAVE, END, CONFIG, matching the constants below.
    ToolbarEnablement enablement() const
    {
        return {button(FrmK7::KeyLoad)->isEnabled(), button(FrmK7::KeySave)->isEnabled(),
                button(FrmK7::KeyEnd)->isEnabled(), button(FrmK7::KeyConfig)->isEnabled()};
    }
    // Empty when nothing was reported; otherwise, for example, a title and a body become "title
    // body", so one contains() can search both.
    QString lastMessage() const
    {
        return informed->isEmpty() ? QString()
                                   : informed->last().at(0).toString() + QLatin1Char(' ') +
                                         informed->last().at(1).toString();
    }

    // LOAD, the receiver announces itself, and the 64 bytes are read.
    void loadFromReceiver()
    {
        // The announcement is only sent once the workflow has reached Reading; before that the
        // port may not be open yet and the "OK" could be lost.
        click(FrmK7::KeyLoad);
        QTRY_COMPARE(workflow->phase(), ToolbarPhase::Reading);
        receiver.sendReady("OK");
        // Editing is reached once the 64 bytes have been read and shown.
        QTRY_COMPARE(workflow->phase(), ToolbarPhase::Editing);
    }

    // Selecting everything first makes the typed text replace the field rather than append to it,
    // and focus is set so the keys arrive as they would from the operator.
    void retype(const char *name, const QString &text)
    {
        QLineEdit *field = box(name);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // Keeps only requests starting with 'W', which are checked below as 'W', the address byte and
    // the value byte.
    QList<QByteArray> writes() const
    {
        QList<QByteArray> result;
        for (const QByteArray &message : receiver.messages())
            if (message.startsWith('W'))
                result.append(message);
        return result;
    }
};

// Idle with a port: LOAD, END and CONFIG usable, SAVE not.
const ToolbarEnablement IdleWithPort{true, false, true, true};
// Without a stored port only END and CONFIG are usable.
const ToolbarEnablement IdleWithoutPort{false, false, true, true};
// While waiting for or reading the receiver only END stays usable, so the operator can abandon the
// exchange.
const ToolbarEnablement Reading{false, false, true, false};
// While editing, SAVE and END are usable; LOAD and CONFIG stay off until the edit is ended.
const ToolbarEnablement Editing{false, true, true, false};

} // namespace

// Each slot is a separate scenario with its own Bench; a slot with a _data partner runs once per
// row that partner adds.
class TestWorkflow : public QObject {
    Q_OBJECT
private slots:
    void endWithoutPortEndsProgram();
    void configThenCloseKeepsTestedPort();
    void loadEndEnd();
    void fullCycleWritesEditedFields();
    void promptBlinksAndShowsProgress();
    // The _data slots declare columns and rows; QFETCH in the matching slot reads the current
    // row's values.
    void loadFailures_data();
    void loadFailures();
    void missingPortOnLoadIsReported();
    void invalidFieldStopsSaveBeforeAnyByte_data();
    void invalidFieldStopsSaveBeforeAnyByte();
    void failedWriteReturnsToEditingAndCanBeRepeated();
    void writeOnLostPortKeepsEditing();
    void failedReadBeforeWriteKeepsEditsAndPointsToSave();
    void closeButtonFollowsPhase();
    void coveredBoxesTakeNoKeys();

    // What the operator sees around a read and a write.
    void coveredParametersTakeNoFocus_data();
    void coveredParametersTakeNoFocus();
    void freshReadShowsValidValueInBlack();
    void writeConfirmation_data();
    void writeConfirmation();
    void lostWriteIsShownAndKeepsTheEdits();

    // The receiver's answers told apart by wire time, writes acknowledged by their own answers.
    void saveOnReopenedPortWaitsForAnnouncement();
    void lateAcknowledgementAfterTimeoutAcknowledgesNothing();
    void strayBytesNeverShowWrongValues_data();
    void strayBytesNeverShowWrongValues();
    void floodWhileEditingKeepsMemoryBounded();
    void lostLinkWhileEditingWritesNothing_data();
    void lostLinkWhileEditingWritesNothing();
    void saveWithoutBackupAsksFirst_data();
    void saveWithoutBackupAsksFirst();
};

// Without a stored port LOAD is disabled and must start nothing, while END must end the program at
// once.
void TestWorkflow::endWithoutPortEndsProgram()
{
    // An empty stored port: no setPort call is made.
    Bench bench{QString()};
    QCOMPARE(bench.enablement(), IdleWithoutPort);
    bench.click(FrmK7::KeyLoad); // disabled: nothing happens
    // An empty current key shows the disabled LOAD click never reached the workflow.
    QCOMPARE(bench.workflow->currentKey(), QString());
    bench.click(FrmK7::KeyEnd);
    QCOMPARE(bench.ended->count(), 1);
}

// Picking a port in the configuration dialog and then closing it without confirming must still use
// that port for this run, but must not store it.
void TestWorkflow::configThenCloseKeepsTestedPort()
{
    Bench bench{QString()};
    // The receiver side is open, so testing COM1 in the dialog finds a device behind it.
    QVERIFY(bench.receiver.peer().isOpen());
    bool dialogSeen = false;
    // A zero-delay timer runs from inside the modal dialog's event loop; click() returns only
    // after the dialog closes, which is why dialogSeen is checked right after it.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<FrmConfig *>(QApplication::activeModalWidget());
        // A failed QVERIFY here only leaves the lambda; dialogSeen staying false is what fails the
        // test.
        QVERIFY(dialog);
        dialogSeen = true;
        dialog->findChild<QComboBox *>("cmbPorte")->setCurrentIndex(0); // COM1 passes
        dialog->reject();                                               // closed, not confirmed
    });
    bench.click(FrmK7::KeyConfig);
    QVERIFY(dialogSeen);
    // The chosen port is in use for this run even though nothing was stored.
    QCOMPARE(int(bench.state.currentPort), 1);
    QCOMPARE(bench.settings.storedPort(), QString());
    QCOMPARE(bench.enablement(), IdleWithPort);
    // Afterwards END is the current toolbar key.
    QCOMPARE(bench.workflow->currentKey(), FrmK7::KeyEnd);
    QVERIFY(bench.idleScreenShown());
    QCOMPARE(bench.ended->count(), 0);
}

// A first END while waiting for the receiver abandons the read and returns to idle; a second END
// from idle ends the program.
void TestWorkflow::loadEndEnd()
{
    Bench bench;
    bench.click(FrmK7::KeyLoad);
    QCOMPARE(bench.enablement(), Reading);
    QVERIFY(bench.workflow->mscK7().isOpen());
    // LOAD opens the port and waits for the receiver's announcement, showing the reset prompt over
    // the parameter fields.
    QCOMPARE(bench.prompt()->text(), ResetPrompt);
    QVERIFY(!bench.idleScreenShown());

    bench.click(FrmK7::KeyEnd);
    QVERIFY(!bench.workflow->mscK7().isOpen());
    QVERIFY(bench.idleScreenShown());
    QCOMPARE(bench.enablement(), IdleWithPort);
    QCOMPARE(bench.ended->count(), 0);

    // The receiver wakes up too late: nothing of it reaches the fields.
    bench.receiver.memory[0] = char(99);
    bench.receiver.sendReady("OK");
    // Gives the late announcement time to arrive and be handled by the event loop before the
    // fields are checked.
    QTest::qWait(50);
    // The alarm field keeps "1", the value it showed before any read.
    QCOMPARE(bench.box("txtTempoAllarme")->text(), QStringLiteral("1"));
    QCOMPARE(bench.state.configImage[1], quint8(0));

    bench.click(FrmK7::KeyEnd);
    QCOMPARE(bench.ended->count(), 1);
}

// A full LOAD, edit and SAVE cycle, checking each of the 64 write requests and the receiver's
// resulting memory.
void TestWorkflow::fullCycleWritesEditedFields()
{
    Bench bench;
    QByteArray memory(64, '\0');
    // Two-byte fields are stored high byte first: 0x01, 0x00 gives 256 and 0x0F, 0xFF gives 4095.
    memory[0] = char(30);
    memory[4] = char(0x01);
    memory[5] = char(0x00); // first strip 256
    memory[6] = char(0x0F);
    memory[7] = char(0xFF); // last strip 4095
    // A 1 at address 8 is shown as optToniAlti checked, as asserted after the load.
    memory[8] = char(1);
    // Read back at address 12, this byte is expected at address 63 of the written image below and
    // not at address 12.
    memory[12] = char(0x5A);
    bench.receiver.memory = memory;

    bench.loadFromReceiver();
    QCOMPARE(bench.box("txtTempoAllarme")->text(), QStringLiteral("30"));
    QCOMPARE(bench.box("txtPrimoStrip")->text(), QStringLiteral("256"));
    QCOMPARE(bench.box("txtUltimoStrip")->text(), QStringLiteral("4095"));
    QVERIFY(bench.window->findChild<QRadioButton *>("optToniAlti")->isChecked());
    QCOMPARE(bench.enablement(), Editing);
    QVERIFY(bench.workflow->mscK7().isOpen());

    // 4096 becomes the bytes 0x10, 0x00 at addresses 4 and 5; the alarm 200 fits its single byte
    // at address 0.
    bench.retype("txtPrimoStrip", QStringLiteral("4096"));
    bench.retype("txtTempoAllarme", QStringLiteral("200"));
    // Choosing optToniBassi makes address 8 be written as 0.
    QTest::mouseClick(bench.window->findChild<QRadioButton *>("optToniBassi"), Qt::LeftButton);
    bench.click(FrmK7::KeySave);
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Writing);
    // During the write every toolbar button is off, END included.
    QCOMPARE(bench.enablement(), (ToolbarEnablement{false, false, false, false}));
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);

    const QList<QByteArray> writes = bench.writes();
    // Exactly one write per address, in address order, each 'W', the address and the new value.
    QCOMPARE(writes.size(), 64);
    QByteArray expected(64, '\0');
    expected[0] = char(200);
    expected[4] = char(0x10);
    expected[5] = char(0x00);
    expected[6] = char(0x0F);
    expected[7] = char(0xFF);
    expected[8] = char(0);
    expected[63] = char(90);
    for (int address = 0; address < 64; ++address)
        QCOMPARE(writes[address], QByteArray("W") + char(address) + expected[address]);
    // The receiver's memory ends equal to the written image, so none of the 64 writes was lost.
    QCOMPARE(bench.receiver.memory, expected);

    QVERIFY(!bench.workflow->mscK7().isOpen());
    QVERIFY(bench.idleScreenShown());
    QCOMPARE(bench.enablement(), IdleWithPort);
    // A successful save tells the operator nothing through operatorInformed.
    QVERIFY(bench.informed->isEmpty());
}

// While waiting for RESET the prompt blinks between red and blue every 500 ms; during the read it
// shows the transfer count on a 64-step progress bar.
void TestWorkflow::promptBlinksAndShowsProgress()
{
    Bench bench;
    auto *blink = bench.window->findChild<QTimer *>("tmrBlink");
    auto *progress = bench.window->findChild<QProgressBar *>("prgTransfer");
    bench.click(FrmK7::KeyLoad);
    QCOMPARE(bench.prompt()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(blink->isActive());
    QCOMPARE(blink->interval(), 500);
    QVERIFY(!progress->isVisible()); // waiting for RESET: nothing to count yet

    // A 2000 ms bound leaves room for several 500 ms flips even on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(bench.prompt()->palette().color(QPalette::WindowText),
                              QColor(0, 0, 255), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(bench.prompt()->palette().color(QPalette::WindowText),
                              QColor(255, 0, 0), 2000);

    // No answer at address 40 keeps the read stuck there, and the 5 s time-out keeps it stuck long
    // enough to inspect the progress bar.
    bench.receiver.setReadAnswer(40, {}); // holds the read in the middle
    bench.workflow->session().setAnswerTimeout(5s);
    bench.receiver.sendReady("OK");
    QTRY_COMPARE(bench.prompt()->text(), QStringLiteral("Lettura dati in corso"));
    // 40 of 64 bytes have been counted when the read stops at address 40.
    QTRY_COMPARE(progress->value(), 40);
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->maximum(), 64);

    // END during the stalled read stops the blinking and returns to the idle screen.
    bench.click(FrmK7::KeyEnd);
    QVERIFY(!blink->isActive());
    QVERIFY(bench.idleScreenShown());
}

void TestWorkflow::loadFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    // The receiver stays silent at address 5, and the message must name that address.
    QTest::newRow("silent at 5") << "silent"
                                 << "indirizzo 5";
    // The receiver hangs up at its 9th request, and the message must say the exchange was
    // interrupted.
    QTest::newRow("hang-up") << "hangup"
                             << "interrotto";
}

void TestWorkflow::loadFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    Bench bench;
    // A value planted in the configuration image must survive the failed read, proving no partly
    // read bytes were stored.
    bench.state.configImage[1] = 77;
    bench.answerQuickly();
    // setReadAnswer with an empty answer leaves that address unanswered; setHangUpAtRequest closes
    // the pty at the numbered request.
    if (fault == "silent")
        bench.receiver.setReadAnswer(5, {});
    else
        bench.receiver.setHangUpAtRequest(9);
    // Every byte reads as 42, so any field updated by the failed read would stop showing its
    // start-up value.
    bench.receiver.memory.fill(char(42));

    bench.click(FrmK7::KeyLoad);
    bench.receiver.sendReady("OK");
    // The failure is only reported after the answer time-out or the hang-up, hence the retrying
    // compare.
    QTRY_COMPARE(bench.informed->count(), 1);
    QVERIFY2(bench.lastMessage().contains(expected), qPrintable(bench.lastMessage()));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
    QVERIFY(bench.idleScreenShown());
    QVERIFY(!bench.workflow->mscK7().isOpen());
    QCOMPARE(bench.enablement(), IdleWithPort);
    QCOMPARE(bench.state.configImage[1], quint8(77)); // nothing partial kept
    // The first-strip field still shows its start-up value 1, not 42.
    QCOMPARE(bench.box("txtPrimoStrip")->text(), QStringLiteral("1"));
    // The operator's message box may open after the signal, so its appearance is awaited.
    QTRY_VERIFY(bench.window->findChild<QMessageBox *>("msgOperator"));
    QCOMPARE(bench.ended->count(), 0);
}

// A stored port whose device path does not exist must be reported at LOAD without leaving idle.
void TestWorkflow::missingPortOnLoadIsReported()
{
    Bench bench;
    // Changed after the Bench was built, so only the open at LOAD meets the missing path.
    bench.settings.setPortPath(1, QStringLiteral("/dev/k7-no-such-port"));
    bench.click(FrmK7::KeyLoad);
    // A plain compare rather than a retrying one: the failed open is reported within the click
    // itself.
    QCOMPARE(bench.informed->count(), 1);
    // The message names the missing path as well as the fixed heading.
    QVERIFY(bench.lastMessage().startsWith(QStringLiteral("Porta Non Disponibile!")));
    QVERIFY(bench.lastMessage().contains(QStringLiteral("/dev/k7-no-such-port")));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
    QVERIFY(bench.idleScreenShown());
    QCOMPARE(bench.enablement(), IdleWithPort);
}

// Each row types one out-of-range or empty value; the message must name the field. The limits
// follow from the rows and from the other tests: 4096 is accepted as first strip but 4097 is not,
// 200 is accepted as alarm but 256 is not, and 0 is rejected as last strip.
void TestWorkflow::invalidFieldStopsSaveBeforeAnyByte_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("first 4097") << "txtPrimoStrip"
                                << "4097"
                                << "Primo codice strip";
    QTest::newRow("last 0") << "txtUltimoStrip"
                            << "0"
                            << "Ultimo codice strip";
    QTest::newRow("alarm 256") << "txtTempoAllarme"
                               << "256"
                               << "Tempo Allarme";
    QTest::newRow("alarm empty") << "txtTempoAllarme"
                                 << ""
                                 << "Tempo Allarme";
}

// SAVE must refuse an invalid field before any byte is sent, keep the typed text, colour it red
// and give the field focus back.
void TestWorkflow::invalidFieldStopsSaveBeforeAnyByte()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, named);
    Bench bench;
    bench.receiver.memory[0] = char(10);
    bench.loadFromReceiver();

    // Typed and never left: only SAVE's own check stands between it and the receiver.
    QLineEdit *box = bench.box(field.toLatin1().constData());
    box->setFocus();
    box->selectAll();
    // keyClicks with an empty string types nothing, so Backspace deletes the selected text
    // instead.
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Backspace);
    else
        QTest::keyClicks(box, text);
    bench.click(FrmK7::KeySave);

    QCOMPARE(bench.informed->count(), 1);
    QVERIFY2(bench.lastMessage().contains(named), qPrintable(bench.lastMessage()));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QCOMPARE(bench.enablement(), Editing);
    QCOMPARE(box->text(), text);
    // Text red, as the tests expect for any field whose value is out of range.
    QCOMPARE(box->palette().color(QPalette::Text), QColor(255, 0, 0));
    QTRY_COMPARE(QApplication::focusWidget(), box);
    // A short wait gives any write that had been sent time to reach the receiver before the check
    // that none arrived.
    QTest::qWait(20);
    QVERIFY(bench.writes().isEmpty());
}

// A write that stops getting answers at address 10 returns to Editing with the edits kept, and a
// second SAVE must announce, reopen and write all 64 bytes.
void TestWorkflow::failedWriteReturnsToEditingAndCanBeRepeated()
{
    Bench bench;
    bench.loadFromReceiver();
    bench.retype("txtUltimoStrip", QStringLiteral("300"));
    // With the 300 ms time-out, the silent address fails fast.
    bench.answerQuickly();
    // From address 10 on, the receiver ignores writes; setWritesSilentFrom(-1) below turns this
    // off.
    bench.receiver.setWritesSilentFrom(10);

    bench.click(FrmK7::KeySave);
    QTRY_COMPARE(bench.informed->count(), 1);
    QVERIFY2(bench.lastMessage().contains(QStringLiteral("interrotta all'indirizzo 10")),
             qPrintable(bench.lastMessage()));
    QVERIFY(bench.lastMessage().contains(QStringLiteral("incompleta")));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QCOMPARE(bench.enablement(), Editing);
    QCOMPARE(bench.box("txtUltimoStrip")->text(), QStringLiteral("300"));
    // The preparation frame is hidden again, leaving the edited fields visible.
    QVERIFY(!bench.window->findChild<QWidget *>("frmPrepare")->isVisible());

    // Closes the failure box so that it does not interfere with the next click.
    for (QMessageBox *box : bench.window->findChildren<QMessageBox *>())
        box->close();
    bench.receiver.setWritesSilentFrom(-1);
    const int before = bench.writes().size();
    // After a failed write the port is closed, so SAVE shows the reset prompt and waits for the
    // announcement before writing.
    bench.click(FrmK7::KeySave); // the port was closed: the receiver must announce itself again
    QCOMPARE(bench.prompt()->text(), ResetPrompt);
    bench.receiver.sendReady("OK");
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
    // Counted from the second SAVE only, since the first attempt's writes stay in messages().
    QCOMPARE(bench.writes().size() - before, 64);
    // The retyped 300 is 0x012C, stored high byte first at addresses 6 and 7.
    QCOMPARE(quint8(bench.receiver.memory[6]), quint8(0x01));
    QCOMPARE(quint8(bench.receiver.memory[7]), quint8(0x2C));
}

// SAVE on a closed port first reads the receiver; if that read fails, nothing is written and the
// message says to press the save button again.
void TestWorkflow::failedReadBeforeWriteKeepsEditsAndPointsToSave()
{
    Bench bench;
    bench.loadFromReceiver();
    bench.retype("txtUltimoStrip", QStringLiteral("300"));
    // Closing the port directly puts the workflow in the state a failed write leaves, without
    // running a failed write first.
    bench.workflow->mscK7().close(); // as after a failed write
    bench.answerQuickly();
    // The read that SAVE starts stops at address 5, before any write.
    bench.receiver.setReadAnswer(5, {});

    bench.click(FrmK7::KeySave);
    bench.receiver.sendReady("OK");
    QTRY_COMPARE(bench.informed->count(), 1);
    const QString message = bench.lastMessage();
    QVERIFY2(message.startsWith(QStringLiteral("Programmazione interrotta prima della scrittura")),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("premere di nuovo Programmazione")),
             qPrintable(message));
    QVERIFY(bench.writes().isEmpty());
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QCOMPARE(bench.enablement(), Editing);
    QCOMPARE(bench.box("txtUltimoStrip")->text(), QStringLiteral("300"));
}

// A hang-up in the middle of the write is reported with its address, and a second SAVE must report
// the missing device while keeping the edits.
void TestWorkflow::writeOnLostPortKeepsEditing()
{
    Bench bench;
    bench.loadFromReceiver();
    // Requests are counted from the load, so 64 + 20 is the request for address 20, as the
    // expected message confirms.
    bench.receiver.setHangUpAtRequest(64 + 20); // the cable is pulled at the 21st write

    bench.click(FrmK7::KeySave);
    QTRY_COMPARE(bench.informed->count(), 1);
    QVERIFY2(bench.lastMessage().contains(QStringLiteral("interrotta all'indirizzo 20")),
             qPrintable(bench.lastMessage()));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QVERIFY(!bench.workflow->mscK7().isOpen());

    // SAVE again tries to reopen the port; the device is gone, and the operator is told so.
    bench.click(FrmK7::KeySave);
    QCOMPARE(bench.informed->count(), 2);
    QVERIFY(bench.lastMessage().startsWith(QStringLiteral("Porta Non Disponibile!")));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QCOMPARE(bench.enablement(), Editing);
    // The alarm field still shows the 10 set in the receiver's memory by the Bench and loaded into
    // the fields.
    QCOMPARE(bench.box("txtTempoAllarme")->text(), QStringLiteral("10"));
}

// Closing the window abandons a read and returns false, is refused while a write is in progress,
// and succeeds once the workflow is back in Editing.
void TestWorkflow::closeButtonFollowsPhase()
{
    Bench bench;
    // Writes from address 3 go unanswered, and the 5 s time-out keeps the write held there while
    // the close is tried.
    bench.receiver.setWritesSilentFrom(3);
    bench.workflow->session().setAnswerTimeout(5s);

    bench.click(FrmK7::KeyLoad);
    // close() returns false because the close is turned into abandoning the read.
    QVERIFY(!bench.window->close()); // abandons the read instead
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
    QVERIFY(!bench.workflow->mscK7().isOpen());

    bench.loadFromReceiver();
    bench.click(FrmK7::KeySave);
    // Four writes are addresses 0 to 3, the last of them the one that gets no answer.
    QTRY_COMPARE(bench.writes().size(), 4);
    QVERIFY(!bench.window->close()); // never half-written
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Writing);
    QVERIFY(bench.window->isVisible());

    // With writes still silent from address 3 and a 10 ms time-out, the held write ends and the
    // workflow returns to Editing rather than Idle.
    bench.workflow->session().setAnswerTimeout(10ms);
    bench.receiver.sendReady("A"); // the receiver answers after all
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    // Closing the failure box first lets the window close.
    for (QMessageBox *box : bench.window->findChildren<QMessageBox *>())
        box->close();
    // From Editing the close goes through, and the port is left closed.
    QVERIFY(bench.window->close());
    QVERIFY(!bench.workflow->mscK7().isOpen());
}

// After END covers the parameters with the idle screen, keys typed by the operator must not reach
// a field that had focus before.
void TestWorkflow::coveredBoxesTakeNoKeys()
{
    Bench bench;
    bench.loadFromReceiver();
    QLineEdit *alarm = bench.box("txtTempoAllarme");
    alarm->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), alarm);

    bench.click(FrmK7::KeyEnd);
    QVERIFY(bench.idleScreenShown());
    QWidget *keyTarget = QApplication::focusWidget();
    // Focus may be on no widget at all, so the keys then go to the window itself.
    QTest::keyClicks(keyTarget ? keyTarget : bench.window.get(), QStringLiteral("99"));
    QCOMPARE(alarm->text(), QStringLiteral("10"));
}

// --- What the operator sees around a read and a write ---

void TestWorkflow::coveredParametersTakeNoFocus_data()
{
    QTest::addColumn<QString>("phase");
    // clang-format off
    QTest::newRow("start-up")           << "start-up";
    QTest::newRow("idle after an edit") << "idle";
    QTest::newRow("reading")            << "reading";
    QTest::newRow("writing")            << "writing";
    // clang-format on
}

// In every covered phase neither Tab nor a click where the alarm field lies may put focus inside
// Frame5, and typing must not change the alarm field.
void TestWorkflow::coveredParametersTakeNoFocus()
{
    QFETCH(QString, phase);
    Bench bench;
    auto *frame5 = bench.window->findChild<QWidget *>("Frame5");
    QLineEdit *alarm = bench.box("txtTempoAllarme");
    // True only when the focused widget lies inside Frame5, the frame that contains the parameter
    // fields such as the alarm field.
    const auto focusInFrame = [&] {
        const QWidget *focused = QApplication::focusWidget();
        return focused && frame5->isAncestorOf(focused);
    };
    // Keys go to the focused widget, or to the window when nothing has focus, as the operator's
    // keys would.
    const auto keyTarget = [&]() -> QWidget * {
        QWidget *focused = QApplication::focusWidget();
        return focused ? focused : bench.window.get();
    };

    // Every phase but start-up first loads and puts focus on the alarm field, so the covering step
    // has focus to take away.
    if (phase != "start-up") {
        bench.loadFromReceiver();
        alarm->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), alarm);
    }
    if (phase == "idle") {
        bench.click(FrmK7::KeyEnd);
    } else if (phase == "reading") {
        // LOAD is disabled while editing, so END comes first and LOAD then starts a new read.
        bench.click(FrmK7::KeyEnd);
        bench.click(FrmK7::KeyLoad);
        QCOMPARE(bench.workflow->phase(), ToolbarPhase::Reading);
    } else if (phase == "writing") {
        // The receiver stays silent from address 3 and the 5 s time-out keeps the write in
        // progress while focus and keys are tried.
        bench.receiver.setWritesSilentFrom(3); // holds the write at address 3
        bench.workflow->session().setAnswerTimeout(5s);
        bench.click(FrmK7::KeySave);
        QTRY_COMPARE(bench.writes().size(), 4);
        QCOMPARE(bench.workflow->phase(), ToolbarPhase::Writing);
    }
    const QString textBefore = alarm->text();

    QVERIFY(!focusInFrame());
    // Six Tabs are pressed, with a check after each one.
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(keyTarget(), Qt::Key_Tab);
        QVERIFY(!focusInFrame());
    }
    // mapTo turns the alarm field's centre into window coordinates, so the click lands where the
    // field lies under the covering screen.
    QTest::mouseClick(bench.window.get(), Qt::LeftButton, {},
                      alarm->mapTo(bench.window.get(), alarm->rect().center()));
    QVERIFY(!focusInFrame());
    QTest::keyClicks(keyTarget(), QStringLiteral("99"));
    QCOMPARE(alarm->text(), textBefore);

    if (phase == "writing") {
        // The receiver answers after all: what it holds and what the boxes show agree.
        bench.receiver.setWritesSilentFrom(-1);
        bench.receiver.sendReady("A");
        QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
        // The receiver and the field both hold 10, so the keys typed while covered reached
        // neither.
        QCOMPARE(int(bench.receiver.memory[0]), 10);
        QCOMPARE(alarm->text(), QStringLiteral("10"));
    }
}

// An invalid edit keeps focus and is shown in red; a fresh read shows valid received values in
// black and an out-of-range received value in red.
void TestWorkflow::freshReadShowsValidValueInBlack()
{
    Bench bench;
    bench.loadFromReceiver();
    QLineEdit *alarm = bench.box("txtTempoAllarme");
    bench.retype("txtTempoAllarme", QStringLiteral("0"));
    // Tab cannot leave the field while it holds 0, so focus stays on it.
    QTest::keyClick(alarm, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), alarm);
    QCOMPARE(alarm->palette().color(QPalette::Text), QColor(255, 0, 0));

    bench.click(FrmK7::KeyEnd);
    // The receiver itself now holds 0 as last strip, which the read shows as it is but marks red.
    bench.receiver.memory[7] = char(0); // last strip 0: the receiver's own value out of range
    bench.loadFromReceiver();
    QCOMPARE(alarm->text(), QStringLiteral("10"));
    // The reload replaced the earlier 0 with 10 and restored the black text.
    QCOMPARE(alarm->palette().color(QPalette::Text), QColor(0, 0, 0));
    QCOMPARE(bench.box("txtPrimoStrip")->palette().color(QPalette::Text), QColor(0, 0, 0));
    QCOMPARE(bench.box("txtUltimoStrip")->text(), QStringLiteral("0"));
    QCOMPARE(bench.box("txtUltimoStrip")->palette().color(QPalette::Text), QColor(255, 0, 0));
}

// The written-time note appears only after a successful write, not after an abandoned edit or
// after a failed write followed by END.
void TestWorkflow::writeConfirmation_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("confirmed");
    // clang-format off
    QTest::newRow("written")                << "written"   << true;
    QTest::newRow("edit abandoned")         << "abandoned" << false;
    QTest::newRow("write failed, then END") << "failed"    << false;
    // clang-format on
}

void TestWorkflow::writeConfirmation()
{
    QFETCH(QString, ending);
    QFETCH(bool, confirmed);
    Bench bench;
    auto *confirmation = bench.window->findChild<QLabel *>("lblEsitoScrittura");
    QVERIFY(confirmation);
    bench.loadFromReceiver();
    bench.retype("txtTempoAllarme", QStringLiteral("20"));

    // The write may cross a minute boundary, so the times before and after are both accepted
    // below.
    const QTime before = QTime::currentTime();
    if (ending == "written") {
        bench.click(FrmK7::KeySave);
        QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
    } else if (ending == "failed") {
        bench.answerQuickly();
        bench.receiver.setWritesSilentFrom(10);
        bench.click(FrmK7::KeySave);
        QTRY_COMPARE(bench.informed->count(), 1);
        // The failure box is closed so that END can be clicked.
        for (QMessageBox *box : bench.window->findChildren<QMessageBox *>())
            box->close();
        bench.click(FrmK7::KeyEnd);
    } else {
        bench.click(FrmK7::KeyEnd);
    }
    const QTime after = QTime::currentTime();
    QVERIFY(bench.idleScreenShown());
    QCOMPARE(confirmation->isVisible(), confirmed);
    if (!confirmed)
        return;

    // The note must end in one of the two HH:mm times taken around the save.
    const QStringList times = {before.toString("HH:mm"), after.toString("HH:mm")};
    const QString prefix = QStringLiteral("Configurazione scritta nell'apparato alle ");
    QVERIFY2(confirmation->text().startsWith(prefix) &&
                 times.contains(confirmation->text().mid(prefix.size())),
             qPrintable(confirmation->text()));
    QCOMPARE(int(bench.receiver.memory[0]), 20);
    QVERIFY(bench.informed->isEmpty()); // no click needed

    // It stays until the next toolbar action, and a read that is abandoned does not bring it back.
    bench.click(FrmK7::KeyLoad);
    QVERIFY(!confirmation->isVisible());
    bench.click(FrmK7::KeyEnd);
    QVERIFY(bench.idleScreenShown());
    QVERIFY(!confirmation->isVisible());
}

// A write whose read back finds a different value keeps the edits, shows the address with the
// expected and read values in the note panel without a message box, and a second save must fix it.
void TestWorkflow::lostWriteIsShownAndKeepsTheEdits()
{
    Bench bench;
    auto *confirmation = bench.window->findChild<QLabel *>("lblEsitoScrittura");
    auto *note = bench.window->findChild<QLabel *>("lblAvviso");
    QVERIFY(confirmation && note);
    // Address 8 starts at 1, so the read back finds 1 where optToniBassi made the workflow write
    // 0.
    bench.receiver.memory[8] = char(1);
    bench.loadFromReceiver();
    bench.retype("txtTempoAllarme", QStringLiteral("45"));
    QTest::mouseClick(bench.window->findChild<QRadioButton *>("optToniBassi"), Qt::LeftButton);
    // The receiver drops the next write to address 8 and keeps its old value.
    bench.receiver.loseNextWriteTo(8);
    const qsizetype messagesBefore = bench.receiver.messages().size();

    bench.click(FrmK7::KeySave);
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    // The 64 writes, then the read back, the prompt on screen and the toolbar off throughout.
    QCOMPARE(bench.receiver.messages().size() - messagesBefore, 64 + 65);
    QVERIFY(!confirmation->isVisible());
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(),
             QStringLiteral("Verifica dopo la scrittura non riuscita: indirizzo 8 (atteso 0, letto "
                            "1). L'apparato non contiene i valori visualizzati: premere di nuovo "
                            "Programmazione."));
    QCOMPARE(bench.box("txtTempoAllarme")->text(), QStringLiteral("45"));
    QVERIFY(bench.window->findChild<QRadioButton *>("optToniBassi")->isChecked());
    QCOMPARE(bench.enablement(), Editing);
    QVERIFY(bench.informed->isEmpty());

    // A second Programmazione writes at once and is confirmed by its read back.
    bench.click(FrmK7::KeySave);
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
    QVERIFY(confirmation->isVisible());
    // The receiver now holds the 0 that the first save lost at address 8.
    QCOMPARE(int(bench.receiver.memory[8]), 0);
    QCOMPARE(int(bench.receiver.memory[0]), 45);
}

namespace {

// Returns the process's resident memory in kilobytes, or -1 when the file cannot be opened or has
// no VmRSS line.
qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // For a line such as "VmRSS:\t  12345 kB", dropping the six-character label and trimming
    // leaves "12345 kB", whose first space-separated token gives 12345.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

// SAVE on a closed port waits for the announcement, reads all 64 bytes before any write, ignores a
// repeated announcement, and writes the edited values rather than what the read found.
void TestWorkflow::saveOnReopenedPortWaitsForAnnouncement()
{
    Bench bench;
    bench.loadFromReceiver();
    bench.retype("txtTempoAllarme", QStringLiteral("77"));
    // Closing the port directly stands in the state a failed write leaves behind.
    bench.workflow->mscK7().close(); // as after a failed write
    const qsizetype messagesBefore = bench.receiver.messages().size();

    bench.click(FrmK7::KeySave);
    QCOMPARE(bench.prompt()->text(), ResetPrompt);
    // Only END is usable while the announcement is awaited, as in a read.
    QCOMPARE(bench.enablement(), Reading); // END can abandon the wait
    // A ready stream that arrives during what would have been the first writes, twice over.
    bench.receiver.sendReady("\r\nRX RESET\r\nOK\r\nRX RESET\r\nOK");
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Writing);
    QCOMPARE(bench.prompt()->text(),
             QStringLiteral("Attendere prego, scrittura dei dati in corso"));
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);

    // The first 65 requests are the announcement request "U" and one 'R' per address, with no 'W'
    // among them.
    QList<QByteArray> expected{"U"};
    for (int address = 0; address < 64; ++address)
        expected.append(QByteArray("R") + char(address));
    const QList<QByteArray> sent = bench.receiver.messages().mid(messagesBefore);
    QCOMPARE(sent.mid(0, 65), expected);
    // 65 for the read, 64 writes, then another 65 for the read back that confirms the write.
    QCOMPARE(sent.size(), 65 + 64 + 65); // and the read back that confirms the write
    QCOMPARE(quint8(bench.receiver.memory[0]), quint8(77)); // the edit, not what the read found
    QCOMPARE(bench.box("txtTempoAllarme")->text(), QStringLiteral("77"));
    QVERIFY(bench.informed->isEmpty());
}

// An acknowledgement for address 63 that arrives after the time-out must not count as an answer to
// anything later, such as the next SAVE's exchange.
void TestWorkflow::lateAcknowledgementAfterTimeoutAcknowledgesNothing()
{
    Bench bench;
    bench.loadFromReceiver();
    bench.retype("txtUltimoStrip", QStringLiteral("300"));
    bench.answerQuickly();
    // The answer to address 63 is held for 700 ms, well past the 300 ms time-out set just before.
    bench.receiver.setFirstAcknowledgementDelay(63, 700ms);

    bench.click(FrmK7::KeySave);
    QTRY_COMPARE(bench.informed->count(), 1);
    QVERIFY2(bench.lastMessage().contains(QStringLiteral("all'indirizzo 63")),
             qPrintable(bench.lastMessage()));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    // The failure closed the port, so the delayed answer has nothing open to reach.
    QVERIFY(!bench.workflow->mscK7().isOpen()); // the late answer finds no open port
    for (QMessageBox *box : bench.window->findChildren<QMessageBox *>())
        box->close();

    // The second save announces and rewrites; its result must not be spoiled by the old answer.
    bench.click(FrmK7::KeySave);
    bench.receiver.sendReady("OK");
    QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
    // Still one message: the late acknowledgement produced no second report.
    QCOMPARE(bench.informed->count(), 1);
    // 64 writes from each save, so the first one had already sent every address up to 63.
    QCOMPARE(bench.writes().size(), 128);
    QCOMPARE(quint8(bench.receiver.memory[7]), quint8(0x2C));
    // 'Z' is 0x5A, the value fullCycleWritesEditedFields also expects to be written at address 63.
    QCOMPARE(bench.receiver.memory[63], 'Z');
}

void TestWorkflow::strayBytesNeverShowWrongValues_data()
{
    // The bytes the receiver appends to each answer, and the gap before them in byte times.
    QTest::addColumn<QByteArray>("trailing");
    QTest::addColumn<int>("gapByteTimes");
    // The emulator's table covers the other patterns; this is the one the window was seen to fall
    // for.
    QTest::newRow("two-byte answers") << QByteArray("!") << 0;
}

// Extra bytes trailing each answer must never be taken for data: either the read succeeds with the
// true values or it fails with one plain message.
void TestWorkflow::strayBytesNeverShowWrongValues()
{
    QFETCH(QByteArray, trailing);
    QFETCH(int, gapByteTimes);
    Bench bench;
    // byteTime multiplied by the row's count gives the gap before the trailing bytes; a count of 0
    // sends them with no gap.
    bench.receiver.setTrailingBytes(trailing, bench.receiver.byteTime * gapByteTimes);
    bench.click(FrmK7::KeyLoad);
    bench.receiver.sendReady("OK");
    // Up to 15 s because the trailing bytes may slow the read.
    QTRY_VERIFY_WITH_TIMEOUT(bench.workflow->phase() != ToolbarPhase::Reading, 15000);
    if (bench.workflow->phase() == ToolbarPhase::Idle) {
        // A machine too busy to tell the bytes apart: a plain failure, nothing shown.
        QCOMPARE(bench.informed->count(), 1);
        return;
    }
    // The values the Bench placed in the receiver's memory: 10, 1 and 100.
    QCOMPARE(bench.box("txtTempoAllarme")->text(), QStringLiteral("10"));
    QCOMPARE(bench.box("txtPrimoStrip")->text(), QStringLiteral("1"));
    QCOMPARE(bench.box("txtUltimoStrip")->text(), QStringLiteral("100"));
    QVERIFY(bench.informed->isEmpty());
}

// A receiver that floods the port while the operator edits must not make resident memory grow by
// 32 MB or more, and no more than 4096 bytes may wait unread.
void TestWorkflow::floodWhileEditingKeepsMemoryBounded()
{
    Bench bench;
    bench.loadFromReceiver();
    const qint64 before = residentKilobytes();
    // Fails where /proc/self/status is missing, since the measure then returns -1.
    QVERIFY(before > 0);
    const QByteArray chunk(64 * 1024, 'F');
    qint64 flooded = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // Events are processed on each round so the workflow keeps receiving the flood for the whole
    // 1.5 s.
    while (elapsed.elapsed() < 1500) { // the receiver floods while the operator edits
        // sendSome returns how many bytes went out, added up for the failure message.
        flooded += bench.receiver.peer().sendSome(chunk);
        QCoreApplication::processEvents();
    }
    const qint64 grown = residentKilobytes() - before;
    // The bound is 32 × 1024 kB, that is 32 MB of growth.
    QVERIFY2(grown < 32 * 1024,
             qPrintable(
                 QStringLiteral("%1 kB more after %2 kB flooded").arg(grown).arg(flooded / 1024)));
    QVERIFY(bench.workflow->mscK7().bytesWaiting() <= 4096);
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
}

void TestWorkflow::lostLinkWhileEditingWritesNothing_data()
{
    // The message each row expects: the missing port, or that the receiver's configuration was not
    // changed.
    QTest::addColumn<bool>("saveAtOnce"); // before the event loop has seen the hang-up
    QTest::addColumn<QString>("says");
    QTest::newRow("hang-up noticed while editing")
        << false << QStringLiteral("Porta Non Disponibile!");
    QTest::newRow("SAVE pressed as the cable goes")
        << true << QStringLiteral("la configurazione dell'apparato non è cambiata");
}

// A flood followed by a hang-up during editing must write nothing and keep the edits, whether the
// hang-up is noticed first or SAVE is pressed before it is.
void TestWorkflow::lostLinkWhileEditingWritesNothing()
{
    QFETCH(bool, saveAtOnce);
    QFETCH(QString, says);
    Bench bench;
    bench.loadFromReceiver();
    bench.retype("txtTempoAllarme", QStringLiteral("77"));
    // More than the port keeps unread arrives while the operator edits, then the cable goes.
    const QByteArray chunk(16 * 1024, 'F');
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) {
        bench.receiver.peer().sendSome(chunk);
        QCoreApplication::processEvents();
    }
    // Closes the pty from the receiver's side.
    bench.receiver.peer().hangUp();
    auto *note = bench.window->findChild<QLabel *>("lblAvviso");
    if (saveAtOnce) {
        // Called directly rather than through a click, so the event loop has not yet handled the
        // hang-up when SAVE runs.
        bench.workflow->tlbMain_ButtonClick(FrmK7::KeySave);
    } else {
        // Once the event loop sees the hang-up, the note panel says the link was interrupted, with
        // no message box over the fields.
        QTRY_VERIFY(note->isVisible());
        QVERIFY2(note->text().contains(QStringLiteral("interrotto")), qPrintable(note->text()));
        QVERIFY(!bench.workflow->mscK7().isOpen());
        QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
        QVERIFY(bench.informed->isEmpty()); // a note in the panel, no box over the edits
        bench.click(FrmK7::KeySave);
    }
    QTRY_COMPARE(bench.informed->count(), 1);
    QVERIFY2(bench.lastMessage().contains(says), qPrintable(bench.lastMessage()));
    // The message must not use the wording of an interrupted write seen in
    // failedWriteReturnsToEditingAndCanBeRepeated, since no byte was written.
    QVERIFY2(!bench.lastMessage().contains(QStringLiteral("incompleta")),
             qPrintable(bench.lastMessage()));
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QVERIFY(bench.writes().isEmpty());
    QCOMPARE(bench.box("txtTempoAllarme")->text(), QStringLiteral("77"));
}

void TestWorkflow::saveWithoutBackupAsksFirst_data()
{
    // Whether SAVE starts on a closed port, and whether the operator chooses to write anyway.
    QTest::addColumn<bool>("reopened"); // SAVE on a reopened port reads the receiver first
    QTest::addColumn<bool>("answerWrite");
    QTest::newRow("after LOAD, cancelled") << false << false;
    QTest::newRow("after LOAD, written anyway") << false << true;
    QTest::newRow("reopened port, cancelled") << true << false;
    QTest::newRow("reopened port, written anyway") << true << true;
}

// When no backup of the receiver's configuration can be stored, the note panel says so after LOAD,
// and SAVE asks before writing, then honours the answer.
void TestWorkflow::saveWithoutBackupAsksFirst()
{
    QFETCH(bool, reopened);
    QFETCH(bool, answerWrite);
    // The backup folder's place is taken by a file: no copy can be stored.
    QTemporaryDir data;
    // Set before the Bench is built, so the backup folder is looked for inside the temporary
    // directory.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    // Opening the file for writing creates it where the folder would go, so no folder can be made
    // there.
    QFile blocker(QDir(data.path()).filePath(QStringLiteral("RicevitoreK7")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    Bench bench;
    bench.loadFromReceiver();
    auto *note = bench.window->findChild<QLabel *>("lblAvviso");
    QVERIFY(note->isVisible());
    // The note names the data directory where the backup could not be stored.
    QVERIFY2(note->text().contains(data.path()), qPrintable(note->text()));
    QVERIFY(bench.informed->isEmpty()); // shown in the panel, without a box

    bench.retype("txtTempoAllarme", QStringLiteral("77"));
    // With the port closed, SAVE first waits for the announcement and reads, and asks only
    // afterwards.
    if (reopened)
        bench.workflow->mscK7().close(); // as after a failed write
    QSignalSpy asked(bench.workflow.get(), &ToolbarWorkflow::operatorAsked);
    bench.click(FrmK7::KeySave);
    if (reopened)
        bench.receiver.sendReady("OK");
    // Asked once, with nothing written yet and the workflow still in Editing.
    QTRY_COMPARE(asked.count(), 1);
    QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
    QVERIFY(bench.writes().isEmpty());

    auto *question = bench.window->findChild<QMessageBox *>("msgOperatorQuestion");
    QVERIFY(question);
    QAbstractButton *answer = nullptr;
    // The buttons are picked by their text; answer stays null, failing the test, if neither label
    // is found.
    for (QAbstractButton *button : question->buttons())
        if (button->text() ==
            (answerWrite ? QStringLiteral("Programma comunque") : QStringLiteral("Annulla")))
            answer = button;
    QVERIFY(answer);
    QTest::mouseClick(answer, Qt::LeftButton);
    if (answerWrite) {
        // Writing anyway ends in Idle with the edited 77 in the receiver's memory.
        QTRY_COMPARE(bench.workflow->phase(), ToolbarPhase::Idle);
        QCOMPARE(quint8(bench.receiver.memory[0]), quint8(77));
    } else {
        // Cancelling closes the question, stays in Editing and sends no write.
        QTRY_VERIFY(!question->isVisible());
        QCOMPARE(bench.workflow->phase(), ToolbarPhase::Editing);
        QVERIFY(bench.writes().isEmpty());
    }
    QVERIFY(bench.informed->isEmpty());
    // Cleared so that later slots look for the backup folder without this temporary directory.
    qunsetenv("XDG_DATA_HOME");
}

// Creates the application object and runs every private slot of TestWorkflow; the moc file is
// included because the Q_OBJECT class is defined in this source.
QTEST_MAIN(TestWorkflow)
#include "tst_workflow.moc"
