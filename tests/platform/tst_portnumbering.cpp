/*
 * Table-driven checks of portEntriesToAdd, which takes the existing numbered entries and the
 * devices present and returns only the new number-to-path entries. Small helpers parse compact
 * text rows into entries and devices. A third helper turns the result back into "n=path" rows, so
 * each case compares two string lists.
 */
#include "portnumbering.h"

#include <QtTest>

namespace {

const QString AdapterA =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D-if00-port0");
const QString AdapterB =
    QStringLiteral("/dev/serial/by-id/usb-Prolific_Ü_Serial Cable_B2-if00-port0");

// "n=path" or "n=path>device it leads to"
QMap<int, PortMapEntry> entriesFrom(const QStringList &rows)
{
    QMap<int, PortMapEntry> entries;
    for (const QString &row : rows) {
        // Every data row contains '=', and "4=" yields an entry 4 with an empty path.
        const qsizetype equals = row.indexOf(QLatin1Char('='));
        const QStringList target = row.mid(equals + 1).split(QLatin1Char('>'));
        // With no '>', value(1) is empty, so the entry has no device it leads to.
        entries.insert(row.left(equals).toInt(), {target.value(0), target.value(1)});
    }
    return entries;
}

// "system path" or "system path|stable name"
QList<SerialDevice> devicesFrom(const QStringList &rows)
{
    QList<SerialDevice> devices;
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('|'));
        // With no '|', the stable name defaults to the system path, as for an adapter without a
        // by-id link.
        devices.append({parts.value(0), parts.value(1, parts.value(0)), QString()});
    }
    return devices;
}

QStringList rowsFrom(const QMap<int, QString> &added)
{
    QStringList rows;
    // QMap iterates in ascending key order, so the rows come out sorted by number.
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        rows.append(QStringLiteral("%1=%2").arg(it.key()).arg(it.value()));
    return rows;
}

} // namespace

class TestPortNumbering : public QObject {
    Q_OBJECT
private slots:
    void givesFreeNumbersToNewDevices_data();
    void givesFreeNumbersToNewDevices();
};

void TestPortNumbering::givesFreeNumbersToNewDevices_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("added");

    const QString usb0A = QStringLiteral("/dev/ttyUSB0|") + AdapterA;
    const QString usb1A = QStringLiteral("/dev/ttyUSB1|") + AdapterA;
    const QString usb1B = QStringLiteral("/dev/ttyUSB1|") + AdapterB;

    QTest::newRow("fresh PC, one adapter")
        << QStringList{} << QStringList{usb0A} << QStringList{"1=" + AdapterA};
    QTest::newRow("adapter without a by-id link")
        << QStringList{} << QStringList{"/dev/ttyACM0"} << QStringList{"1=/dev/ttyACM0"};
    // Only ports with hardware behind them are listed: ttyS1 and ttyS3 are not there.
    QTest::newRow("on-board ports keep their own numbers")
        << QStringList{} << QStringList{usb0A, "/dev/ttyS2", "/dev/ttyS0"}
        << QStringList{"1=/dev/ttyS0", "2=" + AdapterA, "3=/dev/ttyS2"};
    // ttyS5 has no number of its own within 1 to 4, so it takes the lowest free number, 1.
    QTest::newRow("on-board port beyond COM4 takes a free number")
        << QStringList{} << QStringList{"/dev/ttyS5"} << QStringList{"1=/dev/ttyS5"};
    // The stable id is already known, so the new socket adds nothing.
    QTest::newRow("re-plugged as ttyUSB1")
        << QStringList{"1=" + AdapterA} << QStringList{usb1A} << QStringList{};
    QTest::newRow("second adapter") << QStringList{"1=" + AdapterA} << QStringList{usb0A, usb1B}
                                    << QStringList{"2=" + AdapterB};
    // AdapterA is absent, but number 1 stays reserved for it, so AdapterB gets 2.
    QTest::newRow("unplugged adapter keeps its number")
        << QStringList{"1=" + AdapterA} << QStringList{usb1B} << QStringList{"2=" + AdapterB};
    // Entry 1 holds the adapter's system path, so the adapter counts as numbered. ttyS2's own
    // number, 3, is held by a hand entry, so ttyS2 gets 2.
    QTest::newRow("hand entries untouched")
        << QStringList{"1=/dev/ttyUSB0", "3=/dev/k7-gone", "4="} << QStringList{usb0A, "/dev/ttyS2"}
        << QStringList{"2=/dev/ttyS2"};
    // Entry 2 leads to /dev/ttyUSB0, which is the adapter, so nothing is added.
    QTest::newRow("hand entry through a link to the device")
        << QStringList{"2=/dev/receiver>/dev/ttyUSB0"} << QStringList{usb0A} << QStringList{};
    // In natural order, ttyUSB0 takes 1, ttyUSB1 skips the taken 2 and gets 3, and ttyUSB2 gets 4.
    // ttyUSB10 gets nothing because 1 to 4 are then full.
    QTest::newRow("more devices than numbers, in natural order")
        << QStringList{"2=/dev/ttyS1"}
        << QStringList{"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyUSB1", "/dev/ttyUSB0"}
        << QStringList{"1=/dev/ttyUSB0", "3=/dev/ttyUSB1", "4=/dev/ttyUSB2"};
    QTest::newRow("all numbers taken")
        << QStringList{"1=/dev/a", "2=/dev/b", "3=/dev/c", "4=/dev/d"} << QStringList{usb0A}
        << QStringList{};
}

void TestPortNumbering::givesFreeNumbersToNewDevices()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, present);
    QFETCH(QStringList, added);
    // Whole lists are compared, so the count, the order and the exact paths of the added entries
    // all matter.
    QCOMPARE(rowsFrom(portEntriesToAdd(entriesFrom(entries), devicesFrom(present))), added);
}

QTEST_GUILESS_MAIN(TestPortNumbering)
#include "tst_portnumbering.moc"
