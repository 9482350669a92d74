#include "interruptwatch.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default action stays: Ctrl+C ends the program at once
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatch::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal stops the work as SIGTERM does: the unit in flight is still journaled.
    ::sigaction(SIGHUP, &action, nullptr);
}

InterruptWatch::~InterruptWatch()
{
    if (!m_notifier)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void InterruptWatch::onReadable()
{
    // One emission per signal: two quick Ctrl+C are two requests, not one.
    char bytes[16];
    qsizetype count = 0;
    for (ssize_t got; (got = ::read(signalPipe[0], bytes, sizeof bytes)) > 0;)
        count += got;
    for (qsizetype i = 0; i < count; ++i)
        emit interrupted();
}

#else

// Untested: on Windows Ctrl+C keeps its default action and ends the program at once.
InterruptWatch::InterruptWatch(QObject *parent)
    : QObject(parent)
{
}

InterruptWatch::~InterruptWatch() = default;

void InterruptWatch::onReadable() {}

#endif
