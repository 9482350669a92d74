// The exchange's ordering and timing rules, on an in-memory link and a clock moved by hand.
#include "manualclock.h"
#include "memorylink.h"
#include "receiverexchange.h"

#include <QSignalSpy>
#include <QtTest>

#include <optional>

using namespace std::chrono_literals;

namespace {

const std::chrono::nanoseconds ByteTime = byteTime(deviceLineSettings());

// Time in tenths of a byte time at 2400 bit/s.
std::chrono::nanoseconds tenths(int count)
{
    return ByteTime * count / 10;
}

// An exchange on a memory link with a hand-moved clock.
struct Logic {
    Logic()
        : exchange(link)
    {
        exchange.setClock(&clock);
        link.onWrite = [this](const QByteArray &) { lastWriteAt = clock.now(); };
    }

    void runPending() { QCoreApplication::sendPostedEvents(); }
    // The ready stream, then enough quiet for the exchange to send "U" and the first "R".
    void announce()
    {
        exchange.startLoad();
        runPending();
        link.deliver("OK");
        clock.advanceBy(tenths(10 * ReadyQuietByteTimes + 1));
    }
    // The answer arrives as if it had crossed the wire right after the last request.
    void answer(const QByteArray &bytes)
    {
        clock.advanceBy(tenths(40));
        link.deliver(bytes);
        // Once stray bytes have come, an answer counts when the line has rested after it; one
        // shorter than the answers before it, once the rest of it is no longer due.
        clock.advanceBy(tenths(10 * AnswerQuietByteTimes + 1));
        if (exchange.state() == ReceiverExchange::State::CollectingAnswer)
            clock.advanceBy(tenths(10 * (CollectQuietByteTimes - AnswerQuietByteTimes)));
    }

    MemoryLink link;
    ManualClock clock;
    ReceiverExchange exchange;
    std::chrono::nanoseconds lastWriteAt{};
};

struct Delivery {
    int tenthsAfterRequest; // when the bytes have arrived, counted from "R" + 0 going out
    QByteArray bytes;
    bool announced; // false: they wait in the port while the event loop is busy
};
using Deliveries = QList<Delivery>;

// How a stray byte meets the acknowledgement of one write.
enum class StrayAck {
    AfterAck,  // the acknowledgement and a stray byte arrive together
    BeforeAck, // a stray byte comes inside the write's wire time, then the acknowledgement
    IsAck,     // the receiver lost the write; a stray byte passed for its acknowledgement and a
               // second one comes inside the wire time of the next write
    Trailing,  // a stray byte comes a byte time after the acknowledgement, while the exchange
               // waits for the line to rest (only once writes have gone back)
};

// What the stand-in receiver does wrong at an address: the first time it is written there, or at
// every write from there on.
struct StrayFault {
    StrayAck kind;
    int address;
    bool fromThereOn = false;
};
using StrayFaults = QList<StrayFault>;

QByteArray distinctImage()
{
    QByteArray image(64, '\0');
    for (int address = 0; address < 64; ++address)
        image[address] = char(address * 7 + 3);
    return image;
}

using State = ReceiverExchange::State;
using Kind = ExchangeFailure::Kind;

// One step of a run driven by hand, and the state the exchange must be in after it.
struct Step {
    enum Act {
        StartLoad,
        StartRead,
        StartSave,
        RunPending,
        Wait,       // tenths of a byte time
        Deliver,    // after waiting `tenths`
        AnswerEach, // `repeat` requests, each answered on wire time, then the line rests
        Chatter,    // bytes every `tenths` until the answer time-out has passed
        Abandon,
        Close,
    } act;
    int tenths = 0;
    QByteArray bytes = {};
    int repeat = 1;
    State after = State::Idle;
};
using Steps = QList<Step>;

QList<int> addresses(int from, int to)
{
    QList<int> list;
    for (int address = from; address <= to; ++address)
        list.append(address);
    return list;
}

} // namespace

Q_DECLARE_METATYPE(Delivery)
Q_DECLARE_METATYPE(StrayFault)
Q_DECLARE_METATYPE(Step)

class TestExchangeLogic : public QObject {
    Q_OBJECT
private slots:
    void startEmitsNothingBeforeReturning();
    void statesFollowTheLine_data();
    void statesFollowTheLine();
    void traceLogsBytesAndDropsOnlyWhenEnabled_data();
    void traceLogsBytesAndDropsOnlyWhenEnabled();
    void readyStreamMustFallQuiet_data();
    void readyStreamMustFallQuiet();
    void answerCountsOnlyAfterWireTime_data();
    void answerCountsOnlyAfterWireTime();
    void tailsBelongToTheirAnswer_data();
    void tailsBelongToTheirAnswer();
    void disagreeingReadsFail();
    void inputInTransitHoldsADeadlineOffBriefly_data();
    void inputInTransitHoldsADeadlineOffBriefly();
    void byteBeforeFirstWriteIsNoAcknowledgement();
    void staleInputBeforeEachWriteIsDropped();
    void strayByteInAcknowledgementRewrites_data();
    void strayByteInAcknowledgementRewrites();
    void announcedSaveReadsThenWritesGivenImage();
    void abandonInsideSlotStopsAtOnce();
    void refusedWriteFailsNamingAddress();
};

