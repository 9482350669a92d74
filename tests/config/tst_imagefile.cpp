// The image file module: a file read once for every front-end, the limits and the journal's hash.
#include "imagefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestImageFile : public QObject {
    Q_OBJECT
private slots:
    void readsWhatTheFileHolds_data();
    void readsWhatTheFileHolds();
    void limitsAreTheParameterBoxes();
    void hashIsSha256OfTheBytes();
};

void TestImageFile::readsWhatTheFileHolds_data()
{
    QTest::addColumn<int>("size"); // -1: no file, -2: a folder
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("bytesRead");
    QTest::addColumn<bool>("isImage");
    // clang-format off
    QTest::newRow("missing")   << -1  << false << false << 0  << false;
    QTest::newRow("folder")    << -2  << true  << false << 0  << false;
    QTest::newRow("empty")     << 0   << true  << true  << 0  << false;
    QTest::newRow("short")     << 63  << true  << true  << 63 << false;
    // isImage holds only for exactly 64 bytes; sizes 0, 63 and 65 are all refused.
    QTest::newRow("an image")  << 64  << true  << true  << 64 << true;
    // A 500-byte file reads as 65 bytes: one byte past the image size is enough to tell it is too
    // long, while fileSize still gives the whole 500.
    QTest::newRow("too long")  << 500 << true  << true  << 65 << false;
    // clang-format on
}

void TestImageFile::readsWhatTheFileHolds()
{
    QFETCH(int, size);
    QFETCH(bool, exists);
    QFETCH(bool, opened);
    QFETCH(int, bytesRead);
    QFETCH(bool, isImage);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    // The row's size picks the setup: -2 makes a folder at the path, -1 leaves the path absent,
    // and any other size writes that many 'Z' bytes.
    if (size == -2) {
        QVERIFY(QDir().mkdir(path));
    } else if (size >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, 'Z')), qint64(size));
    }
    const ImageFileContent content = readImageFileContent(path);
    QCOMPARE(content.exists, exists);
    QCOMPARE(content.folder, size == -2);
    QCOMPARE(content.opened, opened);
    QCOMPARE(content.bytes.size(), bytesRead);
    QCOMPARE(content.isImage(), isImage);
    if (opened)
        QCOMPARE(content.fileSize, qint64(size)); // the whole size, for the refusal's words
    else
        QCOMPARE(content.openError.isEmpty(), size == -2);
}

void TestImageFile::limitsAreTheParameterBoxes()
{
    // The alarm accepts 255 but not 256, and the strips accept 4096 but not 4097 or 0.
    QVERIFY(parameterValueInRange(ParameterField::TempoAllarme, 255));
    QVERIFY(!parameterValueInRange(ParameterField::TempoAllarme, 256));
    QVERIFY(parameterValueInRange(ParameterField::PrimoStrip, 4096));
    QVERIFY(!parameterValueInRange(ParameterField::UltimoStrip, 4097));
    QVERIFY(!parameterValueInRange(ParameterField::PrimoStrip, 0));
}

void TestImageFile::hashIsSha256OfTheBytes()
{
    const QByteArray image(64, char(7));
    // The hash is the lowercase hex SHA-256 of the bytes as given, and empty input gives an empty
    // string rather than the hash of nothing.
    QCOMPARE(
        imageHash(image),
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    QVERIFY(imageHash({}).isEmpty()); // a unit that read nothing has no hash in the journal
}

QTEST_GUILESS_MAIN(TestImageFile)
#include "tst_imagefile.moc"
