/*
 * Qt Test suite for the Italian operator messages built from exchange, port-open, backup and
 * session failures. Most tests build a failure value, mostly through failureAt with a fixed
 * port-error detail, pass it to a message builder, and search the joined text and explanation for
 * phrases that must or must not appear. Data-driven tests store enums as ints in their columns and
 * cast them back in the test function. One test runs a real load against a pseudo-terminal peer
 * and hangs it up to get a genuine failure. The session test checks that sessionFailureMessage
 * returns the same message as one of five builders called directly, for both front ends.
 */
#include "exchangewait.h"
#include "operatormessages.h"
#include "portopenreason.h"
#include "ptypeer.h"
#include "tempsettings.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Builds an ExchangeFailure of the given kind at the given address, with a fixed port-error
// detail. The tests pass -1 as the address for a failure that happened before any request reached
// the receiver.
ExchangeFailure failureAt(ExchangeFailure::Kind kind, int address)
{
    ExchangeFailure failure;
    failure.kind = kind;
    failure.address = address;
    failure.detail = QStringLiteral("COM1: /dev/pts/9: Input/output error");
    return failure;
}

// Joins headline and explanation with one space so a single contains check searches both. A phrase
// could also match across the join, so assertions here cannot tell which half held it.
QString whole(const OperatorMessage &message)
{
    return message.text + QLatin1Char(' ') + message.explanation;
}

} // namespace

class TestOperatorMessages : public QObject {
    Q_OBJECT
private slots:
    void failureBeforeFirstRequestNamesNoAddress_data();
    void failureBeforeFirstRequestNamesNoAddress();
    void readFailureSaysWhatWasKept();
    void failedReadBeforeWritePointsToSave();
    void hangUpWhileWaitingForResetNamesNoAddress();
    void openReasonsSayWhatToDo_data();
    void openReasonsSayWhatToDo();
    void adviceNamesWhatEachFrontEndHas_data();
    void adviceNamesWhatEachFrontEndHas();
    void backupFailuresSpeakItalian();
    void sessionFailureChoosesItsMessage_data();
    void sessionFailureChoosesItsMessage();
    void refusalOfADeviceNamedByPathNamesNoPortNumber();
};

// Rows with address -1 must use the "had not yet answered" wording. The write timeout row uses the
// present tense instead, so it is checked separately. Rows with an address of 0 or more must name
// that address. Stray bytes during a write expect the "after rewriting" wording.
void TestOperatorMessages::failureBeforeFirstRequestNamesNoAddress_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("says");
    using K = ExchangeFailure::Kind;
    const QString notYet = QStringLiteral("non aveva ancora risposto");
    QTest::newRow("read, link lost before RESET") << false << int(K::LinkLost) << -1 << notYet;
    QTest::newRow("read, port error before RESET") << false << int(K::PortError) << -1 << notYet;
    QTest::newRow("write, link lost before writing") << true << int(K::LinkLost) << -1 << notYet;
    QTest::newRow("write, port error before writing") << true << int(K::PortError) << -1 << notYet;
    QTest::newRow("write, timeout before writing")
        << true << int(K::AnswerTimeout) << -1 << QStringLiteral("non ha ancora risposto");
    QTest::newRow("read, link lost at 9")
        << false << int(K::LinkLost) << 9 << QStringLiteral("all'indirizzo 9");
    QTest::newRow("write, timeout at 0")
        << true << int(K::AnswerTimeout) << 0 << QStringLiteral("interrotta all'indirizzo 0");
    QTest::newRow("read, receiver keeps sending after its announcement")
        << false << int(K::NoQuietLine) << -1 << QStringLiteral("continuato a trasmettere");
    QTest::newRow("read, stray bytes at 12")
        << false << int(K::StrayBytes) << 12 << QStringLiteral("All'indirizzo 12");
    QTest::newRow("write, stray bytes at 30")
        << true << int(K::StrayBytes) << 30 << QStringLiteral("dopo aver riscritto");
}

