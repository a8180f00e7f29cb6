#pragma once

#include <QObject>
#include <QString>

#include <functional>

// One audio player: plays a packaged sound, a local file or a network address, with stop and a
// playback rate. The strike shares one; each sound page owns its own. Tests may replace the
// factory with a recording player; everything else uses the real engine.
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void stop() = 0;
    // 1.0 is normal speed; the strike uses 0.5 to 2.0.
    virtual void setPlaybackRate(double rate) = 0;
    virtual double playbackRate() const = 0;
    // A packaged sound by its asset path, e.g. "audio/muyu.mp3" (the file under "assets/").
    virtual void playAsset(const QString &assetPath) = 0;
    virtual void playFile(const QString &path) = 0;
    virtual void playUrl(const QString &url) = 0;

signals:
    // The first samples of the current source have been handed to the output.
    void started();
    // The current source could not be loaded, decoded or played.
    void failed(const QString &reason);
    // The current source played to its end.
    void finished();
};

using AudioPlayerFactory = std::function<AudioPlayer *(QObject *parent)>;

// Creates a player with the current factory (the real engine unless a test replaced it).
AudioPlayer *createAudioPlayer(QObject *parent = nullptr);
// Tests: replace the factory; an empty function restores the real engine.
void setAudioPlayerFactory(AudioPlayerFactory factory);
