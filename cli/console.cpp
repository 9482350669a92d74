#include "console.h"

#include <QJsonDocument>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#else
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#endif

namespace {

constexpr int BarWidth = 32;

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

Console::Console(bool json)
    : m_json(json)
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

void Console::result(const QJsonObject &object)
{
    writeTo(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
                        QLatin1Char('\n'));
}

void Console::resultLines(const QStringList &lines)
{
    endProgress();
    for (const QString &line : lines)
        writeTo(stdout, line + QLatin1Char('\n'));
}