void TestOperatorMessages::failureBeforeFirstRequestNamesNoAddress()
{
    QFETCH(bool, writing);
    QFETCH(int, kind);
    QFETCH(int, address);
    QFETCH(QString, says);
    const ExchangeFailure failure = failureAt(ExchangeFailure::Kind(kind), address);
    // Only writeFailure takes a front end. Window is passed here, so the advice wording of the
    // command line is not exercised by this test.
    const OperatorMessage message =
        writing ? writeFailure(failure, 2000ms, FrontEnd::Window) : readFailure(failure, 2000ms);
    const QString text = whole(message);
    QVERIFY2(text.contains(says), qPrintable(text));
    // A missing address must never leak into the text as "indirizzo" or as the raw -1. For writes,
    // "incompleta" appears only when an address was reached. For example, address 0 with a timeout
    // expects both "interrotta all'indirizzo 0" and "incompleta".
    if (address < 0) {
        QVERIFY2(!text.contains(QStringLiteral("indirizzo")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("-1")), qPrintable(text));
        // Nothing reached the receiver, so it is not left half-programmed.
        if (writing)
            QVERIFY2(!text.contains(QStringLiteral("incompleta")), qPrintable(text));
    } else if (writing) {
        QVERIFY2(text.contains(QStringLiteral("incompleta")), qPrintable(text));
    }
}

void TestOperatorMessages::readFailureSaysWhatWasKept()
{
    // After a failed read the window shows the idle screen, not the data.
    for (int address : {-1, 0, 40}) {
        const QString text =
            whole(readFailure(failureAt(ExchangeFailure::Kind::LinkLost, address), 2000ms));
        QVERIFY2(!text.contains(QStringLiteral("visualizzati")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("ripetere la lettura")), qPrintable(text));
        // Before the first answer nothing was received that could have been discarded.
        QCOMPARE(text.contains(QStringLiteral("scartati")), address > 0);
    }
}

void TestOperatorMessages::failedReadBeforeWritePointsToSave()
{
    // The edit screen stays, with LOAD disabled: a read cannot be repeated from there.
    using K = ExchangeFailure::Kind;
    // Covers the three cases: no address, a timeout at 5 and stray bytes at 12. Each must lead
    // with "Programmazione", tell the operator to press it again, state that nothing was written,
    // and never offer to repeat the read.
    for (const auto &[kind, address] : {std::pair{K::LinkLost, -1}, std::pair{K::AnswerTimeout, 5},
                                        std::pair{K::StrayBytes, 12}}) {
        const OperatorMessage message =
            readBeforeWriteFailure(failureAt(kind, address), 2000ms, FrontEnd::Window);
        const QString text = whole(message);
        QVERIFY2(message.text.startsWith(QStringLiteral("Programmazione")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("premere di nuovo Programmazione")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("nessun dato è stato scritto")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("ripetere la lettura")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("-1")), qPrintable(text));
        // "indirizzo" must appear exactly when an address was reached: it appears at 5 and 12 and
        // is absent at -1.
        QCOMPARE(text.contains(QStringLiteral("indirizzo")), address >= 0);
    }
}

void TestOperatorMessages::hangUpWhileWaitingForResetNamesNoAddress()
{
    TempSettings settings;
    PtyPeer receiver;
    QVERIFY2(receiver.isOpen(), qPrintable(receiver.errorString()));
    // Port 1 is pointed at the pseudo-terminal's slave path, so opening the bench talks to the
    // test peer rather than a real device.
    settings.setPortPath(1, receiver.slavePath());
    ExchangeUnderTest bench(2000ms);
    QVERIFY2(bench.open(), qPrintable(bench.link.lastErrorString()));
    // A load begins by prompting for RESET. The peer hangs up before sending anything, so the
    // failure comes before the first answer.
    bench.exchange.startLoad();

    receiver.hangUp(); // the cable is pulled while the prompt asks for RESET
    QVERIFY(bench.waitForEnds());
    // Exactly one failure must be reported for the single hang-up. A duplicate would also fail
    // this test.
    QCOMPARE(bench.failures.count(), 1);
    // Uses the exchange's own answer timeout, so the message is built as it would be for that
    // exchange.
    const QString text = whole(readFailure(bench.failure(), bench.exchange.answerTimeout()));
    QVERIFY2(text.contains(QStringLiteral("non aveva ancora risposto")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("-1")), qPrintable(text));
}

