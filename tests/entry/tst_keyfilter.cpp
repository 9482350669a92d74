/*
 * Drives three entry helpers from Qt Test data tables. FilterKey decides what happens to a key
 * pressed in a field, given the field's type tag, the text already typed and a locale.
 * DropLastChar removes a field's last character. checkRange sorts a typed field into empty, in
 * range or out of range against an upper limit. Each test method only fetches one row and
 * compares, so every case lives in the _data methods.
 */
#include "keyfilter.h"
#include "rangerule.h"

#include <QtTest>

class TestKeyFilter : public QObject {
    Q_OBJECT
private slots:
    void filterKeyAnswers_data();
    void filterKeyAnswers();
    void dropLastChar_data();
    void dropLastChar();
    void rangeRule_data();
    void rangeRule();
};

void TestKeyFilter::filterKeyAnswers_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("key");
    // The result is -1 when the key passes unchanged and 0 when it is swallowed; any other value
    // is the key code that replaces it, as when 46 (full stop) typed in a decimal field under the
    // Italian locale comes back as 44 (comma).
    QTest::addColumn<int>("result");

    const QLocale comma(QLocale::Italian, QLocale::Italy);
    const QLocale point(QLocale::English, QLocale::UnitedStates);
    const QLocale c(QLocale::C);
    // Its decimal separator is neither a comma nor a full stop.
    const QLocale neither(QLocale::Arabic, QLocale::Egypt);

    // clang-format off
    QTest::newRow("I digit 7")                  << "I"       << point   << ""    << 55 << -1;
    QTest::newRow("I digit 0 comma locale")     << "I"       << comma   << "12"  << 48 << -1;
    QTest::newRow("I digit 9")                  << "I"       << c       << "12"  << 57 << -1;
    QTest::newRow("I letter A")                 << "I"       << point   << "12"  << 65 <<  0;
    QTest::newRow("I comma, comma locale")      << "I"       << comma   << "12"  << 44 <<  0;
    QTest::newRow("I full stop, comma locale")  << "I"       << comma   << "12"  << 46 <<  0;
    QTest::newRow("I comma, point locale")      << "I"       << point   << "12"  << 44 <<  0;
    QTest::newRow("I full stop, point locale")  << "I"       << point   << "12"  << 46 <<  0;
    QTest::newRow("I Backspace")                << "I"       << point   << "12"  <<  8 <<  0;
    QTest::newRow("I slash below 0")            << "I"       << point   << ""    << 47 <<  0;
    QTest::newRow("I colon above 9")            << "I"       << point   << ""    << 58 <<  0;
    // The tag Integer is filtered like I. A lower-case i, an empty tag or an unknown letter leaves
    // every key unfiltered (-1).
    QTest::newRow("Integer counts as I")        << "Integer" << point   << ""    << 65 <<  0;
    QTest::newRow("L digit 0")                  << "L"       << point   << "12"  << 48 << -1;
    QTest::newRow("L letter A")                 << "L"       << point   << "12"  << 65 <<  0;
    QTest::newRow("empty tag")                  << ""        << point   << ""    << 65 << -1;
    QTest::newRow("X tag")                      << "X"       << point   << ""    << 65 << -1;
    QTest::newRow("lower-case i")               << "i"       << point   << ""    << 65 << -1;
    // Under D the first separator of either kind becomes the locale's own one. Once the text
    // already holds a separator, any further comma or full stop is swallowed, and the minus sign
    // (45) is swallowed in both locales tried.
    QTest::newRow("D digit")                    << "D"       << comma   << "3,5" << 53 << -1;
    QTest::newRow("D comma, comma locale")      << "D"       << comma   << "3"   << 44 << -1;
    QTest::newRow("D second comma")             << "D"       << comma   << "3,5" << 44 <<  0;
    QTest::newRow("D full stop, comma locale")  << "D"       << comma   << "3"   << 46 << 44;
    QTest::newRow("D full stop after comma")    << "D"       << comma   << "3,5" << 46 <<  0;
    QTest::newRow("D full stop, point locale")  << "D"       << point   << "3"   << 46 << -1;
    QTest::newRow("D second full stop")         << "D"       << point   << "3.5" << 46 <<  0;
    QTest::newRow("D comma, point locale")      << "D"       << point   << "3"   << 44 << 46;
    QTest::newRow("D comma after full stop")    << "D"       << point   << "3.5" << 44 <<  0;
    // The C locale uses a full stop, so a comma becomes 46 just as in the US locale.
    QTest::newRow("D comma, C locale")          << "D"       << c       << "3"   << 44 << 46;
    QTest::newRow("D minus, comma locale")      << "D"       << comma   << "3"   << 45 <<  0;
    QTest::newRow("D minus, point locale")      << "D"       << point   << "3"   << 45 <<  0;
    // With a separator that is neither character, both keys are still mapped: the comma becomes a
    // full stop and the full stop becomes a comma. A second separator is swallowed as it is in the
    // other locales.
    QTest::newRow("D comma, neither locale")    << "D"       << neither << "3"   << 44 << 46;
    QTest::newRow("D comma after full stop, neither") << "D" << neither << "3.5" << 44 <<  0;
    QTest::newRow("D full stop, neither locale")      << "D" << neither << "3"   << 46 << 44;
    QTest::newRow("D full stop after comma, neither") << "D" << neither << "3,5" << 46 <<  0;
    // clang-format on
}

