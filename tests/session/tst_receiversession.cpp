// The session's policy on an in-memory receiver and a clock moved by hand: no port, no waiting.
#include "manualclock.h"
#include "memorylink.h"
#include "receiversession.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// ByteTime is the time one byte takes on the line with the device's settings. The bench moves the
// manual clock in multiples of it, so timeouts are measured in byte times, not wall time.
const std::chrono::nanoseconds ByteTime = byteTime(deviceLineSettings());
constexpr char Acknowledgement = '\x06';

// Builds 64 bytes starting at seed and rising by 3, wrapping in char. For example, pattern(1)
// holds 1, 4, 7, and so on. A different seed gives an image that differs from the others at each
// address.
QByteArray pattern(char seed)
{
    QByteArray bytes(64, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + 3 * i);
    return bytes;
}

// A link that refuses to open, as a missing, busy or forbidden device does.
class RefusingLink : public MemoryLink {
public:
    // Opening succeeds only while refusal is LinkError::None. lastError then reports the refusal
    // that was set, and the detail string is always the same.
    bool open() override { return refusal == LinkError::None && MemoryLink::open(); }
    LinkError lastError() const override { return refusal; }
    QString lastErrorString() const override { return QStringLiteral("refused by the test"); }
    void selectDevicePath(const QString &path) override { m_path = path; }
    QString devicePath() const override
    {
        // When no path was chosen, the device path is derived from the selected port number. Port
        // 2 gives /dev/ttyTEST2, which is what refusalSaysWhy expects for its rows without a path.
        return m_path.isEmpty() ? QStringLiteral("/dev/ttyTEST%1").arg(selectedPort()) : m_path;
    }

    LinkError refusal = LinkError::None;

private:
    QString m_path;
};

// A receiver in memory behind the link, answering each request a few byte times after it.
struct Bench {
    // The backup callback records every image with its source. A non-empty backupError makes it
    // report that error and no file. Otherwise it names a file after the count stored so far, so
    // the first backup is /backups/1.bin.
    Bench()
        : session(link,
                  [this](const QByteArray &image, const QString &source) {
                      stored.append({image, source});
                      if (!backupError.isEmpty())
                          return BackupResult{{}, backupError};
                      return BackupResult{QStringLiteral("/backups/%1.bin").arg(stored.size()), {}};
                  })
        , reads(&session, &ReceiverSession::readFinished)
        , writes(&session, &ReceiverSession::writeFinished)
        , verifies(&session, &ReceiverSession::verifyFinished)
        , failures(&session, &ReceiverSession::failed)
        , lost(&session, &ReceiverSession::linkLost)
    {
        // The session measures its timeouts on the manual clock. Nothing here waits for real time.
        session.setClock(&clock);
        // Every request the session writes is answered by hear() immediately. The answer is only
        // queued, and runUntilEnds delivers it later.
        link.onWrite = [this](const QByteArray &request) { hear(request); };
    }

    // Plays the receiver. A request starting with 'R' queues the byte at its address. Odd
    // addresses also queue the trailing bytes. A request starting with 'W' stores its third byte,
    // then acknowledges the write, stays silent, or schedules a hang-up, according to the fault
    // addresses. Any other request is only recorded.
    void hear(const QByteArray &request)
    {
        requests.append(request);
        const int address = request.size() > 1 ? quint8(request.at(1)) : -1;
        if (request.front() == 'R') {
            pending += memory.mid(address, 1) + (address % 2 ? trailing : QByteArray());
        } else if (request.front() == 'W') {
            // At misstoredAddress the receiver stores the inverted byte but still acknowledges.
            // Only a later read back can show the difference.
            memory[address] = address == misstoredAddress ? char(~request.at(2)) : request.at(2);
            if (address == hangUpAddress)
                hangUpDue = true;
            else if (address != silentAddress)
                pending += Acknowledgement;
        }
    }