// The first three rows name a device path. Port 0 with an empty path means no port was chosen, and
// port 7 with an empty path must be reported by its number. The path with an embedded newline and
// the 100000-character path must be called invalid rather than echoed back.
void TestOperatorMessages::openReasonsSayWhatToDo_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("says");
    const QString adapter = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0");
    QTest::newRow("missing") << int(LinkError::NoSuchPort) << 1 << adapter
                             << QStringList{adapter, QStringLiteral("non è presente")};
    QTest::newRow("in use") << int(LinkError::PortInUse) << 2 << adapter
                            << QStringList{adapter, QStringLiteral("già in uso")};
    QTest::newRow("permission denied")
        << int(LinkError::PermissionDenied) << 1 << QStringLiteral("/dev/ttyUSB0")
        << QStringList{QStringLiteral("gruppo dialout"),
                       QStringLiteral("sudo adduser $USER dialout"),
                       QStringLiteral("uscire dalla sessione e rientrare")};
    QTest::newRow("no port chosen") << int(LinkError::NoSuchPort) << 0 << QString()
                                    << QStringList{QStringLiteral("Nessuna porta scelta")};
    QTest::newRow("number edited to 7") << int(LinkError::NoSuchPort) << 7 << QString()
                                        << QStringList{QStringLiteral("numero di porta 7")};
    QTest::newRow("garbled setting")
        << int(LinkError::NoSuchPort) << 1 << QStringLiteral("/dev/tty\nUSB0")
        << QStringList{QStringLiteral("non è valido"), QStringLiteral("[PORTS]")};
    QTest::newRow("absurdly long setting")
        << int(LinkError::NoSuchPort) << 1 << QString(100000, QLatin1Char('x'))
        << QStringList{QStringLiteral("non è valido")};
    QTest::newRow("other failure") << int(LinkError::IoFailure) << 1 << adapter
                                   << QStringList{adapter, QStringLiteral("Input/output error")};
}

void TestOperatorMessages::openReasonsSayWhatToDo()
{
    QFETCH(int, error);
    QFETCH(int, port);
    QFETCH(QString, path);
    QFETCH(QStringList, says);
    // For example, port 2 and the adapter path give "COM2: /dev/serial/...: Input/output error".
    // The "other failure" row expects that system text to reach the explanation.
    const QString detail = QStringLiteral("COM%1: %2: Input/output error").arg(port).arg(path);
    const OperatorMessage message =
        portOpenFailure(LinkError(error), port, path, detail, FrontEnd::Window);
    QCOMPARE(message.text, QStringLiteral("Porta Non Disponibile!"));
    // The window's message starts with the very reason the port dialog gives.
    QVERIFY(message.explanation.startsWith(portOpenReason(LinkError(error), port, path, detail)));
    for (const QString &part : says)
        QVERIFY2(message.explanation.contains(part), qPrintable(message.explanation));
    // Together with the newline check, this makes the garbled and oversized settings rows prove
    // the raw setting is shortened or replaced, not copied whole.
    QVERIFY(message.explanation.size() < 600); // a shortened path, never the whole setting
    QVERIFY(!message.explanation.contains(QLatin1Char('\n')));
}

