/*
 * Runs ReceiverExchange over a real QSerialPortLink opened on a pty, with a ScriptedReceiver at
 * the far end that answers from its memory array and logs each message it gets. Each test builds a
 * Bench, which points port 1 at the pty and can move both ends to a faster line. The test then
 * opens the link, starts a load, save or read, and waits for the exchange's ends. Finally it
 * checks the ready, loaded, saved, progress and failure records against the receiver's log. A load
 * begins only after a ready stream ending in 'K'; a save needs none.
 */
#include "exchangewait.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "receiverexchange.h"
#include "tempsettings.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Used by the tests that expect a missing answer, so they end quickly.
// closingPortWhileReadWaitsEndsQuietly and abandonEmitsNothingFurther then wait three times this,
// 900 ms, to show nothing follows.
constexpr auto ShortAnswerTimeout = 300ms;
// Longer than the quiet the exchange waits for after a ready stream.
constexpr auto QuietWaitOutlasted = 150ms;
// Default time-out, large enough that a slow but healthy exchange is not cut short.
constexpr auto RoomyAnswerTimeout = 5000ms;

// Address a holds (37a + 5) modulo 256; for example, 7 gives 264, stored as 8. Addresses 1 to 5
// are then set to NUL, 0x11, 0x13, 0xff and 'K', and 63 to 'Z', which writeSendsSixtyFourMessages
// expects in its last message.
QByteArray sampleMemory()
{
    QByteArray memory(64, '\0');
    for (int address = 0; address < 64; ++address)
        memory[address] = char(address * 37 + 5);
    memory[1] = '\0';
    memory[2] = '\x11';
    memory[3] = '\x13';
    memory[4] = '\xff';
    memory[5] = 'K';
    memory[63] = 'Z';
    return memory;
}

// The 65 messages one read pass sends: "U", then "R" followed by the address as one raw byte, from
// 0 to 63. Tests compare whole logs against it, or use its size to count read passes.
QList<QByteArray> readRequests()
{
    QList<QByteArray> messages{"U"};
    for (int address = 0; address < 64; ++address)
        messages.append(QByteArray("R") + char(address));
    return messages;
}

// Receiver keeps the ScriptedReceiver's own pacing; Fast moves both ends to 38400 bit/s.
enum class Line { Receiver, Fast };

// A receiver on a pty, the real serial link opened on it as COM1, and the exchange over the link.
// Tests in which no byte comes unasked run on a faster line (both ends), to keep the suite quick.
struct Bench : ExchangeUnderTest {
    // Port 1 is pointed at the pty before any open(). For Fast, the link's line settings start
    // from deviceLineSettings() with only the baud rate raised. The receiver's byteTime is derived
    // from those same settings, so its pacing matches the link.
    explicit Bench(std::chrono::milliseconds answerTimeout = RoomyAnswerTimeout,
                   Line speed = Line::Receiver)
        : ExchangeUnderTest(answerTimeout)
    {
        settings.setPortPath(1, receiver.devicePath());
        if (speed == Line::Fast) {
            line = deviceLineSettings();
            line->baudRate = 38400;
            receiver.byteTime = byteTime(*line);
        }
    }

    TempSettings settings;
    // Already constructed when the constructor body runs, so its devicePath() is available there.
    ScriptedReceiver receiver;
};

using AnswerMap = QMap<int, QByteArray>;

} // namespace

class TestReceiverExchange : public QObject {
    Q_OBJECT
private slots:
    void startsReadOnlyWhenStreamEndsInK_data();
    void startsReadOnlyWhenStreamEndsInK();
    void staleReadyBeforeOpenIsIgnored();
    void readStoresFirstByteOfEachAnswer_data();
    void readStoresFirstByteOfEachAnswer();
    void writeSendsSixtyFourMessages();
    void checkReadAfterWriteNeedsNoReady();
    void strayByteBeforeWriteAcknowledgesNothing();
    void stallDoesNotSplitAnAnswerAlreadyIn();
    void missingAnswerEndsWithTimeout_data();
    void missingAnswerEndsWithTimeout();
    void hangUpEndsWithLinkLost_data();
    void hangUpEndsWithLinkLost();
    void closingPortWhileReadWaitsEndsQuietly_data();
    void closingPortWhileReadWaitsEndsQuietly();
    void abandonEmitsNothingFurther();
    void startOnClosedPortFailsAfterReturning();
    void saveRefusesImageOfWrongSize();
    void openReportsMissingPort();
};

