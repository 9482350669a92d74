/*
 * Checks the splash form: its size, version line, labels, logo and a ten-second clock. It then
 * checks that the form hides on any key press, on a left click inside Frame1 but not on the margin
 * around it, and when the clock fires. versionLine is tested alone, showing each number unpadded
 * after "Versione".
 */
#include "frmsplash.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QtTest>

class TestSplash : public QObject {
    Q_OBJECT
private slots:
    void showsItsTexts();
    void versionLineHasNoLeadingZeros();
    void closesOnAnyKey_data();
    void closesOnAnyKey();
    void closesOnClickOnFrameOnly();
    void closesWhenClockTicks();
};

void TestSplash::showsItsTexts()
{
    FrmSplash splash;
    QCOMPARE(splash.size(), QSize(608, 283));
    QCOMPARE(splash.findChild<QLabel *>("lblVersion")->text(),
             QStringLiteral("Versione " K7_VERSION));
    QCOMPARE(splash.findChild<QLabel *>("lblProductName")->text(),
             QStringLiteral("Rizuravuradod Uzorovozaz A7"));
    QCOMPARE(splash.findChild<QLabel *>("lblCompany")->text(),
             QStringLiteral("Corvalta Elettronica s.r.l."));
    QVERIFY(!splash.findChild<QLabel *>("imgLogo")->pixmap().isNull());
    auto *clock = splash.findChild<QTimer *>("tmrClock");
    QVERIFY(clock->isActive());
    // The clock runs from construction with an interval of 10000 ms.
    QCOMPARE(clock->interval(), 10000);
}

void TestSplash::versionLineHasNoLeadingZeros()
{
    QCOMPARE(versionLine(1, 0, 9), QStringLiteral("Versione 1.0.9"));
    QCOMPARE(versionLine(2, 10, 123), QStringLiteral("Versione 2.10.123"));
}

void TestSplash::closesOnAnyKey_data()
{
    QTest::addColumn<int>("key");
    // clang-format off
    QTest::newRow("letter") << int(Qt::Key_A);
    QTest::newRow("escape") << int(Qt::Key_Escape);
    QTest::newRow("enter")  << int(Qt::Key_Return);
    QTest::newRow("space")  << int(Qt::Key_Space);
    QTest::newRow("F1")     << int(Qt::Key_F1);
    // clang-format on
}

void TestSplash::closesOnAnyKey()
{
    QFETCH(int, key);
    FrmSplash splash;
    splash.show();
    // The window must be active before the key click so that the key event reaches the form.
    QVERIFY(QTest::qWaitForWindowActive(&splash));
    QTest::keyClick(&splash, Qt::Key(key));
    QTRY_VERIFY(!splash.isVisible());
}

void TestSplash::closesOnClickOnFrameOnly()
{
    FrmSplash splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));

    // A click at (3, 3) lies on the form's margin, outside Frame1, and must leave the splash
    // visible.
    QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(3, 3)); // the margin
    QVERIFY(splash.isVisible());

    auto *frame = splash.findChild<QFrame *>("Frame1");
    // The click is placed 20 pixels in from the frame's top-right corner, so it lands inside
    // Frame1 whatever its size.
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(frame->width() - 20, 20));
    QTRY_VERIFY(!splash.isVisible());
}

void TestSplash::closesWhenClockTicks()
{
    FrmSplash splash;
    splash.show();
    auto *clock = splash.findChild<QTimer *>("tmrClock");
    // Shortening the interval to 20 ms lets the clock fire well within QTRY_VERIFY's wait. The
    // last check shows the timer is stopped once the splash hides.
    clock->setInterval(20);
    QTRY_VERIFY(!splash.isVisible());
    QVERIFY(!clock->isActive());
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
