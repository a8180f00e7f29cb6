/*
 * Plays the strike sound through the engine while recording the output's monitor, and checks what
 * arrives there instead of trusting the player's signals. The setup finds the monitor and measures
 * the loudest sample of the decoded sound; the cases derive their thresholds from that peak. Each
 * case opens its own recorder, waits until data flows and then either hands a play function to
 * measurePlays or reads peaks around a stop. An optional case measures the engine's delay next to
 * QMediaPlayer's and sets no limit on it.
 */
#include "core/audio/audioengine.h"
#include "core/audio/pcmloader.h"
#include "monitorrecorder.h"
#include "testprofile.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {
// Takes a copy, so sorting leaves the caller's list in play order. An even count gives the upper
// middle value: 10, 20, 30, 40 gives 30. An empty list gives -1, which no real delay can be.
qint64 median(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}
} // namespace

// The real audio path: what the engine plays reaches the sound server's output. Needs the
// silent server of ../shared/tools/null-audio; skipped without it.
class TestAudioOutput : public QObject
{
    Q_OBJECT

    QAudioDevice m_monitor;
    int m_attack = 0; // the loudest sample of the strike sound

    static const QString &strikeSound()
    {
        static const QString s = QStringLiteral("audio/muyu.mp3");
        return s;
    }

private slots:
    // A skip here skips every case of the class, so the cases may rely on a valid monitor and a
    // measured peak.
    void initTestCase()
    {
        if (QMediaDevices::defaultAudioOutput().isNull())
            QSKIP("no audio output device: start ../shared/tools/null-audio (CI does) to check the real output");
        m_monitor = MonitorRecorder::findMonitor();
        if (m_monitor.isNull())
            QSKIP("no recordable monitor \"nullmon\": start ../shared/tools/null-audio to check the real output");

        // Decoded ahead, as the program does at start.
        PcmAudioPlayer::preloadAsset(strikeSound());
        QString error;
        const QString key = PcmLoader::instance()->keyFor({PcmSource::Asset, strikeSound()}, &error);
        // The preload runs in the background, and the peak below needs the decoded data, so this
        // waits until the cache holds the sound at normal speed.
        QTRY_VERIFY_WITH_TIMEOUT(PcmLoader::instance()->find(key, 1.0), 10000);
        const PcmSoundPtr sound = PcmLoader::instance()->find(key, 1.0);
        const auto *s = reinterpret_cast<const qint16 *>(sound->data.constData());
        // Two bytes make one 16-bit sample. Each is widened to int before abs, because 32768, the
        // size of the lowest value, does not fit in 16 bits.
        for (qsizetype i = 0; i < sound->data.size() / 2; ++i)
            m_attack = std::max(m_attack, std::abs(int(s[i])));
        // A quiet sound would push the thresholds towards the noise: at 8000 a quarter is still
        // 2000, ten times the level that stopSilencesAtOnce accepts as silence.
        QVERIFY(m_attack > 8000);
    }

