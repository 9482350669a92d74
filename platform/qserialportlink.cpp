#include "qserialportlink.h"

#include "displaypath.h"
#include "lowlatency.h"
#include "nativepath.h"
#include "platformlog.h"
#include "settingsstore.h"
#include "systemreason.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// Received bytes the port keeps while nobody reads them (the operator edits): beyond this, the
// port stops reading and the device's surplus is lost, as it would be anyway.
constexpr qint64 ReadBufferLimit = 4096;
// A queued byte is given this many byte times to leave before a close gives up on it.
constexpr int DrainByteTimes = 3;
constexpr std::chrono::milliseconds DrainMargin{20};
constexpr std::chrono::milliseconds DrainPoll{1};

QSerialPort::Parity toQt(LineSettings::Parity parity)
{
    switch (parity) {
    case LineSettings::Parity::Even:
        return QSerialPort::EvenParity;
    case LineSettings::Parity::Odd:
        return QSerialPort::OddParity;
    case LineSettings::Parity::None:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl toQt(LineSettings::Handshaking handshaking)
{
    switch (handshaking) {
    case LineSettings::Handshaking::XonXoff:
        return QSerialPort::SoftwareControl;
    case LineSettings::Handshaking::RtsCts:
        return QSerialPort::HardwareControl;
    case LineSettings::Handshaking::RtsCtsXonXoff:
        // One short request in flight can overrun nothing, XON/XOFF would eat data bytes 0x11/0x13
        // and CTS gating stalls on cables without CTS; the open raises RTS/DTR, so no flow control.
        return QSerialPort::NoFlowControl;
    case LineSettings::Handshaking::None:
        break;
    }
    return QSerialPort::NoFlowControl;
}

QSerialPort::DataBits toQtDataBits(int bits)
{
    switch (bits) {
    case 5:
        return QSerialPort::Data5;
    case 6:
        return QSerialPort::Data6;
    case 7:
        return QSerialPort::Data7;
    default:
        return QSerialPort::Data8;
    }
}

QSerialPort::StopBits toQtStopBits(int bits)
{
    return bits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
}

} // namespace

QSerialPortLink::QSerialPortLink(QObject *parent)
    : SerialLink(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialLink::dataArrived);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QSerialPortLink::onPortError);
}

QSerialPortLink::~QSerialPortLink()
{
    if (m_port.isOpen())
        closeDraining();
}

bool QSerialPortLink::isOpen() const
{
    return m_port.isOpen();
}

void QSerialPortLink::selectDevicePath(const QString &path)
{
    m_portNumber = 0;
    m_explicitPath = path;
}

QString QSerialPortLink::devicePath() const
{
    if (!m_explicitPath.isEmpty())
        return m_explicitPath;
    if (!isPortNumber(m_portNumber))
        return {};
    return portDevicePath(m_portNumber);
}

bool QSerialPortLink::open()
{
    if (m_port.isOpen())
        close();
    m_lastError = LinkError::None;
    m_lastErrorString.clear();

    const QString path = devicePath();
    if (path.isEmpty()) {
        setError(LinkError::NoSuchPort,
                 QStringLiteral("port number %1 is not 1 to 4").arg(m_portNumber));
        return false;
    }
    if (path.size() > MaxDevicePathLength) {
        setError(LinkError::NoSuchPort, QStringLiteral("%1: %2 (%3 characters) names no device")
                                            .arg(portName(), displayDevicePath(path))
                                            .arg(path.size()));
        return false;
    }
#ifdef Q_OS_UNIX
    if (!NativePath::status(path).exists) {
        setError(LinkError::NoSuchPort,
                 QStringLiteral("%1: %2 does not exist").arg(portName(), displayDevicePath(path)));
        return false;
    }
#endif

    m_openPath = path;
    if (!lockDevice(path))
        return false;
    // The serial port library names devices as UTF-8 text: a link whose name has other bytes is
    // opened as the device it leads to.
    const QString openedName = NativePath::isText(path) ? path : NativePath::canonicalPath(path);
    if (openedName.isEmpty() || !NativePath::isText(openedName)) {
        setError(LinkError::NoSuchPort,
                 QStringLiteral("%1: %2: the device's own name is not UTF-8 text")
                     .arg(portName(), displayDevicePath(path)));
        unlockDevice();
        return false;
    }
    m_port.setPortName(openedName);
    m_port.setBaudRate(m_line.baudRate);
    m_port.setParity(toQt(m_line.parity));
    m_port.setDataBits(toQtDataBits(m_line.dataBits));
    m_port.setStopBits(toQtStopBits(m_line.stopBits));
    m_port.setFlowControl(toQt(m_line.handshaking));
    m_port.setReadBufferSize(ReadBufferLimit);

    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port.error();
        setError(classifyOpenFailure(error),
                 QStringLiteral("%1: %2: %3")
                     .arg(portName(), displayDevicePath(path), m_port.errorString()));
        m_port.clearError();
        unlockDevice();
        return false;
    }
    m_port.clearError();
    if (!requestLowLatency(m_port.handle()))
        qCDebug(lcPlatform).noquote()
            << portName() << displayDevicePath(path) << "keeps the driver's own latency";
    // Whatever reached the device before the open is stale: a late "K" must not start a read.
    m_port.clear(QSerialPort::Input);
    return true;
}

