/*
 * Checks the whole-file savers saveFileWhole and saveNewFileWhole, each case in a fresh temporary
 * folder. After every save the test reads the target back, checks its mode with lstat and lists
 * the folder to prove no temporary file stays behind. Failing saves are forced in two ways: by
 * awkward targets (folders, pipes, links, missing or read-only folders), and by a file-size limit
 * in a child process that makes the write itself fail part-way. On every failure the old file must
 * keep its bytes and mode, and the folder its entries. saveNewFileWhole must also refuse a taken
 * name and report that apart from other failures.
 */
#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Content planted in files that a failed save must not touch; each check compares against this
// exact array.
const QByteArray OldBytes = QByteArray("golden image, not to be lost\n").repeated(4);

// Returns the whole file, or an empty array when it cannot be opened, so a missing file and an
// empty one read the same.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Uses lstat, so a symbolic link reports its own type rather than its target's; 0 means the path
// does not exist or could not be examined, and callers compare that like any other mode.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Lists every name, hidden and system ones included, so a leftover temporary file cannot escape
// the comparison; the dot entries are left out and QDir sorts the rest by name.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Outcome of the helper program; the defaults, -1 and empty output, stand for a helper that timed
// out or did not exit normally, and no expected exit code matches them.
struct HelperRun {
    int exitCode = -1;
    QString output;
};

// The save runs in a child whose files may not grow beyond limitBytes, as on a full disk: the
// write fails with EFBIG (SIGXFSZ ignored) whoever runs the test, root included.
HelperRun saveInLimitedChild(const QString &mode, const QString &path, int size, qint64 limitBytes)
{
    QProcess child;
    // The modifier runs in the child between fork and exec, so only the helper gets the lowered
    // limit and the ignored signal; the test process keeps its own.
    child.setChildProcessModifier([limitBytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both set, so the helper cannot raise its soft limit again.
        const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    // The test expects the helper to save size copies of the last argument to path in the given
    // mode; the fitting run reads back 'n' bytes for that reason.
    child.start(QStringLiteral(SAVEFILE_HELPER),
                {mode, path, QString::number(size), QStringLiteral("n")});
    // Waits up to 30 seconds; a hang or a crash yields the default HelperRun.
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit)
        return {};
    return {child.exitCode(), QString::fromLocal8Bit(child.readAllStandardOutput())};
}

} // namespace

class TestSafeFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void savedWholeWithPermissions_data();
    void savedWholeWithPermissions();
    void failureLeavesTheOldFile_data();
    void failureLeavesTheOldFile();
    void oversizedSaveInLimitedProcess_data();
    void oversizedSaveInLimitedProcess();
    void newNameNeverReplaces();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSafeFile::init()
{
    // Replacing the pointer deletes the previous QTemporaryDir together with its folder; QtTest
    // calls init before every test function and every data row, so each case starts in an empty
    // folder.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSafeFile::savedWholeWithPermissions_data()
{
    QTest::addColumn<int>("existingMode"); // 0: no file yet
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<int>("expectedMode");

    // Under umask 022 a new file is expected to get 0644, while existing files keep their own
    // mode, including 0600 and 0640, which the umask alone would not give.
    QTest::newRow("new file, umask 022") << 0 << false << 0644;
    QTest::newRow("existing private file") << 0600 << false << 0600;
    QTest::newRow("existing group-readable file") << 0640 << false << 0640;
    // The link is relative, pointing to 'image.bin' in the same folder; the save must reach its
    // target and leave the link itself in place.
    QTest::newRow("link to an existing file") << 0644 << true << 0644;
}

void TestSafeFile::savedWholeWithPermissions()
{
    QFETCH(int, existingMode);
    QFETCH(bool, throughLink);
    QFETCH(int, expectedMode);

    // The umask is fixed so the new-file row has a known expected mode; it is restored right after
    // the save, before any check can return early and leave the process mask changed.
    const mode_t previousMask = ::umask(022);
    const QString file = m_dir->filePath(QStringLiteral("image.bin"));
    const QString link = m_dir->filePath(QStringLiteral("current.bin"));
    if (existingMode != 0) {
        QVERIFY(writeFile(file, OldBytes));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(existingMode)), 0);
    }
    if (throughLink)
        QVERIFY(QFile::link(QStringLiteral("image.bin"), link));

    const QByteArray bytes(5000, 'x');
    const QString error = saveFileWhole(throughLink ? link : file, bytes);
    ::umask(previousMask);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QCOMPARE(contents(file), bytes);
    QCOMPARE(int(modeOf(file) & 07777), expectedMode);
    if (throughLink)
        QVERIFY(S_ISLNK(modeOf(link)));
    // QDir lists by name, so 'current.bin' sorts before 'image.bin' and is prepended; any extra
    // name, such as a leftover temporary file, breaks the equality.
    QStringList expected{QStringLiteral("image.bin")};
    if (throughLink)
        expected.prepend(QStringLiteral("current.bin"));
    QCOMPARE(folderEntries(m_dir->path()), expected); // no temporary file left
}