void TestExchangeLogic::startEmitsNothingBeforeReturning()
{
    Logic logic;
    QSignalSpy ready(&logic.exchange, &ReceiverExchange::readyReceived);
    logic.link.deliver("OK"); // waiting before LOAD started
    logic.exchange.startLoad();
    QCOMPARE(ready.count(), 0);
    QVERIFY(logic.link.written.isEmpty());
    logic.runPending();
    logic.clock.advanceBy(tenths(10 * ReadyQuietByteTimes + 1));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(logic.link.written, (QList<QByteArray>{"U", QByteArray("R\0", 2)}));
}

void TestExchangeLogic::statesFollowTheLine_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<Kind>>("failures");
    using S = State;
    const QByteArray image(64, 'a');
    QTest::newRow("ready stream, quiet line, first read")
        << Steps{{Step::StartLoad, 0, {}, 1, S::WaitingForReady},
                 {Step::RunPending, 0, {}, 1, S::WaitingForReady},
                 {Step::Deliver, 10, "OK", 1, S::WaitingForQuietLine},
                 {Step::Deliver, 30, "\r", 1, S::WaitingForQuietLine},
                 {Step::Wait, 51, {}, 1, S::WaitingForReady},
                 {Step::Deliver, 10, "K", 1, S::WaitingForQuietLine},
                 {Step::Wait, 51, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 64, S::Idle}}
        << QList<Kind>{};
    QTest::newRow("receiver chatters after its K")
        << Steps{{Step::StartLoad, 0, {}, 1, S::WaitingForReady},
                 {Step::RunPending, 0, {}, 1, S::WaitingForReady},
                 {Step::Deliver, 10, "OK", 1, S::WaitingForQuietLine},
                 {Step::Chatter, 20, "K", 1, S::Idle}}
        << QList<Kind>{Kind::NoQuietLine};
    QTest::newRow("read unanswered") << Steps{{Step::StartRead, 0, {}, 1, S::Preparing},
                                              {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                                              {Step::Wait, 4790, {}, 1, S::AwaitingAnswer},
                                              {Step::Wait, 20, {}, 1, S::Idle}}
                                     << QList<Kind>{Kind::AnswerTimeout};
    QTest::newRow("answers of three bytes: the first rests, the others are complete when in")
        << Steps{{Step::StartRead, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 30, "v", 1, S::RestingAfterAnswer},
                 {Step::Deliver, 10, "\r", 1, S::RestingAfterAnswer},
                 {Step::Deliver, 10, "\n", 1, S::RestingAfterAnswer},
                 {Step::Wait, 10 * LearnQuietByteTimes + 1, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "w", 1, S::CollectingAnswer},
                 {Step::Deliver, 10, "\r\n", 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "x\r\n", 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "y\r", 1, S::CollectingAnswer},
                 {Step::Deliver, 10, "\n", 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "z\r\n", 60, S::Idle}}
        << QList<Kind>{};
    QTest::newRow("an answer's tail never ends")
        << Steps{{Step::StartRead, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 30, "v", 1, S::RestingAfterAnswer},
                 {Step::Chatter, 10, "\r", 1, S::Idle}}
        << QList<Kind>{Kind::NoQuietLine};
    QTest::newRow("an answer shorter than the ones before: stray bytes, a careful second pass")
        << Steps{{Step::StartRead, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v\r", 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "v", 1, S::CollectingAnswer},
                 {Step::Wait, 10 * AnswerQuietByteTimes + 1, {}, 1, S::CollectingAnswer},
                 {Step::Wait,
                  10 * (CollectQuietByteTimes - AnswerQuietByteTimes),
                  {},
                  1,
                  S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 62, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 64, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 64, S::Idle}}
        << QList<Kind>{};
    QTest::newRow("read met a stray byte: a careful second pass")
        << Steps{{Step::StartRead, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "v!", 1, S::RestingAfterAnswer},
                 {Step::Wait, 10 * LearnQuietByteTimes + 1, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 62, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "v", 1, S::RestingAfterAnswer},
                 {Step::Deliver, 20, "!", 1, S::RestingAfterAnswer},
                 {Step::Wait, 31, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 63, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 64, S::Idle}}
        << QList<Kind>{};
    QTest::newRow("answer in hand, line never rests")
        << Steps{{Step::StartRead, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 10, "!", 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "v", 64, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "v", 1, S::RestingAfterAnswer},
                 {Step::Chatter, 20, "!", 1, S::Idle}}
        << QList<Kind>{Kind::NoQuietLine};
    QTest::newRow("stray byte in a write's ack: rest, then rewrite")
        << Steps{{Step::StartSave, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "A", 5, S::AwaitingAnswer},
                 {Step::Deliver, 40, "A!", 1, S::RestingBeforeRewrite},
                 {Step::Deliver, 20, "!", 1, S::RestingBeforeRewrite},
                 {Step::Wait, 31, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 40, "A", 1, S::RestingAfterAnswer},
                 {Step::Wait, 31, {}, 1, S::AwaitingAnswer},
                 {Step::AnswerEach, 0, "A", 59, S::Idle}}
        << QList<Kind>{};
    QTest::newRow("resting before a rewrite, line never rests")
        << Steps{{Step::StartSave, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 10, "!", 1, S::RestingBeforeRewrite},
                 {Step::Chatter, 20, "!", 1, S::Idle}}
        << QList<Kind>{Kind::NoQuietLine};
    QTest::newRow("abandon while resting")
        << Steps{{Step::StartSave, 0, {}, 1, S::Preparing},
                 {Step::RunPending, 0, {}, 1, S::AwaitingAnswer},
                 {Step::Deliver, 10, "!", 1, S::RestingBeforeRewrite},
                 {Step::Abandon, 0, {}, 1, S::Idle},
                 {Step::Wait, 100, {}, 1, S::Idle}}
        << QList<Kind>{};
    QTest::newRow("link closed while waiting for the quiet line")
        << Steps{{Step::StartLoad, 0, {}, 1, S::WaitingForReady},
                 {Step::RunPending, 0, {}, 1, S::WaitingForReady},
                 {Step::Deliver, 10, "OK", 1, S::WaitingForQuietLine},
                 {Step::Close, 0, {}, 1, S::Idle},
                 {Step::Wait, 100, {}, 1, S::Idle}}
        << QList<Kind>{};
}

void TestExchangeLogic::statesFollowTheLine()
{
    QFETCH(Steps, steps);
    QFETCH(QList<Kind>, failures);
    Logic logic;
    QSignalSpy failureSpy(&logic.exchange, &ReceiverExchange::failed);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        switch (step.act) {
        case Step::StartLoad:
            logic.exchange.startLoad();
            break;
        case Step::StartRead:
            logic.exchange.startRead();
            break;
        case Step::StartSave:
            logic.exchange.startSave(QByteArray(64, 'a'));
            break;
        case Step::RunPending:
            logic.runPending();
            break;
        case Step::Wait:
            logic.clock.advanceBy(tenths(step.tenths));
            break;
        case Step::Deliver:
            logic.clock.advanceBy(tenths(step.tenths));
            logic.link.deliver(step.bytes);
            break;
        case Step::AnswerEach:
            for (int count = 0; count < step.repeat; ++count)
                logic.answer(step.bytes);
            break;
        case Step::Chatter: {
            const auto until = logic.clock.now() + ReceiverAnswerTimeout + 100ms;
            while (logic.exchange.isBusy() && logic.clock.now() < until) {
                logic.clock.advanceBy(tenths(step.tenths));
                logic.link.deliver(step.bytes);
            }
            break;
        }
        case Step::Abandon:
            logic.exchange.abandon();
            break;
        case Step::Close:
            logic.link.close();
            break;
        }
        QVERIFY2(logic.exchange.state() == step.after, qPrintable(QString::number(i)));
    }
    QList<Kind> kinds;
    for (const QList<QVariant> &arguments : failureSpy)
        kinds.append(arguments.at(0).value<ExchangeFailure>().kind);
    QCOMPARE(kinds, failures);
}

