// Names as bytes: every byte kept through a QString, shown escaped, written to JSON with its bytes.
#include "nativepath.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

class TestNativePath : public QObject {
    Q_OBJECT
private slots:
    void everyHighByteAloneComesBack();
    void names_data();
    void names();
    void jsonKeepsTheBytesBesideTheShownText();
    void filesAreFoundByTheirBytes();
};

// Each lone byte from 0x80 to 0xFF, placed between "a" and "b", must decode to exactly three
// characters, one of them for the byte alone. It must encode back to the same three bytes and
// count as not text. shown writes it as \x with two upper-case hex digits: 0xFF gives "a\xFFb".
void TestNativePath::everyHighByteAloneComesBack()
{
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const QByteArray name = QByteArray("a") + char(byte) + "b";
        const QString decoded = NativePath::fromNative(name);
        QCOMPARE(decoded.size(), 3);
        QCOMPARE(NativePath::toNative(decoded), name);
        QVERIFY(!NativePath::isText(decoded));
        QCOMPARE(NativePath::shown(decoded),
                 QStringLiteral("a\\x%1b").arg(QString::number(byte, 16).toUpper()));
    }
}

// Rows with an empty shown are valid UTF-8 and must decode as fromUtf8 does. Every other row must
// be refused as text and escaped byte by byte: overlong forms, an encoded surrogate, a value above
// U+10FFFF, a sequence cut at the end or before more text, and a lone continuation byte. Valid
// text around an escape must stay as it is, as in the last row, where a four-byte character
// precedes \xFF.
void TestNativePath::names_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown"); // empty: the bytes are UTF-8 text, decoded as usual

    QTest::newRow("ASCII") << QByteArray("/dev/ttyUSB0") << QString();
    QTest::newRow("accented") << QByteArray("caff\xc3\xa8.bin") << QString();
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x93\xbb") << QString();
    QTest::newRow("top of Unicode") << QByteArray("\xf4\x8f\xbf\xbf") << QString();
    QTest::newRow("Latin-1 byte") << QByteArray("out\xff.bin") << "out\\xFF.bin";
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xafz") << "a\\xC0\\xAFz";
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << "\\xE0\\x80\\xAF";
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << "\\xED\\xB2\\x80";
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "\\xF4\\x90\\x80\\x80";
    QTest::newRow("cut at the end") << QByteArray("x\xe2\x82") << "x\\xE2\\x82";
    QTest::newRow("cut before text") << QByteArray("\xe2\x82y\xc3\xa8") << "\\xE2\\x82y\xc3\xa8";
    QTest::newRow("lone continuation") << QByteArray("\x80") << "\\x80";
    QTest::newRow("escape after a pair")
        << QByteArray("\xf0\x9f\x93\xbb\xff") << "\xf0\x9f\x93\xbb\\xFF";
}

void TestNativePath::names()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);

    const QString decoded = NativePath::fromNative(bytes);
    // Every row, text or not, must come back to exactly its bytes; this is the rule the rest of
    // NativePath relies on.
    QCOMPARE(NativePath::toNative(decoded), bytes);
    QCOMPARE(NativePath::isText(decoded), shown.isEmpty());
    if (shown.isEmpty()) {
        QCOMPARE(decoded, QString::fromUtf8(bytes));
        QCOMPARE(NativePath::shown(decoded), decoded);
    } else {
        QCOMPARE(NativePath::shown(decoded), shown);
    }
}

// jsonShown turns each string that is not text into its escaped form and adds a sibling key, the
// same name plus "Bytes", that holds the raw bytes in lower-case hex: "out\xff.bin" gives
// 6f7574ff2e62696e. A string that is text, such as "port", gets no such key. An array that holds
// one odd entry gets a Bytes array covering every entry, so "a.bin" appears as 612e62696e. Nested
// objects are treated the same way.
void TestNativePath::jsonKeepsTheBytesBesideTheShownText()
{
    const QString odd = NativePath::fromNative("out\xff.bin");
    const QJsonObject shown =
        NativePath::jsonShown({{"file", odd},
                               {"port", "/dev/ttyUSB0"},
                               {"files", QJsonArray{"a.bin", odd}},
                               {"unit", QJsonObject{{"backup", odd}, {"ok", true}}}});
    QCOMPARE(shown.value("file").toString(), QStringLiteral("out\\xFF.bin"));
    QCOMPARE(shown.value("fileBytes").toString(), QStringLiteral("6f7574ff2e62696e"));
    QCOMPARE(shown.value("port").toString(), QStringLiteral("/dev/ttyUSB0"));
    QVERIFY(!shown.contains("portBytes"));
    QCOMPARE(shown.value("files").toArray(), (QJsonArray{"a.bin", "out\\xFF.bin"}));
    QCOMPARE(shown.value("filesBytes").toArray(), (QJsonArray{"612e62696e", "6f7574ff2e62696e"}));
    const QJsonObject unit = shown.value("unit").toObject();
    QCOMPARE(unit.value("backupBytes").toString(), QStringLiteral("6f7574ff2e62696e"));
    QCOMPARE(unit.value("ok").toBool(), true);
}

// The file is made through open(2) with the raw 0xFF byte in its name, so Qt's own name encoding
// plays no part in creating it. status, open, fileNameOf, folderOf and canonicalPath must all
// reach it through the decoded QString. NativePath::open returns 0 when it succeeds.
void TestNativePath::filesAreFoundByTheirBytes()
{
    QTemporaryDir dir;
    const QByteArray native = QFile::encodeName(dir.path()) + "/out\xff.bin";
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "K7", 2), ssize_t(2));
    ::close(fd);

    const QString path = NativePath::fromNative(native);
    const NativePath::Status found = NativePath::status(path);
    QVERIFY(found.exists);
    QVERIFY(found.isFile);
    QCOMPARE(found.size, qint64(2));
    QCOMPARE(NativePath::fileNameOf(path), NativePath::fromNative("out\xff.bin"));
    QCOMPARE(NativePath::folderOf(path), dir.path());
    QCOMPARE(NativePath::canonicalPath(path),
             NativePath::fromNative(QFile::encodeName(QDir(dir.path()).canonicalPath()) +
                                    "/out\xff.bin"));
    QFile file;
    QCOMPARE(NativePath::open(file, path, QIODevice::ReadOnly), 0);
    QCOMPARE(file.readAll(), QByteArray("K7"));
    // The lossy name Qt would make of it is another file.
    QVERIFY(!QFileInfo::exists(path));
    // One extra character must make status report that nothing exists, so a found file really is
    // matched by its exact bytes.
    QVERIFY(!NativePath::status(path + QStringLiteral("x")).exists);
    QCOMPARE(::unlink(native.constData()), 0);
}

QTEST_GUILESS_MAIN(TestNativePath)
#include "tst_nativepath.moc"
