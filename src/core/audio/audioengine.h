#pragma once

#include "core/audio/audio.h"
#include "core/audio/pcmloader.h"

#include <QPointer>

class MediaVoice;
class SoundStream;

// The real player. Each source is decoded once to PCM and cached (PcmLoader). With the system's
// sound service (PulseAudio, WASAPI) the player keeps one stream open while plays keep coming
// and writes each sound into it, so a click is heard at once and costs almost nothing; the
// stream closes a few seconds after the last sound. Elsewhere every play opens a fresh output of the media framework on an audio
// thread of its own, so a play returns without waiting for the sound server.
// The rate is applied by resampling (cached per rate). A new play or stop() cuts the previous
// sound off; players are independent, so several can sound together. Signals are always
// emitted from the event loop, never from inside a call on the player.
class PcmAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    explicit PcmAudioPlayer(QObject *parent = nullptr);
    ~PcmAudioPlayer() override;

    void stop() override;
    // Clamped to 0.25 - 4.0; anything that is not a number plays at normal speed.
    void setPlaybackRate(double rate) override;
    double playbackRate() const override { return m_rate; }
    void playAsset(const QString &assetPath) override;
    void playFile(const QString &path) override;
    void playUrl(const QString &url) override;

    // Whether a sound of this player is loading or sounding.
    bool isBusy() const;
    // The length of the sound the last play handed to the output (after the rate), or 0.
    qint64 lastPlayedDurationUs() const { return m_lastDurationUs; }

    // Decodes a packaged sound ahead of its first play and opens the audio system, so the first
    // strike is heard at once. Returns at once; the work runs from the event loop.
    static void preloadAsset(const QString &assetPath);

    // Live resources, for tests and the benchmark: open outputs, decoders, downloads, players.
    // Outputs open and close on the audio thread, a moment after the calls that ask for them.
    static int liveSinks();
    static int liveDecoders();
    static int liveDownloads();
    static int livePlayers();

private:
    void play(const PcmSource &source);
    void startVoice(const PcmSoundPtr &sound, quint64 generation);
    void cut();
    void emitLater(quint64 generation, std::function<void()> emitter);
    // The current voice has played to its end (null `failure`) or failed.
    void onVoiceEnded(quint64 generation, const QString &failure);
    void onStreamEnded(quint64 generation, const QString &failure);

    double m_rate = 1.0;
    quint64 m_generation = 0;
    bool m_loading = false;
    MediaVoice *m_voice = nullptr;
    SoundStream *m_stream = nullptr; // created at the first play, when the sound service is used
    bool m_streamSounding = false;
    qint64 m_lastDurationUs = 0;
};