QString QSerialPortLink::portName() const
{
    return m_explicitPath.isEmpty() ? QStringLiteral("COM%1").arg(m_portNumber)
                                    : QStringLiteral("device");
}

// The lock is taken on the device itself before the port is set up, so that the same device
// reached under another name (a link, /dev/serial/by-id/) counts as in use, for root too, and a
// program that finds it held leaves the holder's line settings alone.
bool QSerialPortLink::lockDevice(const QString &path)
{
#ifdef Q_OS_UNIX
    const int fd =
        ::open(NativePath::toNative(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors or memory, the lock file Qt takes next would fail as "in use".
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            setError(LinkError::IoFailure, systemReason(error));
            return false;
        }
        return true; // QSerialPort's own open tells why
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            qCDebug(lcPlatform).noquote() << portName() << displayDevicePath(path)
                                          << "opened without a lock:" << qt_error_string(error);
            return true; // a device without locks opens as before
        }
        setError(LinkError::PortInUse,
                 QStringLiteral("%1: %2: the device is locked by another program")
                     .arg(portName(), displayDevicePath(path)));
        return false;
    }
    m_deviceLock = fd;
#else
    Q_UNUSED(path);                  // Windows opens a COM port for one program only
#endif
    return true;
}

void QSerialPortLink::unlockDevice()
{
#ifdef Q_OS_UNIX
    if (m_deviceLock >= 0)
        ::close(m_deviceLock);
#endif
    m_deviceLock = -1;
}

LinkError QSerialPortLink::classifyOpenFailure(QSerialPort::SerialPortError error) const
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::ResourceError: // no hardware behind the device file
        return LinkError::NoSuchPort;
    case QSerialPort::OpenError:
        return LinkError::PortInUse;
    case QSerialPort::PermissionError: {
#ifdef Q_OS_UNIX
        // Qt reports a held lock file or an exclusive tty as a permission error too.
        const QByteArray path = NativePath::toNative(m_openPath);
        if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 &&
            errno == EACCES)
            return LinkError::PermissionDenied;
        return LinkError::PortInUse;
#else
        return LinkError::PortInUse; // Windows reports an open COM port as access denied
#endif
    }
    default:
        return LinkError::IoFailure;
    }
}

void QSerialPortLink::close()
{
    if (!m_port.isOpen())
        return;
    closeDraining();
    emit linkClosed();
}

void QSerialPortLink::closeDraining()
{
    const QSignalBlocker quiet(m_port);
    // The last request may still be on its way out: it goes, only unread input is dropped.
    drainOutput();
    m_port.clear(QSerialPort::Input);
    m_port.close();
    m_port.clearError();
    unlockDevice();
}

