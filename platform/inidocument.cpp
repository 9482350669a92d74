/*
 * Changes or adds one key's value in an INI file's bytes, while every other line keeps its bytes
 * and its line ending. The constructor splits the text into lines and keeps each ending. find
 * walks the lines with parse to locate a key inside a section, and the section's last entry. value
 * undoes the quoting that unquoted understands, setValue applies the quoting from encoded, and
 * text joins the lines back. Section names and keys are compared as exact UTF-8 bytes.
 */
#include "inidocument.h"

#include "nativepath.h"

#include <algorithm>
#include <cctype>

namespace {

// This is the UTF-8 byte order mark; it is skipped only on the first line.
const QByteArray ByteOrderMark("\xEF\xBB\xBF");

enum class Kind { Other, Section, Entry };

struct Parsed {
    // Other covers blank lines, comments, and lines with neither a '[' start nor an '='.
    Kind kind = Kind::Other;
    QByteArray name;          // the section's, or the entry's key
    qsizetype valueStart = 0; // where the value begins in the line, after '=' and spaces
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

Parsed parse(QByteArray content, bool firstLine)
{
    qsizetype offset = 0;
    // The mark is removed before parsing, and its length is added back through offset, so
    // valueStart counts from the real start of the line.
    if (firstLine && content.startsWith(ByteOrderMark)) {
        offset = ByteOrderMark.size();
        content = content.mid(offset);
    }
    const QByteArray trimmed = content.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return {};
    if (trimmed.startsWith('[')) {
        const qsizetype close = trimmed.indexOf(']');
        // A section without ']' takes the rest of the line as its name, and the name is trimmed:
        // "[ radio" names radio.
        const QByteArray name = close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1);
        return {Kind::Section, name.trimmed(), 0};
    }
    // The search runs on the untrimmed content so positions match the line. For " port =
    // /dev/ttyUSB0" the key is port and valueStart points at the '/'.
    const qsizetype equals = content.indexOf('=');
    if (equals < 0)
        return {};
    qsizetype start = equals + 1;
    while (start < content.size() && isSpace(content.at(start)))
        ++start;
    return {Kind::Entry, content.left(equals).trimmed(), offset + start};
}

bool isOctal(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('7');
}

// The text between the quotes of "...", with its backslash escapes undone; nothing when the
// quotes do not enclose the whole value.
std::optional<QString> unquoted(const QString &raw)
{
    // A value that does not both start and end with a quote is not quoted, and value returns it as
    // it stands.
    if (raw.size() < 2 || !raw.startsWith(QLatin1Char('"')) || !raw.endsWith(QLatin1Char('"')))
        return std::nullopt;
    const QString inner = raw.mid(1, raw.size() - 2);
    QString result;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        // An unescaped quote inside means the outer quotes do not enclose a single value, as in
        // "a" "b".
        if (c == QLatin1Char('"'))
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            result += c;
            continue;
        }
        if (++i == inner.size())
            return std::nullopt; // the closing quote was escaped
        const QChar escaped = inner.at(i);
        switch (escaped.unicode()) {
        case 'a':
            result += QLatin1Char('\a');
            break;
        case 'b':
            result += QLatin1Char('\b');
            break;
        case 'f':
            result += QLatin1Char('\f');
            break;
        case 'n':
            result += QLatin1Char('\n');
            break;
        case 'r':
            result += QLatin1Char('\r');
            break;
        case 't':
            result += QLatin1Char('\t');
            break;
        case 'v':
            result += QLatin1Char('\v');
            break;
        case 'x': {
            uint code = 0;
            qsizetype digits = 0;
            // Up to four hex digits are read, so \x41 gives A; \x followed by no hex digit gives
            // the letter x.
            while (i + 1 < inner.size() && digits < 4 && isxdigit(inner.at(i + 1).toLatin1())) {
                code = code * 16 + uint(QString(inner.at(++i)).toUInt(nullptr, 16));
                ++digits;
            }
            result += digits == 0 ? QStringLiteral("x") : QString(QChar(char16_t(code)));
            break;
        }
        default:
            // Up to three octal digits are read, so \101 gives A and \0 gives a NUL character.
            if (isOctal(escaped)) {
                uint code = uint(escaped.unicode() - '0');
                for (int digits = 1; digits < 3 && i + 1 < inner.size() && isOctal(inner.at(i + 1));
                     ++digits)
                    code = code * 8 + uint(inner.at(++i).unicode() - '0');
                result += QChar(char16_t(code));
            } else {
                result += escaped; // \" \\ \' \? and anything else stand for themselves
            }
        }
    }
    return result;
}

