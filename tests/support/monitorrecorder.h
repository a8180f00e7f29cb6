#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QAudioSource;
class QIODevice;

// Records the sound server's silent output through its monitor ("nullmon", made by
// tests/support/null-audio) and tells when each recorded sample was played. Used by the audio
// tests and by the benchmark's click-to-sound measurement.
class MonitorRecorder : public QObject
{
public:
    static QAudioDevice findMonitor();

    explicit MonitorRecorder(const QAudioDevice &device);
    ~MonitorRecorder() override;

    bool isRecording() const;
    // Runs the event loop until the first samples arrive (a sound server that has just started
    // takes a moment to feed its monitor). False when nothing came within the time.
    bool waitForData(int timeoutMs = 5000);
    // Microseconds on the recorder's clock (monotonic, started with the recorder).
    qint64 nowUs() const { return m_clock.nsecsElapsed() / 1000; }
    qint64 frames() const { return m_data.size() / 4; }

    // The first time in [fromUs, toUs) at which a sample reaches `level`.
    std::optional<qint64> firstAbove(qint64 fromUs, qint64 toUs, int level) const;
    // The loudest sample in [fromUs, toUs).
    int peak(qint64 fromUs, qint64 toUs) const;

private:
    struct Chunk
    {
        qint64 firstFrame, endFrame, endUs;
    };

    void take();
    qint64 timeOf(const Chunk &chunk, qint64 frame) const;
    int levelAt(qint64 frame) const;

    QAudioFormat m_format;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_io = nullptr;
    QElapsedTimer m_clock;
    QByteArray m_data;
    QList<Chunk> m_chunks;
};

// One play of a series: what the play call cost on the calling thread, when its sound began
// at the output, and how loud it got before the next play.
struct PlayOnset
{
    qint64 atUs = 0;   // recorder time just before the play call
    qint64 callUs = 0; // the play call itself
    std::optional<qint64> latencyUs; // first sample at `onsetLevel`, after atUs
    int peak = 0;                    // loudest sample in the heard window
    bool heard = false;              // peak reached `heardLevel`
};

// Plays once per entry of `gapsMs`, waiting that long after each play while the event loop
// runs, then looks each sound up in the recording: its onset is the first sample at
// `onsetLevel` before the next play; it was heard when a sample reached `heardLevel` within the
// first 400 ms (or the gap, if shorter). A knock's attack is far louder than the tail of the
// knock before it, which the play cuts off.
QList<PlayOnset> measurePlays(MonitorRecorder &recorder, const std::function<void()> &play,
                              const QList<int> &gapsMs, int onsetLevel, int heardLevel);