void TestExchangeLogic::traceLogsBytesAndDropsOnlyWhenEnabled_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("by default") << false;
}

namespace {
QStringList traceLines;
void keepTrace(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (QByteArray(context.category) == "k7.exchange")
        traceLines.append(message);
}
} // namespace

void TestExchangeLogic::traceLogsBytesAndDropsOnlyWhenEnabled()
{
    QFETCH(bool, enabled);
    if (enabled)
        QLoggingCategory::setFilterRules(QStringLiteral("k7.exchange.debug=true"));
    traceLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepTrace);
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });
    Logic logic;
    logic.exchange.startSave(QByteArray(64, '\x5a'));
    logic.runPending();
    logic.answer("A");
    logic.answer("A!");
    logic.link.failWrites = true;
    logic.answer("A");
    QVERIFY(!logic.exchange.isBusy());
    if (!enabled) {
        QCOMPARE(traceLines, QStringList{});
        return;
    }
    // Times count from the start; a byte time at 2400 bit/s is 4.167 ms. The first answer is
    // taken once the line has rested two byte times, a careful one three.
    const QStringList expected{
        QStringLiteral("     0.000 ms  -> 57 00 5A"),
        QStringLiteral("    16.667 ms  <- 41"),
        QStringLiteral("    25.000 ms  -> 57 01 5A"),
        QStringLiteral("    46.250 ms  <- 41 21"),
        QStringLiteral("    46.250 ms  the answer to address 1 is 2 bytes where 1 were expected"),
        QStringLiteral("    46.250 ms  stray bytes: writing again from address 0 once the line "
                       "rests"),
        QStringLiteral("    58.750 ms  -> 57 00 5A"),
    };
    QCOMPARE(traceLines.mid(0, expected.size()), expected);
    QVERIFY2(traceLines.last().contains(QStringLiteral("failed at address")),
             qPrintable(traceLines.join('\n')));
}

