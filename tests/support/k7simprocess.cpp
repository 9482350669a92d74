/*
 * Starts the k7sim executable with the given arguments and reads the device path it offers from
 * the first line of its output. Standard error is forwarded to the test's own error output, so
 * only standard output carries that path. stop() asks politely and waits up to five seconds; the
 * destructor falls back to kill when that wait fails.
 */
#include "k7simprocess.h"

#include "receivercore.h"

#include <signal.h>

namespace {
constexpr int StartTimeoutMs = 10000;
constexpr int StopTimeoutMs = 5000;
} // namespace

K7SimProcess::K7SimProcess(const QStringList &arguments)
    : m_arguments(arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

K7SimProcess::~K7SimProcess()
{
    if (m_process.state() != QProcess::NotRunning && !stop()) {
        m_process.kill();
        m_process.waitForFinished(StopTimeoutMs);
    }
}

QString K7SimProcess::executablePath()
{
    return QStringLiteral(K7SIM_PATH);
}

QByteArray K7SimProcess::defaultMemory()
{
    const k7sim::Memory memory = k7sim::defaultMemory();
    return QByteArray(reinterpret_cast<const char *>(memory.data()), qsizetype(memory.size()));
}

bool K7SimProcess::start()
{
    m_process.start(executablePath(), m_arguments);
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_errorString = m_process.errorString();
        return false;
    }
    // The path must arrive as a whole line; each wait allows up to ten seconds for more output, so
    // output without a newline keeps the loop waiting.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(StartTimeoutMs)) {
            m_errorString = QStringLiteral("k7sim printed no device path");
            return false;
        }
    }
    m_devicePath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    // A blank first line counts as a failed start, even though the process is running.
    return !m_devicePath.isEmpty();
}

void K7SimProcess::pressReset()
{
    ::kill(pid_t(m_process.processId()), SIGUSR1);
}

bool K7SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    // A process that ignores the request or takes longer than five seconds makes this return
    // false.
    return m_process.waitForFinished(StopTimeoutMs);
}
