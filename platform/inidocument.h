// A settings file edited in place: every line the program does not change stays byte for byte.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Lines are "[section]" headers, "key=value" entries, comments (';' or '#') and anything else,
// which is kept and otherwise ignored. A value is everything after the first '=', trimmed; one
// wholly in double quotes (as QSettings writes values with special characters) loses its quotes
// and backslash escapes, any other is taken as it stands, commas, semicolons and quotes included.
// When a key appears more than once the last one counts, as with QSettings.
class IniDocument {
public:
    explicit IniDocument(const QByteArray &text = {});

    std::optional<QString> value(const QString &section, const QString &key) const;
    // Changes only the value of the key's line, or adds the line at the end of the section's
    // entries, or adds the section at the end of the file.
    void setValue(const QString &section, const QString &key, const QString &value);

    QByteArray text() const;

private:
    struct Line {
        QByteArray content; // without the line end
        QByteArray end;     // "\n", "\r\n", or empty on a last line without one
    };
    struct Entry {
        qsizetype line = -1;
        qsizetype lastEntryOfSection = -1; // where a new key of the section goes after
    };

    Entry find(const QByteArray &section, const QByteArray &key) const;
    QByteArray newline() const;

    QList<Line> m_lines;
};