void TestExchangeLogic::readyStreamMustFallQuiet_data()
{
    QTest::addColumn<QList<QByteArray>>("streams"); // each a byte time after the one before
    QTest::addColumn<bool>("ready");
    using L = QList<QByteArray>;
    QTest::newRow("OK") << L{"O", "K"} << true;
    QTest::newRow("K then line end") << L{"O", "K", "\r", "\n"} << false;
    QTest::newRow("repeated stream") << L{"O", "K", "\r", "\n", "O", "K"} << true;
    QTest::newRow("K, then KO") << L{"K", "K", "O"} << false;
}

void TestExchangeLogic::readyStreamMustFallQuiet()
{
    QFETCH(QList<QByteArray>, streams);
    QFETCH(bool, ready);
    Logic logic;
    QSignalSpy readySpy(&logic.exchange, &ReceiverExchange::readyReceived);
    logic.exchange.startLoad();
    logic.runPending();
    for (const QByteArray &bytes : streams) {
        logic.clock.advanceBy(tenths(10));
        logic.link.deliver(bytes);
        QVERIFY(logic.link.written.isEmpty()); // nothing goes out while the stream runs
    }
    logic.clock.advanceBy(tenths(10 * ReadyQuietByteTimes + 1));
    QCOMPARE(readySpy.count(), ready ? 1 : 0);
    QCOMPARE(logic.link.written.size(), ready ? 2 : 0);
    QCOMPARE(logic.exchange.phase(),
             ready ? ReceiverExchange::Phase::Reading : ReceiverExchange::Phase::WaitingForReady);
}

void TestExchangeLogic::answerCountsOnlyAfterWireTime_data()
{
    QTest::addColumn<Deliveries>("deliveries");
    QTest::addColumn<int>("answeredBy"); // the delivery after which "R" + 2 goes out
    QTest::addColumn<bool>("stray");     // bytes no request asked for: the read is repeated
    // "R" + 1 and its answer take 3 byte times (30 tenths) on the wire; address 0's answer, one
    // byte, has set the length.
    QTest::newRow("answer on wire time") << Deliveries{{30, "v", true}} << 0 << false;
    QTest::newRow("leftover, then answer")
        << Deliveries{{10, "!", true}, {30, "v", true}} << 1 << true;
    QTest::newRow("leftover just inside guard")
        << Deliveries{{23, "\r", true}, {30, "v", true}} << 1 << true;
    QTest::newRow("second byte of the answer")
        << Deliveries{{30, "v", true}, {40, "!", true}} << 0 << true;
    QTest::newRow("busy loop: leftover and answer read together")
        << Deliveries{{10, "!", false}, {30, "v", false}, {31, "", true}} << 2 << true;
    // Longer than the answer before it: taken once the line has rested.
    QTest::newRow("busy loop: answer and its second byte together")
        << Deliveries{{30, "v", false}, {40, "!", false}, {45, "", true}, {70, "", true}} << 3
        << true;
}

void TestExchangeLogic::answerCountsOnlyAfterWireTime()
{
    QFETCH(Deliveries, deliveries);
    QFETCH(int, answeredBy);
    QFETCH(bool, stray);
    Logic logic;
    QSignalSpy loaded(&logic.exchange, &ReceiverExchange::loadSucceeded);
    QSignalSpy failures(&logic.exchange, &ReceiverExchange::failed);
    QSignalSpy progress(&logic.exchange, &ReceiverExchange::progress);
    logic.announce();
    logic.answer("u");
    QCOMPARE(logic.link.written.last(), QByteArray("R\1", 2));
    const auto requestAt = logic.lastWriteAt;
    for (int i = 0; i < deliveries.size(); ++i) {
        const Delivery &delivery = deliveries.at(i);
        logic.clock.advanceTo(requestAt + tenths(delivery.tenthsAfterRequest));
        if (delivery.announced)
            logic.link.deliver(delivery.bytes);
        else
            logic.link.deliverQuietly(delivery.bytes);
        QCOMPARE(logic.link.written.last(), QByteArray("R") + char(i >= answeredBy ? 2 : 1));
    }
    logic.answer("w");
    for (int address = 3; address < 64; ++address)
        logic.answer("x");
    // A repeated read is made twice more, answers taken once the line rests, until two agree.
    for (int pass = 0; stray && pass < 2; ++pass) {
        logic.runPending();
        for (int address = 0; address < 64; ++address)
            logic.answer(address == 0 ? "u" : address == 1 ? "v" : address == 2 ? "w" : "x");
    }
    QCOMPARE(failures.count(), 0);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(progress.count(QList<QVariant>{0, 64}), stray ? 3 : 1);
    QCOMPARE(loaded.at(0).at(0).toByteArray().left(4), QByteArray("uvwx"));
}

