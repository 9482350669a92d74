// The emulated receiver in-process, on hand-moved time: what it sends, and exactly when.
#include "receivercore.h"

#include <QtTest>

using namespace k7sim;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Lets Fault be stored in Qt Test data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(k7sim::Fault)

namespace {

// All output times are taken relative to Start, so the values in the rows are plain durations.
const TimePoint Start = TimePoint{} + 1h;
constexpr nanoseconds B = ByteTimeAt2400;

// What left the receiver, each byte with the time it had crossed, counted from Start.
struct Output {
    // bytes and at grow together, one time per byte.
    QByteArray bytes;
    QList<nanoseconds> at;
};

// Moves time from one due byte to the next, up to `until`, taking what falls due on the way.
Output collect(Receiver &receiver, TimePoint until)
{
    // Bytes due after until stay queued, so later collect calls on the same receiver pick them up.
    Output output;
    // The 10000-step cap bounds the loop even if nextDue keeps returning a time at or before
    // until.
    for (int step = 0; step < 10000; ++step) {
        const std::optional<TimePoint> due = receiver.nextDue();
        if (!due || *due > until)
            break;
        for (const char byte : receiver.takeDue(*due)) {
            output.bytes += byte;
            // Every byte taken in one step gets that step's due time, so a burst released together
            // shares one time, as in the 16 ms latency rows.
            output.at += *due - Start;
        }
    }
    return output;
}

QByteArray bytes(std::string_view text)
{
    // The explicit size keeps any NUL inside the view.
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray readyStream()
{
    return bytes(ReadyStream);
}

QString show(const ReceiverEvent &event)
{
    using Kind = ReceiverEvent::Kind;
    // Reads and writes print their command letter and the address in decimal, so R 63 is a read
    // request for address 0x3F.
    const QString request =
        QStringLiteral("%1 %2").arg(QChar::fromLatin1(event.command)).arg(event.address);
    switch (event.kind) {
    case Kind::PortOpened:
        return QStringLiteral("opened");
    case Kind::PortClosed:
        return QStringLiteral("closed");
    case Kind::Announced:
        return QStringLiteral("announced");
    case Kind::OpenRead:
        return QStringLiteral("U");
    case Kind::Read:
        return request + QStringLiteral(" -> %1").arg(event.value);
    case Kind::Written:
        return request + QStringLiteral(" := %1").arg(event.value);
    case Kind::OutOfRange:
        return request + QStringLiteral(" out of range");
    case Kind::StrayByte:
        return QStringLiteral("stray %1").arg(event.value);
    case Kind::HungUp:
        return QStringLiteral("hung up");
    }
    // Reached only for a kind outside the listed cases, so that every path returns a value.
    return {};
}

QStringList shown(const std::vector<ReceiverEvent> &events)
{
    QStringList lines;
    for (const ReceiverEvent &event : events)
        lines << show(event);
    return lines;
}

// The receiver already announced and heard the "U", as a load finds it.
ReceiverSettings quietStart(ReceiverSettings settings = {})
{
    // With autoReady off, opening the port sends no ready stream, so answers are the only output.
    settings.autoReady = false;
    return settings;
}

} // namespace

class TestReceiverCore : public QObject {
    Q_OBJECT
private slots:
    void announcesOnOpen_data();
    void announcesOnOpen();
    void answersOnWireTime_data();
    void answersOnWireTime();
    void requestSplitAcrossWritesIsHeardWhole();
    void writesChangeMemory();
    void reportsWhatHappened();
    void faultsShapeTheAnswers_data();
    void faultsShapeTheAnswers();
    void answersTakeTheirTextsAndLeaveInBursts_data();
    void answersTakeTheirTextsAndLeaveInBursts();
    void garbageIsOneToFourRandomBytes();
    void hangsUpAfterRequests_data();
    void hangsUpAfterRequests();
    void resetDropsQueuedAnswerAndAnnounces();
    void readyRepeatsUntilRequest();
    void closedPortForgetsHalfRequest();
    void pacedOutputWaitsForTheLine();
};

void TestReceiverCore::announcesOnOpen_data()
{
    QTest::addColumn<bool>("autoReady");
    QTest::addColumn<int>("readyDelayMs");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("default") << true << 200 << Fault::None << readyStream();
    QTest::newRow("at once") << true << 0 << Fault::None << readyStream();
    QTest::newRow("no auto ready") << false << 200 << Fault::None << QByteArray();
    QTest::newRow("noise first") << true << 200 << Fault::Noise
                                 << bytes(NoiseBytes) + readyStream();
    QTest::newRow("repeated") << true << 50 << Fault::RepeatReady << readyStream() + readyStream();
}

void TestReceiverCore::announcesOnOpen()
{
    QFETCH(bool, autoReady);
    QFETCH(int, readyDelayMs);
    QFETCH(Fault, fault);
    QFETCH(QByteArray, expected);
    ReceiverSettings settings;
    settings.autoReady = autoReady;
    settings.readyDelay = std::chrono::milliseconds(readyDelayMs);
    settings.fault = fault;
    Receiver receiver(settings);
    receiver.portOpened(Start);

    // Each byte counts once it has crossed the line, so the first is due one byte time after the
    // delay: 200 ms + B in the default row, and B alone in the at-once row.
    const nanoseconds firstAt = std::chrono::milliseconds(readyDelayMs) + B;
    // One nanosecond early, nothing has left yet.
    QCOMPARE(receiver.takeDue(Start + firstAt - 1ns), std::string());
    const Output output = collect(receiver, Start + 1min);
    QCOMPARE(output.bytes, expected);
    // Bytes follow each other with no gap, even where noise comes before the stream or a second
    // stream follows the first.
    for (qsizetype i = 0; i < output.at.size(); ++i)
        QCOMPARE(output.at.at(i).count(), (firstAt + i * B).count());
    // Paced, only the last byte of the stream is a "K": each byte arrives on its own.
    if (!expected.isEmpty())
        QCOMPARE(expected.count('K'), fault == Fault::RepeatReady ? 2 : 1);
}

void TestReceiverCore::answersOnWireTime_data()
{
    QTest::addColumn<bool>("pacing");
    QTest::addColumn<int>("answerDelayMs");
    QTest::addColumn<QByteArray>("written"); // by the program, at Start
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<qint64>>("at"); // in nanoseconds from Start
    using L = QList<qint64>;
    const qint64 b = B.count();
    // The default memory as bytes, from which the expected answers are taken.
    const QByteArray memory = bytes({reinterpret_cast<const char *>(defaultMemory().data()), 64});
    // A request is heard once its last byte has crossed; the answer then takes its own byte time.
    QTest::newRow("read") << true << 0 << QByteArray("R\x05") << memory.mid(5, 1) << L{3 * b};
    // Without pacing there is no wire time, and the answer is due at Start itself.
    QTest::newRow("read, unpaced") << false << 0 << QByteArray("R\x05") << memory.mid(5, 1) << L{0};
    // The answer delay is added once the request is heard: 2B to hear R 3F, then 50 ms, then B for
    // the answer.
    QTest::newRow("read, answer delay")
        << true << 50 << QByteArray("R\x3F") << QByteArray("Z") << L{3 * b + 50'000'000};
    // A write has three bytes, heard at 3B, and its one-byte answer A crosses at 4B.
    QTest::newRow("write") << true << 0 << QByteArray("W\x05\x42") << QByteArray("A") << L{4 * b};
    // The second request is heard at 4B, after its own two bytes, and answered at 5B. The expected
    // bytes are those at addresses 0 and 63.
    QTest::newRow("two reads in one write")
        << true << 0 << QByteArray("R\x00R\x3F", 4) << QByteArray("\x1EZ") << L{3 * b, 5 * b};
    // U, an address of 64 or more, and a byte that starts no request all get no answer.
    QTest::newRow("open read") << true << 0 << QByteArray("U") << QByteArray() << L{};
    QTest::newRow("read beyond memory") << true << 0 << QByteArray("R\x40") << QByteArray() << L{};
    QTest::newRow("write beyond memory")
        << true << 0 << QByteArray("W\xFF\x01") << QByteArray() << L{};
    QTest::newRow("stray byte") << true << 0 << QByteArray("x") << QByteArray() << L{};
}

void TestReceiverCore::answersOnWireTime()
{
    QFETCH(bool, pacing);
    QFETCH(int, answerDelayMs);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QFETCH(QList<qint64>, at);
    ReceiverSettings settings = quietStart();
    settings.pacing = pacing;
    settings.answerDelay = std::chrono::milliseconds(answerDelayMs);
    Receiver receiver(settings);
    receiver.portOpened(Start);
    // receive returns true while the receiver still takes requests; hangsUpAfterRequests shows it
    // returning false once hung up.
    QVERIFY(receiver.receive({written.constData(), size_t(written.size())}, Start));
    const Output output = collect(receiver, Start + 1min);
    QCOMPARE(output.bytes, expected);
    QList<qint64> times;
    for (const nanoseconds time : output.at)
        times << time.count();
    QCOMPARE(times, at);
}

void TestReceiverCore::requestSplitAcrossWritesIsHeardWhole()
{
    Receiver receiver(quietStart());
    receiver.portOpened(Start);
    // A lone R is held as the start of a request, and nothing is scheduled until its address
    // arrives.
    QVERIFY(receiver.receive("R", Start));
    QVERIFY(!receiver.nextDue());
    QVERIFY(receiver.receive("\x3F", Start + 10ms));
    const Output output = collect(receiver, Start + 1min);
    QCOMPARE(output.bytes, QByteArray("Z"));
    // The address byte crosses at 10 ms + B, and the answer Z one byte time later, at 10 ms + 2B.
    QCOMPARE(output.at, QList<nanoseconds>{10ms + 2 * B});
}

void TestReceiverCore::writesChangeMemory()
{
    // Memory is zero except at address 7, so both the write's effect and the untouched rest can be
    // checked.
    Memory memory{};
    memory[7] = 0x55;
    // Without portOpened the receiver still takes requests, as the check on receive shows.
    Receiver receiver(quietStart(), memory);
    QVERIFY(receiver.receive(std::string_view("W\x07\x00R\x07", 5), Start));
    // The write is stored as soon as it is received, before any time moves on.
    QCOMPARE(int(receiver.memory()[7]), 0x00);
    // The write's answer A comes first, then the read of address 7 returning the zero just
    // written.
    QCOMPARE(collect(receiver, Start + 1min).bytes, QByteArray("A\x00", 2));
    QVERIFY(receiver.receive("W\x3F\xFF", Start + 1min));
    QCOMPARE(int(receiver.memory()[63]), 0xFF);
    memory[63] = 0xFF;
    memory[7] = 0x00;
    // Comparing the whole memory shows that no address other than 7 and 63 changed.
    QCOMPARE(receiver.memory(), memory);
}

void TestReceiverCore::reportsWhatHappened()
{
    Receiver receiver(ReceiverSettings{});
    receiver.portOpened(Start);
    // One call carries every kind of input: the open read, a read of 63, a write of 7 to address
    // 0, a read past the end at 64, and a stray x (120).
    QVERIFY(receiver.receive(std::string_view("UR\x3FW\x00\x07R\x40x", 9), Start + 1s));
    receiver.portClosed();
    QCOMPARE(shown(receiver.takeEvents()),
             (QStringList{"opened", "announced", "U", "R 63 -> 90", "W 0 := 7", "R 64 out of range",
                          "stray 120", "closed"}));
    // takeEvents hands over the queue and leaves it empty.
    QVERIFY(receiver.takeEvents().empty());
}

void TestReceiverCore::faultsShapeTheAnswers_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("written"); // at Start
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<qint64>>("at"); // byte times from Start
    QTest::addColumn<bool>("stored");      // a write reached the memory
    using L = QList<qint64>;
    const QByteArray read("R\x3F");
    const QByteArray write("W\x3F\x01");
    QTest::newRow("none, read") << Fault::None << read << QByteArray("Z") << L{3} << false;
    // DoubleAnswer adds a second byte right after a read's answer but leaves the write's answer
    // single.
    QTest::newRow("double answer")
        << Fault::DoubleAnswer << read << QByteArray("Z!") << L{3, 4} << false;
    QTest::newRow("double answer, write")
        << Fault::DoubleAnswer << write << QByteArray("A") << L{4} << true;
    // TrailingCr follows the answer with a CR at the next byte time.
    QTest::newRow("trailing CR") << Fault::TrailingCr << read << QByteArray("Z\r") << L{3, 4}
                                 << false;
    // One byte time of silence between the answer and the extra byte.
    QTest::newRow("late extra") << Fault::LateExtra << read << QByteArray("Z!") << L{3, 5} << false;
    // SilentAfterReady answers nothing at all, yet the write still reaches memory, as the stored
    // column shows.
    QTest::newRow("silent after ready, read")
        << Fault::SilentAfterReady << read << QByteArray() << L{} << false;
    QTest::newRow("silent after ready, write")
        << Fault::SilentAfterReady << write << QByteArray() << L{} << true;
    // SilentOnWrite silences only writes: the read is answered normally, and the unanswered write
    // is still stored.
    QTest::newRow("silent on write, read")
        << Fault::SilentOnWrite << read << QByteArray("Z") << L{3} << false;
    QTest::newRow("silent on write")
        << Fault::SilentOnWrite << write << QByteArray() << L{} << true;
    // Noise and RepeatReady shape the ready announcement, which quietStart turns off; the answers
    // here stay the normal ones.
    QTest::newRow("noise, read") << Fault::Noise << read << QByteArray("Z") << L{3} << false;
    QTest::newRow("repeat ready, write")
        << Fault::RepeatReady << write << QByteArray("A") << L{4} << true;
}

