/*
 * Carries everything k7cli shows: operator lines, progress bars and lane lines on standard error,
 * and results on standard output. Every write goes through writeTo, which flushes at once and
 * returns the error number, so that failures are reported rather than silently lost. With one
 * lane, a step's bar is redrawn in place on a single line. With several lanes on a terminal, the
 * block of lane lines at the bottom is erased and drawn again around every other output, so
 * messages and results scroll above it. PortConsole adds a port's prefix and sends the text to its
 * lane of the shared Console.
 */
#include "console.h"

#include "nativepath.h"
#include "systemreason.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#else
#include <io.h>
// On Windows the C runtime has only the underscored names, so isatty(fileno(stderr)) builds on
// both platforms.
#define isatty _isatty
#define fileno _fileno
#endif

namespace {

// The bar always has this many characters between its brackets, whatever the total.
constexpr int BarWidth = 32;
constexpr int FallbackTerminalWidth = 80;

// The error number of a failed write, 0 when it went through. A name's undecodable bytes are
// written as \xHH, so that the line stays UTF-8 text.
int writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = NativePath::shown(text).toUtf8();
    // Reset first so that a short write that sets no error number reports EIO instead of an error
    // left over from an earlier call.
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) ||
        std::fflush(stream) != 0) {
        // Clears the stream's error flag so that each later write is judged on its own.
        std::clearerr(stream);
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

// Message handler for --trace: the type and context are dropped, and each message becomes one line
// written through writeTo, with names escaped the same way.
void traceMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    writeTo(stderr, message + QLatin1Char('\n'));
}

// A lane's line longer than the terminal would wrap, and the lines could no longer be redrawn.
int terminalWidth()
{
#ifdef Q_OS_UNIX
    // The terminal reports its columns here; a width of 0 or 1 is treated as unknown, because
    // drawLanes subtracts one column and needs at least one left.
    struct winsize size {};
    if (::ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col;
#endif
    return FallbackTerminalWidth;
}

} // namespace