void TestSafeFile::failureLeavesTheOldFile_data()
{
    // Each row names one of the paths the test function builds in every run; only that one is
    // saved to.
    QTest::addColumn<QString>("target");

    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("named pipe") << QStringLiteral("pipe");
    QTest::newRow("link to a device") << QStringLiteral("device-link");
    QTest::newRow("dangling link") << QStringLiteral("dangling-link");
    QTest::newRow("missing folder") << QStringLiteral("missing/image.bin");
    if (::geteuid() != 0) { // permissions do not stop root
        QTest::newRow("read-only file") << QStringLiteral("read-only.bin");
        QTest::newRow("read-only folder") << QStringLiteral("locked/image.bin");
    }
}

void TestSafeFile::failureLeavesTheOldFile()
{
    QFETCH(QString, target);
    // All targets are built in every row, so the folder listing taken before the save is the same
    // whatever the row.
    const QDir dir(m_dir->path());
    QVERIFY(dir.mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600),
             0);
    // An absolute link to a character device: the save must fail, and the link must still be a
    // link afterwards.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("device-link"))));
    // A relative link to a name that does not exist.
    QVERIFY(QFile::link(QStringLiteral("gone.bin"), dir.filePath(QStringLiteral("dangling-link"))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("read-only.bin")), OldBytes));
    QCOMPARE(
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("read-only.bin"))).constData(), 0444),
        0);
    // A folder with a file inside, then set to 0500, so an ordinary user can neither create nor
    // rename entries in it.
    QVERIFY(dir.mkdir(QStringLiteral("locked")));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("locked/image.bin")), OldBytes));
    QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0500),
             0);

    const QStringList before = folderEntries(dir.path());
    // modeOf returns 0 for the missing-folder path, so that row checks that the path still does
    // not exist afterwards.
    const mode_t modeBefore = modeOf(dir.filePath(target));
    // Only regular files have bytes to compare; the pipe is not read, since opening a FIFO for
    // reading blocks until a writer opens it.
    const QByteArray bytesBefore = S_ISREG(modeBefore) ? contents(dir.filePath(target)) : "";

    const QString error = saveFileWhole(dir.filePath(target), QByteArray(64, 'n'));
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("locked"))).constData(), 0700);

    QVERIFY(!error.isEmpty());
    QCOMPARE(folderEntries(dir.path()), before);
    QCOMPARE(modeOf(dir.filePath(target)), modeBefore);
    // The device behind the link must still be a character device.
    QVERIFY(S_ISCHR(modeOf(QStringLiteral("/dev/null"))));
    if (S_ISREG(modeBefore))
        QCOMPARE(contents(dir.filePath(target)), bytesBefore);
}

void TestSafeFile::oversizedSaveInLimitedProcess_data()
{
    QTest::addColumn<QString>("mode");
    // fileExists decides whether OldBytes is planted at the path first, and so how many folder
    // entries may remain after the failure.
    QTest::addColumn<bool>("fileExists");

    QTest::newRow("replacing a file") << QStringLiteral("replace") << true;
    QTest::newRow("new file") << QStringLiteral("replace") << false;
    QTest::newRow("new name only") << QStringLiteral("new") << false;
}

void TestSafeFile::oversizedSaveInLimitedProcess()
{
    QFETCH(QString, mode);
    QFETCH(bool, fileExists);
    const QString path = m_dir->filePath(QStringLiteral("golden.bin"));
    if (fileExists)
        QVERIFY(writeFile(path, OldBytes));

    // Bytes beyond the limit fail the write part-way, after the first bytes went out.
    const HelperRun failed = saveInLimitedChild(mode, path, 4096, 1000);
    // 4096 bytes against a 1000-byte limit: the helper must exit with 1, print something and leave
    // the path as it found it.
    QCOMPARE(failed.exitCode, 1);
    QVERIFY(!failed.output.isEmpty());
    QCOMPARE(QFile::exists(path), fileExists);
    if (fileExists)
        QCOMPARE(contents(path), OldBytes);
    // Any temporary file the failed save made must be gone: one entry remains when the old file
    // existed, none otherwise.
    QCOMPARE(folderEntries(m_dir->path()).size(), fileExists ? 1 : 0);

    // The same limit lets a file that fits through.
    QFile::remove(path);
    // 900 bytes fit under the same 1000-byte limit, so the helper now succeeds and the file holds
    // exactly those bytes.
    const HelperRun fitting = saveInLimitedChild(mode, path, 900, 1000);
    QCOMPARE(fitting.exitCode, 0);
    QCOMPARE(contents(path), QByteArray(900, 'n'));
}

void TestSafeFile::newNameNeverReplaces()
{
    // Any fixed file name serves here; the point is saving twice to the same one.
    const QString path = m_dir->filePath(QStringLiteral("20260309-070504-1.bin"));
    const NewFileResult first = saveNewFileWhole(path, QByteArray(64, 'a'));
    QVERIFY2(first.ok(), qPrintable(first.error));
    // The second save must fail with nameTaken set, and leave the first bytes and no extra entry
    // behind.
    const NewFileResult second = saveNewFileWhole(path, QByteArray(64, 'b'));
    QVERIFY(!second.ok());
    QVERIFY(second.nameTaken);
    QCOMPARE(contents(path), QByteArray(64, 'a'));
    QCOMPARE(folderEntries(m_dir->path()), QStringList{QFileInfo(path).fileName()});

    // A failure of another kind is not a taken name.
    const NewFileResult missing =
        saveNewFileWhole(m_dir->filePath(QStringLiteral("missing/x.bin")), QByteArray(64, 'a'));
    QVERIFY(!missing.ok());
    QVERIFY(!missing.nameTaken);
}

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