void TestReceiverExchange::startsReadOnlyWhenStreamEndsInK_data()
{
    QTest::addColumn<QList<QByteArray>>("streams");
    QTest::addColumn<int>("readyAfter"); // index of the stream that makes it ready, -1: none
    using L = QList<QByteArray>;
    // A stream makes the exchange ready only if its last byte is 'K'. "noise before OK" has a 'K'
    // inside its first stream but ends in '~', so only the second stream, ending in "OK", counts.
    // "OK\r" followed by "\n", and lower-case "ok", never count.
    QTest::newRow("OK") << L{"OK"} << 0;
    QTest::newRow("KO, later OK") << L{"KO", "\r\nOK"} << 1;
    QTest::newRow("noise before OK") << L{QByteArray("\0\xff\x13K\x11~", 6), "K7 OK"} << 1;
    QTest::newRow("noise and OK") << L{QByteArray("\0\xffK\r\n\x13 OK", 9)} << 0;
    QTest::newRow("K then CR") << L{"OK\r", "\n"} << -1;
    QTest::newRow("lower-case k") << L{"ok"} << -1;
}

void TestReceiverExchange::startsReadOnlyWhenStreamEndsInK()
{
    QFETCH(QList<QByteArray>, streams);
    QFETCH(int, readyAfter);
    Bench bench;
    QVERIFY2(bench.receiver.peer().isOpen(), qPrintable(bench.receiver.peer().errorString()));
    QVERIFY2(bench.open(), qPrintable(bench.link.lastErrorString()));
    bench.exchange.startLoad();

    for (int i = 0; i < streams.size(); ++i) {
        bench.receiver.sendReady(streams.at(i));
        // Wait until the receiver has sent the whole stream and the exchange has consumed every
        // byte, so the checks below see its reaction to the complete stream.
        QTRY_VERIFY(bench.receiver.outputDone() && bench.link.bytesWaiting() == 0);
        if (readyAfter >= 0 && i >= readyAfter) {
            // QTRY is needed because ready only comes once the line has stayed quiet after the
            // stream.
            QTRY_COMPARE(bench.ready.count(), 1);
            break;
        }
        QTest::qWait(int(QuietWaitOutlasted.count())); // nothing may start meanwhile
        // A stream not ending in 'K' must neither signal ready nor send any request.
        QCOMPARE(bench.ready.count(), 0);
        QVERIFY(bench.receiver.messages().isEmpty());
    }
    if (readyAfter < 0) {
        // With no valid stream the load keeps waiting rather than failing.
        QCOMPARE(bench.exchange.phase(), ReceiverExchange::Phase::WaitingForReady);
        return;
    }
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.loaded.count(), 1);
    QCOMPARE(bench.receiver.messages(), readRequests());
}

void TestReceiverExchange::staleReadyBeforeOpenIsIgnored()
{
    Bench bench;
    bench.receiver.peer().send("K7 OK"); // sent while the port was still closed
    QVERIFY(bench.open());
    bench.exchange.startLoad();
    // Neither the stale bytes nor this CR LF stream may make the exchange ready; only the "OK"
    // sent next does.
    bench.receiver.sendReady("\r\n");
    QTRY_VERIFY(bench.receiver.outputDone() && bench.link.bytesWaiting() == 0);
    QTest::qWait(int(QuietWaitOutlasted.count()));
    QCOMPARE(bench.ready.count(), 0);
    bench.receiver.sendReady("OK");
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.loaded.count(), 1);
}

