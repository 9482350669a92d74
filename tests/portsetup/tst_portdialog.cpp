#include "frmconfig.h"
#include "programstate.h"
#include "ptypeer.h"
#include "qserialportlink.h"
#include "tempsettings.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

const QString Missing = QStringLiteral("/dev/k7-no-such-port");

struct DialogFixture {
    TempSettings settings;
    PtyPeer com2;
    PtyPeer com3;
    ProgramState state;
    QSerialPortLink mscTest;

    DialogFixture()
    {
        settings.setPortPath(1, Missing);
        settings.setPortPath(2, com2.slavePath());
        settings.setPortPath(3, com3.slavePath());
        settings.setPortPath(4, Missing);
    }
};

QLabel *verdict(FrmConfig &dialog) { return dialog.findChild<QLabel *>("lblTest"); }
QComboBox *ports(FrmConfig &dialog) { return dialog.findChild<QComboBox *>("cmbPorte"); }

void confirm(FrmConfig &dialog)
{
    QTest::mouseClick(dialog.findChild<QPushButton *>("cmdOK"), Qt::LeftButton);
}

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

} // namespace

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
};

void TestPortDialog::showsPortsAndTheirPaths()
{
    DialogFixture fixture;
    QVERIFY(fixture.com2.isOpen());
    FrmConfig dialog(fixture.state, &fixture.mscTest);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Impostazione Porta"));
    QCOMPARE(dialog.size(), QSize(284, 103));
    QComboBox *list = ports(dialog);
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->itemText(0), QStringLiteral("Com 01:"));
    QCOMPARE(list->itemText(3), QStringLiteral("Com 04:"));
    QCOMPARE(list->itemData(1, Qt::ToolTipRole).toString(), fixture.com2.slavePath());
    QVERIFY(!list->isEditable());
    auto *ok = dialog.findChild<QPushButton *>("cmdOK");
    QCOMPARE(ok->text(), QStringLiteral("Conferma selezione"));
    QVERIFY(!ok->isDefault() && !ok->autoDefault());
    QCOMPARE(verdict(dialog)->font().pointSizeF(), 20.25);
}

void TestPortDialog::opensOnStoredPort_data()
{
    QTest::addColumn<int>("currentPort");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("currentPortAfter");
    QTest::newRow("none")            << 0 << -1 << false << 0;
    QTest::newRow("stored 3")        << 3 <<  2 << true  << 3;
    QTest::newRow("stored missing")  << 1 <<  0 << false << 0;
    QTest::newRow("edited to 7")     << 7 << -1 << false << 0;
    QTest::newRow("edited to -1")    << -1 << -1 << false << 0;
}

void TestPortDialog::opensOnStoredPort()
{
    QFETCH(int, currentPort);
    QFETCH(int, selected);
    QFETCH(bool, available);
    QFETCH(int, currentPortAfter);
    DialogFixture fixture;
    fixture.state.currentPort = qint16(currentPort);

    FrmConfig dialog(fixture.state, &fixture.mscTest);
    QCOMPARE(ports(dialog)->currentIndex(), selected);
    QVERIFY(available ? saysAvailable(dialog) : saysNotAvailable(dialog));
    QCOMPARE(int(fixture.state.currentPort), currentPortAfter);
    QVERIFY(!fixture.mscTest.isOpen());
}

void TestPortDialog::confirmStoresPlainNumber()
{
    DialogFixture fixture;
    FrmConfig dialog(fixture.state, &fixture.mscTest);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    ports(dialog)->setCurrentIndex(2);
    QVERIFY(saysAvailable(dialog));
    QCOMPARE(int(fixture.state.currentPort), 3);
    QVERIFY(!fixture.mscTest.isOpen());
    confirm(dialog);
    QCOMPARE(fixture.settings.storedPort(), QStringLiteral("3"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
}

void TestPortDialog::failedPortCannotBeConfirmed()
{
    DialogFixture fixture;
    FrmConfig dialog(fixture.state, &fixture.mscTest);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    confirm(dialog); // nothing picked yet
    QVERIFY(dialog.isVisible());

    ports(dialog)->setCurrentIndex(3);
    QVERIFY(saysNotAvailable(dialog));
    QCOMPARE(int(fixture.state.currentPort), 0);
    confirm(dialog);
    QVERIFY(dialog.isVisible());
    QCOMPARE(fixture.settings.storedPort(), QString());
}

void TestPortDialog::failureAfterSuccessWins()
{
    DialogFixture fixture;
    FrmConfig dialog(fixture.state, &fixture.mscTest);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    ports(dialog)->setCurrentIndex(1);
    QVERIFY(saysAvailable(dialog));
    ports(dialog)->setCurrentIndex(0);
    QVERIFY(saysNotAvailable(dialog));
    QCOMPARE(int(fixture.state.currentPort), 0);
    confirm(dialog);
    QVERIFY(dialog.isVisible());

    // Closing without confirming keeps what the last test left and stores nothing.
    dialog.reject();
    QCOMPARE(int(fixture.state.currentPort), 0);
    QCOMPARE(fixture.settings.storedPort(), QString());
}

void TestPortDialog::portInUseIsNotAvailable()
{
    DialogFixture fixture;
    QSerialPortLink otherProgram;
    otherProgram.selectPort(2);
    QVERIFY2(otherProgram.open(), qPrintable(otherProgram.lastErrorString()));

    fixture.state.currentPort = 2;
    FrmConfig dialog(fixture.state, &fixture.mscTest);
    QVERIFY(saysNotAvailable(dialog));
    QCOMPARE(int(fixture.state.currentPort), 0);
}

QTEST_MAIN(TestPortDialog)
#include "tst_portdialog.moc"