void TestReceiverCore::faultsShapeTheAnswers()
{
    QFETCH(Fault, fault);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QFETCH(QList<qint64>, at);
    QFETCH(bool, stored);
    ReceiverSettings settings = quietStart();
    settings.fault = fault;
    Receiver receiver(settings);
    receiver.portOpened(Start);
    QVERIFY(receiver.receive({written.constData(), size_t(written.size())}, Start));
    const Output output = collect(receiver, Start + 1min);
    QCOMPARE(output.bytes, expected);
    QList<qint64> times;
    for (const nanoseconds time : output.at)
        times << time / B;
    QCOMPARE(times, at);
    // Address 63 holds 'Z' until a write stores 0x01 there.
    QCOMPARE(int(receiver.memory()[63]), stored ? 0x01 : int('Z'));
}

void TestReceiverCore::answersTakeTheirTextsAndLeaveInBursts_data()
{
    QTest::addColumn<QByteArray>("written"); // at Start, which is also the port's opening
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<qint64>>("atMs"); // when each byte leaves, in whole milliseconds
    using L = QList<qint64>;
    const QByteArray read("R\x3F");
    const QByteArray write("W\x3F\x01");
    // Paced, "Z\r\n" crosses 12.5, 16.7 and 20.8 ms after Start; "OK\r\n" 16.7 to 29.2 ms.
    QTest::newRow("read tail, paced") << read << 0 << QByteArray("Z\r\n") << L{12, 16, 20};
    // The write crosses at 3B, so OK\r\n leaves at 4B to 7B. 6B falls just short of 25 ms and
    // truncates to 24.
    QTest::newRow("write answer, paced") << write << 0 << QByteArray("OK\r\n") << L{16, 20, 24, 29};
    // With a latency, each byte waits for the next multiple of it counted from Start. At 1 ms,
    // 12.5 becomes 13; at 16 ms, 12.5 leaves at 16, and both 16.7 and 20.8 leave at 32.
    QTest::newRow("read tail, 1 ms") << read << 1 << QByteArray("Z\r\n") << L{13, 17, 21};
    QTest::newRow("read tail, 16 ms bursts") << read << 16 << QByteArray("Z\r\n") << L{16, 32, 32};
    QTest::newRow("write answer, 16 ms bursts")
        << write << 16 << QByteArray("OK\r\n") << L{32, 32, 32, 32};
}

