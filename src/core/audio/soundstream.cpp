/*
 * Follows the one current sound on the service's stream and reports its start, end or failure
 * under its tag. play() hands the sound over, the queued onStarted() starts the end timer, and
 * that timer's timeout counts as the end of the sound. An end, cut or failure starts the idle
 * timer, which closes the stream.
 */
#include "core/audio/soundstream.h"

#include <QMetaObject>

bool SoundStream::available()
{
    static const bool on = soundservice::available() && qgetenv("ZANBO_AUDIO_OUTPUT") != "qt";
    return on;
}

void SoundStream::connectEarly()
{
    if (available())
        soundservice::connectEarly();
}

int SoundStream::liveStreams()
{
    return soundservice::liveStreams();
}

SoundStream::SoundStream(QObject *parent) : QObject(parent), m_state(soundservice::create(this))
{
    m_end.setSingleShot(true);
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleCloseMs);
    connect(&m_end, &QTimer::timeout, this, [this] {
        // State and idle timer are settled before the signal, so a slot may call play() right
        // away.
        m_sounding = false;
        soundservice::release(m_state);
        m_idle.start();
        emit finished(m_tag);
    });
    connect(&m_idle, &QTimer::timeout, this, &SoundStream::close);
}

SoundStream::~SoundStream()
{
    soundservice::destroy(m_state);
}

bool SoundStream::isOpen() const
{
    return soundservice::isOpen(m_state);
}

void SoundStream::play(const PcmSoundPtr &sound, quint64 tag)
{
    // A running end timer would otherwise report the old sound's end under the new tag.
    m_idle.stop();
    m_end.stop();
    m_tag = tag;
    m_sounding = true;
    const PcmFormat &format = sound->format;
    // The sound service would refuse such a stream.
    if (format.channelCount() < 1 || format.channelCount() > 8 || format.sampleRate() < 4000
        || format.sampleRate() > 192000 || sound->bytes() < format.bytesPerFrame()) {
        QMetaObject::invokeMethod(this, [this, tag] { onFailed(tag, QStringLiteral("unsupported format")); }, Qt::QueuedConnection);
        return;
    }
    soundservice::play(m_state, sound, tag);
}

void SoundStream::cut()
{
    m_end.stop();
    // With nothing sounding, the idle timer keeps its remaining time.
    if (!m_sounding)
        return;
    m_sounding = false;
    soundservice::cut(m_state);
    m_idle.start();
}

void SoundStream::onStarted(quint64 tag, qint64 durationUs)
{
    // Drops late reports for a sound that has been replaced or cut.
    if (tag != m_tag || !m_sounding)
        return;
    m_end.start(int(durationUs / 1000) + soundservice::endMarginMs());
    emit started(tag);
}

void SoundStream::onFailed(quint64 tag, const QString &reason)
{
    if (tag != m_tag || !m_sounding)
        return;
    m_sounding = false;
    m_end.stop();
    m_idle.start();
    emit failed(tag, reason);
}

void SoundStream::close()
{
    soundservice::close(m_state);
}