void QSerialPortLink::drainOutput()
{
    using namespace std::chrono;
    const auto perByte = byteTime(m_line) * DrainByteTimes;
    const auto limitFor = [&](qint64 queued) {
        return QDeadlineTimer(duration_cast<milliseconds>(perByte * queued) + DrainMargin);
    };
    const QDeadlineTimer written = limitFor(m_port.bytesToWrite());
    while (m_port.bytesToWrite() > 0 && !written.hasExpired())
        if (!m_port.waitForBytesWritten(int(std::max<qint64>(written.remainingTime(), 1))))
            break;
    if (m_port.bytesToWrite() > 0)
        qCDebug(lcPlatform).noquote() << portName() << "closed with" << m_port.bytesToWrite()
                                      << "bytes not handed to the driver";
#ifdef Q_OS_UNIX
    // Bytes handed to the driver wait in its queue until the line has sent them.
    int queued = 0;
    const int fd = int(m_port.handle());
    if (fd < 0 || ::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
        return;
    const QDeadlineTimer sent = limitFor(queued);
    while (!sent.hasExpired() && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        QThread::msleep(ulong(DrainPoll.count()));
    if (queued > 0)
        qCDebug(lcPlatform).noquote()
            << portName() << "closed with" << queued << "bytes still queued in the driver";
#endif
}

void QSerialPortLink::selectPort(int portNumber)
{
    m_portNumber = portNumber;
    m_explicitPath.clear();
}

int QSerialPortLink::selectedPort() const
{
    return m_portNumber;
}

void QSerialPortLink::setLine(const LineSettings &settings)
{
    m_line = settings;
}

qint64 QSerialPortLink::bytesWaiting() const
{
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

bool QSerialPortLink::inputInTransit() const
{
#ifdef Q_OS_UNIX
    // poll() also hands over what the driver still holds, which FIONREAD would not count.
    if (!m_port.isOpen())
        return false;
    // A hung-up device also polls readable: the port reports the hang-up itself, at once.
    pollfd input{int(m_port.handle()), POLLIN, 0};
    return ::poll(&input, 1, 0) > 0 && input.revents == POLLIN;
#else
    // Not looked into on this system: only what the port has delivered counts.
    return false;
#endif
}

QByteArray QSerialPortLink::readAll()
{
    return m_port.isOpen() ? m_port.readAll() : QByteArray();
}

void QSerialPortLink::discardInput()
{
    // A flood while nobody listens is read in place, never copied out piece by piece.
    char sink[512];
    while (m_port.isOpen() && m_port.read(sink, sizeof sink) > 0) {
    }
}

bool QSerialPortLink::write(const QByteArray &bytes)
{
    if (!m_port.isOpen()) {
        setError(LinkError::NotOpen, QStringLiteral("write on a closed port"));
        return false;
    }
    if (m_port.write(bytes) != bytes.size())
        return false;
    // Hand the bytes to the driver now rather than on the next event-loop pass.
    m_port.flush();
    return m_port.isOpen();
}

LinkError QSerialPortLink::lastError() const
{
    return m_lastError;
}

QString QSerialPortLink::lastErrorString() const
{
    return m_lastErrorString;
}

void QSerialPortLink::setError(LinkError error, const QString &message)
{
    m_lastError = error;
    m_lastErrorString = message;
}

bool QSerialPortLink::deviceStillThere() const
{
#ifdef Q_OS_UNIX
    // A hung-up terminal reads as end of file, which Qt reports as a plain read error.
    termios settings{};
    return ::tcgetattr(int(m_port.handle()), &settings) == 0;
#else
    return true;
#endif
}

void QSerialPortLink::onPortError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen())
        return;
    LinkError linkError = LinkError::None;
    switch (error) {
    case QSerialPort::ResourceError:
        linkError = LinkError::DeviceVanished;
        break;
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        linkError = deviceStillThere() ? LinkError::IoFailure : LinkError::DeviceVanished;
        break;
    default:
        return; // line-signal queries unsupported by the device and the like: the data still flow
    }
    const QString message =
        QStringLiteral("%1: %2: %3")
            .arg(portName(), displayDevicePath(m_openPath), m_port.errorString());
    {
        const QSignalBlocker quiet(m_port); // closing a dead device may report errors again
        m_port.close();
    }
    m_port.clearError();
    unlockDevice();
    setError(linkError, message);
    emit linkFailed(linkError, message);
}