void TestExchangeLogic::tailsBelongToTheirAnswer_data()
{
    QTest::addColumn<bool>("writing");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("burst"); // bytes handed over together, as a USB adapter would
    for (const bool writing : {false, true}) {
        for (const QByteArray &tail : {QByteArray("\n"), QByteArray("\r\n"), QByteArray("K\r\n"),
                                       QByteArray("OK\r\n"), QByteArray("12345678")}) {
            for (const int burst : {1, 3, 64}) {
                QTest::addRow("%s, %d-byte tail, bursts of %d", writing ? "write" : "read",
                              int(tail.size()), burst)
                    << writing << tail << burst;
            }
        }
    }
}

void TestExchangeLogic::tailsBelongToTheirAnswer()
{
    // Every answer's bytes cross the wire back to back right after its request; none is stray.
    QFETCH(bool, writing);
    QFETCH(QByteArray, tail);
    QFETCH(int, burst);
    Logic logic;
    QSignalSpy loaded(&logic.exchange, &ReceiverExchange::loadSucceeded);
    QSignalSpy saved(&logic.exchange, &ReceiverExchange::saveSucceeded);
    QSignalSpy failures(&logic.exchange, &ReceiverExchange::failed);
    const QByteArray image = distinctImage();
    QByteArray memory = image;
    // Hands the bytes over `burst` at a time, each group when its last byte has crossed.
    const auto send = [&](const QByteArray &bytes, std::chrono::nanoseconds startAt) {
        for (qsizetype sent = 0; sent < bytes.size(); sent += burst) {
            const qsizetype last = std::min(bytes.size(), sent + burst) - 1;
            logic.clock.advanceTo(startAt + ByteTime * (last + 1));
            logic.link.deliver(bytes.mid(sent, last - sent + 1));
        }
    };
    // Answers each request as it goes out, until the exchange ends.
    const auto serve = [&](qsizetype answered) {
        while (logic.exchange.isBusy() && answered < logic.link.written.size()) {
            const QByteArray request = logic.link.written.at(answered++);
            if (request == "U")
                continue;
            const int address = quint8(request.at(1));
            if (request.at(0) == 'W')
                memory[address] = request.at(2);
            send((request.at(0) == 'W' ? QByteArray("A") : memory.mid(address, 1)) + tail,
                 logic.lastWriteAt + ByteTime * request.size());
            if (answered == logic.link.written.size())
                // Only the first answer waits for the line to rest, longer with bursts.
                logic.clock.advanceBy(tenths(10 * LearnQuietByteTimes + 1) + MaxHeldBack * 4);
        }
        return answered;
    };
    logic.exchange.startLoad();
    logic.runPending();
    // The ready stream shows how the adapter hands bytes over.
    send(QByteArray("\r\nRX-2.1 RESET\r\nMEM 64 OK"), logic.clock.now());
    logic.clock.advanceBy(tenths(10 * ReadyQuietByteTimes + 1) + ByteTime * burst);
    qsizetype answered = serve(0);
    QCOMPARE(failures.count(), 0);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(loaded.at(0).at(0).toByteArray(), image);
    QCOMPARE(logic.link.written.size(), 65); // no request went out twice
    if (!writing)
        return;
    memory.fill('\0');
    logic.exchange.startSave(image);
    logic.runPending();
    serve(answered);
    QCOMPARE(failures.count(), 0);
    QCOMPARE(saved.count(), 1);
    QCOMPARE(memory, image);
    QCOMPARE(logic.link.written.size(), 65 + 64);
}

void TestExchangeLogic::disagreeingReadsFail()
{
    Logic logic;
    QSignalSpy loaded(&logic.exchange, &ReceiverExchange::loadSucceeded);
    QSignalSpy failures(&logic.exchange, &ReceiverExchange::failed);
    logic.announce();
    // Answers of one byte and of two in turn: stray bytes, so the read is repeated; the repeats
    // differ.
    for (int pass = 0; pass < MaxReadPasses; ++pass) {
        logic.runPending();
        for (int address = 0; address < 64; ++address)
            logic.answer(QByteArray(1, char('a' + pass)) + (address % 2 ? "!" : ""));
    }
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).value<ExchangeFailure>().kind, ExchangeFailure::Kind::StrayBytes);
}

void TestExchangeLogic::inputInTransitHoldsADeadlineOffBriefly_data()
{
    QTest::addColumn<bool>("delivered"); // the held bytes are handed over before the limit
    QTest::newRow("answer delivered late") << true;
    QTest::newRow("never delivered") << false;
}

