/*
 * Plays one page's sounds and deletes itself once it is both released and silent, whichever of
 * release() and soundOver() comes second.
 */
#include "core/pageplayer.h"

#include "core/audio/audio.h"

PagePlayer::PagePlayer()
{
    m_audio = createAudioPlayer(this);
    connect(m_audio, &AudioPlayer::finished, this, &PagePlayer::soundOver);
    connect(m_audio, &AudioPlayer::failed, this, &PagePlayer::soundOver);
}

PagePlayer::~PagePlayer() = default;

void PagePlayer::playAsset(const QString &assetPath)
{
    // Set before the player is called, so that a failure signalled during the call clears the flag
    // and is not overwritten.
    startSounding();
    m_audio->playAsset(assetPath);
}

void PagePlayer::playFile(const QString &path)
{
    startSounding();
    m_audio->playFile(path);
}

void PagePlayer::playUrl(const QString &url)
{
    startSounding();
    m_audio->playUrl(url);
}

void PagePlayer::stop()
{
    m_audio->stop();
    soundOver();
}

void PagePlayer::release()
{
    m_released = true;
    if (!m_sounding)
        deleteLater();
}

void PagePlayer::startSounding()
{
    m_sounding = true;
}

void PagePlayer::soundOver()
{
    m_sounding = false;
    if (m_released)
        deleteLater();
}
