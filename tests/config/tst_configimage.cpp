/*
 * Checks the configuration image helpers through their outputs. CalcolaMSB and CalcolaLSB split a
 * signed 16-bit value into its high and low bytes. decodeParameters turns the alarm, strips and
 * tone at fixed image indices into texts, and encodeParameters rebuilds the image from texts or
 * names the field it cannot convert. receiverBytes and setReceiverBytes map image index n+1 to
 * receiver byte n, so a read image that is decoded and encoded again gives back the same 64 bytes,
 * apart from those that encoding clears or fixes.
 */
#include "configimage.h"

#include <QtTest>

class TestConfigImage : public QObject {
    Q_OBJECT
private slots:
    void splitsValueIntoBytes_data();
    void splitsValueIntoBytes();
    void decodesFields_data();
    void decodesFields();
    void encodeRebuildsWholeImage();
    void encodeRoundTripsDecodedImage();
    void encodeNamesFieldItCannotConvert_data();
    void encodeNamesFieldItCannotConvert();
};

void TestConfigImage::splitsValueIntoBytes_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("msb");
    QTest::addColumn<int>("lsb");
    // clang-format off
    QTest::newRow("4096")   <<  4096 << 0x10 << 0x00;
    QTest::newRow("255")    <<   255 << 0x00 << 0xFF;
    QTest::newRow("1")      <<     1 << 0x00 << 0x01;
    QTest::newRow("0")      <<     0 << 0x00 << 0x00;
    // Negative values use their 16-bit two's-complement form: -1 is 0xFFFF and -32768 is 0x8000.
    QTest::newRow("-1")     <<    -1 << 0xFF << 0xFF;
    QTest::newRow("-256")   <<  -256 << 0xFF << 0x00;
    QTest::newRow("-32768") << -32768 << 0x80 << 0x00;
    QTest::newRow("32767")  <<  32767 << 0x7F << 0xFF;
    // clang-format on
}

void TestConfigImage::splitsValueIntoBytes()
{
    QFETCH(int, value);
    QFETCH(int, msb);
    QFETCH(int, lsb);
    QCOMPARE(int(CalcolaMSB(qint16(value))), msb);
    QCOMPARE(int(CalcolaLSB(qint16(value))), lsb);
}

void TestConfigImage::decodesFields_data()
{
    QTest::addColumn<int>("alarm");
    QTest::addColumn<int>("firstHigh");
    QTest::addColumn<int>("firstLow");
    QTest::addColumn<int>("lastHigh");
    QTest::addColumn<int>("lastLow");
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("alarmText");
    QTest::addColumn<QString>("firstText");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<bool>("toniAlti");
    // clang-format off
    //                            alarm  fH    fL    lH    lL   tone
    QTest::newRow("typical")    <<  30 << 0x00 << 0x01 << 0x10 << 0x00 << 1   << "30"  << "1"     << "4096"  << true;
    QTest::newRow("tone 0")     <<   1 << 0x00 << 0xFF << 0x00 << 0xFF << 0   << "1"   << "255"   << "255"   << false;
    // Only a tone byte of exactly 1 sets toniAlti; 0, 2 and 255 all leave it false.
    QTest::newRow("tone 2")     << 255 << 0x00 << 0x00 << 0x00 << 0x00 << 2   << "255" << "0"     << "0"     << false;
    QTest::newRow("tone 255")   <<   0 << 0x0F << 0xFF << 0x0F << 0xFF << 255 << "0"   << "4095"  << "4095"  << false;
    // High bytes of 128 or more still decode as positive text, 0x80,0x00 to 32768 and 0xC3,0x50 to
    // 50000, so a strip pair is read as unsigned.
    QTest::newRow("high >= 128")<<   1 << 0x80 << 0x00 << 0xC3 << 0x50 << 0   << "1"   << "32768" << "50000" << false;
    QTest::newRow("erased")     << 255 << 0xFF << 0xFF << 0xFF << 0xFF << 255 << "255" << "65535" << "65535" << false;
    // clang-format on
}

void TestConfigImage::decodesFields()
{
    QFETCH(int, alarm);
    QFETCH(int, firstHigh);
    QFETCH(int, firstLow);
    QFETCH(int, lastHigh);
    QFETCH(int, lastLow);
    QFETCH(int, tone);
    // The image starts zeroed, and each row fills only the alarm at 1, the first strip's high and
    // low bytes at 5 and 6, the last strip's at 7 and 8, and the tone at 9.
    ConfigImage image{};
    image[1] = quint8(alarm);
    image[5] = quint8(firstHigh);
    image[6] = quint8(firstLow);
    image[7] = quint8(lastHigh);
    image[8] = quint8(lastLow);
    image[9] = quint8(tone);

    const ParameterTexts texts = decodeParameters(image);
    QTEST(texts.tempoAllarme, "alarmText");
    QTEST(texts.primoStrip, "firstText");
    QTEST(texts.ultimoStrip, "lastText");
    QTEST(texts.toniAlti, "toniAlti");
}