void TestExchangeLogic::inputInTransitHoldsADeadlineOffBriefly()
{
    QFETCH(bool, delivered);
    Logic logic;
    QSignalSpy failures(&logic.exchange, &ReceiverExchange::failed);
    logic.announce();
    QCOMPARE(logic.link.written.last(), QByteArray("R") + '\0');
    // The answer reached the system before the time-out, but the program was too busy to take it.
    logic.link.inTransit = true;
    logic.clock.advanceBy(ReceiverAnswerTimeout + MaxInputInTransitWait / 2);
    QCOMPARE(failures.count(), 0);
    if (delivered) {
        logic.link.inTransit = false;
        logic.link.deliver("a");
        logic.clock.advanceBy(tenths(10 * LearnQuietByteTimes + 1));
        QCOMPARE(failures.count(), 0);
        QCOMPARE(logic.link.written.last(), QByteArray("R") + '\1');
        return;
    }
    // A line that never lets go does not hold the deadline off for ever.
    logic.clock.advanceBy(MaxInputInTransitWait);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).value<ExchangeFailure>().kind,
             ExchangeFailure::Kind::AnswerTimeout);
}

void TestExchangeLogic::byteBeforeFirstWriteIsNoAcknowledgement()
{
    Logic logic;
    QSignalSpy saved(&logic.exchange, &ReceiverExchange::saveSucceeded);
    logic.exchange.startSave(QByteArray(64, 'a'));
    logic.link.deliver("x"); // before the first "W" has gone out
    logic.runPending();
    QCOMPARE(logic.link.written.size(), 1);
    QCOMPARE(logic.link.written.at(0), QByteArray("W\0a", 3));
    for (int address = 1; address < 64; ++address) {
        logic.answer("A");
        QCOMPARE(logic.link.written.size(), address + 1);
        QCOMPARE(logic.link.written.at(address), QByteArray("W") + char(address) + 'a');
    }
    QCOMPARE(saved.count(), 0);
    logic.answer("A");
    QCOMPARE(saved.count(), 1);
}

void TestExchangeLogic::staleInputBeforeEachWriteIsDropped()
{
    // A receiver that streams on its own (its ready stream after a reopen) acknowledges nothing:
    // bytes a byte time apart all fall inside the guard of the write they follow.
    Logic logic;
    QSignalSpy saved(&logic.exchange, &ReceiverExchange::saveSucceeded);
    logic.exchange.startSave(QByteArray(64, 'a'));
    logic.runPending();
    for (int i = 0; i < 3; ++i) {
        logic.clock.advanceBy(tenths(10));
        logic.link.deliver("X");
    }
    QCOMPARE(logic.link.written.size(), 1);
    logic.clock.advanceBy(tenths(10 * AnswerQuietByteTimes + 1));
    QCOMPARE(logic.link.written.size(), 2);
    QCOMPARE(logic.link.written.at(1), QByteArray("W\0a", 3)); // none of them was its answer
    logic.answer("A");
    QCOMPARE(logic.link.written.size(), 3);
    QCOMPARE(logic.link.written.at(2), QByteArray("W\1a", 3));
    QCOMPARE(saved.count(), 0);
}