void TestReceiverExchange::readStoresFirstByteOfEachAnswer_data()
{
    QTest::addColumn<QByteArray>("memory");
    QTest::addColumn<AnswerMap>("answers");
    QTest::addColumn<AnswerMap>("lateBytes");
    QTest::addColumn<QByteArray>("expected");
    using M = AnswerMap;
    const QByteArray sample = sampleMemory();
    const QByteArray zeros(64, '\0');

    // Expected images: address 10 keeps 'a' of "ab", and 63 keeps 'x' of "xy". Address 20 keeps
    // 'c', and 21, which answers nothing itself, gets the late 'd' that follows 20's answer.
    QByteArray twoByteAnswer = sample;
    twoByteAnswer[10] = 'a';
    QByteArray lateByte = sample;
    lateByte[20] = 'c';
    lateByte[21] = 'd';
    QByteArray lastAnswerDoubled = sample;
    lastAnswerDoubled[63] = 'x';

    QTest::newRow("every value") << sample << M{} << M{} << sample;
    QTest::newRow("all NUL") << zeros << M{} << M{} << zeros;
    QTest::newRow("two-byte answer") << sample << M{{10, "ab"}} << M{} << twoByteAnswer;
    QTest::newRow("late byte is next")
        << sample << M{{20, "c"}, {21, ""}} << M{{20, "d"}} << lateByte;
    // Address 1 answers NUL then 0x11. Only the NUL is stored, which is already sample's byte
    // there, so the image equals sample.
    QTest::newRow("NUL then extra") << sample << M{{1, QByteArray("\0\x11", 2)}} << M{} << sample;
    QTest::newRow("last answer double") << sample << M{{63, "xy"}} << M{} << lastAnswerDoubled;
}

void TestReceiverExchange::readStoresFirstByteOfEachAnswer()
{
    QFETCH(QByteArray, memory);
    QFETCH(AnswerMap, answers);
    QFETCH(AnswerMap, lateBytes);
    QFETCH(QByteArray, expected);
    Bench bench;
    bench.receiver.memory = memory;
    // Answers and late bytes are set before open, so they apply from the first request.
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        bench.receiver.setReadAnswer(it.key(), it.value());
    for (auto it = lateBytes.cbegin(); it != lateBytes.cend(); ++it)
        bench.receiver.setLateBytes(it.key(), it.value());
    QVERIFY(bench.open());
    bench.exchange.startLoad();
    bench.receiver.sendReady("OK");

    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.failures.count(), 0);
    QCOMPARE(bench.loaded.count(), 1);
    QCOMPARE(bench.loaded.at(0).at(0).toByteArray(), expected);
    QCOMPARE(bench.ready.count(), 1);
    // A read that met bytes no request asked for is read again until two reads agree.
    const QList<QByteArray> messages = bench.receiver.messages();
    // The log must be a whole number of 65-message read passes, with the first pass exactly
    // readRequests(). How many repeat passes follow is left open.
    QVERIFY(messages.size() % readRequests().size() == 0);
    QCOMPARE(messages.mid(0, readRequests().size()), readRequests());
    QCOMPARE(bench.progress.last(), (QList<QVariant>{64, 64}));
    QVERIFY(bench.link.isOpen()); // a following save uses the same connection
    QVERIFY(!bench.exchange.isBusy());
}

void TestReceiverExchange::writeSendsSixtyFourMessages()
{
    Bench bench(RoomyAnswerTimeout, Line::Fast);
    QVERIFY(bench.open());
    const QByteArray memory = sampleMemory();
    bench.exchange.startSave(memory);
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.failures.count(), 0);
    QCOMPARE(bench.saved.count(), 1);

    QList<QByteArray> expected;
    for (int address = 0; address < 64; ++address)
        expected.append(QByteArray("W") + char(address) + memory.at(address));
    QCOMPARE(bench.receiver.messages(), expected);
    // char(63) is '?', and sampleMemory puts 'Z' at 63, hence "W?Z".
    QCOMPARE(bench.receiver.messages().last(), QByteArray("W?Z"));
    // 64 three-byte messages and nothing else, 192 bytes: a save sends no "U".
    QCOMPARE(bench.receiver.peer().received().size(), 64 * 3);
    QCOMPARE(bench.receiver.memory, memory);
    QCOMPARE(bench.progress.count(), 65);
    QCOMPARE(bench.progress.last(), (QList<QVariant>{64, 64}));
    QVERIFY(bench.link.isOpen());
}

