#pragma once

#include <QObject>
#include <QString>

class AudioPlayer;

// A sound page's own audio player, apart from the strike's shared one. It belongs to no page
// object: the page lets go of it with release(), and a sound that is still playing then plays on
// to its end (or until it fails or is stopped) before the player is deleted. So leaving a page
// never cuts a preview short, and no player outlives its sound.
class PagePlayer : public QObject
{
    Q_OBJECT
public:
    PagePlayer();
    ~PagePlayer() override;

    AudioPlayer *audio() const { return m_audio; }

    void playAsset(const QString &assetPath);
    void playFile(const QString &path);
    void playUrl(const QString &url);
    void stop();
    // From a play request until the sound ends, fails or is stopped.
    bool sounding() const { return m_sounding; }

    // The owner lets go: deleted now if silent, otherwise once the current sound is over.
    void release();

private:
    void startSounding();
    void soundOver();

    AudioPlayer *m_audio = nullptr;
    bool m_sounding = false;
    bool m_released = false;
};
