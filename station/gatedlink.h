// The port as the exchange sees it, with a gate that stops requests: once held, the request in
// flight is the last one, so the operator's stop never cuts a request in half.
#pragma once

#include "forwardinglink.h"

class GatedLink : public ForwardingLink {
    Q_OBJECT
public:
    using ForwardingLink::ForwardingLink;

    void hold() { m_held = true; }
    void release() { m_held = m_refused = false; }
    bool held() const { return m_held; }
    // The last write was refused by the gate, so it never reached the port.
    bool refused() const { return m_refused; }

    bool write(const QByteArray &bytes) override
    {
        m_refused = m_held;
        return !m_held && ForwardingLink::write(bytes);
    }
    LinkError lastError() const override
    {
        return m_refused ? LinkError::None : ForwardingLink::lastError();
    }
    QString lastErrorString() const override
    {
        return m_refused ? QStringLiteral("stopped by the operator")
                         : ForwardingLink::lastErrorString();
    }

private:
    bool m_held = false;
    bool m_refused = false;
};