void TestReceiverExchange::checkReadAfterWriteNeedsNoReady()
{
    Bench bench(RoomyAnswerTimeout, Line::Fast);
    QVERIFY(bench.open());
    const QByteArray memory = sampleMemory();
    bench.exchange.startSave(memory);
    QVERIFY(bench.waitForEnds(1));
    QCOMPARE(bench.saved.count(), 1);

    // Unlike the load, this read is not preceded by a ready stream: none is sent and ready stays
    // 0. Its 65 requests follow the 64 writes in the log.
    bench.exchange.startRead();
    QVERIFY(bench.waitForEnds(2));
    QCOMPARE(bench.failures.count(), 0);
    QCOMPARE(bench.ready.count(), 0);
    QCOMPARE(bench.loaded.at(0).at(0).toByteArray(), memory);
    QCOMPARE(bench.receiver.messages().mid(64), readRequests());
}

void TestReceiverExchange::strayByteBeforeWriteAcknowledgesNothing()
{
    Bench bench(ShortAnswerTimeout, Line::Fast);
    QVERIFY(bench.open());
    // The spy confirms the stray 'x' has reached the link before the save starts.
    QSignalSpy arrivals(&bench.link, &SerialLink::dataArrived);
    bench.receiver.peer().send("x"); // a late byte while the operator edits
    QTRY_VERIFY(arrivals.count() > 0);
    // Addresses 0 to 62 get answers, 63 none. If the 'x' were taken as the answer to address 0,
    // every later answer would be one request behind, the answer to 62 would count for 63 and the
    // save would succeed. The time-out at 63 rules that out.
    bench.receiver.setWritesSilentFrom(63);
    bench.exchange.startSave(sampleMemory());
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.saved.count(), 0);
    QCOMPARE(bench.failures.count(), 1);
    QCOMPARE(bench.failure().kind, ExchangeFailure::Kind::AnswerTimeout);
    QCOMPARE(bench.failure().address, 63);
    QCOMPARE(bench.receiver.messages().size(), 64);
}

void TestReceiverExchange::stallDoesNotSplitAnAnswerAlreadyIn()
{
    // Every answer drags a byte, back to back on the wire. The program stalls right after the
    // first answer's byte is delivered, long enough for the line to seem at rest, while the tail
    // reaches the system and waits there: it is part of the answer, not a stray byte.
    Bench bench;
    bench.receiver.memory = sampleMemory();
    // Each answer is followed by '!' with no gap between them.
    bench.receiver.setTrailingBytes("!", std::chrono::nanoseconds(0));
    bool stalled = false;
    // The link is the context object. The lambda sleeps only once, on the first arrival after a
    // request has gone out, blocking for six byte times while the trailing '!' piles up unread.
    QObject::connect(&bench.link, &SerialLink::dataArrived, &bench.link, [&] {
        if (stalled || bench.receiver.requestCount() == 0)
            return;
        stalled = true;
        std::this_thread::sleep_for(bench.receiver.byteTime * 6);
    });
    QVERIFY(bench.open());
    bench.exchange.startLoad();
    bench.receiver.sendReady("OK");

    QVERIFY(bench.waitForEnds());
    QVERIFY(stalled);
    QCOMPARE(bench.failures.count(), 0);
    QCOMPARE(bench.loaded.at(0).at(0).toByteArray(), sampleMemory());
    QCOMPARE(bench.receiver.messages(), readRequests()); // read once: no stray byte was seen
}