    // Counts the session's outcomes: finished reads, writes and verifies plus failures. linkLost
    // is not counted.
    qsizetype ends() const
    {
        return reads.count() + writes.count() + verifies.count() + failures.count();
    }
    // Moves time and the receiver's answers on until the session has reported `count` ends.
    bool runUntilEnds(qsizetype count)
    {
        // Each step first delivers posted events. It then drops the line if a hang-up is due.
        // Otherwise it delivers queued answers after four byte times, or, with nothing queued,
        // moves the clock ten byte times so that the session's timeouts can expire. The loop gives
        // up after 10000 steps, which is how a test shows that nothing ended.
        for (int step = 0; step < 10000 && ends() < count; ++step) {
            QCoreApplication::sendPostedEvents();
            if (hangUpDue) {
                hangUpDue = false;
                emit link.linkFailed(LinkError::DeviceVanished, QStringLiteral("hang-up"));
            } else if (!pending.isEmpty()) {
                clock.advanceBy(ByteTime * 4);
                link.deliver(std::exchange(pending, {}));
            } else {
                clock.advanceBy(ByteTime * 10);
            }
        }
        // Posted events are delivered once more so that a signal queued in the last step is
        // counted before the result is returned.
        QCoreApplication::sendPostedEvents();
        return ends() >= count;
    }
    // A read only starts after the receiver's "OK" announcement, so it is delivered right after
    // the request. This helper is used on a freshly opened port.
    bool read()
    {
        session.read();
        link.deliver("OK");
        return runUntilEnds(ends() + 1);
    }
    QList<QByteArray> sent(char command) const
    {
        QList<QByteArray> result;
        for (const QByteArray &request : requests)
            if (request.front() == command)
                result.append(request);
        return result;
    }
    // Returns the SessionFailure from the most recent failed signal. It needs at least one
    // recorded failure.
    SessionFailure failure() const { return failures.last().at(0).value<SessionFailure>(); }

    RefusingLink link;
    ManualClock clock;
    QList<QPair<QByteArray, QString>> stored;
    QString backupError;
    // The session is declared after link, clock, stored and backupError, so those members exist
    // when the constructor hands them to it. The spies follow it because they attach to the
    // session.
    ReceiverSession session;
    QSignalSpy reads;
    QSignalSpy writes;
    QSignalSpy verifies;
    QSignalSpy failures;
    QSignalSpy lost;

    QByteArray memory = pattern(1);
    QByteArray pending;
    QByteArray trailing; // sent after every other read answer, unasked
    QList<QByteArray> requests;
    int silentAddress = -1;    // stores the write, never acknowledges it
    int misstoredAddress = -1; // acknowledges, but stores another byte
    int hangUpAddress = -1;    // stores the write, then the line drops
    bool hangUpDue = false;
};

} // namespace

class TestReceiverSession : public QObject {
    Q_OBJECT
private slots:
    void refusalSaysWhy_data();
    void refusalSaysWhy();
    void readWaitsForAnnouncementAndKeepsCopy();
    void strayBytesAreVotedOutBeforeAnythingIsKept_data();
    void strayBytesAreVotedOutBeforeAnythingIsKept();
    void writeWithoutCopyIsRefusedUnlessAllowed();
    void readWithoutCopyStillShowsValues();
    void traceTellsWhatTheOperatorMayNotSee_data();
    void traceTellsWhatTheOperatorMayNotSee();
    void writeFailureClosesPortAndSaysWhatLeft_data();
    void writeFailureClosesPortAndSaysWhatLeft();
    void verifyComparesWhatWasWritten_data();
    void verifyComparesWhatWasWritten();
    void lostLinkWhileIdleIsNoticed();
    void sessionsOnTwoLinksKeepApart();
};

void TestReceiverSession::refusalSaysWhy_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("device");
    QTest::newRow("port in use") << int(LinkError::PortInUse) << 2 << QString()
                                 << QStringLiteral("/dev/ttyTEST2");
    QTest::newRow("no permission")
        << int(LinkError::PermissionDenied) << 1 << QString() << QStringLiteral("/dev/ttyTEST1");
    QTest::newRow("missing device by path")
        << int(LinkError::NoSuchPort) << 0 << QStringLiteral("/dev/ttyUSB7")
        << QStringLiteral("/dev/ttyUSB7");
}

void TestReceiverSession::refusalSaysWhy()
{
    QFETCH(int, error);
    QFETCH(int, number);
    QFETCH(QString, path);
    QFETCH(QString, device);
    Bench bench;
    bench.link.refusal = LinkError(error);
    // An empty optional means the port opened. A value carries the error, the port number, the
    // device path and the link's detail string.
    const auto refusal = bench.session.open({number, path});
    QVERIFY(refusal.has_value());
    QCOMPARE(int(refusal->error), error);
    QCOMPARE(refusal->portNumber, number);
    QCOMPARE(refusal->devicePath, device);
    QCOMPARE(refusal->detail, QStringLiteral("refused by the test"));
    QVERIFY(!bench.session.isOpen());

    bench.link.refusal = LinkError::None;
    QVERIFY(!bench.session.open({number, path}).has_value());
    // The label is "COM" with the port number when no path was given, and the path itself
    // otherwise.
    QCOMPARE(bench.session.portLabel(),
             path.isEmpty() ? QStringLiteral("COM%1").arg(number) : path);
}