void TestReceiverCore::answersTakeTheirTextsAndLeaveInBursts()
{
    QFETCH(QByteArray, written);
    QFETCH(int, latencyMs);
    QFETCH(QByteArray, expected);
    QFETCH(QList<qint64>, atMs);
    ReceiverSettings settings = quietStart();
    settings.writeAnswer = "OK\r\n";
    settings.readTail = "\r\n";
    settings.latency = std::chrono::milliseconds(latencyMs);
    Receiver receiver(settings);
    receiver.portOpened(Start);
    QVERIFY(receiver.receive({written.constData(), size_t(written.size())}, Start));
    const Output output = collect(receiver, Start + 1min);
    QCOMPARE(output.bytes, expected);
    QList<qint64> times;
    for (const nanoseconds time : output.at)
        times << std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    QCOMPARE(times, atMs);
}

void TestReceiverCore::garbageIsOneToFourRandomBytes()
{
    ReceiverSettings settings = quietStart();
    settings.fault = Fault::Garbage;
    Receiver receiver(settings);
    QSet<QByteArray> answers;
    TimePoint now = Start;
    for (int request = 0; request < 20; ++request) {
        // Odd rounds read address 63, and even rounds write 0x01 to it.
        const std::string_view message =
            request % 2 ? std::string_view("R\x3F") : std::string_view("W\x3F\x01");
        QVERIFY(receiver.receive(message, now));
        // Each round gets a second to itself, so one answer cannot spill into the next.
        const QByteArray answer = collect(receiver, now + 1s).bytes;
        QVERIFY2(answer.size() >= 1 && answer.size() <= 4, answer.toHex().constData());
        answers << answer;
        now += 1s;
    }
    QVERIFY(answers.size() > 10);               // random, not one answer repeated
    QCOMPARE(int(receiver.memory()[63]), 0x01); // writes are still stored
}