void guardOutputs()
{
#ifdef Q_OS_UNIX
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // Only a descriptor that fcntl rejects with EBADF is closed; any other result leaves the
        // stream alone.
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Read-only, so that writing to a closed standard output still fails and is reported.
        const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // open returns the lowest free number, usually the closed stream's own. The placeholder
        // then already sits there and must stay open; otherwise it is copied onto the stream and
        // its own number released.
        if (placeholder >= 0 && placeholder != stream) {
            ::dup2(placeholder, stream);
            ::close(placeholder);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
#endif
}

void enableTrace()
{
    // Turns on every category under k7, at every level including debug.
    QLoggingCategory::setFilterRules(QStringLiteral("k7.*=true"));
    qInstallMessageHandler(traceMessage);
}

// Whether standard error is a terminal is decided once here. One lane to start with keeps the
// single-bar path until setLanes asks for more.
Console::Console(bool json, bool resultsOnStandardError)
    : m_json(json)
    , m_resultsOnStandardError(resultsOnStandardError)
    , m_terminal(isatty(fileno(stderr)) != 0)
    , m_lanes(1)
{
}

// The old block is erased before the list is replaced, since eraseLanes goes up by the lines drawn
// so far. A count below 1 gives one lane, and every lane starts without caption or status.
void Console::setLanes(int count)
{
    eraseLanes();
    m_lanes = QList<Lane>(qMax(1, count));
    drawLanes();
}

void Console::say(const QString &text)
{
    // The message is written where the block was, and the block is drawn again below it, so the
    // lanes stay at the bottom.
    if (multiLane()) {
        eraseLanes();
        writeTo(stderr, text + QLatin1Char('\n'));
        drawLanes();
        return;
    }
    // An open bar gets its newline first, or the message would continue on the bar's line.
    endProgress();
    writeTo(stderr, text + QLatin1Char('\n'));
}

void Console::sayMessage(const OperatorMessage &message)
{
    say(message.explanation.isEmpty() ? message.text
                                      : message.text + QLatin1Char(' ') + message.explanation);
}

void Console::beginProgress(const QString &caption, int lane)
{
    if (multiLane()) {
        Lane &state = m_lanes[lane];
        // The lane keeps its status for when progress ends; the counts restart at 0 of 0, which
        // draws an empty bar.
        state = {caption, state.status, 0, 0, true};
        eraseLanes();
        drawLanes();
        return;
    }
    endProgress();
    m_caption = caption;
    // Without a terminal, progress draws no bar, so this caption line is the only trace of the
    // step.
    if (!m_terminal)
        writeTo(stderr, caption + QLatin1Char('\n'));
}

QString Console::bar(const Lane &lane) const
{
    // Integer division rounds down, so the bar is full only when done reaches total. Example: 5 of
    // 20 gives 5*32/20 = 8 '#' and 24 '-'. A total of 0 gives an empty bar instead of a division
    // by zero.
    const int filled = lane.total > 0 ? lane.done * BarWidth / lane.total : 0;
    return QStringLiteral("%1 [%2%3] %4/%5")
        .arg(lane.caption, QString(filled, QLatin1Char('#')),
             QString(BarWidth - filled, QLatin1Char('-')))
        .arg(lane.done)
        .arg(lane.total);
}

void Console::progress(int done, int total, int lane)
{
    if (!m_terminal || total <= 0)
        return;
    if (multiLane()) {
        m_lanes[lane].done = done;
        m_lanes[lane].total = total;
        eraseLanes();
        drawLanes();
        return;
    }
    // The carriage return sends the cursor back to the start of the line, so each call overwrites
    // the previous bar.
    writeTo(stderr, QLatin1Char('\r') + bar({m_caption, {}, done, total, true}));
    m_barShown = true;
}

void Console::endProgress(int lane)
{
    if (multiLane()) {
        // Ending a lane that has no step in progress redraws nothing.
        if (m_lanes[lane].inProgress) {
            m_lanes[lane].inProgress = false;
            eraseLanes();
            drawLanes();
        }
        return;
    }
    // Moves below the finished bar so that later output starts on a new line.
    if (m_barShown)
        writeTo(stderr, QStringLiteral("\n"));
    m_barShown = false;
}

void Console::setLaneStatus(int lane, const QString &text)
{
    // The status is stored even with one lane, but it is shown only when several lanes are drawn.
    if (lane < 0 || lane >= m_lanes.size())
        return;
    m_lanes[lane].status = text;
    if (multiLane()) {
        eraseLanes();
        drawLanes();
    }
}

void Console::bell()
{
    if (m_terminal)
        writeTo(stderr, QStringLiteral("\a"));
}

void Console::eraseLanes()
{
    // Cursor up by the lines drawn, back to column 0, then clear to the end of the screen.
    // Example: three lanes give ESC[3A, carriage return, ESC[J.
    if (m_linesDrawn > 0)
        writeTo(stderr, QStringLiteral("\x1b[%1A\r\x1b[J").arg(m_linesDrawn));
    m_linesDrawn = 0;
}

void Console::drawLanes()
{
    if (!multiLane())
        return;
    // One column is left free so that a full-width line does not make the terminal wrap and add
    // lines that eraseLanes would not count.
    const int width = terminalWidth() - 1;
    QString text;
    for (const Lane &lane : m_lanes) {
        text += (lane.inProgress ? bar(lane) : lane.status).left(width) + QLatin1Char('\n');
    }
    writeTo(stderr, text);
    // Remembered so that the next eraseLanes goes up exactly this many lines.
    m_linesDrawn = int(m_lanes.size());
}

void Console::writeResult(const QString &text)
{
    // Results written to standard error are not tracked in m_resultsLost.
    if (m_resultsOnStandardError) {
        writeTo(stderr, text);
        return;
    }
    // After the first failed write, later results are dropped, and the message keeps the first
    // error.
    if (!m_resultsLost.isEmpty())
        return;
    if (const int error = writeTo(stdout, text))
        m_resultsLost = QStringLiteral("Impossibile scrivere i risultati sullo standard output: "
                                       "%1.")
                            .arg(systemReason(error));
}

void Console::result(const QJsonObject &object)
{
    // The lane block is erased and drawn again only after the result, so the result stays above
    // it.
    if (multiLane())
        eraseLanes();
    else
        endProgress();
    // Compact output keeps each JSON object on a single line.
    writeResult(QString::fromUtf8(
                    QJsonDocument(NativePath::jsonShown(object)).toJson(QJsonDocument::Compact)) +
                QLatin1Char('\n'));
    drawLanes();
}

void Console::resultLines(const QStringList &lines)
{
    if (multiLane())
        eraseLanes();
    else
        endProgress();
    for (const QString &line : lines)
        writeResult(line + QLatin1Char('\n'));
    drawLanes();
}

// Holds a reference, so the Console must outlive this object.
PortConsole::PortConsole(Console &console, int lane, const QString &prefix)
    : m_console(console)
    , m_lane(lane)
    , m_prefix(prefix)
{
}

void PortConsole::say(const QString &text)
{
    // The text becomes the lane's status and also a scrolling line; with one lane, only the
    // scrolling line is seen.
    m_console.setLaneStatus(m_lane, m_prefix + text);
    m_console.say(m_prefix + text);
}

void PortConsole::sayMessage(const OperatorMessage &message)
{
    say(message.explanation.isEmpty() ? message.text
                                      : message.text + QLatin1Char(' ') + message.explanation);
}

void PortConsole::beginProgress(const QString &caption)
{
    m_console.beginProgress(m_prefix + caption, m_lane);
}

void PortConsole::progress(int done, int total)
{
    m_console.progress(done, total, m_lane);
}

void PortConsole::endProgress()
{
    m_console.endProgress(m_lane);
}

void PortConsole::resultLines(const QStringList &lines)
{
    QStringList named;
    // Every result line carries the prefix so that lines from several ports can be told apart.
    for (const QString &line : lines)
        named.append(m_prefix + line);
    m_console.resultLines(named);
}