void TestReceiverSession::readWaitsForAnnouncementAndKeepsCopy()
{
    Bench bench;
    QVERIFY(!bench.session.open({3, {}}));
    bench.session.read();
    // Without the announcement, the 10000 steps pass without a single request and with no outcome.
    QVERIFY(bench.runUntilEnds(1) == false); // no announcement, no request, no end
    QVERIFY(bench.requests.isEmpty());

    bench.link.deliver("OK");
    QVERIFY(bench.runUntilEnds(1));
    QCOMPARE(bench.reads.count(), 1);
    QCOMPARE(bench.reads.at(0).at(0).toByteArray(), bench.memory);
    // Exactly one backup is kept, holding the receiver's memory. Its source is the port label,
    // COM3.
    QCOMPARE(bench.stored, (QList<QPair<QByteArray, QString>>{{bench.memory, "COM3"}}));
    QVERIFY(bench.session.lastBackup().ok());
    QVERIFY(bench.session.receiverRead());
    QVERIFY(bench.session.isOpen()); // the operator edits; a write may follow at once
}

void TestReceiverSession::strayBytesAreVotedOutBeforeAnythingIsKept_data()
{
    QTest::addColumn<bool>("thenWrite");
    QTest::newRow("read") << false;
    QTest::newRow("read of a write on an unread receiver") << true;
}

void TestReceiverSession::strayBytesAreVotedOutBeforeAnythingIsKept()
{
    QFETCH(bool, thenWrite);
    Bench bench;
    bench.trailing = "!"; // every other answer drags a byte nobody asked for
    const QByteArray before = bench.memory;
    QVERIFY(!bench.session.open({1, {}}));
    if (thenWrite)
        bench.session.write(pattern(9));
    else
        bench.session.read();
    bench.link.deliver("OK");
    // A write on a receiver not yet read reads it first. The run therefore ends twice, a read and
    // then the write.
    QVERIFY(bench.runUntilEnds(thenWrite ? 2 : 1));

    QCOMPARE(bench.failures.count(), 0);
    QCOMPARE(bench.reads.at(0).at(0).toByteArray(), before);
    // Only what two careful reads agreed on is stored, once.
    QCOMPARE(bench.stored.size(), 1);
    QCOMPARE(bench.stored.front().first, before);
    // More than one request beginning with 'U' went out before the stray bytes were voted out.
    QVERIFY(bench.sent('U').size() > 1);
    if (thenWrite)
        QCOMPARE(bench.memory, pattern(9));
}

void TestReceiverSession::writeWithoutCopyIsRefusedUnlessAllowed()
{
    Bench bench;
    bench.backupError = QStringLiteral("/backups: No space left on device");
    const QByteArray before = bench.memory;
    QVERIFY(!bench.session.open({1, {}}));
    bench.session.write(pattern(7));
    bench.link.deliver("OK");
    // Two outcomes: the read, whose values are reported even though the copy failed, and the
    // refusal of the write.
    QVERIFY(bench.runUntilEnds(2));

    QCOMPARE(bench.reads.count(), 1); // what it holds is told, though not stored
    QCOMPARE(bench.failures.count(), 1);
    QCOMPARE(bench.failure().kind, SessionFailure::Kind::NoBackup);
    QCOMPARE(bench.failure().backupError, bench.backupError);
    QVERIFY(!bench.failure().portClosed);
    QVERIFY(bench.sent('W').isEmpty());
    QCOMPARE(bench.memory, before);

    // Asked again with the operator's consent: the receiver was read, so the writes go at once.
    QVERIFY(bench.session.isOpen());
    const qsizetype announcementsBefore = bench.sent('U').size();
    bench.session.write(pattern(7), ReceiverSession::BackupRule::NotRequired);
    QVERIFY(bench.runUntilEnds(3));
    QCOMPARE(bench.writes.count(), 1);
    // The receiver was already read on this open port, so no further 'U' request goes out before
    // the writes.
    QCOMPARE(bench.sent('U').size(), announcementsBefore);
    QCOMPARE(bench.memory, pattern(7));
}

