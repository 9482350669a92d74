// A serial link in memory: bytes arrive exactly when the test delivers them.
#pragma once

#include "seriallink.h"

#include <QList>

#include <functional>
#include <utility>

class MemoryLink : public SerialLink {
public:
    bool isOpen() const override { return m_open; }
    bool open() override { return m_open = true; }
    void close() override
    {
        if (!std::exchange(m_open, false))
            return;
        m_input.clear();
        emit linkClosed();
    }
    void selectPort(int portNumber) override { m_port = portNumber; }
    int selectedPort() const override { return m_port; }
    void setLine(const LineSettings &) override {}
    qint64 bytesWaiting() const override { return m_input.size(); }
    bool inputInTransit() const override { return inTransit; }
    QByteArray readAll() override { return std::exchange(m_input, {}); }
    bool write(const QByteArray &bytes) override
    {
        if (!m_open || failWrites)
            return false;
        written.append(bytes);
        if (onWrite)
            onWrite(bytes);
        return true;
    }
    LinkError lastError() const override { return LinkError::IoFailure; }
    QString lastErrorString() const override { return QStringLiteral("write refused"); }

    void deliver(const QByteArray &bytes)
    {
        m_input += bytes;
        emit dataArrived();
    }
    // Bytes that have arrived but not been announced yet (a stalled event loop).
    void deliverQuietly(const QByteArray &bytes) { m_input += bytes; }

    QList<QByteArray> written;
    std::function<void(const QByteArray &)> onWrite;
    bool failWrites = false;
    bool inTransit = false; // the system holds bytes not delivered yet

private:
    bool m_open = true;
    int m_port = 0;
    QByteArray m_input;
};
