// One receiver on one port: open, the announcement, checked reads with their backups, writes after
// a read, the read back, close. The window and k7cli only present what it reports.
// Backups: every read that the operator or a write starts is stored; the read back is not.
#pragma once

#include "backupstore.h"
#include "forwardinglink.h"
#include "receiverexchange.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The port a session opens: a numbered port of the settings, or a device named by its path.
struct SessionPort {
    int number = 0;     // 1 to 4; 0 when devicePath names the device
    QString devicePath; // opened instead of a numbered port when not empty
    // What backups name as their source: "COM1", or the path as given.
    QString label() const;
};

// Why the port could not be opened, for the message module to put into words.
struct PortRefusal {
    LinkError error = LinkError::NoSuchPort;
    int portNumber = 0;
    QString devicePath; // the device tried; empty when the number names none
    QString detail;     // the link's own technical text
};

struct SessionFailure {
    enum class Kind {
        Exchange, // the exchange with the receiver failed: see exchange
        NoBackup, // the write was refused before any request: the receiver's content is not stored
    };
    enum class Step { Reading, Writing, Verifying };
    Kind kind = Kind::Exchange;
    Step step = Step::Reading;
    // For a write: address -1 when no write request left the port, so nothing was written.
    ExchangeFailure exchange;
    QString backupError; // with NoBackup: why the copy could not be stored
    bool portClosed = false;
};
Q_DECLARE_METATYPE(SessionFailure)

class ReceiverSession : public QObject {
    Q_OBJECT
public:
    // Keeps a copy of a memory read from the port named source.
    using BackupStorage =
        std::function<BackupResult(const QByteArray &memory, const QString &source)>;
    static BackupStorage diskBackups();

    // May a write overwrite a receiver whose content read before it could not be stored?
    enum class BackupRule { Required, NotRequired };

    explicit ReceiverSession(SerialLink &link, BackupStorage backups = diskBackups(),
                             QObject *parent = nullptr);

    // Closes the port if open and opens the given one with the receiver's line settings.
    std::optional<PortRefusal> open(const SessionPort &port);
    bool isOpen() const { return m_link.isOpen(); }
    // Stops whatever runs and closes the port.
    void close();
    // Stops whatever runs, without a signal; the port stays as it is.
    void abandon();

    // Waits for the receiver's announcement, then reads its memory (repeated until two reads agree
    // when stray bytes came) and stores a copy: readFinished or failed.
    void read();
    // Writes the 64 bytes; a receiver not read since the port opened is read first (readFinished),
    // as the only sure start is its announcement. Without a stored copy of what it held, the write
    // is refused before any request unless the rule says otherwise. writeFinished or failed.
    void write(const QByteArray &image, BackupRule rule = BackupRule::Required);
    // Right after a write: reads the memory back at once and compares it with what was written.
    void verify();

    // The receiver has been read since the port opened, so a write may follow at once.
    bool receiverRead() const { return m_receiverRead; }
    // The copy of the last read; not ok when none could be stored or nothing was read.
    const BackupResult &lastBackup() const { return m_lastBackup; }
    QString portLabel() const { return m_port.label(); }

    std::chrono::milliseconds answerTimeout() const { return m_exchange.answerTimeout(); }
    void setAnswerTimeout(std::chrono::milliseconds timeout);
    // Replaces the steady clock (not owned). For runs moved by hand.
    void setClock(ExchangeClock *clock) { m_exchange.setClock(clock); }

signals:
    void announced();
    void progress(int done, int total);
    void readFinished(const QByteArray &memory, const BackupResult &backup);
    void writingStarted();
    void writeFinished();
    // The read back is not stored as a backup: it is what was just written.
    void verifyFinished(const QByteArray &readBack, bool matches);
    void failed(const SessionFailure &failure);
    // The open port went away while nothing ran (cable pulled while the operator edits); it is
    // closed now.
    void linkLost(const QString &detail);

private:
    // Counts the requests that reached the port, so a failed write can tell whether any left.
    class CountingLink : public ForwardingLink {
    public:
        using ForwardingLink::ForwardingLink;
        bool write(const QByteArray &bytes) override
        {
            const bool sent = ForwardingLink::write(bytes);
            if (sent)
                ++m_sent;
            return sent;
        }
        int sent() const { return m_sent; }
        void resetCount() { m_sent = 0; }

    private:
        int m_sent = 0;
    };

    enum class Operation { None, Reading, ReadingBeforeWrite, Writing, Verifying };

    void onLoadSucceeded(const QByteArray &memory);
    void onSaveSucceeded();
    void onExchangeFailed(const ExchangeFailure &failure);
    void onLinkFailed(LinkError error, const QString &message);
    void onIdleData();
    void beginWrite();
    void refuseLater(SessionFailure failure);
    BackupResult keep(const QByteArray &memory);

    SerialLink &m_link;
    // Made before the exchange's own connections, so this sees the link fail before it does.
    QMetaObject::Connection m_linkWatch;
    CountingLink m_countedLink;
    ReceiverExchange m_exchange;
    BackupStorage m_backups;
    SessionPort m_port;
    Operation m_operation = Operation::None;
    bool m_receiverRead = false;
    BackupResult m_lastBackup;
    QByteArray m_image;   // what the write in hand writes
    QByteArray m_written; // what the last write wrote, for verify
    BackupRule m_rule = BackupRule::Required;
    quint64 m_run = 0;
};
