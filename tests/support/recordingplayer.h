#pragma once

#include "core/audio/audio.h"

#include <QList>
#include <QStringList>

// An audio player that plays nothing and records every call, e.g. "stop", "rate 1.25",
// "asset audio/muyu.mp3", "file /tmp/x.mp3", "url http://...". Install() makes every new
// player (shared strike player and page players) a recording one.
class RecordingPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    explicit RecordingPlayer(QObject *parent = nullptr);
    ~RecordingPlayer() override;

    static void install();
    static void uninstall();
    // Every recording player created since the last clearAll(), oldest first (nullptr once deleted).
    static QList<RecordingPlayer *> all();
    static void clearAll();

    void stop() override;
    void setPlaybackRate(double rate) override;
    double playbackRate() const override { return m_rate; }
    void playAsset(const QString &assetPath) override;
    void playFile(const QString &path) override;
    void playUrl(const QString &url) override;

    QStringList calls;
    // Whether a play is "sounding" (started and neither stopped nor finished).
    bool playing = false;
    // What the next play does: emit started (default), emit failed, or nothing.
    enum class Outcome { Start, Fail, Silent } outcome = Outcome::Start;
    static inline Outcome defaultOutcome = Outcome::Start;

    // Simulate the end of the current sound.
    void finish();

private:
    void play(const QString &call);
    double m_rate = 1.0;
};
