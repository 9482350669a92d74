#include "console.h"

#include "systemreason.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#else
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#endif

namespace {

constexpr int BarWidth = 32;

// The error number of a failed write, 0 when it went through.
int writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size()) ||
        std::fflush(stream) != 0) {
        std::clearerr(stream);
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

void traceMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    writeTo(stderr, message + QLatin1Char('\n'));
}

} // namespace

void guardOutputs()
{
#ifdef Q_OS_UNIX
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Read-only, so that writing to a closed standard output still fails and is reported.
        const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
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
    QLoggingCategory::setFilterRules(QStringLiteral("k7.*=true"));
    qInstallMessageHandler(traceMessage);
}

Console::Console(bool json, bool resultsOnStandardError)
    : m_json(json)
    , m_resultsOnStandardError(resultsOnStandardError)
    , m_terminal(isatty(fileno(stderr)) != 0)
{
}

void Console::say(const QString &text)
{
    endProgress();
    writeTo(stderr, text + QLatin1Char('\n'));
}

void Console::sayMessage(const OperatorMessage &message)
{
    say(message.explanation.isEmpty() ? message.text
                                      : message.text + QLatin1Char(' ') + message.explanation);
}

void Console::beginProgress(const QString &caption)
{
    endProgress();
    m_caption = caption;
    if (!m_terminal)
        writeTo(stderr, caption + QLatin1Char('\n'));
}

void Console::progress(int done, int total)
{
    if (!m_terminal || total <= 0)
        return;
    const int filled = done * BarWidth / total;
    writeTo(stderr, QStringLiteral("\r%1 [%2%3] %4/%5")
                        .arg(m_caption, QString(filled, QLatin1Char('#')),
                             QString(BarWidth - filled, QLatin1Char('-')))
                        .arg(done)
                        .arg(total));
    m_barShown = true;
}

void Console::endProgress()
{
    if (m_barShown)
        writeTo(stderr, QStringLiteral("\n"));
    m_barShown = false;
}

void Console::writeResult(const QString &text)
{
    if (m_resultsOnStandardError) {
        writeTo(stderr, text);
        return;
    }
    if (!m_resultsLost.isEmpty())
        return;
    if (const int error = writeTo(stdout, text))
        m_resultsLost = QStringLiteral("Impossibile scrivere i risultati sullo standard output: "
                                       "%1.")
                            .arg(systemReason(error));
}

void Console::result(const QJsonObject &object)
{
    endProgress();
    writeResult(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
                QLatin1Char('\n'));
}

void Console::resultLines(const QStringList &lines)
{
    endProgress();
    for (const QString &line : lines)
        writeResult(line + QLatin1Char('\n'));
}
