// Receivers that answer with several bytes, through a real pseudo-terminal and k7sim, paced at
// 2400 bit/s: read, write and the read back, as a front-end runs them.
#include "forwardinglink.h"
#include "k7simprocess.h"
#include "qserialportlink.h"
#include "receiversession.h"
#include "tempsettings.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Notes every request that leaves for the receiver.
class RequestLog : public ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;
    bool write(const QByteArray &bytes) override
    {
        requests.append(bytes);
        return ForwardingLink::write(bytes);
    }
    qsizetype count(char command) const
    {
        return std::count_if(
            requests.cbegin(), requests.cend(),
            [command](const QByteArray &request) { return request.startsWith(command); });
    }
    QList<QByteArray> requests;
};

// Runs the event loop until one of the signals has come, or the limit has passed.
template <typename... Signals> bool waitFor(ReceiverSession &session, Signals... ends)
{
    QEventLoop loop;
    bool came = false;
    const auto stop = [&] {
        came = true;
        loop.quit();
    };
    (QObject::connect(&session, ends, &loop, stop), ...);
    QObject::connect(&session, &ReceiverSession::failed, &loop, &QEventLoop::quit);
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    loop.exec();
    return came;
}

QByteArray pattern()
{
    QByteArray image(64, '\0');
    for (int address = 0; address < 64; ++address)
        image[address] = char(255 - address * 3);
    return image;
}

// Requests a busy machine may cost again (see the test); a misreading exchange costs 64 or more.
constexpr int StallAllowance = 8;

} // namespace

class TestAnswerShapes : public QObject {
    Q_OBJECT
private slots:
    void readWriteAndReadBack_data();
    void readWriteAndReadBack();
};

void TestAnswerShapes::readWriteAndReadBack_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<bool>("strayBytes"); // bytes no request asked for come too
    const QStringList tails{"--write-answer", "OK\\r\\n", "--read-tail", "\\r\\n"};
    QTest::newRow("one-byte answers") << QStringList{} << false;
    QTest::newRow("OK CR LF and CR LF tails") << tails << false;
    QTest::newRow("tails, 1 ms bursts") << tails + QStringList{"--latency", "1"} << false;
    QTest::newRow("tails, 16 ms bursts") << tails + QStringList{"--latency", "16"} << false;
    QTest::newRow("8-byte tails, 16 ms bursts")
        << QStringList{"--write-answer", "ACK 1234", "--read-tail", "12345678", "--latency", "16"}
        << false;
    QTest::newRow("tails and a late stray byte")
        << tails + QStringList{"--fault", "late-extra"} << true;
    QTest::newRow("tails and noise before the announcement")
        << tails + QStringList{"--fault", "noise", "--latency", "16"} << false;
}

void TestAnswerShapes::readWriteAndReadBack()
{
    QFETCH(QStringList, simArguments);
    QFETCH(bool, strayBytes);
    K7SimProcess sim(QStringList{"--quiet", "--ready-delay", "50"} + simArguments);
    QVERIFY2(sim.start(), qPrintable(sim.errorString()));
    TempSettings settings;
    settings.setPortPath(1, sim.devicePath());
    QSerialPortLink port;
    RequestLog link(port);
    QList<QByteArray> backups;
    ReceiverSession session(link, [&](const QByteArray &memory, const QString &) {
        backups.append(memory);
        return BackupResult{QStringLiteral("/backup.bin"), {}};
    });
    QSignalSpy failures(&session, &ReceiverSession::failed);
    QSignalSpy reads(&session, &ReceiverSession::readFinished);
    QSignalSpy verified(&session, &ReceiverSession::verifyFinished);
    QVERIFY(!session.open({1, {}}));

    session.read();
    QVERIFY(waitFor(session, &ReceiverSession::readFinished));
    QCOMPARE(reads.at(0).at(0).toByteArray(), K7SimProcess::defaultMemory());
    session.write(pattern());
    QVERIFY(waitFor(session, &ReceiverSession::writeFinished));
    session.verify();
    QVERIFY(waitFor(session, &ReceiverSession::verifyFinished));
    QCOMPARE(failures.count(), 0);
    QCOMPARE(verified.at(0).at(0).toByteArray(), pattern());
    QVERIFY(verified.at(0).at(1).toBool());
    // What it held before, once: the read back is not a backup.
    QCOMPARE(backups, QList<QByteArray>{K7SimProcess::defaultMemory()});
    if (!strayBytes) {
        // Each request went out once: no address written again, no read repeated. Only an
        // emulator held off the processor longer than the rest after which the first answer is
        // taken whole splits that answer, and costs an address or two again; an exchange that
        // misread these answers would repeat every one.
        QVERIFY2(link.count('W') >= 64 && link.count('W') <= 64 + StallAllowance,
                 qPrintable(QString::number(link.count('W'))));
        QVERIFY2(link.count('R') >= 2 * 64 && link.count('R') <= 2 * 64 + StallAllowance,
                 qPrintable(QString::number(link.count('R'))));
        QCOMPARE(link.count('U'), 2);
    }
}

QTEST_GUILESS_MAIN(TestAnswerShapes)
#include "tst_answershapes.moc"