// Each row pairs a phrase the given front end must use with one that belongs only to the other
// front end. The window refers to the Programmazione button and to Impostazioni, while k7cli
// refers to its commands and to options such as -p and --no-backup.
void TestOperatorMessages::adviceNamesWhatEachFrontEndHas_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("frontEnd");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("neverSays");
    const int window = int(FrontEnd::Window);
    const int cli = int(FrontEnd::CommandLine);
    const QString button = QStringLiteral("Programmazione.");
    const QString command = QStringLiteral("k7cli");
    QTest::newRow("write at 5, window") << "write 5" << window
                                        << QStringLiteral("eliminare la causa e premere di nuovo "
                                                          "Programmazione.")
                                        << command;
    QTest::newRow("write at 5, k7cli")
        << "write 5" << cli
        << QStringLiteral("ed eseguire di nuovo k7cli write, poi premere il tasto RESET") << button;
    QTest::newRow("write before the first request, k7cli")
        << "write -1" << cli << QStringLiteral("la configurazione dell'apparato non è cambiata")
        << button;
    QTest::newRow("read before writing, window")
        << "read before write" << window << QStringLiteral("premere di nuovo Programmazione")
        << command;
    QTest::newRow("read before writing, k7cli")
        << "read before write" << cli << QStringLiteral("k7cli write, poi premere il tasto RESET")
        << QStringLiteral("Programmazione,");
    QTest::newRow("missing adapter, window")
        << "open" << window << QStringLiteral("in Impostazioni.") << QStringLiteral("-p");
    QTest::newRow("missing adapter, k7cli")
        << "open" << cli << QStringLiteral("con -p.") << QStringLiteral("Impostazioni");
    QTest::newRow("no backup, k7cli")
        << "no backup" << cli << QStringLiteral("--no-backup") << button;
}

void TestOperatorMessages::adviceNamesWhatEachFrontEndHas()
{
    QFETCH(QString, situation);
    QFETCH(int, frontEnd);
    QFETCH(QString, says);
    QFETCH(QString, neverSays);
    const FrontEnd reader = FrontEnd(frontEnd);
    const auto timeout = 2000ms;
    OperatorMessage message;
    // The situation string selects the builder. In "write N", the part after the space becomes the
    // address, so "write -1" is a timeout before the first request. "open" passes an empty detail.
    // Any other value falls through to the no-backup refusal with an arbitrary error text.
    if (situation.startsWith(QLatin1String("write ")))
        message = writeFailure(
            failureAt(ExchangeFailure::Kind::AnswerTimeout, situation.section(' ', 1).toInt()),
            timeout, reader);
    else if (situation == QLatin1String("read before write"))
        message =
            readBeforeWriteFailure(failureAt(ExchangeFailure::Kind::LinkLost, -1), timeout, reader);
    else if (situation == QLatin1String("open"))
        message =
            portOpenFailure(LinkError::NoSuchPort, 1, QStringLiteral("/dev/ttyUSB0"), {}, reader);
    else
        message = writeWithoutBackupRefused(QStringLiteral("cannot create /x"), reader);
    const QString text = whole(message);
    QVERIFY2(text.contains(says), qPrintable(text));
    QVERIFY2(!text.contains(neverSays), qPrintable(text));
}

void TestOperatorMessages::backupFailuresSpeakItalian()
{
    // The store reports the system's words; the operator reads them in Italian.
    const QString full = QStringLiteral("/data/backups/x.bin: No space left on device");
    const QString blocked = QStringLiteral("/data/backups: File exists");
    // Both the backup-not-stored note and the refusal to write without a backup must replace the
    // system's "No space left on device" with Italian and drop the English text.
    for (const QString &text : {backupNotStoredNote(QStringLiteral("/data/backups"), full),
                                whole(writeWithoutBackupRefused(full, FrontEnd::Window))})
        QVERIFY2(text.contains(QStringLiteral("il disco è pieno")) &&
                     !text.contains(QStringLiteral("No space")),
                 qPrintable(text));
    // A different system error, a file standing where the backup directory should be, must map to
    // its own Italian phrase.
    const QString note = backupNotStoredNote(QStringLiteral("/data/backups"), blocked);
    QVERIFY2(note.contains(QStringLiteral("c'è già un file")), qPrintable(note));
}