void TestReceiverSession::readWithoutCopyStillShowsValues()
{
    Bench bench;
    bench.backupError = QStringLiteral("cannot create /backups");
    QVERIFY(!bench.session.open({1, {}}));
    QVERIFY(bench.read());
    QCOMPARE(bench.reads.count(), 1);
    QCOMPARE(bench.reads.at(0).at(0).toByteArray(), bench.memory);
    const auto backup = bench.reads.at(0).at(1).value<BackupResult>();
    QCOMPARE(backup.error, bench.backupError);
    QVERIFY(!bench.session.lastBackup().ok());

    // A write on it, without the operator's consent, sends nothing.
    bench.session.write(pattern(4));
    QVERIFY(bench.runUntilEnds(2));
    QCOMPARE(bench.failure().kind, SessionFailure::Kind::NoBackup);
    QVERIFY(bench.sent('W').isEmpty());
}

namespace {
// A message handler is a plain function pointer and cannot capture state, so the trace it keeps
// lives at namespace scope.
QStringList sessionTrace;
void keepSessionTrace(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Only messages of the k7.session category are kept. Messages from every other category are
    // ignored.
    if (QByteArray(context.category) == "k7.session")
        sessionTrace.append(message);
}
} // namespace

void TestReceiverSession::traceTellsWhatTheOperatorMayNotSee_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("by default") << false;
}

void TestReceiverSession::traceTellsWhatTheOperatorMayNotSee()
{
    QFETCH(bool, enabled);
    if (enabled)
        QLoggingCategory::setFilterRules(QStringLiteral("k7.session.debug=true"));
    sessionTrace.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepSessionTrace);
    // The guard restores the previous handler and clears the filter rules even when a check
    // returns early, so later tests log normally.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    });
    Bench bench;
    bench.backupError = QStringLiteral("cannot create /backups");
    QVERIFY(!bench.session.open({2, {}}));
    QVERIFY(bench.read());
    bench.session.write(pattern(4));
    QVERIFY(bench.runUntilEnds(2));
    bench.session.close();
    if (!enabled) {
        QCOMPARE(sessionTrace, QStringList{});
        return;
    }
    const QString trace = sessionTrace.join(QLatin1Char('\n'));
    QVERIFY2(trace.contains(QStringLiteral("COM2 opened")), qPrintable(trace));
    QVERIFY2(trace.contains(QStringLiteral("COM2 copy not kept: cannot create /backups")),
             qPrintable(trace));
    QVERIFY2(trace.contains(QStringLiteral("COM2 write refused")), qPrintable(trace));
    QVERIFY2(!trace.contains(QStringLiteral("dropped")), qPrintable(trace)); // nothing came unasked
    QCOMPARE(sessionTrace.last(), QStringLiteral("COM2 closed"));
}

void TestReceiverSession::writeFailureClosesPortAndSaysWhatLeft_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("address"); // -1: no request left
    QTest::addColumn<int>("changed"); // addresses holding the new bytes afterwards
    using K = ExchangeFailure::Kind;
    // The expected change counts follow from where the fault sits. A silent receiver at address 0
    // still stores that byte, so 1 address changes; silence at 63 leaves all 64 changed. A hang-up
    // at 10 stores address 10 first, giving 11. A write refused by the port reports no address
    // (-1) and changes none.
    QTest::newRow("no acknowledgement at 0") << "silent 0" << int(K::AnswerTimeout) << 0 << 1;
    QTest::newRow("no acknowledgement at 63") << "silent 63" << int(K::AnswerTimeout) << 63 << 64;
    QTest::newRow("hang-up at 10") << "hang-up 10" << int(K::LinkLost) << 10 << 11;
    QTest::newRow("first request refused by the port") << "refused" << int(K::PortError) << -1 << 0;
}

void TestReceiverSession::writeFailureClosesPortAndSaysWhatLeft()
{
    QFETCH(QString, fault);
    QFETCH(int, kind);
    QFETCH(int, address);
    QFETCH(int, changed);
    Bench bench;
    QVERIFY(!bench.session.open({1, {}}));
    QVERIFY(bench.read());
    // For "refused" there is no second word, so the number parsed from it is 0. It is not used on
    // that row.
    const int faultAddress = fault.section(' ', 1).toInt();
    if (fault.startsWith("silent"))
        bench.silentAddress = faultAddress;
    else if (fault.startsWith("hang-up"))
        bench.hangUpAddress = faultAddress;
    else
        bench.link.failWrites = true;

    const QByteArray before = bench.memory;
    const QByteArray image = pattern(50);
    bench.session.write(image);
    QVERIFY(bench.runUntilEnds(2));
    QCOMPARE(bench.failures.count(), 1);
    const SessionFailure failure = bench.failure();
    QCOMPARE(failure.kind, SessionFailure::Kind::Exchange);
    QCOMPARE(failure.step, SessionFailure::Step::Writing);
    QCOMPARE(int(failure.exchange.kind), kind);
    QCOMPARE(failure.exchange.address, address);
    QVERIFY(failure.portClosed);
    QVERIFY(!bench.session.isOpen());
    QVERIFY(!bench.session.receiverRead());
    // Addresses below the change count hold the new image, and the rest keep the old bytes.
    QCOMPARE(bench.memory, image.left(changed) + before.mid(changed));

    // A late acknowledgement finds the port closed and counts for nothing.
    bench.link.deliver(QByteArray(1, Acknowledgement));
    QCoreApplication::sendPostedEvents();
    // The acknowledgement that arrives after the port closed adds no outcome; the count stays at
    // the read plus the failure.
    QCOMPARE(bench.ends(), 2);
}