void TestReceiverCore::hangsUpAfterRequests_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("before the first request") << 0;
    QTest::newRow("after one") << 1;
    QTest::newRow("after ten") << 10;
}

void TestReceiverCore::hangsUpAfterRequests()
{
    QFETCH(int, limit);
    ReceiverSettings settings = quietStart();
    settings.hangUpAfter = limit;
    Receiver receiver(settings);
    TimePoint now = Start;
    // Neither the "U" nor a request beyond the memory counts.
    QVERIFY(receiver.receive("UR\x40", now));
    // Each counted request still gets its single-byte answer.
    for (int request = 0; request < limit; ++request) {
        QVERIFY(receiver.receive(request % 2 ? "R\x01" : "W\x01\x02", now));
        QCOMPARE(collect(receiver, now + 1s).bytes.size(), 1);
        now += 1s;
    }
    // Earlier events are dropped so that only what follows the limit is compared.
    receiver.takeEvents();
    // The request past the limit is refused: receive returns false, nothing is scheduled, and a
    // single hung-up event is the only trace.
    QVERIFY(!receiver.receive("R\x3F", now));
    QVERIFY(receiver.hungUp());
    QVERIFY(!receiver.nextDue());
    QCOMPARE(shown(receiver.takeEvents()), QStringList{"hung up"});
    // The hang-up lasts, and later requests are refused too.
    QVERIFY(!receiver.receive("R\x3F", now + 1s));
}