// A value as it reads back unchanged: raw where it can be, quoted where reading would change it.
QByteArray encoded(const QString &value)
{
    // Edge spaces would be trimmed away by value, and control characters would break the line, so
    // either one forces quotes. So does a value that already reads as quoted: "a" written raw
    // would read back as a.
    const bool edgeSpace = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    const bool control = std::any_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c == QChar(0x7f);
    });
    if (!edgeSpace && !control && !unquoted(value))
        return NativePath::toNative(value);
    QByteArray result("\"");
    QString plain; // converted in runs, so that a character of two UTF-16 units stays whole
    const auto flushPlain = [&] {
        result += NativePath::toNative(plain);
        plain.clear();
    };
    for (const QChar c : value) {
        // The pending plain run is written before each escape, so characters keep their order.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c == QChar(0x7f))
            flushPlain();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            result += '\\' + QString(c).toUtf8();
        else if (c == QLatin1Char('\n'))
            result += "\\n";
        else if (c == QLatin1Char('\r'))
            result += "\\r";
        else if (c == QLatin1Char('\t'))
            result += "\\t";
        else if (c.unicode() < 0x20 || c == QChar(0x7f))
            result += '\\' + QByteArray::number(c.unicode(), 8).rightJustified(3, '0');
        else
            plain += c;
    }
    flushPlain();
    return result + '"';
}

} // namespace

IniDocument::IniDocument(const QByteArray &text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype newline = text.indexOf('\n', start);
        // A last line without a newline gets an empty ending, so text reproduces the file byte for
        // byte.
        if (newline < 0) {
            m_lines.append({text.mid(start), {}});
            break;
        }
        // Only a CR directly before the LF counts as part of the ending; a CR anywhere else stays
        // in the content.
        const bool crlf = newline > start && text.at(newline - 1) == '\r';
        const qsizetype contentEnd = crlf ? newline - 1 : newline;
        m_lines.append({text.mid(start, contentEnd - start), crlf ? "\r\n" : "\n"});
        start = newline + 1;
    }
}

IniDocument::Entry IniDocument::find(const QByteArray &section, const QByteArray &key) const
{
    Entry found;
    QByteArray current;
    // Entries before the first header belong to the empty section name. For a repeated key the
    // last line wins, and a section that appears twice counts as one, so lastEntryOfSection is the
    // last entry of its last appearance, or that header.
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Parsed parsed = parse(m_lines.at(i).content, i == 0);
        if (parsed.kind == Kind::Section) {
            current = parsed.name;
            if (current == section)
                found.lastEntryOfSection = i;
        } else if (parsed.kind == Kind::Entry && current == section) {
            found.lastEntryOfSection = i;
            if (parsed.name == key)
                found.line = i;
        }
    }
    return found;
}

std::optional<QString> IniDocument::value(const QString &section, const QString &key) const
{
    const Entry entry = find(section.toUtf8(), key.toUtf8());
    if (entry.line < 0)
        return std::nullopt;
    const QByteArray &content = m_lines.at(entry.line).content;
    // The raw value runs from after '=' and the spaces to the line end, trimmed. Quotes are undone
    // only when unquoted accepts the whole value.
    const QString raw =
        NativePath::fromNative(content.mid(parse(content, entry.line == 0).valueStart)).trimmed();
    return unquoted(raw).value_or(raw);
}

void IniDocument::setValue(const QString &section, const QString &key, const QString &value)
{
    const QByteArray sectionName = section.toUtf8();
    const QByteArray keyName = key.toUtf8();
    const Entry entry = find(sectionName, keyName);
    if (entry.line >= 0) {
        Line &line = m_lines[entry.line];
        // Everything before the value, meaning the key, the '=' and the spacing, is kept as
        // written.
        line.content =
            line.content.left(parse(line.content, entry.line == 0).valueStart) + encoded(value);
        return;
    }
    const QByteArray entryLine = keyName + '=' + encoded(value);
    const QByteArray end = newline();
    if (entry.lastEntryOfSection >= 0) {
        Line &previous = m_lines[entry.lastEntryOfSection];
        // A last line without an ending gets one before a line is put after it; otherwise the two
        // lines would join.
        if (previous.end.isEmpty())
            previous.end = end;
        m_lines.insert(entry.lastEntryOfSection + 1, {entryLine, end});
        return;
    }
    if (!m_lines.isEmpty()) {
        if (m_lines.last().end.isEmpty())
            m_lines.last().end = end;
        // A blank line goes before the new section unless the file already ends with a blank line.
        if (!m_lines.last().content.trimmed().isEmpty())
            m_lines.append({{}, end}); // sections apart, as QSettings writes them
    }
    m_lines.append({'[' + sectionName + ']', end});
    m_lines.append({entryLine, end});
}

QByteArray IniDocument::text() const
{
    QByteArray text;
    for (const Line &line : m_lines)
        text += line.content + line.end;
    return text;
}

// New lines end as the file's first line does.
QByteArray IniDocument::newline() const
{
    // A file whose first ended line uses "\r\n" gets CRLF on added lines; a file with no ending at
    // all uses "\n".
    for (const Line &line : m_lines)
        if (!line.end.isEmpty())
            return line.end;
    return "\n";
}