void TestExchangeLogic::strayByteInAcknowledgementRewrites_data()
{
    QTest::addColumn<StrayFaults>("faults");
    QTest::addColumn<QList<int>>("sent"); // the addresses of the write requests, in order
    QTest::addColumn<int>("failedAt");    // -1: the save succeeds
    // The last acknowledgement before a stray byte may have been one itself: that write goes out
    // again, then every one after it.
    const auto once = [](StrayAck kind, int address) { return StrayFaults{{kind, address}}; };
    // The first acknowledgement sets the length: one of two bytes makes the next one-byte
    // acknowledgement the one in doubt.
    QTest::newRow("0: after the ack")
        << once(StrayAck::AfterAck, 0) << addresses(0, 1) + addresses(0, 63) << -1;
    QTest::newRow("10: after the ack")
        << once(StrayAck::AfterAck, 10) << addresses(0, 10) + addresses(9, 63) << -1;
    QTest::newRow("63: after the ack")
        << once(StrayAck::AfterAck, 63) << addresses(0, 63) + addresses(62, 63) << -1;
    QTest::newRow("0: before the ack")
        << once(StrayAck::BeforeAck, 0) << addresses(0, 0) + addresses(0, 63) << -1;
    QTest::newRow("10: before the ack")
        << once(StrayAck::BeforeAck, 10) << addresses(0, 10) + addresses(9, 63) << -1;
    QTest::newRow("63: before the ack")
        << once(StrayAck::BeforeAck, 63) << addresses(0, 63) + addresses(62, 63) << -1;
    QTest::newRow("0: is the ack of a lost write")
        << once(StrayAck::IsAck, 0) << addresses(0, 1) + addresses(0, 63) << -1;
    QTest::newRow("10: is the ack of a lost write")
        << once(StrayAck::IsAck, 10) << addresses(0, 11) + addresses(10, 63) << -1;

    // Once the writes have gone back, a later stray byte sends them back again.
    QTest::newRow("30 before the ack, 40 is the ack of a lost write")
        << StrayFaults{{StrayAck::BeforeAck, 30}, {StrayAck::IsAck, 40}}
        << addresses(0, 30) + addresses(29, 41) + addresses(40, 63) << -1;
    QTest::newRow("30 after the ack, 40 is the ack of a lost write")
        << StrayFaults{{StrayAck::AfterAck, 30}, {StrayAck::IsAck, 40}}
        << addresses(0, 30) + addresses(29, 41) + addresses(40, 63) << -1;
    QTest::newRow("30 and 40 are acks of lost writes")
        << StrayFaults{{StrayAck::IsAck, 30}, {StrayAck::IsAck, 40}}
        << addresses(0, 31) + addresses(30, 41) + addresses(40, 63) << -1;
    QTest::newRow("30 after the ack, 40 after the ack")
        << StrayFaults{{StrayAck::AfterAck, 30}, {StrayAck::AfterAck, 40}}
        << addresses(0, 30) + addresses(29, 40) + addresses(39, 63) << -1;
    QTest::newRow("30 after the ack, 40 trails the ack")
        << StrayFaults{{StrayAck::AfterAck, 30}, {StrayAck::Trailing, 40}}
        << addresses(0, 30) + addresses(29, 40) + addresses(39, 63) << -1;

    // Stray bytes at every fifth address: as many as the writes may go back for, then one more.
    static_assert(5 * (MaxWriteRewinds + 1) < 63);
    StrayFaults sparse;
    QList<int> sparseSent;
    int resumedAt = 0;
    for (int address = 5; address <= 5 * MaxWriteRewinds; address += 5) {
        sparse.append({StrayAck::AfterAck, address});
        sparseSent += addresses(resumedAt, address);
        resumedAt = address - 1;
    }
    QTest::newRow("as many go-backs as allowed")
        << sparse << sparseSent + addresses(resumedAt, 63) << -1;
    const int oneTooMany = 5 * (MaxWriteRewinds + 1);
    sparse.append({StrayAck::AfterAck, oneTooMany});
    sparseSent += addresses(resumedAt, oneTooMany);
    QTest::newRow("one go-back too many") << sparse << sparseSent << oneTooMany - 1;

    // A receiver that acknowledges every write with two bytes simply has two-byte answers; one that
    // sends a stray byte during every write is never written for ever.
    QTest::newRow("every write: two bytes")
        << StrayFaults{{StrayAck::AfterAck, 0, true}} << addresses(0, 63) << -1;
    QTest::newRow("every write: before the ack")
        << StrayFaults{{StrayAck::BeforeAck, 0, true}} << QList<int>(MaxWriteRewinds + 1, 0) << 0;
    QList<int> from20 = addresses(0, 20);
    for (int rewind = 0; rewind < MaxWriteRewinds; ++rewind)
        from20 += addresses(19, 20);
    QTest::newRow("every write from 20 on: after the ack")
        << StrayFaults{{StrayAck::AfterAck, 20, true}} << from20 << 19;
}

