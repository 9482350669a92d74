// Reading and writing the receiver's 64-byte memory over a serial link, driven by link events.
#pragma once

#include "exchangeclock.h"
#include "receiverprotocol.h"
#include "seriallink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

// How long the receiver may take to answer one read request or acknowledge one write.
constexpr std::chrono::milliseconds ReceiverAnswerTimeout{2000};
// After the ready stream's "K" the line must stay quiet this many byte times before "U" goes out,
constexpr int ReadyQuietByteTimes = 5;
// and it must fall quiet within this time, or the receiver is chattering.
constexpr std::chrono::milliseconds ReadyQuietLimit{2000};
// An answer cannot come before its request and the answer byte have crossed the wire; this share
// of that time leaves room for clocks of the two ends that run a little apart.
constexpr int WireTimeGuardPercent = 80;
// Once bytes no request asked for have come, each answer is taken only after the line has rested
// this many byte times, so that a busy machine cannot mistake the rest of one answer for the next.
constexpr int AnswerQuietByteTimes = 3;
// A read that met such bytes is read again that way until two of those reads agree.
constexpr int MaxReadPasses = 4;
// An answer is its first byte and the bytes that follow it back to back. The first answer in each
// direction is taken once the line has rested this many byte times after it, and its length is
// kept: later answers are complete as soon as that many bytes are in.
constexpr int LearnQuietByteTimes = 2;
// The rest of an answer whose first byte is in is waited for this long (100 ms at 2400 bit/s)
// after its last byte: a receiver or an adapter that pauses inside an answer costs nothing, only
// an answer shorter than the ones before it costs the wait.
constexpr int CollectQuietByteTimes = 24;
// An adapter that hands bytes over in bursts (a USB latency timer) is seen in the ready stream;
// every rest is lengthened by four times the longest burst seen, counted up to this.
constexpr std::chrono::milliseconds MaxHeldBack{100};
// Each such byte during the writes sends them back to the first write whose acknowledgement it
// puts in doubt. A few bytes of line noise cost a few writes, but a receiver that keeps sending
// them would be written for ever: after this many go-backs in one save the save fails instead.
constexpr int MaxWriteRewinds = 8;
// Bytes that reached the system before a rest or a deadline ran out, while the program was too
// busy to take them in, count before it does; they are looked for again every poll, up to a limit
// so that a line that never stops cannot hold a deadline off.
constexpr std::chrono::milliseconds InputInTransitPoll{1};
constexpr std::chrono::milliseconds MaxInputInTransitWait{50};

struct ExchangeFailure {
    enum class Kind {
        AnswerTimeout, // the receiver did not answer in time
        LinkLost,      // the port went away during the exchange (cable pulled, hang-up)
        PortError,     // the port reported a read or write error
        NotOpen,       // the exchange was started on a closed port
        BadImage,      // a write was asked for with other than 64 bytes
        NoQuietLine,   // after its ready stream the receiver kept sending
        StrayBytes,    // bytes no request asked for came: repeated reads did not agree, or
                       // the writes went back more than MaxWriteRewinds times
    };
    Kind kind = Kind::PortError;
    int address = -1; // the address being read or written, -1 when none was
    QString detail;   // short technical text, in English
};
Q_DECLARE_METATYPE(ExchangeFailure)

// Closes the link if open, selects the port and the receiver's line settings, then opens it.
LinkError openForReceiver(SerialLink &link, int portNumber);

// A byte that arrives before its request could have been answered is a leftover of an earlier
// answer and is dropped; the next request still goes out as soon as an answer's byte arrives.
class ReceiverExchange : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, WaitingForReady, Reading, Writing };
    // What the exchange waits for now; phase() is the coarser view front-ends need.
    enum class State {
        Idle,
        WaitingForReady,      // for the ready stream to end in "K"
        WaitingForQuietLine,  // "K" came: for the line to rest before "U" goes out
        Preparing,            // no request is out: the next goes out now or from the event loop
        AwaitingAnswer,       // a request is out and its answer not yet in
        CollectingAnswer,     // an answer's first byte is in; the rest of its known length is not
        RestingAfterAnswer,   // an answer is in hand, taken once the line has rested after it
        RestingBeforeRewrite, // an acknowledgement was in doubt: writes resume once the line rests
    };

    explicit ReceiverExchange(SerialLink &link,
                              std::chrono::milliseconds answerTimeout = ReceiverAnswerTimeout,
                              QObject *parent = nullptr);

    // Waits (without time-out) for the ready stream and a quiet line, then reads addresses 0 to 63.
    // Reads here and in startRead are repeated when stray bytes came (see MaxReadPasses).
    void startLoad();
    // Reads addresses 0 to 63 at once, on a receiver that has already announced itself in this
    // session (a check read right after a write): "U", then the 64 reads, no ready wait.
    void startRead();
    // Writes memory[i] to address i for i = 0 to 63, each acknowledged by its own answer.
    void startSave(const QByteArray &memory);
    // On a freshly opened port: the receiver's announcement and a read as startLoad does (the
    // content read only goes to contentBeforeSave), then the writes of startSave;
    // writingStarted() marks the turn.
    void startAnnouncedSave(const QByteArray &memory);
    // Stops whatever runs; no signal follows. Closing the link has the same effect.
    void abandon();
    // No signal is emitted before a start returns.

    Phase phase() const;
    State state() const { return m_state; }
    bool isBusy() const { return m_state != State::Idle; }
    std::chrono::milliseconds answerTimeout() const { return m_answerTimeout; }
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }
    // Replaces the steady clock (not owned; it must outlive its use here). For deterministic runs.
    void setClock(ExchangeClock *clock);

