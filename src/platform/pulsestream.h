#pragma once

#include "pcmsound.h"

#include <QObject>
#include <QTimer>

struct PulseStreamState;

// One playback stream on the PulseAudio server that stays open while sounds keep coming. A new
// sound replaces what is left of the previous one in the same stream (the queued samples are
// dropped and the new ones written at the playing position, so it starts at once), and the
// stream closes a few seconds after the last sound has ended, so an idle program costs nothing.
// Opening a stream per sound costs the server and this process several milliseconds each.
// All calls come from the owner's thread; the server's callbacks run on libpulse's own thread
// and come back here as queued signals.
class PulseStream : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIdleCloseMs = 3000;

    // Whether sounds go through this stream: built with libpulse and not switched off with
    // ZANBO_AUDIO_OUTPUT=qt (then every play opens an output of the media framework).
    static bool available();
    // Connects to the sound server ahead of the first sound. Returns at once.
    static void connectEarly();
    // Open streams of the process.
    static int liveStreams();

    explicit PulseStream(QObject *parent = nullptr);
    ~PulseStream() override;

    // Plays `sound` from its start, cutting off what still sounds. started(), then finished()
    // or failed() follow with `tag`, never from inside the call.
    void play(const PcmSoundPtr &sound, quint64 tag);
    // Silences at once; no signal follows for the sound that was cut. The stream stays open for
    // the next sound until it has been idle for kIdleCloseMs.
    void cut();
    bool isOpen() const;

    // From the server's thread, queued to this one.
    void onStarted(quint64 tag, qint64 durationUs);
    void onFailed(quint64 tag, const QString &reason);

signals:
    void started(quint64 tag);
    void finished(quint64 tag);
    void failed(quint64 tag, const QString &reason);

private:
    void close();

    PulseStreamState *m_state = nullptr;
    QTimer m_end;  // the current sound has played
    QTimer m_idle; // nothing sounded for a while: close
    quint64 m_tag = 0;
    bool m_sounding = false;
};
