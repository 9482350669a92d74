// A short tone for OK and a lower, longer one for ERRORE, made in memory; silent without an
// audio output or when switched off.
#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

class QAudioSink;
class QBuffer;

class StationSound : public QObject {
    Q_OBJECT
public:
    explicit StationSound(bool enabled, QObject *parent = nullptr);
    ~StationSound() override;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // False when there is no audio output to play on.
    bool available() const;
    void play(bool ok);

private:
    bool m_enabled;
    QByteArray m_okTone;
    QByteArray m_errorTone;
    std::unique_ptr<QAudioSink> m_sink;
    std::unique_ptr<QBuffer> m_buffer;
};
