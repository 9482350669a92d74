// The port operations the program performs on a serial line, whatever realises them.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

struct LineSettings {
    int baudRate = 9600;
    enum class Parity { None, Even, Odd } parity = Parity::None;
    int dataBits = 8;
    int stopBits = 1;
    // RTS/CTS together with XON/XOFF, as the receiver's link asks for; how it is realised
    // is the implementation's business.
    enum class Handshaking { None, XonXoff, RtsCts, RtsCtsXonXoff } handshaking = Handshaking::None;
    int receiveThreshold = 0;
    int sendThreshold = 0;
};

// The receiver's link: 2400 bit/s, no parity, 8 data bits, 1 stop bit.
inline LineSettings deviceLineSettings()
{
    LineSettings settings;
    settings.baudRate = 2400;
    settings.handshaking = LineSettings::Handshaking::RtsCtsXonXoff;
    settings.receiveThreshold = 2;
    settings.sendThreshold = 2;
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
    // Pending data are dropped.
    virtual void close() = 0;
    virtual void selectPort(int portNumber) = 0;
    virtual int selectedPort() const = 0;
    virtual void setLine(const LineSettings &settings) = 0;
    virtual qint64 bytesWaiting() const = 0;
    // Every received byte not yet read; never waits.
    virtual QByteArray readAll() = 0;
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
