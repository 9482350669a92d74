// The port as the exchange sees it, with a gate that stops requests: once held, the request in
// flight is the last one, so the operator's stop never cuts a request in half.
#pragma once

#include "seriallink.h"

class GatedLink : public SerialLink {
    Q_OBJECT
public:
    explicit GatedLink(SerialLink &inner, QObject *parent = nullptr)
        : SerialLink(parent)
        , m_inner(inner)
    {
        connect(&inner, &SerialLink::dataArrived, this, &SerialLink::dataArrived);
        connect(&inner, &SerialLink::linkFailed, this, &SerialLink::linkFailed);
        connect(&inner, &SerialLink::linkClosed, this, &SerialLink::linkClosed);
    }

    void hold() { m_held = true; }
    void release() { m_held = m_refused = false; }
    bool held() const { return m_held; }
    // The last write was refused by the gate, so it never reached the port.
    bool refused() const { return m_refused; }

    bool isOpen() const override { return m_inner.isOpen(); }
    bool open() override { return m_inner.open(); }
    void close() override { m_inner.close(); }
    void selectPort(int portNumber) override { m_inner.selectPort(portNumber); }
    int selectedPort() const override { return m_inner.selectedPort(); }
    void setLine(const LineSettings &settings) override { m_inner.setLine(settings); }
    LineSettings line() const override { return m_inner.line(); }
    qint64 bytesWaiting() const override { return m_inner.bytesWaiting(); }
    QByteArray readAll() override { return m_inner.readAll(); }
    bool write(const QByteArray &bytes) override
    {
        m_refused = m_held;
        return !m_held && m_inner.write(bytes);
    }
    LinkError lastError() const override
    {
        return m_refused ? LinkError::None : m_inner.lastError();
    }
    QString lastErrorString() const override
    {
        return m_refused ? QStringLiteral("stopped by the operator") : m_inner.lastErrorString();
    }

private:
    SerialLink &m_inner;
    bool m_held = false;
    bool m_refused = false;
};
