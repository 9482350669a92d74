// A receiver emulated in memory behind a serial link, for in-process tests of lines and stations.
#pragma once

#include "receivercore.h"
#include "seriallink.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

// Copies the receiver's memory byte for byte into a QByteArray, so tests can compare images as Qt
// byte arrays.
inline QByteArray bytesOf(const k7sim::Memory &memory)
{
    return QByteArray(reinterpret_cast<const char *>(memory.data()), qsizetype(memory.size()));
}

inline QByteArray defaultImage()
{
    return bytesOf(k7sim::defaultMemory());
}

// Each byte of the default image is flipped bitwise, so the result differs from the default at
// every address, since a byte and its complement are never equal.
inline QByteArray invertedImage()
{
    QByteArray bytes = defaultImage();
    for (char &byte : bytes)
        byte = char(~byte);
    return bytes;
}

// The emulated receiver behind an in-memory port, paced at 2400 bit/s as on a real line: the
// exchange refuses an answer that comes sooner than the wire could carry it.
class EmulatedPort : public SerialLink {
public:
    // The timer is single-shot and precise because it is rearmed for each next due answer, and its
    // timeout moves due bytes into the input.
    explicit EmulatedPort(k7sim::Fault fault = k7sim::Fault::None)
        : m_receiver(settings(fault))
    {
        m_due.setSingleShot(true);
        m_due.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_due, &QTimer::timeout, this, [this] { deliverDue(); });
    }

    bool isOpen() const override { return m_open; }
    // With refuseOpen set, open fails and lastError reports PortInUse; otherwise the receiver
    // learns the opening time and the timer is armed for whatever it now owes.
    bool open() override
    {
        if (refuseOpen)
            return false;
        m_open = true;
        m_receiver.portOpened(now());
        deliverLater();
        return true;
    }
    void close() override
    {
        // The old open flag decides: closing a port that is already closed does nothing and emits
        // no second linkClosed.
        if (!std::exchange(m_open, false))
            return;
        m_receiver.portClosed();
        m_input.clear();
        emit linkClosed();
    }
    void selectPort(int) override {}
    int selectedPort() const override { return 0; }
    void setLine(const LineSettings &) override {}
    qint64 bytesWaiting() const override { return m_input.size(); }
    QByteArray readAll() override { return std::exchange(m_input, {}); }
    bool write(const QByteArray &bytes) override
    {
        if (!m_open)
            return false;
        // Each write reaches the receiver stamped with the current time, and the timer is then
        // rearmed for any answer the receiver now owes.
        m_receiver.receive(std::string_view(bytes.constData(), size_t(bytes.size())), now());
        deliverLater();
        return true;
    }
    LinkError lastError() const override
    {
        return refuseOpen ? LinkError::PortInUse : LinkError::IoFailure;
    }
    QString lastErrorString() const override { return QStringLiteral("refused"); }

    QByteArray memory() const { return bytesOf(m_receiver.memory()); }
    void pressReset()
    {
        m_receiver.reset(now());
        deliverLater();
    }

    bool refuseOpen = false;

private:
    static k7sim::ReceiverSettings settings(k7sim::Fault fault)
    {
        k7sim::ReceiverSettings settings;
        // No ready delay, so the receiver's ready stream is due as soon as the port opens.
        settings.readyDelay = std::chrono::milliseconds(0);
        settings.fault = fault;
        return settings;
    }
    static k7sim::TimePoint now() { return std::chrono::steady_clock::now(); }

    void deliverLater()
    {
        const std::optional<k7sim::TimePoint> next = m_receiver.nextDue();
        if (!next)
            return;
        // Rounded up to whole milliseconds so the timer never fires before the bytes are due, for
        // example 2.3 ms becomes 3 ms; a deadline already past gives a negative wait, clamped to
        // zero.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now());
        m_due.start(std::max(wait, std::chrono::milliseconds(0)));
    }
    void deliverDue()
    {
        const std::string due = m_receiver.takeDue(now());
        // takeDue consumes the bytes, so output due while the port is closed is dropped;
        // dataArrived is only raised when bytes were added.
        if (m_open && !due.empty()) {
            m_input += QByteArray(due.data(), qsizetype(due.size()));
            emit dataArrived();
        }
        // Rearms for the next due bytes; with nothing pending, the timer stays stopped.
        deliverLater();
    }

    k7sim::Receiver m_receiver;
    QTimer m_due;
    bool m_open = false;
    QByteArray m_input;
};
