// Reads a unit journal from a byte offset by its header's column names, whole lines only.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>

enum class JournalColumn {
    Time,
    Command,
    Port,
    Device,
    Unit,
    Result,
    Failure,
    Address,
    BeforeSha256,
    ImageSha256,
    Backup,
    Seconds,
    Station,
    Operator,
    Serial,
    UnitId,
    Written,
    BeforeImage,
};
inline constexpr int JournalColumnCount = int(JournalColumn::BeforeImage) + 1;

// The header name of a column, as the journal writes it.
QByteArrayView journalColumnName(JournalColumn column);

// One line of the journal while it is being read: its fields by column, and its raw bytes.
class JournalLine {
public:
    // The field unquoted; std::nullopt when the file's header has no such column.
    std::optional<QByteArrayView> field(JournalColumn column) const;
    // The field, empty when missing.
    QByteArrayView text(JournalColumn column) const { return field(column).value_or(""); }
    // The line's bytes without its line end.
    QByteArrayView raw() const { return m_raw; }
    // The unit_id column when it holds one, else an id derived from the line's bytes, the same
    // every time the line is read.
    QUuid unitId() const;

private:
    friend class JournalReader;
    QByteArrayView m_raw;
    std::array<std::optional<QByteArrayView>, JournalColumnCount> m_fields;
};

// Seconds since 1970 UTC of a journal time ("2026-12-13T07:14:00+01:00", "Z" or fractions
// accepted); std::nullopt when the text is not one.
std::optional<qint64> journalEpochSeconds(QByteArrayView time);

class JournalReader {
public:
    struct Progress {
        qint64 offset = 0; // just after the last whole line read
        qint64 lines = 0;  // data lines visited, headers not counted
        QString error;     // why the file could not be read; empty when it could
    };
    // Return false to stop before the following line.
    using Visitor = std::function<bool(const JournalLine &line)>;

    explicit JournalReader(const QString &path);
    QString path() const { return m_path; }

    // Visits every whole data line from offset, at most maxLines (-1: no limit). The header at the
    // start of the file is read first when offset is past it; a header repeated later is skipped
    // (and its names used from there on); a last line without its line end is left for later.
    Progress read(qint64 offset, const Visitor &visit, qint64 maxLines = -1);
    // The whole data lines from offset to the end, without looking at their fields.
    Progress countLines(qint64 offset);
    // Reads through a memory map rather than by copies: for one long read of a journal that is
    // not cut short meanwhile (a file shortened under a map kills the process).
    void setMapped(bool mapped) { m_mapped = mapped; }

private:
    bool readHeaderAt(QByteArrayView line);
    bool loadHeader();

    QString m_path;
    // For each column, its index in the file's lines; -1 when the header has none.
    std::array<int, JournalColumnCount> m_columnIndex{};
    bool m_headerKnown = false;
    bool m_mapped = false;
};