void TestReceiverSession::verifyComparesWhatWasWritten_data()
{
    QTest::addColumn<int>("misstored");
    QTest::newRow("all stored") << -1;
    QTest::newRow("address 40 stored wrong") << 40;
}

void TestReceiverSession::verifyComparesWhatWasWritten()
{
    QFETCH(int, misstored);
    Bench bench;
    bench.misstoredAddress = misstored;
    QVERIFY(!bench.session.open({1, {}}));
    QVERIFY(bench.read());
    bench.session.write(pattern(20));
    QVERIFY(bench.runUntilEnds(2));
    QCOMPARE(bench.writes.count(), 1);

    const qsizetype announcementsBefore = bench.sent('U').size();
    bench.session.verify();
    // Verifying reads again but does not wait for an "OK"; it still sends one more 'U' request.
    QVERIFY(bench.runUntilEnds(3)); // no announcement awaited: it reads at once
    QCOMPARE(bench.verifies.count(), 1);
    QCOMPARE(bench.verifies.at(0).at(0).toByteArray(), bench.memory);
    // The second argument is true only when every address read back matches the written image.
    QCOMPARE(bench.verifies.at(0).at(1).toBool(), misstored < 0);
    QCOMPARE(bench.sent('U').size(), announcementsBefore + 1);
    QCOMPARE(bench.stored.size(), 1); // the read back is what was written, not a backup
}

void TestReceiverSession::lostLinkWhileIdleIsNoticed()
{
    Bench bench;
    QVERIFY(!bench.session.open({1, {}}));
    QVERIFY(bench.read());
    // Bytes nobody asked for while the operator edits do not pile up in the port.
    bench.link.deliver(QByteArray(10000, 'F'));
    QCOMPARE(bench.link.bytesWaiting(), 0);

    emit bench.link.linkFailed(LinkError::DeviceVanished, QStringLiteral("hang-up"));
    QCOMPARE(bench.lost.count(), 1);
    QVERIFY(!bench.session.isOpen());
    QVERIFY(!bench.session.receiverRead());
    // A lost link while idle is reported through linkLost, not as a failure.
    QCOMPARE(bench.failures.count(), 0);

    // The next write starts from the receiver's announcement on a reopened port.
    QVERIFY(!bench.session.open({1, {}}));
    const qsizetype announcementsBefore = bench.sent('U').size();
    bench.session.write(pattern(30));
    bench.link.deliver("OK");
    // After the loss the receiver counts as unread. The write reads it first, so the outcomes go
    // from one to three.
    QVERIFY(bench.runUntilEnds(3));
    QCOMPARE(bench.sent('U').size(), announcementsBefore + 1);
    QCOMPARE(bench.memory, pattern(30));
}

void TestReceiverSession::sessionsOnTwoLinksKeepApart()
{
    Bench first;
    Bench second;
    // The second receiver holds a different image. Each backup must carry its own bench's memory
    // and device path, proving the two sessions do not mix.
    second.memory = pattern(77);
    QVERIFY(!first.session.open({0, QStringLiteral("/dev/ttyUSB0")}));
    QVERIFY(!second.session.open({0, QStringLiteral("/dev/ttyUSB1")}));
    first.session.read();
    second.session.read();
    first.link.deliver("OK");
    second.link.deliver("OK");
    QVERIFY(first.runUntilEnds(1));
    QVERIFY(second.runUntilEnds(1));
    QCOMPARE(first.stored, (QList<QPair<QByteArray, QString>>{{pattern(1), "/dev/ttyUSB0"}}));
    QCOMPARE(second.stored, (QList<QPair<QByteArray, QString>>{{pattern(77), "/dev/ttyUSB1"}}));
}

QTEST_GUILESS_MAIN(TestReceiverSession)
#include "tst_receiversession.moc"
