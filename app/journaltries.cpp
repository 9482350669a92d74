/*
 * Reads a journal CSV file into a list of unit write attempts. splitCsvLine cuts one line into
 * fields, and readJournalTries maps the header's column names to indexes before filtering each row
 * by command and result. A missing file gives no tries and no error; a file that cannot be opened
 * gives the system's error text.
 */
#include "journaltries.h"

#include "nativepath.h"

#include <QFile>

// Scans the line once with a quoted flag. For example, a, "b,c" and "d""e" give the fields a, b,c
// and d"e; an empty line gives one empty field, and a trailing comma adds another.
QStringList splitCsvLine(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote, and the second one is
            // skipped.
            if (c == QLatin1Char('"') && i + 1 < line.size() &&
                line.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is appended here.
    fields.append(field);
    return fields;
}

JournalTries readJournalTries(const QString &path)
{
    JournalTries read;
    if (!NativePath::status(path).exists)
        return read;
    QFile file;
    if (const int error = NativePath::open(file, path, QIODevice::ReadOnly); error != 0) {
        read.error = qt_error_string(error);
        return read;
    }
    const QStringList header = splitCsvLine(QString::fromUtf8(file.readLine()).trimmed());
    const qsizetype time = header.indexOf(QStringLiteral("time"));
    const qsizetype command = header.indexOf(QStringLiteral("command"));
    const qsizetype result = header.indexOf(QStringLiteral("result"));
    const qsizetype serial = header.indexOf(QStringLiteral("serial"));
    // Without time and result columns no row can be read, so the result is empty with no error.
    if (time < 0 || result < 0)
        return read;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = splitCsvLine(line);
        // With no command column every row is taken; with one, only write rows are.
        if (command >= 0 && fields.value(command) != QLatin1String("write"))
            continue;
        const QString outcome = fields.value(result);
        // Any other outcome is skipped. Only ok counts as a success; failed and verify-failed both
        // count as failures.
        if (outcome != QLatin1String("ok") && outcome != QLatin1String("failed") &&
            outcome != QLatin1String("verify-failed"))
            continue;
        QString number = serial >= 0 ? fields.value(serial) : QString();
        // A text field that a spreadsheet would run is written with a leading apostrophe.
        if (number.startsWith(QLatin1Char('\'')))
            number.remove(0, 1);
        // fields.value returns an empty string for a missing column, so a short row still yields a
        // try, and a time that cannot be parsed gives an invalid QDateTime.
        read.tries.append(UnitTry{QDateTime::fromString(fields.value(time), Qt::ISODate), number,
                                  outcome == QLatin1String("ok")});
    }
    return read;
}