void TestReceiverCore::resetDropsQueuedAnswerAndAnnounces()
{
    ReceiverSettings settings = quietStart();
    // A 100 ms answer delay keeps the answer to R 3F queued when the reset comes at 20 ms.
    settings.answerDelay = 100ms;
    Receiver receiver(settings);
    QVERIFY(receiver.receive("R\x3F", Start));
    QVERIFY(receiver.receive("R", Start + 10ms)); // half a request, lost with the rest
    // The reset announces even though quietStart turned autoReady off.
    receiver.reset(Start + 20ms);
    // The half request was lost in the reset, so this byte starts nothing and gets no answer.
    QVERIFY(receiver.receive("\x3F", Start + 30ms));
    const Output output = collect(receiver, Start + 1min);
    QCOMPARE(output.bytes, readyStream());
    // The ready stream's first byte crosses one byte time after the reset.
    QCOMPARE(output.at.first(), 20ms + B);
}

void TestReceiverCore::readyRepeatsUntilRequest()
{
    ReceiverSettings settings;
    settings.readyDelay = 0ms;
    settings.readyInterval = 300ms;
    Receiver receiver(settings);
    receiver.portOpened(Start);
    // With no delay and 300 ms between streams, three streams start by 800 ms, at 0, 300 and 600
    // ms, each first byte crossing one byte time later.
    const Output repeated = collect(receiver, Start + 800ms);
    QCOMPARE(repeated.bytes, readyStream().repeated(3));
    QCOMPARE(repeated.at.at(ReadyStream.size()), 300ms + B);
    QCOMPARE(repeated.at.at(2 * ReadyStream.size()), 600ms + B);

    // The open read U stops the repeats, and nothing more comes in the following hour.
    QVERIFY(receiver.receive("U", Start + 800ms));
    QCOMPARE(collect(receiver, Start + 1h).bytes, QByteArray());

    // An interval shorter than the stream: the next one waits until the line is quiet.
    settings.readyInterval = 50ms;
    // At a 50 ms interval, the looks at 50 and 100 ms fall while the first stream is still
    // crossing, so the second stream starts at 150 ms.
    Receiver busy(settings);
    busy.portOpened(Start);
    const Output output = collect(busy, Start + 500ms);
    QVERIFY(output.bytes.startsWith(readyStream().repeated(2)));
    QCOMPARE(output.at.at(ReadyStream.size()), 150ms + B); // the first look after 104 ms
}