void TestReceiverExchange::missingAnswerEndsWithTimeout_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<int>("silentAddress");
    QTest::newRow("read 0") << false << 0;
    QTest::newRow("read 37") << false << 37;
    QTest::newRow("write 0") << true << 0;
    QTest::newRow("write 63") << true << 63;
}

void TestReceiverExchange::missingAnswerEndsWithTimeout()
{
    QFETCH(bool, writing);
    QFETCH(int, silentAddress);
    Bench bench(ShortAnswerTimeout, Line::Fast);
    QVERIFY(bench.open());
    if (writing) {
        bench.receiver.setWritesSilentFrom(silentAddress);
        bench.exchange.startSave(sampleMemory());
    } else {
        // An empty answer leaves that address silent. The load still needs a ready stream; the
        // save does not.
        bench.receiver.setReadAnswer(silentAddress, {});
        bench.exchange.startLoad();
        bench.receiver.sendReady("OK");
    }
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.loaded.count() + bench.saved.count(), 0);
    QCOMPARE(bench.failures.count(), 1);
    QCOMPARE(bench.failure().kind, ExchangeFailure::Kind::AnswerTimeout);
    QCOMPARE(bench.failure().address, silentAddress);
    QVERIFY(!bench.failure().detail.isEmpty());
    QVERIFY(!bench.exchange.isBusy());

    // A late answer after the failure changes nothing.
    bench.receiver.peer().send("late");
    // The spy is created after send(), yet the arrival is only signalled once QTRY_VERIFY runs the
    // event loop, so it is still counted.
    QSignalSpy arrivals(&bench.link, &SerialLink::dataArrived);
    QTRY_VERIFY(arrivals.count() > 0);
    QCOMPARE(bench.failures.count(), 1);
    QCOMPARE(bench.loaded.count() + bench.saved.count(), 0);
}

void TestReceiverExchange::hangUpEndsWithLinkLost_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<int>("hangUpAtRequest"); // -1: before the ready stream
    QTest::addColumn<int>("address");
    // A hang-up before any ready stream fails with address -1. Otherwise the failure carries the
    // address at which the receiver hung up.
    QTest::newRow("waiting for ready") << false << -1 << -1;
    QTest::newRow("reading 20") << false << 20 << 20;
    QTest::newRow("writing 30") << true << 30 << 30;
}

void TestReceiverExchange::hangUpEndsWithLinkLost()
{
    QFETCH(bool, writing);
    QFETCH(int, hangUpAtRequest);
    QFETCH(int, address);
    Bench bench(RoomyAnswerTimeout, Line::Fast);
    QVERIFY(bench.open());
    bench.receiver.setHangUpAtRequest(hangUpAtRequest);
    if (writing) {
        bench.exchange.startSave(sampleMemory());
    } else {
        bench.exchange.startLoad();
        if (hangUpAtRequest < 0)
            bench.receiver.peer().hangUp();
        else
            bench.receiver.sendReady("OK");
    }
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.loaded.count() + bench.saved.count(), 0);
    QCOMPARE(bench.failures.count(), 1);
    QCOMPARE(bench.failure().kind, ExchangeFailure::Kind::LinkLost);
    QCOMPARE(bench.failure().address, address);
    // A lost link ends with the port closed, whereas after a success it stays open.
    QVERIFY(!bench.link.isOpen());
}

void TestReceiverExchange::closingPortWhileReadWaitsEndsQuietly_data()
{
    QTest::addColumn<bool>("afterReady");
    QTest::newRow("waiting for ready") << false;
    QTest::newRow("waiting for answer") << true;
}

