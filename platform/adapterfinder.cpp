/*
 * Watches /dev and the /dev/serial link folders to notice a serial adapter being unplugged and
 * plugged in again. start records the serial device names present now. Each folder change runs
 * look, which compares the current names with that record, emits deviceGone for names that left,
 * and holds the first new name while waiting for its udev links. report emits found either as soon
 * as those links exist or when the link timer ends, then cancels the search. The time limit
 * cancels and emits timedOut, and m_running makes look ignore changes that arrive after a cancel.
 */
#include "adapterfinder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString DeviceFolder = QStringLiteral("/dev");
const QStringList LinkFolders = {QStringLiteral("/dev/serial"), QStringLiteral("/dev/serial/by-id"),
                                 QStringLiteral("/dev/serial/by-path")};

} // namespace

AdapterFinder::AdapterFinder(const SystemView &system, QObject *parent)
    : QObject(parent)
    , m_system(system)
{
    // Both timers fire once: the time limit ends the search, and the link wait starts only when a
    // new device is chosen.
    m_timeLimit.setSingleShot(true);
    m_linkTimer.setSingleShot(true);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &AdapterFinder::look);
    connect(&m_linkTimer, &QTimer::timeout, this, &AdapterFinder::report);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        cancel();
        emit timedOut();
    });
}

// USB and on-board serial devices, and whatever a test or an emulator links under such a name;
// on-board sockets never come and go.
QSet<QString> AdapterFinder::serialDeviceNames() const
{
    // Names such as ttyUSB0 or ttyACM12 match the first pattern; ttyS0 matches it too and is
    // dropped by the second.
    static const QRegularExpression serialName(QStringLiteral("^tty[A-Z][A-Za-z]*\\d+$"));
    static const QRegularExpression onBoard(QStringLiteral("^ttyS\\d+$"));
    QSet<QString> names;
    for (const QString &name : m_system.entries(DeviceFolder)) {
        if (!serialName.match(name).hasMatch() || onBoard.match(name).hasMatch())
            continue;
        // A link left behind by a device that went away does not count.
        if (QFileInfo::exists(m_system.hostPath(DeviceFolder + QLatin1Char('/') + name)))
            names.insert(name);
    }
    return names;
}

void AdapterFinder::start(std::chrono::milliseconds timeLimit)
{
    // Cancelling first means a repeated start drops any device still waiting and rebuilds the
    // watch list.
    cancel();
    m_running = true;
    watchFolders();
    // A name in this set that disappears is reported as gone; a name not in it that appears
    // becomes the candidate.
    m_present = serialDeviceNames();
    m_timeLimit.start(timeLimit);
}

void AdapterFinder::cancel()
{
    m_running = false;
    m_timeLimit.stop();
    m_linkTimer.stop();
    m_appeared.clear();
    const QStringList watched = m_watcher.directories();
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
}

void AdapterFinder::watchFolders()
{
    // /dev is always watched, but a link folder only if it exists now; look calls this again, so a
    // folder created later is added then.
    QStringList wanted{m_system.hostPath(DeviceFolder)};
    for (const QString &folder : LinkFolders)
        if (QFileInfo(m_system.hostPath(folder)).isDir())
            wanted.append(m_system.hostPath(folder));
    // Only folders not yet watched are added, so repeated calls from look never add a folder
    // twice.
    const QStringList watched = m_watcher.directories();
    for (const QString &folder : wanted)
        if (!watched.contains(folder))
            m_watcher.addPath(folder);
}

void AdapterFinder::look()
{
    if (!m_running)
        return;
    watchFolders(); // udev makes /dev/serial/by-id with the first adapter
    const QSet<QString> now = serialDeviceNames();
    // If the awaited device goes away, it and its link wait are dropped, so found is not emitted
    // for it.
    for (const QString &name : m_present - now) {
        if (name == m_appeared) {
            m_appeared.clear();
            m_linkTimer.stop();
        }
        emit deviceGone(DeviceFolder + QLatin1Char('/') + name);
    }
    const QSet<QString> appeared = now - m_present;
    m_present = now;
    // Only one device is awaited at a time. If ttyUSB0 and ttyACM0 appear together, sorting picks
    // ttyACM0.
    if (m_appeared.isEmpty() && !appeared.isEmpty()) {
        QStringList names(appeared.begin(), appeared.end());
        names.sort();
        m_appeared = names.first();
        m_linkTimer.start(m_linkWait);
    }
    // Runs on every later change too: the report goes out once a by-id or by-path link exists,
    // else the link timer sends it without links.
    if (!m_appeared.isEmpty()) {
        const SerialDeviceReport device = examineSerialDevice(m_system, m_appeared);
        if (!device.byIdLinks.isEmpty() || !device.byPathLinks.isEmpty())
            report();
    }
}

void AdapterFinder::report()
{
    // Nothing is reported when no device is awaited.
    if (m_appeared.isEmpty())
        return;
    // The device is examined before cancel, because cancel clears m_appeared.
    const SerialDeviceReport device = examineSerialDevice(m_system, m_appeared);
    cancel();
    emit found(device);
}