void TestReceiverCore::closedPortForgetsHalfRequest()
{
    Receiver receiver(quietStart());
    receiver.portOpened(Start);
    // Half a request arrives before the port closes.
    QVERIFY(receiver.receive("R", Start));
    receiver.portClosed();
    receiver.portOpened(Start + 1s);
    // After reopening, 0x05 is a stray byte rather than the address the lost R waited for, so only
    // R 3F is answered, with Z.
    QVERIFY(receiver.receive("\x05R\x3F", Start + 1s));
    QCOMPARE(collect(receiver, Start + 1min).bytes, QByteArray("Z"));
}

void TestReceiverCore::pacedOutputWaitsForTheLine()
{
    // Each pushed byte crosses one byte time after the later of its push time and the previous
    // byte's crossing.
    PacedOutput output(B);
    output.push("ab", Start);
    output.push("c", Start); // queued behind "ab"
    // a crosses at B, b at 2B and c at 3B.
    QVERIFY(output.nextDue() == Start + B);
    QCOMPARE(output.lastDue(), Start + 3 * B);
    // takeDue at 2B hands over a and b and keeps c.
    QCOMPARE(output.takeDue(Start + 2 * B), std::string("ab"));
    // The line has been free since 3B, so d starts at its push time and crosses at 11B.
    output.push("d", Start + 10 * B);
    QCOMPARE(output.lastDue(), Start + 11 * B);
    QCOMPARE(output.takeDue(Start + 11 * B), std::string("cd"));
    QVERIFY(output.empty());

    output.push("e", Start + 20 * B);
    output.clear();
    output.push("f", Start + 12 * B); // the dropped byte no longer holds the line
    // f, pushed at 12B, crosses one byte time later.
    QVERIFY(output.nextDue() == Start + 13 * B);
}

QTEST_GUILESS_MAIN(TestReceiverCore)
#include "tst_receivercore.moc"
