// The receiver's link on a real serial device, through QSerialPort.
#pragma once

#include "seriallink.h"

#include <QSerialPort>

class QSerialPortLink : public SerialLink {
    Q_OBJECT
public:
    explicit QSerialPortLink(QObject *parent = nullptr);
    ~QSerialPortLink() override;

    bool isOpen() const override;
    bool open() override;
    void close() override;
    void selectPort(int portNumber) override;
    int selectedPort() const override;
    void setLine(const LineSettings &settings) override;
    LineSettings line() const override { return m_line; }
    qint64 bytesWaiting() const override;
    bool inputInTransit() const override;
    QByteArray readAll() override;
    void discardInput() override;
    bool write(const QByteArray &bytes) override;

    LinkError lastError() const override;
    QString lastErrorString() const override;

    // Opens this device file instead of a numbered port (the command line may name one).
    void selectDevicePath(const QString &path) override;
    // The device file that open() uses for the selected port; empty when the number is not 1..4.
    QString devicePath() const override;

private:
    void onPortError(QSerialPort::SerialPortError error);
    // Waits, a few byte times per queued byte at most, until the output has left the port.
    void drainOutput();
    void closeDraining();
    void setError(LinkError error, const QString &message);
    bool deviceStillThere() const;
    QString portName() const;
    LinkError classifyOpenFailure(QSerialPort::SerialPortError error) const;
    bool lockDevice(const QString &path);
    void unlockDevice();

    QSerialPort m_port;
    int m_portNumber = 0;
    QString m_explicitPath;
    QString m_openPath; // Qt's portName() drops the "/dev/" of the path
    LineSettings m_line;
    int m_deviceLock = -1; // a descriptor holding the device's lock while the port is open
    LinkError m_lastError = LinkError::None;
    QString m_lastErrorString;
};
