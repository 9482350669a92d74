/*
 * Reads a unit journal as CSV from any byte offset and hands each whole line to a visitor, with
 * its fields placed by column. lineEnd finds where a line ends while tracking quoted line breaks,
 * and splitFields cuts the line into views. The reader's column index, taken from the header at
 * the file's start or from a header repeated further on, turns field positions into JournalColumn
 * values. The bytes come from a memory map when asked for, else from 4 MiB chunks that carry an
 * unfinished last line into the next chunk. Every view a visitor gets is valid only during its
 * call.
 */
#include "journalreader.h"

#include "nativepath.h"

#include <QFile>

#include <cstring>
#include <vector>

namespace {

// The size of each read when the file is not mapped; a line longer than this grows the buffer over
// several chunks rather than being cut.
constexpr qint64 ChunkBytes = 4 * 1024 * 1024;
// Lines that carry no unit_id get their id from this namespace and their bytes.
const QUuid DerivedIdNamespace(QStringLiteral("{6f1c3a52-8d0e-4b7a-9e51-2c4d7b0a9f13}"));

constexpr std::array<const char *, JournalColumnCount> ColumnNames = {
    "time",    "command",  "port",          "device",       "unit",    "result",
    "failure", "address",  "before_sha256", "image_sha256", "backup",  "seconds",
    "station", "operator", "serial",        "unit_id",      "written", "before_image",
};

// The value of count decimal digits starting at from, or -1 as soon as one byte is not a digit, so
// callers test one sign for both cases; the caller keeps from + count within text.
int digits(QByteArrayView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days from 1970-01-01 to the given date, negative before it. Years are counted from March, so
// January and February belong to the year before and a leap day falls last. Traced for 1970-01-01:
// year becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080
// - 719468 gives 0.
qint64 daysFromCivil(qint64 year, int month, int day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Where the line that starts at from ends: the index of its '\n' outside quotes, or -1 when the
// bytes end first.
qsizetype lineEnd(const char *data, qsizetype size, qsizetype from, bool *quoted)
{
    // Quote parity carries over from one '\n' to the next, so a line break inside a quoted field
    // does not end the line; a doubled quote toggles twice and leaves the parity as it was.
    bool inQuotes = false;
    qsizetype position = from;
    for (;;) {
        const void *found = std::memchr(data + position, '\n', size_t(size - position));
        if (!found)
            return -1;
        const qsizetype end = static_cast<const char *>(found) - data;
        const void *quote = std::memchr(data + position, '"', size_t(end - position));
        if (quote) {
            *quoted = true;
            for (qsizetype i = static_cast<const char *>(quote) - data; i < end; ++i)
                if (data[i] == '"')
                    inQuotes = !inQuotes;
        }
        if (!inQuotes)
            return end;
        // Still inside quotes: this '\n' belongs to a field, so the search resumes after it. With
        // no further '\n' the line is unfinished, and -1 leaves it for a later read.
        position = end + 1;
    }
}

// Splits one line into its fields as views into line or, for quoted ones, into scratch.
void splitFields(QByteArrayView line, bool quoted, QByteArray &scratch,
                 std::vector<QByteArrayView> &fields)
{
    fields.clear();
    // Without quotes each field is a plain view between commas: n commas give n + 1 fields, and an
    // empty line gives one empty field.
    if (!quoted) {
        qsizetype start = 0;
        for (;;) {
            const void *comma = std::memchr(line.data() + start, ',', size_t(line.size() - start));
            if (!comma) {
                fields.push_back(line.sliced(start));
                return;
            }
            const qsizetype at = static_cast<const char *>(comma) - line.data();
            fields.push_back(line.sliced(start, at - start));
            start = at + 1;
        }
    }
    // Quoted path: the unescaped text of every field goes into scratch, and only spans are kept
    // while it grows; views are made once appending has stopped. For the line a,"b,""c""" scratch
    // ends as ab,"c" and the fields are a and b,"c". These views last until the next call resizes
    // scratch.
    scratch.resize(0);
    scratch.reserve(line.size());
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    qsizetype fieldStart = 0;
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    scratch.append('"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                scratch.append(c);
            }
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            spans.emplace_back(fieldStart, scratch.size() - fieldStart);
            fieldStart = scratch.size();
        } else {
            scratch.append(c);
        }
    }
    spans.emplace_back(fieldStart, scratch.size() - fieldStart);
    for (const auto &[start, length] : spans)
        fields.push_back(QByteArrayView(scratch).sliced(start, length));
}

} // namespace

