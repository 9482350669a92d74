/*
 * Turns stored backup copies and operator-chosen files into configuration images, with an Italian
 * reason for each failure, and writes images back to disk. imageInFile is the shared check: the
 * file must open and hold an image, and its bytes then become a ConfigImage. The archive listing
 * keeps unusable copies along with their damage text, while readImageFile rejects missing paths
 * and folders before it reads anything.
 */
#include "imagearchive.h"

#include "backupstore.h"
#include "nativepath.h"
#include "safefile.h"

namespace {

// Holds either an image with an empty problem, or no image with the reason.
struct FileImage {
    std::optional<ConfigImage> image;
    QString problem;
};

FileImage imageInFile(const QString &path)
{
    const ImageFileContent content = readImageFileContent(path);
    if (!content.opened)
        return {std::nullopt,
                QStringLiteral("il file non si può leggere (%1)").arg(content.openError)};
    // A file of 70 bytes, for instance, reports 70 against the receiver memory size.
    if (!content.isImage())
        return {std::nullopt, QStringLiteral("contiene %1 byte invece di %2")
                                  .arg(content.fileSize)
                                  .arg(ReceiverMemorySize)};
    return {configImageFromBytes(content.bytes), {}};
}

} // namespace

QList<ArchiveEntry> archiveEntries()
{
    QList<ArchiveEntry> result;
    for (const BackupEntry &backup : BackupStore::entries()) {
        ArchiveEntry entry;
        entry.path = backup.path;
        entry.takenAt = backup.takenAt;
        entry.source = backup.source;
        const FileImage read = imageInFile(backup.path);
        entry.image = read.image;
        // Values are decoded only from a usable image; otherwise they keep their defaults and the
        // damage text says why.
        if (read.image)
            entry.values = decodeParameterValues(*read.image);
        else
            entry.damage = QStringLiteral("Copia danneggiata: %1.").arg(read.problem);
        result.append(entry);
    }
    return result;
}

std::variant<ConfigImage, QString> readImageFile(const QString &path)
{
    const NativePath::Status found = NativePath::status(path);
    if (!found.exists)
        return QStringLiteral("Il file %1 non esiste.").arg(path);
    if (found.isFolder)
        return QStringLiteral("%1 è una cartella, non un file immagine.").arg(path);
    const FileImage read = imageInFile(path);
    if (!read.image)
        return QStringLiteral("Il file %1 non è un'immagine della memoria dell'apparato: %2.")
            .arg(path, read.problem);
    return *read.image;
}

OperatorMessage imageFileNotSaved(ParameterField field)
{
    return {QStringLiteral("Valore non valido: %1.").arg(parameterName(field)),
            QStringLiteral("Inserire un numero intero da 1 a %1. Il file non è stato salvato.")
                .arg(parameterUpperLimit(field))};
}

QString writeImageFile(const QString &path, const QByteArray &bytes)
{
    const QString reason = saveFileWhole(path, bytes);
    // An empty reason from saveFileWhole means the file was written.
    if (reason.isEmpty())
        return {};
    return QStringLiteral("Impossibile salvare il file %1 (%2).").arg(path, reason);
}

bool parameterTextsDiffer(const ParameterTexts &a, const ParameterTexts &b)
{
    return a.tempoAllarme != b.tempoAllarme || a.primoStrip != b.primoStrip ||
           a.ultimoStrip != b.ultimoStrip || a.toniAlti != b.toniAlti;
}
