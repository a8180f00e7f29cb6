/*
 * Plays one sound at a time per player, from a source that the shared loader turns into decoded
 * samples. A play request cuts the current sound, looks for samples at the wanted rate, loads them
 * if there are none, and then sounds them through a SoundStream where available or a one-sound
 * MediaVoice otherwise. Loads and outputs answer later through callbacks, so each request takes a
 * new generation number and an answer carrying an older one is ignored. For example, if request 5
 * is still loading when request 6 starts, the load's callback finds 5 != 6 and returns without a
 * signal.
 */
#include "core/audio/audioengine.h"

#include "core/audio/mediavoice.h"
#include "core/audio/soundstream.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
int g_players = 0;
}

PcmAudioPlayer::PcmAudioPlayer(QObject *parent) : AudioPlayer(parent)
{
    ++g_players;
}

PcmAudioPlayer::~PcmAudioPlayer()
{
    ++m_generation; // anything still queued for this player is dropped
    cut();
    --g_players;
}

int PcmAudioPlayer::liveSinks()
{
    return MediaVoice::liveSinks() + SoundStream::liveStreams();
}

int PcmAudioPlayer::liveDecoders()
{
    return PcmLoader::liveDecoders();
}

int PcmAudioPlayer::liveDownloads()
{
    return PcmLoader::liveDownloads();
}

int PcmAudioPlayer::livePlayers()
{
    return g_players;
}

void PcmAudioPlayer::preloadAsset(const QString &assetPath)
{
    // The zero timer defers this to the event loop, and with the loader as context it is dropped
    // if the loader is destroyed first.
    QTimer::singleShot(0, PcmLoader::instance(), [assetPath] {
        // Connects to the sound server now rather than at the first strike.
        if (SoundStream::available())
            SoundStream::connectEarly();
        else
            MediaVoice::warmUp();
        const PcmSource source{PcmSource::Asset, assetPath};
        QString error;
        const QString key = PcmLoader::instance()->keyFor(source, &error);
        // The sound is looked up at rate 1.0 because other rates are derived from that base. No
        // player waits for the result, so an error stays silent here.
        if (!key.isEmpty() && !PcmLoader::instance()->find(key, 1.0))
            PcmLoader::instance()->load(key, source, nullptr, {});
    });
}

void PcmAudioPlayer::setPlaybackRate(double rate)
{
    // 0.1 becomes 0.25, 9 becomes 4.0, and NaN or infinity becomes 1.0. Only the next play request
    // reads the value; a sound already loading or playing keeps its rate.
    m_rate = std::isfinite(rate) ? std::clamp(rate, 0.25, 4.0) : 1.0;
}

bool PcmAudioPlayer::isBusy() const
{
    return m_loading || m_voice || m_streamSounding;
}

void PcmAudioPlayer::stop()
{
    ++m_generation;
    cut();
}

void PcmAudioPlayer::playAsset(const QString &assetPath)
{
    play({PcmSource::Asset, assetPath});
}

void PcmAudioPlayer::playFile(const QString &path)
{
    play({PcmSource::File, path});
}

void PcmAudioPlayer::playUrl(const QString &url)
{
    play({PcmSource::Url, url});
}

// Silences the output but leaves the generation alone, so callers must advance it to invalidate
// pending callbacks. Both members are cleared before their output is touched, so an end signal
// arriving during the cut finds nothing active. The stream object is kept for reuse, while a voice
// is given up.
void PcmAudioPlayer::cut()
{
    m_loading = false;
    if (m_streamSounding) {
        m_streamSounding = false;
        m_stream->cut();
    }
    if (MediaVoice *voice = std::exchange(m_voice, nullptr)) {
        voice->disconnect(this);
        voice->release();
    }
}

// Queues the signal so that play() returns to its caller before a failure is reported; a newer
// request or a stop drops it.
void PcmAudioPlayer::emitLater(quint64 generation, std::function<void()> emitter)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, emitter = std::move(emitter)] {
            if (generation == m_generation)
                emitter();
        },
        Qt::QueuedConnection);
}

void PcmAudioPlayer::play(const PcmSource &source)
{
    ++m_generation;
    cut();
    const quint64 generation = m_generation;
    m_lastDurationUs = 0;

    PcmLoader *loader = PcmLoader::instance();
    QString error;
    const QString key = loader->keyFor(source, &error);
    if (key.isEmpty()) {
        emitLater(generation, [this, error] { emit failed(error); });
        return;
    }
    // Copied so that a rate change during the load does not affect this request.
    const double rate = m_rate;
    if (PcmSoundPtr sound = loader->find(key, rate)) {
        startVoice(sound, generation);
        return;
    }
    m_loading = true;
    loader->load(key, source, this, [this, generation, key, rate](PcmSoundPtr base, const QString &error) {
        if (generation != m_generation)
            return;
        m_loading = false;
        if (!base) {
            emit failed(error);
            return;
        }
        startVoice(PcmLoader::instance()->atRate(key, base, rate), generation);
    });
}

void PcmAudioPlayer::startVoice(const PcmSoundPtr &sound, quint64 generation)
{
    m_lastDurationUs = sound->durationUs();
    if (SoundStream::available()) {
        // The stream outlives single sounds and is connected once, so its handlers compare the tag
        // passed to play() instead of a captured generation.
        if (!m_stream) {
            m_stream = new SoundStream(this);
            connect(m_stream, &SoundStream::started, this, [this](quint64 tag) {
                if (tag == m_generation)
                    emit started();
            });
            connect(m_stream, &SoundStream::finished, this, [this](quint64 tag) { onStreamEnded(tag, {}); });
            connect(m_stream, &SoundStream::failed, this, [this](quint64 tag, const QString &reason) {
                // A null string means a normal end in onStreamEnded(), so a failure without a
                // reason needs a text.
                onStreamEnded(tag, reason.isNull() ? QStringLiteral("output lost") : reason);
            });
        }
        m_streamSounding = true;
        m_stream->play(sound, generation);
        return;
    }
    // The output opens on the audio thread: waiting there for the sound server keeps a strike
    // short on this one.
    QString error;
    MediaVoice *voice = MediaVoice::create(sound, &error);
    if (!voice) {
        emitLater(generation, [this, error] { emit failed(error); });
        return;
    }
    m_voice = voice;
    connect(voice, &MediaVoice::started, this, [this, generation] {
        if (generation == m_generation)
            emit started();
    });
    connect(voice, &MediaVoice::finished, this, [this, generation] { onVoiceEnded(generation, {}); });
    connect(voice, &MediaVoice::failed, this, [this, generation](const QString &reason) {
        onVoiceEnded(generation, reason.isNull() ? QStringLiteral("output lost") : reason);
    });
    voice->startLater();
}

void PcmAudioPlayer::onStreamEnded(quint64 generation, const QString &failure)
{
    if (generation != m_generation || !m_streamSounding)
        return; // a sound that was cut off meanwhile
    m_streamSounding = false; // over: nothing to cut
    cut();
    // Advanced before the signal, so a slot that calls play() again starts from an idle player and
    // keeps its own generation.
    ++m_generation;
    if (failure.isNull())
        emit finished();
    else
        emit failed(failure);
}

void PcmAudioPlayer::onVoiceEnded(quint64 generation, const QString &failure)
{
    if (generation != m_generation || !m_voice)
        return; // a sound that was cut off meanwhile
    cut();
    ++m_generation; // a started() still queued belongs to a sound that is over
    if (failure.isNull())
        emit finished();
    else
        emit failed(failure);
}