void TestConfigImage::encodeRebuildsWholeImage()
{
    ConfigImage image;
    image.fill(0xAA); // whatever the last read left
    // 4096 splits to 0x10,0x00 and 255 to 0x00,0xFF, and toniAlti true becomes tone 1. Indices 2
    // to 4 and 10 to 63 are cleared from 0xAA, and index 64 is set to 90.
    const auto error = encodeParameters({"200", "4096", "255", true}, image);
    QVERIFY(!error);

    QCOMPARE(image[0], quint8(0xAA)); // index 0 is never touched
    QCOMPARE(image[1], quint8(200));
    QCOMPARE(image[5], quint8(0x10));
    QCOMPARE(image[6], quint8(0x00));
    QCOMPARE(image[7], quint8(0x00));
    QCOMPARE(image[8], quint8(0xFF));
    QCOMPARE(image[9], quint8(1));
    for (int index : {2, 3, 4})
        QCOMPARE(image[index], quint8(0));
    for (int index = 10; index <= 63; ++index)
        QCOMPARE(image[index], quint8(0));
    QCOMPARE(image[64], quint8(90));

    encodeParameters({"1", "1", "1", false}, image);
    QCOMPARE(image[9], quint8(0));

    // bytes[0] is image[1], which holds the alarm of the second encode, and bytes[63] is
    // image[64], which holds the fixed 90.
    const QByteArray bytes = receiverBytes(image);
    QCOMPARE(bytes.size(), 64);
    QCOMPARE(quint8(bytes[0]), quint8(1));
    QCOMPARE(quint8(bytes[63]), quint8(90));
}

void TestConfigImage::encodeRoundTripsDecodedImage()
{
    ConfigImage read{};
    QByteArray memory(64, '\0');
    // Each receiver byte lands one index higher in the image: 45 is the alarm, 0x012C (300) the
    // first strip, 0x0FA0 (4000) the last strip and 1 the tone.
    memory[0] = char(45);
    memory[4] = char(0x01);
    memory[5] = char(0x2C);
    memory[6] = char(0x0F);
    memory[7] = char(0xA0);
    memory[8] = char(1);
    memory[20] = char(0x77); // not carried over by a write
    setReceiverBytes(read, memory);

    ConfigImage written = read;
    QVERIFY(!encodeParameters(decodeParameters(read), written));
    QByteArray expected = memory;
    // Encoding clears byte 20 and sets byte 63 to 90; every other byte matches what was read.
    expected[20] = 0;
    expected[63] = char(90);
    QCOMPARE(receiverBytes(written), expected);
}

void TestConfigImage::encodeNamesFieldItCannotConvert_data()
{
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("field");
    const int alarm = int(ParameterField::TempoAllarme);
    const int first = int(ParameterField::PrimoStrip);
    const int last = int(ParameterField::UltimoStrip);
    // clang-format off
    QTest::newRow("alarm empty")        << ""    << "1"     << "1"      << alarm;
    // The alarm must be the digits of a value in 0..255; 256, -1, "1a" and an empty text are each
    // refused.
    QTest::newRow("alarm 256")          << "256" << "1"     << "1"      << alarm;
    QTest::newRow("alarm negative")     << "-1"  << "1"     << "1"      << alarm;
    QTest::newRow("alarm letters")      << "1a"  << "1"     << "1"      << alarm;
    // Strips are refused outside the qint16 range of -32768..32767, including a value past 32
    // bits.
    QTest::newRow("first 32768")        << "1"   << "32768" << "1"      << first;
    QTest::newRow("first empty")        << "1"   << ""      << "1"      << first;
    QTest::newRow("last -32769")        << "1"   << "1"     << "-32769" << last;
    QTest::newRow("last beyond 32 bit") << "1"   << "1"     << "99999999999" << last;
    // clang-format on
}

void TestConfigImage::encodeNamesFieldItCannotConvert()
{
    QFETCH(QString, alarm);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, field);
    ConfigImage image;
    // Comparing the 7s with an untouched copy shows that a refused encode writes nothing, not even
    // the fields that did convert.
    image.fill(7);
    const auto error = encodeParameters({alarm, first, last, false}, image);
    QVERIFY(error.has_value());
    QCOMPARE(int(error->field), field);
    ConfigImage untouched;
    untouched.fill(7);
    QCOMPARE(image, untouched);
}

QTEST_APPLESS_MAIN(TestConfigImage)
#include "tst_configimage.moc"