QByteArrayView journalColumnName(JournalColumn column)
{
    return ColumnNames[size_t(column)];
}

std::optional<QByteArrayView> JournalLine::field(JournalColumn column) const
{
    return m_fields[size_t(column)];
}

QUuid JournalLine::unitId() const
{
    // A unit_id that fails to parse is treated like a missing one.
    const QByteArrayView given = text(JournalColumn::UnitId);
    if (!given.isEmpty()) {
        const QUuid id = QUuid::fromString(QLatin1StringView(given.data(), given.size()));
        if (!id.isNull())
            return id;
    }
    // A name-based UUID of the raw bytes: the same line gives the same id on every read, and since
    // raw has no line end, a CRLF file and an LF file agree.
    return QUuid::createUuidV5(DerivedIdNamespace, m_raw.toByteArray());
}

std::optional<qint64> journalEpochSeconds(QByteArrayView time)
{
    // At least 19 bytes laid out as date, T or space, and clock time; digits() then turns any
    // non-digit into -1. Day is checked only against 1 to 31, and second allows 60.
    if (time.size() < 19 || time[4] != '-' || time[7] != '-' ||
        (time[10] != 'T' && time[10] != ' ') || time[13] != ':' || time[16] != ':')
        return std::nullopt;
    const int year = digits(time, 0, 4), month = digits(time, 5, 2), day = digits(time, 8, 2);
    const int hour = digits(time, 11, 2), minute = digits(time, 14, 2),
              second = digits(time, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    qsizetype at = 19;
    if (at < time.size() && time[at] == '.') {
        ++at;
        while (at < time.size() && time[at] >= '0' && time[at] <= '9')
            ++at;
    }
    int offsetSeconds = 0;
    // A fraction of a second has been skipped, so the zone must follow at once: Z, or six bytes as
    // +hh:mm or -hh:mm. A time with no zone is refused.
    const QByteArrayView zone = time.sliced(at);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const int hours = digits(zone, 1, 2), minutes = digits(zone, 4, 2);
        if (hours < 0 || minutes < 0)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 07:14:00+01:00 has offsetSeconds 3600 and comes out
    // as 06:14:00 UTC.
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
           offsetSeconds;
}

JournalReader::JournalReader(const QString &path)
    : m_path(path)
{
    m_columnIndex.fill(-1);
}

bool JournalReader::readHeaderAt(QByteArrayView line)
{
    // A line counts as a header only when its first field is the name time.
    if (!line.startsWith("time,") && line != "time")
        return false;
    QByteArray scratch;
    std::vector<QByteArrayView> names;
    splitFields(line, line.contains('"'), scratch, names);
    m_columnIndex.fill(-1);
    // Names are matched against today's column names: unknown names are ignored, columns the
    // header lacks stay -1, and a name given twice keeps its later position.
    for (size_t index = 0; index < names.size(); ++index)
        for (int column = 0; column < JournalColumnCount; ++column)
            if (names[index] == ColumnNames[size_t(column)])
                m_columnIndex[size_t(column)] = int(index);
    m_headerKnown = true;
    return true;
}

// A file read from the middle is read by the names of the header at its start.
bool JournalReader::loadHeader()
{
    QFile file;
    // Fails only when the file cannot be opened; m_headerKnown then stays false, and read() tries
    // again at its first data line.
    if (NativePath::open(file, m_path, QIODevice::ReadOnly) != 0)
        return false;
    // The first line is read at most 64 KiB long, and its CR and LF are cut before readHeaderAt
    // sees it.
    QByteArray first = file.readLine(64 * 1024);
    while (first.endsWith('\n') || first.endsWith('\r'))
        first.chop(1);
    if (!readHeaderAt(first)) {
        // A file without a header is read by today's names.
        for (int column = 0; column < JournalColumnCount; ++column)
            m_columnIndex[size_t(column)] = column;
        m_headerKnown = true;
    }
    return true;
}

JournalReader::Progress JournalReader::read(qint64 offset, const Visitor &visit, qint64 maxLines)
{
    Progress progress;
    progress.offset = offset;
    QFile file;
    if (const int error = NativePath::open(file, m_path, QIODevice::ReadOnly); error != 0) {
        progress.error = qt_error_string(error);
        return progress;
    }
    // Lines read from the middle carry no header, so the names of the one at the file's start are
    // fetched first.
    if (offset > 0 && !m_headerKnown)
        loadHeader();
    if (!file.seek(offset)) {
        progress.error = file.errorString();
        return progress;
    }
    std::vector<int> columnOfField;
    // Inverts m_columnIndex into columnOfField, which maps a field's position in a line to its
    // column, or -1 where the header names nothing known. It starts eight positions wider than the
    // known columns and grows for a header that puts a known name further right.
    const auto mapFields = [&] {
        columnOfField.assign(JournalColumnCount + 8, -1);
        for (int column = 0; column < JournalColumnCount; ++column) {
            const int index = m_columnIndex[size_t(column)];
            if (index >= 0) {
                if (size_t(index) >= columnOfField.size())
                    columnOfField.resize(size_t(index) + 1, -1);
                columnOfField[size_t(index)] = column;
            }
        }
    };
    if (m_headerKnown)
        mapFields();

    QByteArray scratch;
    std::vector<QByteArrayView> fields;
    JournalLine line;
    // Visits the whole lines of bytes, which begin at file offset base; how many bytes they took,
    // or -1 once the visitor or maxLines stopped the reading.
    const auto visitLines = [&](const char *data, qsizetype size, qint64 base) -> qsizetype {
        qsizetype start = 0;
        for (;;) {
            // Checked before each line, so maxLines 0 visits nothing and leaves the offset where
            // it was.
            if (maxLines >= 0 && progress.lines >= maxLines)
                return -1;
            bool quoted = false;
            const qsizetype end = lineEnd(data, size, start, &quoted);
            // No '\n' after start: the bytes from start are an unfinished line, and returning
            // start tells the caller how many bytes were used.
            if (end < 0)
                return start;
            QByteArrayView raw(data + start, end - start);
            if (raw.endsWith('\r'))
                raw.chop(1);
            const qint64 next = base + end + 1;
            start = end + 1;
            // Empty lines and headers move the offset past them but are not counted; a repeated
            // header re-maps the fields for the lines after it.
            if (raw.isEmpty() || readHeaderAt(raw)) {
                if (m_headerKnown)
                    mapFields();
                progress.offset = next;
                continue;
            }
            // A first data line with no header before it: loadHeader finds none and maps each
            // column to its own position.
            if (!m_headerKnown) {
                loadHeader();
                mapFields();
            }
            splitFields(raw, quoted, scratch, fields);
            line.m_raw = raw;
            line.m_fields.fill(std::nullopt);
            // Fields past the mapped positions are dropped, and columns that a shorter line does
            // not reach stay std::nullopt.
            const size_t known = std::min(fields.size(), columnOfField.size());
            for (size_t index = 0; index < known; ++index)
                if (columnOfField[index] >= 0)
                    line.m_fields[size_t(columnOfField[index])] = fields[index];
            // A false from the visitor stops before this line is counted, so progress.offset still
            // points at its start and a later read begins with it.
            if (!visit(line))
                return -1;
            progress.offset = next;
            ++progress.lines;
        }
    };

    // One map from offset to the end of the file; an unfinished last line is not visited and
    // progress.offset stays before it. When the map fails, the chunked reading below is used.
    if (m_mapped) {
        const qint64 length = file.size() - offset;
        if (length <= 0)
            return progress;
        if (uchar *mapped = file.map(offset, length)) {
            visitLines(reinterpret_cast<const char *>(mapped), length, offset);
            file.unmap(mapped);
            return progress;
        }
    }
    QByteArray buffer;
    qint64 bufferOffset = offset; // the file offset of buffer[0]
    bool atEnd = false;
    while (!atEnd) {
        const QByteArray chunk = file.read(ChunkBytes);
        if (chunk.isEmpty())
            break;
        atEnd = chunk.size() < ChunkBytes;
        buffer.append(chunk);
        const qsizetype used = visitLines(buffer.constData(), buffer.size(), bufferOffset);
        if (used < 0)
            break;
        // Only the unfinished tail stays in the buffer; bufferOffset follows it, so the offsets
        // given to visitLines remain file offsets.
        buffer.remove(0, used);
        bufferOffset += used;
    }
    return progress;
}

JournalReader::Progress JournalReader::countLines(qint64 offset)
{
    // A visitor that always continues and no maxLines: every whole data line from offset to the
    // end is counted.
    return read(offset, [](const JournalLine &) { return true; });
}