    void everyStrikeIsHeard()
    {
        MonitorRecorder recorder(m_monitor);
        QVERIFY2(recorder.waitForData(), "the monitor delivers nothing");
        QTest::qWait(300);

        std::unique_ptr<AudioPlayer> player(createAudioPlayer());
        // Spacing after each strike, in ms: quick series and long idle gaps mixed.
        const QList<int> spacing{200, 500, 1000, 2000, 4000, 300, 3000, 200, 1500, 2500,
                                 400, 4000, 250, 1000, 3000, 600, 2000, 200, 3500, 1200};
        // The thresholds follow the measured peak: one of 20000 gives 5000 and 8000. The stop
        // before each play makes every strike cut the one before it, as in real use.
        const QList<PlayOnset> plays = measurePlays(recorder, [&] {
            player->stop();
            player->setPlaybackRate(1.0);
            player->playAsset(strikeSound());
        }, spacing, m_attack / 4, m_attack * 4 / 10);

        // A strike is heard when the knock's attack (far louder than the tail of the knock
        // before it) appears before the next strike.
        QStringList silent;
        QList<qint64> latencies;
        for (int i = 0; i < plays.size(); ++i) {
            // The label names the pause before the strike: the second strike, i = 1, shows
            // spacing[0], which is 200 ms. The first has no pause before it and shows 0.
            if (!plays.at(i).heard)
                silent << QStringLiteral("#%1 (after %2 ms)").arg(i + 1).arg(i ? spacing.at(i - 1) : 0);
            else if (plays.at(i).latencyUs)
                latencies << *plays.at(i).latencyUs;
        }
        QList<qint64> ms;
        for (qint64 us : latencies)
            ms << us / 1000;
        // Printed before the check, so the delays are also in the log when a strike was silent.
        qInfo("strike to sound at the output, ms: %s (median %lld)",
              qPrintable(QStringList([&] {
                  QStringList l;
                  for (qint64 v : ms)
                      l << QString::number(v);
                  return l;
              }()).join(QLatin1Char(' '))),
              median(latencies) / 1000);
        QVERIFY2(silent.isEmpty(), qPrintable(QStringLiteral("silent strikes: ") + silent.join(QStringLiteral(", "))));
    }

    // Strikes in quick succession: each knock is heard within the 100 ms before the next one,
    // none is swallowed or held back by the output the previous one still uses.
    void knocksAHundredMsApartAreAllHeard()
    {
        MonitorRecorder recorder(m_monitor);
        QVERIFY2(recorder.waitForData(), "the monitor delivers nothing");
        QTest::qWait(300);
        std::unique_ptr<AudioPlayer> player(createAudioPlayer());
        // After a pause (the output opens) and again once it is open.
        for (int round = 0; round < 2; ++round) {
            // Round brackets make a list of ten gaps of 100 ms; braces would make a list of the
            // two numbers 10 and 100.
            const QList<int> gaps(10, 100);
            const QList<PlayOnset> plays = measurePlays(recorder, [&] {
                player->stop();
                player->setPlaybackRate(1.0);
                player->playAsset(strikeSound());
            }, gaps, m_attack / 4, m_attack * 4 / 10);
            QStringList missed;
            // Stricter than everyStrikeIsHeard: a strike that was heard but has no measured delay
            // counts as missed too.
            for (int i = 0; i < plays.size(); ++i)
                if (!plays.at(i).heard || !plays.at(i).latencyUs)
                    missed << QStringLiteral("#%1").arg(i + 1);
            QVERIFY2(missed.isEmpty(), qPrintable(QStringLiteral("round %1, not heard in time: %2").arg(round).arg(missed.join(QStringLiteral(", ")))));
            QVERIFY(PcmAudioPlayer::liveSinks() <= 1);
        }
    }

    void stopSilencesAtOnce()
    {
        MonitorRecorder recorder(m_monitor);
        QVERIFY2(recorder.waitForData(), "the monitor delivers nothing");
        QTest::qWait(300);
        std::unique_ptr<AudioPlayer> player(createAudioPlayer());
        player->playAsset(strikeSound());
        QTest::qWait(150);
        // Taken before stop(), so the time the call itself takes counts against the 30 ms allowed
        // below.
        const qint64 stoppedAt = recorder.nowUs();
        player->stop();
        // Longer than the 500 ms examined after the stop, so the recording covers the whole window
        // when it is read.
        QTest::qWait(600);
        // Left alone, the knock's tail would still be far above this for another 300 ms.
        QVERIFY(recorder.peak(stoppedAt - 150000, stoppedAt) > m_attack / 4);
        // Starts 30 ms after the stop, which leaves room for sound already on its way to the
        // output.
        const int after = recorder.peak(stoppedAt + 30000, stoppedAt + 500000);
        QVERIFY2(after < 200, qPrintable(QStringLiteral("still sounding after stop: %1").arg(after)));
    }

