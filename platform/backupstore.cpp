#include "backupstore.h"

#include "receivermemory.h"
#include "safefile.h"
#include "settingsstore.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>

namespace {

// Far more than copies made in one second; only a folder that refuses new names gets here.
constexpr int MaxNumbersPerSecond = 10000;
// Keeps a name within the 255 bytes a file system allows, stamp and number included.
constexpr int MaxSourceLength = 120;

const QRegularExpression &backupName()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{8}-\\d{6})-(\\d+)(?:-([A-Za-z0-9._-]+))?\\.bin$"));
    return pattern;
}

struct BackupFile {
    QString stamp;
    qlonglong number = 0;
    QString name;
    QString source;
};

// A port label as it may stand in a file name: a device path keeps only its last part.
QString fileNameSource(const QString &source)
{
    QString safe = source.section(QLatin1Char('/'), -1).left(MaxSourceLength);
    // Character by character: a regular expression leaves a name's undecodable bytes in place.
    for (QChar &c : safe) {
        const char16_t unit = c.unicode();
        const bool kept = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
                          (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'_' ||
                          unit == u'-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return safe;
}

std::vector<BackupFile> backupFiles(const QDir &dir)
{
    std::vector<BackupFile> files;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = backupName().match(name);
        if (match.hasMatch())
            files.push_back(
                {match.captured(1), match.captured(2).toLongLong(), name, match.captured(3)});
    }
    // By time, then by number: "-10" comes after "-9" although it sorts before it as text.
    std::sort(files.begin(), files.end(), [](const BackupFile &a, const BackupFile &b) {
        if (a.stamp != b.stamp)
            return a.stamp < b.stamp;
        return a.number != b.number ? a.number < b.number : a.name < b.name;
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

BackupResult BackupStore::store(const QByteArray &memory, const QString &source,
                                const QDateTime &when)
{
    if (memory.size() != ReceiverMemorySize)
        return {
            {},
            QStringLiteral("%1 bytes instead of %2").arg(memory.size()).arg(ReceiverMemorySize)};
    const QString folder = directory();
    if (!QDir().mkpath(folder))
        return {{}, QStringLiteral("%1: %2").arg(folder, qt_error_string(errno))};
    const QDir dir(folder);

    const QString stamp = when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString label = fileNameSource(source);
    const QString suffix = label.isEmpty() ? QString() : QLatin1Char('-') + label;
    // One count per second whatever the source, so that the newest copy always sorts last.
    qlonglong number = 1;
    for (const BackupFile &file : backupFiles(dir))
        if (file.stamp == stamp)
            number = std::max(number, file.number + 1);
    for (const qlonglong last = number + MaxNumbersPerSecond; number < last; ++number) {
        const QString path =
            dir.filePath(QStringLiteral("%1-%2%3.bin").arg(stamp).arg(number).arg(suffix));
        // Another program may take the same name meanwhile: the save never replaces a copy.
        const NewFileResult saved = saveNewFileWhole(path, memory);
        if (saved.ok()) {
            removeOldest(dir, QFileInfo(path).fileName());
            return {path, {}};
        }
        if (!saved.nameTaken)
            return {{}, QStringLiteral("%1: %2").arg(path, saved.error)};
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

QList<BackupEntry> BackupStore::entries()
{
    const QDir dir(directory());
    const std::vector<BackupFile> files = backupFiles(dir);
    QList<BackupEntry> result;
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const QDateTime takenAt =
            QDateTime::fromString(file->stamp, QStringLiteral("yyyyMMdd-HHmmss"));
        result.append({dir.filePath(file->name), takenAt, int(file->number), file->source});
    }
    return result;
}