void TestOperatorMessages::sessionFailureChoosesItsMessage_data()
{
    QTest::addColumn<int>("kind");
    // The step is the phase of the session at which the failure happened. writeRequested is true
    // for rows where a write was requested.
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("writeRequested");
    // 0 read, 1 read before write, 2 write, 3 no backup, 4 the window's read back; -1 as 0 for
    // k7cli and as 4 for the window
    QTest::addColumn<int>("expected");
    using K = SessionFailure::Kind;
    using S = SessionFailure::Step;
    // clang-format off
    QTest::newRow("read")                << int(K::Exchange) << int(S::Reading)   << false << 0;
    QTest::newRow("read before a write") << int(K::Exchange) << int(S::Reading)   << true  << 1;
    QTest::newRow("write")               << int(K::Exchange) << int(S::Writing)   << true  << 2;
    // A read-back failure after a write has no fixed expectation. Its message depends on the front
    // end, as resolved below.
    QTest::newRow("read back")           << int(K::Exchange) << int(S::Verifying) << true  << -1;
    QTest::newRow("no backup")           << int(K::NoBackup) << int(S::Writing)   << true  << 3;
    // clang-format on
}

void TestOperatorMessages::sessionFailureChoosesItsMessage()
{
    QFETCH(int, kind);
    QFETCH(int, step);
    QFETCH(bool, writeRequested);
    QFETCH(int, expected);
    SessionFailure failure;
    failure.kind = SessionFailure::Kind(kind);
    failure.step = SessionFailure::Step(step);
    // Every candidate gets the same timeout failure at address 3 and the same backup error, so the
    // candidates differ only in which builder produced them.
    failure.exchange = failureAt(ExchangeFailure::Kind::AnswerTimeout, 3);
    failure.backupError = QStringLiteral("No space left on device");
    for (FrontEnd frontEnd : {FrontEnd::Window, FrontEnd::CommandLine}) {
        // The order of these candidates matches the indices in the expected column, so equal
        // joined text shows which builder sessionFailureMessage chose.
        const OperatorMessage candidates[] = {
            readFailure(failure.exchange, 2s),
            readBeforeWriteFailure(failure.exchange, 2s, frontEnd),
            writeFailure(failure.exchange, 2s, frontEnd),
            writeWithoutBackupRefused(failure.backupError, frontEnd),
            verifyAfterWriteFailure(failure.exchange, 2s),
        };
        // Resolves -1 by front end: for the read-back row, Window picks index 4,
        // verifyAfterWriteFailure, and CommandLine picks index 0, readFailure.
        const int chosen = expected >= 0 ? expected : frontEnd == FrontEnd::Window ? 4 : 0;
        const OperatorMessage message =
            sessionFailureMessage(failure, writeRequested, 2s, frontEnd);
        QCOMPARE(whole(message), whole(candidates[chosen]));
    }
}

void TestOperatorMessages::refusalOfADeviceNamedByPathNamesNoPortNumber()
{
    // Port number 0 with a device path describes a device named directly by its path. The last
    // brace-initialized field is left empty.
    const PortRefusal refusal{LinkError::PortInUse, 0, QStringLiteral("/dev/ttyUSB7"), {}};
    const OperatorMessage message = portRefused(refusal, FrontEnd::CommandLine);
    QCOMPARE(message.text, QStringLiteral("Porta Non Disponibile!"));
    QVERIFY2(message.explanation.startsWith(QStringLiteral("Il dispositivo /dev/ttyUSB7 è già in "
                                                           "uso")),
             qPrintable(message.explanation));
    // With no port number chosen, the refusal must not mention any COM name, and must name the
    // device by its path instead.
    QVERIFY(!message.explanation.contains(QStringLiteral("COM")));
}

// Runs the suite without creating a GUI application. The moc include that follows is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestOperatorMessages)
#include "tst_operatormessages.moc"
