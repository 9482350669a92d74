/*
 * Turns the reason for a failed file operation into an Italian clause for the operator, either
 * from an errno value or from text Qt reported. Both overloads share one table that pairs each
 * error number with its untranslated English wording and its Italian clause. The number overload
 * matches by value; the text overload looks for either wording inside the text. Anything unmatched
 * becomes a generic Italian phrase carrying the system's own text in parentheses.
 */
#include "systemreason.h"

#include <QtGlobal>

#include <cerrno>

namespace {

// One row of the table: the Italian clause is returned whenever either the number or one of the
// two wordings matches.
struct KnownReason {
    int errorNumber;
    const char *english; // what Qt says without a translation, whatever the C library's locale
    const char *italian;
};

// Rows are tried in table order and the first match wins; EDQUOT is listed only where the platform
// defines it.
constexpr KnownReason Reasons[] = {
    {ENOENT, "No such file or directory", "il file o la cartella non esiste"},
    {EACCES, "Permission denied", "mancano i permessi"},
    {EPERM, "Operation not permitted", "operazione non permessa"},
    {ENOSPC, "No space left on device", "il disco è pieno"},
    {EMFILE, "Too many open files", "il programma ha esaurito i file che può tenere aperti"},
    {ENFILE, "Too many open files in system",
     "il sistema ha esaurito i file che può tenere aperti"},
    {ENOMEM, "Cannot allocate memory", "la memoria è esaurita"},
#ifdef EDQUOT
    {EDQUOT, "Disk quota exceeded", "la quota del disco è esaurita"},
#endif
    {EFBIG, "File too large", "il file supera la dimensione consentita"},
    {EROFS, "Read-only file system", "il disco è in sola lettura"},
    {EISDIR, "Is a directory", "è una cartella"},
    {ENOTDIR, "Not a directory", "una parte del percorso non è una cartella"},
    {ENAMETOOLONG, "File name too long", "il nome del file è troppo lungo"},
    {ELOOP, "Too many levels of symbolic links", "troppi collegamenti simbolici"},
    {EIO, "Input/output error", "errore di lettura o scrittura del disco"},
    {EPIPE, "Broken pipe", "il programma che riceveva i dati si è chiuso"},
    {EBADF, "Bad file descriptor", "il flusso è stato chiuso"},
    {EBUSY, "Device or resource busy", "il file è in uso"},
    {EEXIST, "File exists", "al suo posto c'è già un file"},
};

// Reasons the whole-file save gives in its own words.
constexpr const char *NotRegularFileEnglish = "not a regular file";
constexpr const char *NotRegularFileItalian = "non è un file ordinario";

} // namespace

QString systemReason(int errorNumber)
{
    for (const KnownReason &reason : Reasons)
        if (reason.errorNumber == errorNumber)
            return QString::fromUtf8(reason.italian);
    // A number with no row keeps the C library's message, for example "errore del sistema
    // (<message>)".
    return QStringLiteral("errore del sistema (%1)").arg(qt_error_string(errorNumber));
}

QString systemReason(const QString &systemText)
{
    // Checked before the table because this wording comes from the save itself and no error number
    // stands behind it.
    if (systemText.contains(QLatin1String(NotRegularFileEnglish), Qt::CaseInsensitive))
        return QString::fromUtf8(NotRegularFileItalian);
    // Each row matches either its fixed English wording or qt_error_string of its number, which is
    // the C library's message in the present locale and may differ from the English one.
    for (const KnownReason &reason : Reasons)
        if (systemText.contains(QLatin1String(reason.english), Qt::CaseInsensitive) ||
            systemText.contains(qt_error_string(reason.errorNumber), Qt::CaseInsensitive))
            return QString::fromUtf8(reason.italian);
    // Empty text gets the bare phrase rather than empty parentheses.
    if (systemText.isEmpty())
        return QStringLiteral("errore del sistema");
    return QStringLiteral("errore del sistema (%1)").arg(systemText);
}
