/*
 * Builds two tone sequences once, as 16-bit mono PCM at 22050 Hz, and plays one of them per
 * verdict on the default audio output. Each play stops the previous sink, then replaces the buffer
 * and the sink. Nothing plays when sound is switched off, when there is no output, or when the
 * output cannot take this format.
 */
#include "stationsound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QtMath>

#include <cmath>

namespace {

constexpr int SampleRate = 22050;

QAudioFormat toneFormat()
{
    QAudioFormat format;
    format.setSampleRate(SampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Tones one after the other, each faded in and out so that it does not click.
QByteArray tones(std::initializer_list<std::pair<double, int>> notes)
{
    QByteArray pcm;
    for (const auto &[frequency, milliseconds] : notes) {
        // For example, 120 ms gives 22050 * 120 / 1000 = 2646 samples, with a fade of 264.
        const int samples = SampleRate * milliseconds / 1000;
        const int fade = samples / 10;
        for (int i = 0; i < samples; ++i) {
            // The envelope rises over the first tenth, falls over the last tenth and is capped at
            // 1 between them.
            const double envelope = std::min({1.0, double(i) / fade, double(samples - i) / fade});
            const auto value =
                qint16(8000 * envelope * std::sin(2 * M_PI * frequency * i / SampleRate));
            // Each sample is appended in the machine's byte order.
            pcm.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
    }
    return pcm;
}

} // namespace

StationSound::StationSound(bool enabled, QObject *parent)
    : QObject(parent)
    , m_enabled(enabled)
    , m_okTone(tones({{880, 120}, {1320, 160}}))
    , m_errorTone(tones({{330, 250}, {220, 450}}))
{
}

StationSound::~StationSound()
{
    if (m_sink)
        m_sink->stop();
}

bool StationSound::available() const
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

void StationSound::play(bool ok)
{
    if (!m_enabled)
        return;
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    if (output.isNull() || !output.isFormatSupported(toneFormat()))
        return;
    // The old sink stops before its buffer is replaced, so it no longer reads from it.
    if (m_sink)
        m_sink->stop();
    m_buffer = std::make_unique<QBuffer>();
    m_buffer->setData(ok ? m_okTone : m_errorTone);
    m_buffer->open(QIODevice::ReadOnly);
    m_sink = std::make_unique<QAudioSink>(output, toneFormat());
    m_sink->start(m_buffer.get());
}
