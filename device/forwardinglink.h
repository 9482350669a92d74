// A link that passes every operation to another one, for wrappers that change only a little.
#pragma once

#include "seriallink.h"

// Every SerialLink operation goes straight to the inner link, and the inner link's signals come
// out as this link's own, so listeners connect here only. Only a reference is held, so the inner
// link must outlive this one.
class ForwardingLink : public SerialLink {
    Q_OBJECT
public:
    explicit ForwardingLink(SerialLink &inner, QObject *parent = nullptr)
        : SerialLink(parent)
        , m_inner(inner)
    {
        // Arrivals go through the virtual innerDataArrived instead of a direct signal-to-signal
        // connection, so a subclass can act on them before dataArrived is emitted.
        connect(&inner, &SerialLink::dataArrived, this, [this] { innerDataArrived(); });
        // Failures and closes pass straight through with their arguments, with no virtual step a
        // subclass could override.
        connect(&inner, &SerialLink::linkFailed, this, &SerialLink::linkFailed);
        connect(&inner, &SerialLink::linkClosed, this, &SerialLink::linkClosed);
    }

    bool isOpen() const override { return m_inner.isOpen(); }
    bool open() override { return m_inner.open(); }
    void close() override { m_inner.close(); }
    void selectPort(int portNumber) override { m_inner.selectPort(portNumber); }
    int selectedPort() const override { return m_inner.selectedPort(); }
    void selectDevicePath(const QString &path) override { m_inner.selectDevicePath(path); }
    QString devicePath() const override { return m_inner.devicePath(); }
    void setLine(const LineSettings &settings) override { m_inner.setLine(settings); }
    LineSettings line() const override { return m_inner.line(); }
    // Answers the same as the inner link, since this link keeps no buffer of its own.
    qint64 bytesWaiting() const override { return m_inner.bytesWaiting(); }
    bool inputInTransit() const override { return m_inner.inputInTransit(); }
    QByteArray readAll() override { return m_inner.readAll(); }
    void discardInput() override { m_inner.discardInput(); }
    bool write(const QByteArray &bytes) override { return m_inner.write(bytes); }
    LinkError lastError() const override { return m_inner.lastError(); }
    QString lastErrorString() const override { return m_inner.lastErrorString(); }

protected:
    // Bytes came on the inner link; a wrapper that notes arrivals does so before passing them on.
    virtual void innerDataArrived() { emit dataArrived(); }

private:
    // Not owned, and bound once at construction.
    SerialLink &m_inner;
};
