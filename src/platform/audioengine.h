#pragma once

#include "audio.h"

// The real player. (Placeholder until the PCM engine lands: reports every play as failed.)
class PcmAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    using AudioPlayer::AudioPlayer;
    void stop() override {}
    void setPlaybackRate(double rate) override { m_rate = rate; }
    double playbackRate() const override { return m_rate; }
    void playAsset(const QString &) override { emit failed(QStringLiteral("no audio engine")); }
    void playFile(const QString &) override { emit failed(QStringLiteral("no audio engine")); }
    void playUrl(const QString &) override { emit failed(QStringLiteral("no audio engine")); }

private:
    double m_rate = 1.0;
};
