#pragma once

#include "core/audio/mediavoice.h"
#include "core/audio/pcmsound.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtMultimedia/qaudio.h>

#include <atomic>

class QAudioSink;
class QIODevice;
class QThread;

// The media voice on Qt Multimedia: one sounding of one decoded sound on a fresh QAudioSink. The
// output is opened and handed the first samples inside start(), so the sound begins at once; a
// reused output loses plays. Nothing runs once the sound has ended or been stopped.
class PcmVoice : public MediaVoice
{
    Q_OBJECT
public:
    explicit PcmVoice(PcmSoundPtr sound, QAudioDevice device = {}, QObject *parent = nullptr);
    ~PcmVoice() override;

    // Opens the output and writes the first samples. False, with the reason, when there is no
    // output device or it refuses the sound.
    bool start(QString *error);
    // Cuts the sound off now. No signal follows.
    void stop();

    // The thread that voices started with startLater() live on. Opening an output waits for
    // the sound server, which must not hold up the window thread.
    static QThread *audioThread();
    // Moves the voice to the audio thread and starts it there: started() or failed() follows.
    void startLater() override;
    // Ends a voice started with startLater(), from any thread: it is stopped and deleted on the
    // audio thread, without a signal. Don't touch it afterwards.
    void release() override;

    const PcmSound &sound() const { return *m_sound; }
    static int liveSinks();


private:
    void feed();
    void scheduleEnd();
    void checkEnd();
    void onStateChanged(QAudio::State state);
    qint64 writeSound(qint64 bytes);
    void releaseSink();

    PcmSoundPtr m_sound;
    QAudioDevice m_device;
    std::atomic_bool m_released = false;
    QAudioSink *m_sink = nullptr;
    QIODevice *m_output = nullptr;
    qint64 m_written = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_lastProcessedUs = -1;
    int m_endChecks = 0;
    bool m_done = false;
};