    // A measurement, not a check: ZANBO_MEASURE_LATENCY=1 tst_audiooutput clickToSound
    void clickToSound()
    {
        if (!qEnvironmentVariableIsSet("ZANBO_MEASURE_LATENCY"))
            QSKIP("measurement only: set ZANBO_MEASURE_LATENCY=1");
        // A missing, unreadable or non-positive value falls back to 15 plays, since Qt reads what
        // it cannot parse as 0.
        const int plays = qEnvironmentVariableIntValue("ZANBO_MEASURE_PLAYS") > 0
                              ? qEnvironmentVariableIntValue("ZANBO_MEASURE_PLAYS")
                              : 15;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("muyu.mp3"));
        // Puts the packaged sound on disk, so that QMediaPlayer opens a plain local file with the
        // same content the engine plays.
        QVERIFY(QFile::copy(QStringLiteral(":/assets/") + strikeSound(), file));

        MonitorRecorder recorder(m_monitor);
        QVERIFY2(recorder.waitForData(), "the monitor delivers nothing");
        QTest::qWait(300);

        // At 1200 ms each knock, about 900 ms long, can end before the next begins.
        const QList<int> gaps(plays, 1200);
        // Both players go through this one function with equal gaps and thresholds, so their
        // figures can be compared. Plays without a measured delay are counted as silent and kept
        // out of the delays.
        auto measure = [&](const std::function<void()> &play, int *silent, QList<qint64> *callCost) {
            QList<qint64> latencies;
            for (const PlayOnset &p : measurePlays(recorder, play, gaps, m_attack / 4, m_attack / 4)) {
                callCost->append(p.callUs);
                if (p.latencyUs)
                    latencies << *p.latencyUs;
                else
                    ++*silent;
            }
            return latencies;
        };

        std::unique_ptr<AudioPlayer> engine(createAudioPlayer());
        int engineSilent = 0;
        QList<qint64> engineCost, mediaCost;
        const QList<qint64> engineLatency = measure([&] {
            engine->stop();
            engine->setPlaybackRate(1.0);
            engine->playAsset(strikeSound());
        }, &engineSilent, &engineCost);
        // Destroys the engine's player before the second measurement, so that it is not at work
        // while QMediaPlayer is measured.
        engine.reset();

        QMediaPlayer mediaPlayer;
        QAudioOutput output;
        mediaPlayer.setAudioOutput(&output);
        mediaPlayer.setSource(QUrl::fromLocalFile(file));
        // setSource loads in the background; the pause keeps that loading out of the first
        // measured delay.
        QTest::qWait(500);
        int mediaSilent = 0;
        const QList<qint64> mediaLatency = measure([&] {
            mediaPlayer.stop();
            mediaPlayer.play();
        }, &mediaSilent, &mediaCost);
        mediaPlayer.stop();

        auto list = [](const QList<qint64> &l) {
            QStringList out;
            for (qint64 v : l)
                out << QString::number(v / 1000.0, 'f', 1);
            return out.join(QLatin1Char(' '));
        };
        qInfo("engine (fresh output per play):  median %.1f ms, silent %d of %d, call %.2f ms: %s",
              median(engineLatency) / 1000.0, engineSilent, plays, median(engineCost) / 1000.0,
              qPrintable(list(engineLatency)));
        qInfo("QMediaPlayer stop+play:          median %.1f ms, silent %d of %d, call %.2f ms: %s",
              median(mediaLatency) / 1000.0, mediaSilent, plays, median(mediaCost) / 1000.0,
              qPrintable(list(mediaLatency)));
        // Skips the ratio when the media player was never heard: its median is then -1, and a
        // median of 0 would divide by zero.
        if (median(mediaLatency) > 0)
            qInfo("ratio engine / QMediaPlayer: %.2f", double(median(engineLatency)) / double(median(mediaLatency)));
    }
};

ZANBO_TEST_MAIN(TestAudioOutput)
#include "tst_audiooutput.moc"
