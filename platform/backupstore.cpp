#include "backupstore.h"

#include "settingsstore.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>

namespace {

constexpr int MemoryBytes = 64;
// Far more than copies made in one second; only a folder that refuses new names gets here.
constexpr int MaxNumbersPerSecond = 10000;

const QRegularExpression &backupName()
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{8}-\\d{6})-(\\d+)\\.bin$"));
    return pattern;
}

struct BackupFile {
    QString stamp;
    qlonglong number = 0;
    QString name;
};

std::vector<BackupFile> backupFiles(const QDir &dir)
{
    std::vector<BackupFile> files;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = backupName().match(name);
        if (match.hasMatch())
            files.push_back({match.captured(1), match.captured(2).toLongLong(), name});
    }
    // By time, then by number: "-10" comes after "-9" although it sorts before it as text.
    std::sort(files.begin(), files.end(), [](const BackupFile &a, const BackupFile &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
    });
    return files;
}

// The copy just written is never among those removed: with a clock set back, its name sorts
// before older copies, and it would otherwise go at once.
void removeOldest(QDir dir, const QString &justWritten)
{
    std::vector<BackupFile> files = backupFiles(dir);
    std::erase_if(files, [&](const BackupFile &file) { return file.name == justWritten; });
    const auto excess = qsizetype(files.size()) + 1 - BackupsKept;
    for (qsizetype i = 0; i < excess; ++i)
        dir.remove(files[size_t(i)].name);
}

} // namespace

QString BackupStore::directory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(ApplicationName + QStringLiteral("/backups"));
}

BackupResult BackupStore::store(const QByteArray &memory, const QDateTime &when)
{
    if (memory.size() != MemoryBytes)
        return {{}, QStringLiteral("%1 bytes instead of %2").arg(memory.size()).arg(MemoryBytes)};
    const QString folder = directory();
    if (!QDir().mkpath(folder))
        return {{}, QStringLiteral("cannot create %1").arg(folder)};
    const QDir dir(folder);

    // Written under a temporary name and renamed, so a copy is never seen half-written.
    QTemporaryFile file(dir.filePath(QStringLiteral(".backup-XXXXXX")));
    if (!file.open())
        return {{}, QStringLiteral("%1: %2").arg(folder, file.errorString())};
    if (file.write(memory) != memory.size() || !file.flush())
        return {{}, QStringLiteral("%1: %2").arg(file.fileName(), file.errorString())};

    const QString stamp = when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int number = 1; number <= MaxNumbersPerSecond; ++number) {
        const QString path = dir.filePath(QStringLiteral("%1-%2.bin").arg(stamp).arg(number));
        if (QFileInfo::exists(path))
            continue;
        // Another program may take the same name between the check and the rename.
        if (file.rename(path)) {
            file.setAutoRemove(false);
            removeOldest(dir, QFileInfo(path).fileName());
            return {path, {}};
        }
        if (!QFileInfo::exists(path))
            return {{}, QStringLiteral("%1: %2").arg(path, file.errorString())};
    }
    return {{}, QStringLiteral("%1: no free name for %2").arg(folder, stamp)};
}

QStringList BackupStore::list()
{
    const QDir dir(directory());
    QStringList paths;
    for (const BackupFile &file : backupFiles(dir))
        paths.append(dir.filePath(file.name));
    return paths;
}
