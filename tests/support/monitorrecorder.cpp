/*
 * Keeps the recorded audio as one growing byte array, plus a list of chunks that tie ranges of
 * frames to their arrival on the clock. Sample times are worked out backwards from those arrivals,
 * and both searches go through the chunks in that order. Data is taken in from the event loop, so
 * nothing is added while the caller blocks.
 */
#include "monitorrecorder.h"

#include <QAudioSource>
#include <QMediaDevices>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <cstdlib>

QAudioDevice MonitorRecorder::findMonitor()
{
    for (const QAudioDevice &device : QMediaDevices::audioInputs())
        if (device.id().contains("nullmon") || device.description().contains(QLatin1String("nullmon")))
            return device;
    return {};
}

MonitorRecorder::MonitorRecorder(const QAudioDevice &device)
{
    m_format.setSampleRate(44100);
    m_format.setChannelCount(2);
    m_format.setSampleFormat(QAudioFormat::Int16);
    m_source = std::make_unique<QAudioSource>(device, m_format);
    // A 10 ms buffer, 441 frames or 1764 bytes, asks for small chunks, since a sample's time is
    // derived from its chunk's arrival.
    m_source->setBufferSize(m_format.bytesForDuration(10000));
    m_clock.start();
    m_io = m_source->start();
    if (m_io)
        connect(m_io, &QIODevice::readyRead, this, [this] { take(); });
}

// Defined here because the header only declares QAudioSource, and deleting m_source needs the full
// type.
MonitorRecorder::~MonitorRecorder() = default;

bool MonitorRecorder::isRecording() const
{
    return m_io && m_source->error() == QAudio::NoError;
}

bool MonitorRecorder::waitForData(int timeoutMs)
{
    return isRecording() && QTest::qWaitFor([this] { return frames() > 0; }, timeoutMs);
}

std::optional<qint64> MonitorRecorder::firstAbove(qint64 fromUs, qint64 toUs, int level) const
{
    for (const Chunk &chunk : m_chunks) {
        if (chunk.endUs < fromUs)
            continue;
        for (qint64 f = chunk.firstFrame; f < chunk.endFrame; ++f) {
            const qint64 t = timeOf(chunk, f);
            if (t >= toUs)
                return std::nullopt;
            if (t >= fromUs && levelAt(f) >= level)
                return t;
        }
    }
    return std::nullopt;
}

int MonitorRecorder::peak(qint64 fromUs, qint64 toUs) const
{
    int peak = 0;
    for (const Chunk &chunk : m_chunks) {
        if (chunk.endUs < fromUs)
            continue;
        for (qint64 f = chunk.firstFrame; f < chunk.endFrame; ++f) {
            const qint64 t = timeOf(chunk, f);
            if (t >= toUs)
                return peak;
            if (t >= fromUs)
                peak = std::max(peak, levelAt(f));
        }
    }
    return peak;
}

void MonitorRecorder::take()
{
    const QByteArray bytes = m_io->readAll();
    const qint64 first = frames();
    m_data += bytes;
    // A read may end inside a 4-byte frame; the odd bytes stay in m_data and the frame counts once
    // a later read completes it.
    if (frames() > first)
        m_chunks.append({first, frames(), nowUs()});
}

// A sample was played when its chunk arrived, less the chunk's length after it.
qint64 MonitorRecorder::timeOf(const Chunk &chunk, qint64 frame) const
{
    // For a chunk of 441 frames that arrived at 500000, the first frame was played at 490000.
    return chunk.endUs - (chunk.endFrame - frame) * 1000000 / m_format.sampleRate();
}

int MonitorRecorder::levelAt(qint64 frame) const
{
    const auto *s = reinterpret_cast<const qint16 *>(m_data.constData()) + frame * 2;
    // Widened to int first, because the absolute value of -32768 doesn't fit in 16 bits.
    return std::max(std::abs(int(s[0])), std::abs(int(s[1])));
}

QList<PlayOnset> measurePlays(MonitorRecorder &recorder, const std::function<void()> &play,
                              const QList<int> &gapsMs, int onsetLevel, int heardLevel)
{
    QList<PlayOnset> plays;
    for (int gap : gapsMs) {
        PlayOnset p;
        p.atUs = recorder.nowUs();
        play();
        p.callUs = recorder.nowUs() - p.atUs;
        plays.append(p);
        QTest::qWait(gap);
    }
    // Let the last chunks arrive before looking.
    QTest::qWait(100);
    for (int i = 0; i < plays.size(); ++i) {
        PlayOnset &p = plays[i];
        const qint64 gapUs = qint64(gapsMs.at(i)) * 1000;
        // A sound that doesn't reach the level within its gap leaves latencyUs empty, which is
        // distinct from a latency of 0.
        p.latencyUs = recorder.firstAbove(p.atUs, p.atUs + gapUs, onsetLevel);
        if (p.latencyUs)
            *p.latencyUs -= p.atUs;
        p.peak = recorder.peak(p.atUs, p.atUs + std::min<qint64>(gapUs, 400000));
        p.heard = p.peak >= heardLevel;
    }
    return plays;
}
