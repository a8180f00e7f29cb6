/*
 * Stands in for the audio player in tests: calls are written down as text and the start or failure
 * of a sound is simulated through a zero timer. The three play calls end in one private method
 * that reads the chosen outcome, and the test itself ends the sound with finish(). Players enter a
 * process-wide list when built, so a test can reach those the factory made.
 */
#include "recordingplayer.h"

#include <QPointer>
#include <QTimer>

namespace {
QList<QPointer<RecordingPlayer>> &registry()
{
    // Weak pointers: a deleted player turns into null here, so the destructor has nothing to
    // remove.
    static QList<QPointer<RecordingPlayer>> players;
    return players;
}
} // namespace

RecordingPlayer::RecordingPlayer(QObject *parent) : AudioPlayer(parent)
{
    outcome = defaultOutcome;
    registry().append(this);
}

RecordingPlayer::~RecordingPlayer() = default;

void RecordingPlayer::install()
{
    setAudioPlayerFactory([](QObject *parent) { return new RecordingPlayer(parent); });
}

void RecordingPlayer::uninstall()
{
    setAudioPlayerFactory({});
}

QList<RecordingPlayer *> RecordingPlayer::all()
{
    QList<RecordingPlayer *> out;
    for (const auto &p : registry())
        out.append(p.data());
    return out;
}

void RecordingPlayer::clearAll()
{
    registry().clear();
}

void RecordingPlayer::stop()
{
    calls.append(QStringLiteral("stop"));
    playing = false;
}

void RecordingPlayer::setPlaybackRate(double rate)
{
    m_rate = rate;
    calls.append(QStringLiteral("rate %1").arg(rate));
}

void RecordingPlayer::playAsset(const QString &assetPath)
{
    play(QStringLiteral("asset ") + assetPath);
}

void RecordingPlayer::playFile(const QString &path)
{
    play(QStringLiteral("file ") + path);
}

void RecordingPlayer::playUrl(const QString &url)
{
    play(QStringLiteral("url ") + url);
}

void RecordingPlayer::play(const QString &call)
{
    calls.append(call);
    // Like a real player, the outcome arrives later.
    QPointer<RecordingPlayer> self(this);
    // Copied now, so a change of outcome before the timer fires affects later plays, not this one.
    const Outcome o = outcome;
    if (o == Outcome::Start)
        playing = true;
    QTimer::singleShot(0, this, [self, o] {
        if (!self)
            return;
        if (o == Outcome::Start)
            emit self->started();
        else if (o == Outcome::Fail)
            emit self->failed(QStringLiteral("recording player told to fail"));
    });
}

void RecordingPlayer::finish()
{
    playing = false;
    emit finished();
}
