// The receiver's messages: what the program sends and how it recognises the ready stream.
#pragma once

#include "receivermemory.h"

#include <QByteArray>

namespace ReceiverProtocol {

constexpr char OpenReadCommand = 'U';
constexpr char ReadCommand = 'R';
constexpr char WriteCommand = 'W';
constexpr char ReadyMark = 'K';

inline QByteArray openReadRequest()
{
    return QByteArray(1, OpenReadCommand);
}

inline QByteArray readRequest(int address)
{
    QByteArray message(1, ReadCommand);
    message.append(char(address));
    return message;
}

inline QByteArray writeRequest(int address, quint8 data)
{
    QByteArray message(1, WriteCommand);
    message.append(char(address));
    message.append(char(data));
    return message;
}

// The receiver has announced itself once the last byte received so far is exactly "K". Only that
// byte of the accumulated stream matters, so only that byte is kept.
class ReadyDetector {
public:
    // Appends bytes to the stream; true when the stream now ends in the ready mark.
    bool take(const QByteArray &bytes)
    {
        if (!bytes.isEmpty())
            m_lastByte = bytes.back();
        return isReady();
    }
    bool isReady() const { return m_lastByte == ReadyMark; }
    void reset() { m_lastByte = InitialLastByte; }

private:
    static constexpr char InitialLastByte = ' '; // the accumulator starts as "[Start] "
    char m_lastByte = InitialLastByte;
};

} // namespace ReceiverProtocol