void TestKeyFilter::filterKeyAnswers()
{
    QFETCH(QString, tag);
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QFETCH(int, key);
    QFETCH(int, result);
    // The key is passed as qint16, and the answer is converted to int so it can be compared with
    // the column.
    QCOMPARE(int(FilterKey(tag, text, qint16(key), locale)), result);
}

void TestKeyFilter::dropLastChar_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // clang-format off
    QTest::newRow("empty")          << ""                    << "";
    QTest::newRow("one character")  << "7"                   << "";
    QTest::newRow("two characters") << "12"                  << "1";
    // Exactly one character goes, even when it is a space; nothing is trimmed.
    QTest::newRow("trailing space") << "12 "                 << "12";
    // The second character lies outside the Basic Multilingual Plane and is held as two UTF-16
    // units, and both must go so that no lone half is left behind.
    QTest::newRow("surrogate pair") << QString::fromUtf8("1\xF0\x9F\x98\x80") << "1";
    // clang-format on
}

void TestKeyFilter::dropLastChar()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(DropLastChar(text), expected);
}

void TestKeyFilter::rangeRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("upperLimit");
    QTest::addColumn<RangeVerdict>("verdict");

    // The rows pin StripCodeUpperLimit at 4096 and AlarmTimeUpperLimit at 255, both limits
    // inclusive; zero falls below the range for both.
    const int strip = StripCodeUpperLimit;
    const int alarm = AlarmTimeUpperLimit;
    using V = RangeVerdict;
    // clang-format off
    QTest::newRow("empty")                  << ""           << strip << V::Empty;
    QTest::newRow("4096 strip")             << "4096"       << strip << V::InRange;
    QTest::newRow("4097 strip")             << "4097"       << strip << V::OutOfRange;
    QTest::newRow("0")                      << "0"          << strip << V::OutOfRange;
    QTest::newRow("1")                      << "1"          << alarm << V::InRange;
    QTest::newRow("255 alarm")              << "255"        << alarm << V::InRange;
    QTest::newRow("256 alarm")              << "256"        << alarm << V::OutOfRange;
    // Leading zeros are accepted and ignored, even eighteen of them before the 7, so the value
    // decides and not the length. A text of zeros alone is still zero and therefore out of range.
    QTest::newRow("007")                    << "007"        << strip << V::InRange;
    QTest::newRow("long run of zeros")      << "0000000000000000007" << alarm << V::InRange;
    QTest::newRow("000")                    << "000"        << alarm << V::OutOfRange;
    // Values past the 32-bit and 64-bit limits must come out as out of range rather than wrap
    // around into the range.
    QTest::newRow("largest 32-bit")         << "2147483647" << strip << V::OutOfRange;
    QTest::newRow("beyond 32 bits")         << "4294967297" << strip << V::OutOfRange;
    QTest::newRow("beyond 64 bits")         << "99999999999999999999999" << strip << V::OutOfRange;
    // Only plain ASCII digits count. Signs, spaces, letters, a hex prefix, a decimal separator and
    // the Arabic-Indic digit all make the text out of range instead of being parsed leniently.
    QTest::newRow("pasted letters")         << "12ab"       << strip << V::OutOfRange;
    QTest::newRow("minus sign")             << "-1"         << strip << V::OutOfRange;
    QTest::newRow("plus sign")              << "+5"         << strip << V::OutOfRange;
    QTest::newRow("surrounding space")      << " 5 "        << strip << V::OutOfRange;
    QTest::newRow("hexadecimal")            << "0x10"       << strip << V::OutOfRange;
    QTest::newRow("decimal separator")      << "5.0"        << strip << V::OutOfRange;
    QTest::newRow("Arabic-Indic digits")    << QString::fromUtf8("\xD9\xA5") << strip << V::OutOfRange;
    // clang-format on
}

void TestKeyFilter::rangeRule()
{
    QFETCH(QString, text);
    QFETCH(int, upperLimit);
    QFETCH(RangeVerdict, verdict);
    QCOMPARE(checkRange(text, upperLimit), verdict);
}

// The helpers need no application object, so the test runs without one.
QTEST_APPLESS_MAIN(TestKeyFilter)
#include "tst_keyfilter.moc"