void TestExchangeLogic::strayByteInAcknowledgementRewrites()
{
    QFETCH(StrayFaults, faults);
    QFETCH(QList<int>, sent);
    QFETCH(int, failedAt);
    Logic logic;
    QSignalSpy saved(&logic.exchange, &ReceiverExchange::saveSucceeded);
    QSignalSpy failures(&logic.exchange, &ReceiverExchange::failed);
    const QByteArray image = distinctImage();
    QByteArray receiverMemory(64, '\xff');
    QList<int> sentAddresses;
    QList<bool> committed(faults.size(), false);
    int lostWrite = -1; // its stray acknowledgement is followed by one inside the next write
    logic.exchange.startSave(image);
    logic.runPending();
    // Each round answers the write request that went out last; exactly one goes out per round.
    for (qsizetype answered = 0; answered < logic.link.written.size(); ++answered) {
        QCOMPARE(answered + 1, logic.link.written.size());
        const QByteArray request = logic.link.written.at(answered);
        QCOMPARE(request.size(), 3);
        const int address = quint8(request.at(1));
        sentAddresses.append(address);
        const auto requestAt = logic.lastWriteAt;
        std::optional<StrayAck> fault;
        for (qsizetype i = 0; i < faults.size() && !fault; ++i) {
            const StrayFault &candidate = faults.at(i);
            if (candidate.fromThereOn ? address >= candidate.address
                                      : !committed.at(i) && address == candidate.address) {
                committed[i] = true;
                fault = candidate.kind;
            }
        }
        if (fault == StrayAck::IsAck) {
            lostWrite = address;
            logic.answer("?"); // the receiver stored nothing and said nothing
            continue;
        }
        receiverMemory[address] = request.at(2);
        if (fault == StrayAck::BeforeAck || (lostWrite >= 0 && address == lostWrite + 1)) {
            lostWrite = -1;
            logic.clock.advanceTo(requestAt + tenths(10));
            logic.link.deliver("!");
            logic.clock.advanceTo(requestAt + tenths(35));
            logic.link.deliver("A");
            logic.clock.advanceBy(tenths(10 * AnswerQuietByteTimes + 1));
        } else if (fault == StrayAck::AfterAck) {
            logic.answer("A!");
        } else if (fault == StrayAck::Trailing) {
            logic.clock.advanceTo(requestAt + tenths(40));
            logic.link.deliver("A");
            logic.clock.advanceTo(requestAt + tenths(50));
            logic.link.deliver("!");
            logic.clock.advanceBy(tenths(10 * AnswerQuietByteTimes + 1));
        } else {
            logic.answer("A");
        }
    }
    if (!saved.isEmpty())
        QCOMPARE(receiverMemory, image); // never a wrong byte reported as written
    QCOMPARE(sentAddresses, sent);
    QVERIFY(!logic.exchange.isBusy());
    if (failedAt < 0) {
        QCOMPARE(failures.count(), 0);
        QCOMPARE(saved.count(), 1);
        return;
    }
    QCOMPARE(saved.count(), 0);
    QCOMPARE(failures.count(), 1);
    const auto failure = failures.at(0).at(0).value<ExchangeFailure>();
    QCOMPARE(failure.kind, ExchangeFailure::Kind::StrayBytes);
    QCOMPARE(failure.address, failedAt);
}

void TestExchangeLogic::announcedSaveReadsThenWritesGivenImage()
{
    Logic logic;
    QSignalSpy writing(&logic.exchange, &ReceiverExchange::writingStarted);
    QSignalSpy loaded(&logic.exchange, &ReceiverExchange::loadSucceeded);
    QSignalSpy saved(&logic.exchange, &ReceiverExchange::saveSucceeded);
    logic.exchange.startAnnouncedSave(QByteArray(64, 'e'));
    logic.runPending();
    logic.link.deliver("OK");
    logic.clock.advanceBy(tenths(10 * ReadyQuietByteTimes + 1));
    for (int address = 0; address < 64; ++address)
        logic.answer("r");
    QCOMPARE(writing.count(), 1);
    for (int address = 0; address < 64; ++address)
        logic.answer("A");
    QCOMPARE(saved.count(), 1);
    QCOMPARE(loaded.count(), 0); // what the read found does not replace the edits
    QCOMPARE(logic.link.written.size(), 1 + 64 + 64);
    QCOMPARE(logic.link.written.at(0), QByteArray("U"));
    QCOMPARE(logic.link.written.at(65), QByteArray("W\0e", 3));
    QCOMPARE(logic.link.written.last(), QByteArray("W?e"));
}

void TestExchangeLogic::abandonInsideSlotStopsAtOnce()
{
    Logic logic;
    QSignalSpy loaded(&logic.exchange, &ReceiverExchange::loadSucceeded);
    QSignalSpy failures(&logic.exchange, &ReceiverExchange::failed);
    connect(&logic.exchange, &ReceiverExchange::progress, &logic.exchange, [&](int done) {
        if (done == 5)
            logic.exchange.abandon();
    });
    logic.announce();
    QCOMPARE(logic.link.written.size(), 2);
    for (int address = 0; address < 5; ++address)
        logic.answer("v");
    const qsizetype writtenAtAbandon = logic.link.written.size();
    logic.answer("v");
    logic.clock.advanceBy(10s);
    QCOMPARE(logic.link.written.size(), writtenAtAbandon);
    QVERIFY(!logic.exchange.isBusy());
    QCOMPARE(loaded.count() + failures.count(), 0);
}

void TestExchangeLogic::refusedWriteFailsNamingAddress()
{
    Logic logic;
    QSignalSpy failures(&logic.exchange, &ReceiverExchange::failed);
    logic.exchange.startSave(QByteArray(64, 'a'));
    logic.runPending();
    QCOMPARE(logic.link.written.size(), 1);
    for (int address = 1; address < 10; ++address)
        logic.answer("A");
    logic.link.failWrites = true;
    logic.answer("A");
    QCOMPARE(failures.count(), 1);
    const auto failure = failures.at(0).at(0).value<ExchangeFailure>();
    QCOMPARE(failure.kind, ExchangeFailure::Kind::PortError);
    QCOMPARE(failure.address, 10);
    QCOMPARE(failure.detail, QStringLiteral("write refused"));
}

QTEST_GUILESS_MAIN(TestExchangeLogic)
#include "tst_exchangelogic.moc"