void TestReceiverExchange::closingPortWhileReadWaitsEndsQuietly()
{
    QFETCH(bool, afterReady);
    Bench bench(ShortAnswerTimeout);
    // Address 3 stays silent, so in the afterReady row the load is still waiting for that answer
    // when the port closes.
    bench.receiver.setReadAnswer(3, {});
    QVERIFY(bench.open());
    bench.exchange.startLoad();
    if (afterReady) {
        bench.receiver.sendReady("OK");
        QTRY_COMPARE(bench.receiver.messages().size(), 5); // "U", then R 0 to 3
    }
    bench.link.close(); // END
    // Closing ends the exchange at once, with no failure signal.
    QVERIFY(!bench.exchange.isBusy());
    // A ready stream and a stray byte sent to the closed port; none of it may reach the exchange.
    bench.receiver.sendReady("OK");
    bench.receiver.peer().send("z");
    // Outlast the answer time-out: nothing may follow a closed port.
    QTest::qWait(int(ShortAnswerTimeout.count()) * 3);
    QCOMPARE(bench.loaded.count(), 0);
    QCOMPARE(bench.failures.count(), 0);
    // In the afterReady row, the one ready signal came before the close.
    QCOMPARE(bench.ready.count(), afterReady ? 1 : 0);

    // The next LOAD works on the reopened port.
    bench.receiver.setReadAnswer(3, "3");
    QVERIFY(bench.open());
    bench.exchange.startLoad();
    bench.receiver.sendReady("OK");
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.loaded.count(), 1);
    QCOMPARE(bench.loaded.at(0).at(0).toByteArray().at(3), '3');
}

void TestReceiverExchange::abandonEmitsNothingFurther()
{
    Bench bench(ShortAnswerTimeout, Line::Fast);
    bench.receiver.setReadAnswer(8, {});
    QVERIFY(bench.open());
    bench.exchange.startLoad();
    bench.receiver.sendReady("OK");
    QTRY_COMPARE(bench.receiver.messages().size(), 10); // "U", then R 0 to 8
    // Cancels the load while it waits for address 8's answer.
    bench.exchange.abandon();
    QVERIFY(!bench.exchange.isBusy());
    // A late answer for 8 must not finish the load, raise a time-out or trigger another request.
    bench.receiver.peer().send("8");
    QTest::qWait(int(ShortAnswerTimeout.count()) * 3);
    QCOMPARE(bench.loaded.count(), 0);
    QCOMPARE(bench.failures.count(), 0);
    QCOMPARE(bench.receiver.messages().size(), 10);
}

void TestReceiverExchange::startOnClosedPortFailsAfterReturning()
{
    Bench bench;
    bench.exchange.startLoad();
    QCOMPARE(bench.failures.count(), 0); // the caller finishes its own set-up first
    // The NotOpen failure is delivered later, from the event loop.
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.failures.count(), 1);
    QCOMPARE(bench.failure().kind, ExchangeFailure::Kind::NotOpen);

    // A start on the closed port followed at once by abandon(): the pending NotOpen failure is
    // dropped, so the count stays at 1.
    bench.exchange.startSave(sampleMemory());
    bench.exchange.abandon();
    QTest::qWait(20);
    QCOMPARE(bench.failures.count(), 1);
}

void TestReceiverExchange::saveRefusesImageOfWrongSize()
{
    Bench bench;
    QVERIFY(bench.open());
    // 63 bytes, one short of the 64 addresses: refused with BadImage before any message is sent.
    bench.exchange.startSave(QByteArray(63, 'x'));
    QVERIFY(bench.waitForEnds());
    QCOMPARE(bench.failures.count(), 1);
    QCOMPARE(bench.failure().kind, ExchangeFailure::Kind::BadImage);
    QVERIFY(bench.receiver.messages().isEmpty());
}

void TestReceiverExchange::openReportsMissingPort()
{
    TempSettings settings;
    // Port 2 rather than 1, so the test shows the link records the requested port even when
    // opening fails.
    settings.setPortPath(2, QStringLiteral("/nonexistent/ttyK7"));
    QSerialPortLink link;
    QCOMPARE(openForReceiver(link, 2), LinkError::NoSuchPort);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.selectedPort(), 2);
}

QTEST_GUILESS_MAIN(TestReceiverExchange)
#include "tst_receiverexchange.moc"
