#pragma once

#include "core/audio/pcmsound.h"

#include <QObject>
#include <QTimer>

struct SoundStreamState;

// One playback stream on the system's sound service that stays open while sounds keep coming
// (PulseAudio on Linux, WASAPI in shared mode on Windows). A new sound replaces what is left of
// the previous one in the same stream (the queued samples are dropped and the new ones written
// at the playing position, so it starts at once), and the stream closes a few seconds after the
// last sound has ended, so an idle program costs nothing. Opening a stream per sound costs the
// service and this process several milliseconds each.
// All calls come from the owner's thread; the service's side runs on a thread of its own and
// comes back here as queued calls.
class SoundStream : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIdleCloseMs = 3000;

    // Whether sounds go through this stream: built with the system's sound service and not
    // switched off with ZANBO_AUDIO_OUTPUT=qt (then every play opens an output of the media
    // framework).
    static bool available();
    // Connects to the sound service ahead of the first sound. Returns at once.
    static void connectEarly();
    // Open streams of the process.
    static int liveStreams();

    explicit SoundStream(QObject *parent = nullptr);
    ~SoundStream() override;

    // Plays `sound` from its start, cutting off what still sounds. started(), then finished()
    // or failed() follow with `tag`, never from inside the call.
    void play(const PcmSoundPtr &sound, quint64 tag);
    // Silences at once; no signal follows for the sound that was cut. The stream stays open for
    // the next sound until it has been idle for kIdleCloseMs.
    void cut();
    bool isOpen() const;

    // From the service's thread, queued to this one.
    void onStarted(quint64 tag, qint64 durationUs);
    void onFailed(quint64 tag, const QString &reason);

signals:
    void started(quint64 tag);
    void finished(quint64 tag);
    void failed(quint64 tag, const QString &reason);

private:
    void close();

    SoundStreamState *m_state = nullptr;
    QTimer m_end;  // the current sound has played
    QTimer m_idle; // nothing sounded for a while: close
    quint64 m_tag = 0;
    bool m_sounding = false;
};

// The system's side of a stream, one file per sound service (soundstream_pulse.cpp,
// soundstream_wasapi.cpp, soundstream_none.cpp). Called from the owner's thread only; results
// come back through SoundStream::onStarted() and onFailed(), queued to the owner's thread.
namespace soundservice {
bool available();
void connectEarly();
int liveStreams();
// The service's own delay after the last sample.
int endMarginMs();
SoundStreamState *create(SoundStream *owner);
// The owner is gone: nothing more is posted to it.
void destroy(SoundStreamState *state);
bool isOpen(SoundStreamState *state);
// Starts `sound` at once, dropping what is queued of the previous one.
void play(SoundStreamState *state, const PcmSoundPtr &sound, quint64 tag);
// Drops what is queued, silencing the stream now.
void cut(SoundStreamState *state);
// The current sound has played: its samples are no longer needed.
void release(SoundStreamState *state);
void close(SoundStreamState *state);
} // namespace soundservice