signals:
    void readyReceived();
    void writingStarted();
    // The read of an announced save met no stray byte: what the receiver held before the writes.
    void contentBeforeSave(const QByteArray &memory);
    void progress(int done, int total);
    void loadSucceeded(const QByteArray &memory);
    void saveSucceeded();
    void failed(const ExchangeFailure &failure);

private:
    using Nanoseconds = std::chrono::nanoseconds;

    enum class Mode { Load, Read, Save, AnnouncedSave };
    // One pass over the 64 addresses.
    struct Pass {
        bool writing = false;
        int address = 0;
        int number = 1;             // of the reads of this run
        bool strayBytes = false;    // bytes came that answered no request
        bool careful = false;       // answers are taken once the line rests after them
        int rewinds = 0;            // times the writes went back
        int resumedAt = 0;          // where they last went back to: no earlier write is in doubt
        int answerBytes = 0;        // of the answer in hand
        bool answerInDoubt = false; // longer than the ones before: no length is learned from it
    };

    void onDataArrived();
    void onWoken();
    // True when bytes the system holds are yet to be delivered: the wake-up comes again shortly.
    bool waitForInputInTransit();
    void onLinkFailed(LinkError error, const QString &message);
    void onLinkClosed();

    bool beginStart(Mode mode, const QByteArray &memory = {});
    void awaitReadyStream();
    // Every byte received so far; each is logged.
    QByteArray takeInput();
    void dropInput(const char *why);
    void takeReadyBytes(const QByteArray &bytes, Nanoseconds now);
    void takeAnswerBytes(const QByteArray &bytes, Nanoseconds now);
    // Stray bytes came; true when the exchange now rests before rewriting, or has failed.
    bool noteStrayBytes(Nanoseconds now);
    void takeAnswer(char answer);
    // The answer in hand, with the bytes counted so far: complete, awaited, or of another length.
    void collectAnswer(Nanoseconds now);
    // The line rested after the answer in hand: its length is learned or checked, then it counts.
    void answerRested(Nanoseconds now);
    // The answer in hand is longer or shorter than the ones before it: taken as stray bytes, and
    // the length is learned again.
    void answerMisfits(Nanoseconds now);
    // The length of an answer in the direction of this pass; 0 until learned.
    int &answerLength() { return m_pass.writing ? m_writeAnswerLength : m_readAnswerLength; }
    // How long the line must stay quiet before the state waiting for it goes on.
    Nanoseconds quietNeeded() const;
    // The longest of those rests: the wait for the rest of an answer whose first byte is in.
    Nanoseconds collectingQuiet() const;
    void noteHeldBack(qsizetype arrivalSize);
    void finishQuietWait();
    void beginReading();
    // Index of the first byte of this arrival that may answer the request; -1: all are leftovers.
    qsizetype firstTimelyByte(const QByteArray &bytes, Nanoseconds now) const;
    // The answer to the request at the pass's address came: on to the next address, or done.
    void advance();
    void beginWriting();
    // A whole read is in: true when it can be trusted, otherwise another pass has begun or failed.
    bool readStands();
    // False when the exchange has ended instead: the request could not go out.
    bool sendRead();
    bool sendWrite();
    bool sendRequest(const QByteArray &message);
    bool send(const QByteArray &message);
    void rest(Nanoseconds now);
    void scheduleWake();
    void failTimeout();
    void fail(ExchangeFailure::Kind kind, const QString &detail);
    void failLater(ExchangeFailure::Kind kind, const QString &detail);
    // Emits, then tells whether this run goes on: a slot may have abandoned or restarted it.
    template <typename... Params, typename... Args>
    bool notify(void (ReceiverExchange::*signal)(Params...), Args &&...args)
    {
        const quint64 run = m_run;
        (this->*signal)(std::forward<Args>(args)...);
        return run == m_run;
    }
    // Runs step from the event loop unless the exchange has been stopped or restarted meanwhile.
    void later(const std::function<void()> &step);
    void stop();
    QString sinceStart() const;

    SerialLink &m_link;
    ExchangeClock m_steadyClock;
    ExchangeClock *m_clock = &m_steadyClock;
    std::chrono::milliseconds m_answerTimeout;
    State m_state = State::Idle;
    Mode m_mode = Mode::Load;
    // Bumped on every start and stop, so that late deliveries for an old run are ignored.
    quint64 m_run = 0;
    Nanoseconds m_runStart{};
    ReceiverProtocol::ReadyDetector m_readyDetector;
    Pass m_pass;
    QByteArray m_memory;
    QByteArray m_toWrite; // written after the read of an announced save
    Nanoseconds m_byteTime{};
    char m_answer = 0;
    QList<QByteArray> m_earlierPasses;

    // Learned once per direction and kept: the same receiver answers the same way.
    int m_readAnswerLength = 0;
    int m_writeAnswerLength = 0;
    Nanoseconds m_heldBack{};

    Nanoseconds m_earliestAnswer{};
    Nanoseconds m_answerDeadline{};
    Nanoseconds m_lastArrival{};
    Nanoseconds m_quietDeadline{};
    // Since when wake-ups for the request in hand have waited for input the system holds but has
    // not delivered: bounded per request, however often the bytes are delivered meanwhile.
    std::optional<Nanoseconds> m_inputInTransitSince;
};
