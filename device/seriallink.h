// The port operations the program performs on a serial line, whatever realises them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <algorithm>
#include <chrono>

struct LineSettings {
    int baudRate = 9600;
    enum class Parity { None, Even, Odd } parity = Parity::None;
    int dataBits = 8;
    int stopBits = 1;
    // RTS/CTS together with XON/XOFF, as the receiver's link asks for; the serial port realises
    // it as no flow control at all (see the README's notes on the serial line).
    enum class Handshaking { None, XonXoff, RtsCts, RtsCtsXonXoff } handshaking = Handshaking::None;
};

// How long one character takes on the wire: start bit, data bits, parity bit, stop bits.
inline std::chrono::nanoseconds byteTime(const LineSettings &line)
{
    const int bits =
        1 + line.dataBits + (line.parity == LineSettings::Parity::None ? 0 : 1) + line.stopBits;
    return std::chrono::nanoseconds(1'000'000'000LL * bits / std::max(line.baudRate, 1));
}

// The receiver's link: 2400 bit/s, no parity, 8 data bits, 1 stop bit.
inline LineSettings deviceLineSettings()
{
    LineSettings settings;
    settings.baudRate = 2400;
    settings.handshaking = LineSettings::Handshaking::RtsCtsXonXoff;
    return settings;
}

enum class LinkError {
    None,
    NoSuchPort, // port number outside 1..4, or the device does not exist
    PortInUse,
    PermissionDenied,
    DeviceVanished, // the device went away while open (cable pulled, hang-up)
    IoFailure,
    NotOpen,
};

class SerialLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOpen() const = 0;
    // Opens with the port and line chosen before; on failure lastError() says why.
    virtual bool open() = 0;
    // Received data not yet read are dropped; queued output still goes out.
    virtual void close() = 0;
    virtual void selectPort(int portNumber) = 0;
    virtual int selectedPort() const = 0;
    // A link that reaches devices through files opens this one instead of a numbered port; others
    // have no names and ignore it.
    virtual void selectDevicePath(const QString &path) { Q_UNUSED(path); }
    // The device file open() uses; empty when the link has none or the number names none.
    virtual QString devicePath() const { return {}; }
    virtual void setLine(const LineSettings &settings) = 0;
    // The line settings in use; a link without settings of its own runs the receiver's.
    virtual LineSettings line() const { return deviceLineSettings(); }
    virtual qint64 bytesWaiting() const = 0;
    // The system holds received bytes that the link has not taken in yet: they are delivered on a
    // later turn of the event loop. A link that cannot tell says no.
    virtual bool inputInTransit() const { return false; }
    // Every received byte not yet read; never waits.
    virtual QByteArray readAll() = 0;
    // Drops every received byte not yet read; a link may do it without copying them.
    virtual void discardInput() { readAll(); }
    // Queues the bytes for sending; never waits for an answer.
    virtual bool write(const QByteArray &bytes) = 0;

    virtual LinkError lastError() const = 0;
    virtual QString lastErrorString() const = 0;

signals:
    void dataArrived();
    // The open link failed; the link is no longer usable until reopened.
    void linkFailed(LinkError error, const QString &message);
    // close() ended an open link.
    void linkClosed();
};
