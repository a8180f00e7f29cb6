/*
 * Drives PcmAudioPlayer through its asset, file and address entry points and judges it by the
 * signals it emits and by process-wide counters of live objects. A play passes through a PcmLoader
 * key and a decode or cached sound to an output, and the cases interrupt or fail that path at
 * different stages. Fixtures written once into a temporary folder are shared by the cases, while
 * the loader's cache is emptied before each one. Because the counters are global, a case must end
 * with them back at zero, or the next one would count its leftovers. Sources reached by address
 * come from a loopback server created inside the case.
 */
#include "core/audio/audioengine.h"
#include "core/audio/pcmloader.h"
#include "core/audio/soundstream.h"
#include "loopbackserver.h"
#include "platform/audio/mediavoice_qt.h"
#include "testprofile.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The real audio engine: decoding, the cache, fresh outputs per play, rate, stop, failures and
// the release of every output, decoder and download. Plays need an output device
// (../shared/tools/null-audio); without one those cases are skipped.
class TestAudioEngine : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once in initTestCase and read by the cases that need sound, so a device that appears
    // later in the run is not noticed.
    bool m_hasOutput = false;
    // The bytes of the packaged knock, kept so that the loopback server can serve the same sound
    // that knock.mp3 holds on disk.
    QByteArray m_mp3;

    // Gives a name inside the temporary folder without creating anything, so it also serves for
    // paths that are meant not to exist.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A WAV file whose header gives 0 Hz and 0 channels, followed by some samples.
    static QByteArray zeroFormatWav()
    {
        // The samples are not silence and the data length is correct, so the zero rate and channel
        // count are what is left to make the file undecodable.
        const QByteArray samples(4000, '\x10');
        QByteArray wav = "RIFF";
        // Writes the lowest byte first whatever the byte order of the machine: 4036 is 0x0FC4 and
        // becomes C4 0F 00 00.
        const auto le32 = [&wav](quint32 v) { for (int i = 0; i < 4; ++i) wav += char((v >> (8 * i)) & 0xff); };
        const auto le16 = [&wav](quint16 v) { wav += char(v & 0xff); wav += char(v >> 8); };
        // The RIFF size leaves out its own 8 leading bytes: the header has 44 bytes, so 44 - 8 +
        // 4000 samples gives 4036.
        le32(quint32(36 + samples.size()));
        wav += "WAVEfmt ";
        le32(16);
        le16(1);  // PCM
        le16(0);  // channels
        le32(0);  // sample rate
        le32(0);  // bytes per second
        le16(0);  // block align
        le16(16); // bits per sample
        wav += "data";
        le32(quint32(samples.size()));
        return wav + samples;
    }

    // Records the three outcomes of a player. Create it after the player and before the first
    // play, because a spy sees only what is emitted after it connects.
    struct Spies
    {
        explicit Spies(AudioPlayer *p)
            : started(p, &AudioPlayer::started), failed(p, &AudioPlayer::failed), finished(p, &AudioPlayer::finished)
        {
        }
        QSignalSpy started, failed, finished;
    };

    // The counters cover the whole process rather than one player, so a leftover from any player
    // or from the loader keeps this false.
    static bool allReleased()
    {
        return PcmAudioPlayer::liveSinks() == 0 && PcmAudioPlayer::liveDecoders() == 0
               && PcmAudioPlayer::liveDownloads() == 0 && PcmLoader::liveLoads() == 0;
    }

// QSKIP returns from the function it stands in, so use this directly in the body of a test slot;
// in a helper it would leave just the helper and the case would go on.
#define NEED_OUTPUT()                                                                              \
    if (!m_hasOutput)                                                                              \
    QSKIP("no audio output device: start ../shared/tools/null-audio to run the real output")

private slots:
    // Runs once before the cases. A failed check here stops the whole run, since the later cases
    // rely on these files and on m_hasOutput.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile packaged(QStringLiteral(":/assets/audio/muyu.mp3"));
        QVERIFY2(packaged.open(QIODevice::ReadOnly), "the packaged sounds are missing");
        m_mp3 = packaged.readAll();
        QFile copy(path("knock.mp3"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(m_mp3);
        copy.close();
        QFile text(path("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is not a sound\n");
        text.close();
        // A folder with the name of a sound: it exists, so a check for existence alone would let
        // it through to the decoder.
        QVERIFY(QDir().mkpath(path("folder.mp3")));
        QFile wav(path("zero.wav"));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(zeroFormatWav());
        wav.close();
        // Qt returns a null device when there is no default output. That is noted here rather than
        // failed, because decoding, cache and failure cases still work without one.
        m_hasOutput = !QMediaDevices::defaultAudioOutput().isNull();
        if (!m_hasOutput)
            qWarning("no audio output device: the plays are skipped");
    }

    // Runs before each case and each data row. Clearing the cache forces a real decode in the
    // first play, and setting 32 MiB again undoes the 200 KiB limit of
    // theCacheStaysWithinItsLimit.
    void init()
    {
        PcmLoader::instance()->clearCache();
        PcmLoader::instance()->setCacheLimit(32 * 1024 * 1024);
    }

    // Runs after each case, when its local players are already gone. It polls because outputs and
    // loads wind down after the player, and an output may stay open for its idle time first.
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(allReleased(), 10000);
    }

    // The factory returns the base type, and qobject_cast gives null for another implementation,
    // so this ties the factory to the class the other cases create directly.
    void createdPlayersAreTheEngine()
    {
        std::unique_ptr<AudioPlayer> player(createAudioPlayer());
        QVERIFY(qobject_cast<PcmAudioPlayer *>(player.get()));
    }

    void packagedSoundStartsAndFinishes()
    {
        NEED_OUTPUT();
        PcmAudioPlayer player;
        Spies spy(&player);
        player.playAsset(QStringLiteral("audio/muyu.mp3"));
        // Nothing has run the event loop since the call, so a count of 1 here would mean the
        // signal was emitted before playAsset returned, when a caller may not be ready for it.
        QCOMPARE(spy.started.count(), 0); // never from inside the call
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 1, 10000);
        // The sound is under way between started and finished: the player is busy and holds one
        // output, and both must be given up again after the end.
        QVERIFY(player.isBusy());
        QCOMPARE(PcmAudioPlayer::liveSinks(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 1, 5000);
        QCOMPARE(spy.failed.count(), 0);
        QVERIFY(!player.isBusy());
        QTRY_COMPARE(PcmAudioPlayer::liveSinks(), 0);

        // The second play comes from the cache: nothing is decoded, its output opens at once on
        // the audio thread.
        player.playAsset(QStringLiteral("audio/muyu.mp3"));
        QVERIFY(player.isBusy());
        // A decode would already be counted here, as the decoding row of
        // deletingAPlayerIsSafeAtAnyTime shows by expecting 1 straight after playFile.
        QCOMPARE(PcmAudioPlayer::liveDecoders(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(PcmAudioPlayer::liveSinks(), 1, 500);
        QTRY_COMPARE(spy.started.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 2, 5000);
    }

    // Plays in a row share one output, which stays open for a moment after the last sound and
    // then closes by itself; the next play opens it again.
    void oneOutputServesPlaysInARowAndClosesWhenIdle()
    {
        NEED_OUTPUT();
        if (!SoundStream::available())
            QSKIP("without PulseAudio every play opens an output of its own");
        PcmAudioPlayer player;
        Spies spy(&player);
        player.playAsset(QStringLiteral("audio/muyu.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 1, 10000);
        QCOMPARE(PcmAudioPlayer::liveSinks(), 1);
        // Replays five times at alternating rates, 1.5 for even i and 1.0 for odd i, so a change
        // of rate must not open a second output either.
        for (int i = 2; i <= 6; ++i) {
            player.stop();
            player.setPlaybackRate(i % 2 ? 1.0 : 1.5);
            player.playAsset(QStringLiteral("audio/muyu.mp3"));
            QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), i, 5000);
            QCOMPARE(PcmAudioPlayer::liveSinks(), 1);
        }
        // Six sounds have started but five were cut by stop(), so just the last one reaches its
        // end and the count is 1.
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 1, 5000);
        QCOMPARE(PcmAudioPlayer::liveSinks(), 1); // kept for the next sound
        player.playAsset(QStringLiteral("audio/qingcui.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 2, 10000);
        // The wait is the idle time plus 5 s of slack, so it follows kIdleCloseMs if that value
        // changes.
        QTRY_COMPARE_WITH_TIMEOUT(PcmAudioPlayer::liveSinks(), 0, SoundStream::kIdleCloseMs + 5000);
        player.playAsset(QStringLiteral("audio/muyu.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 3, 10000);
        QCOMPARE(spy.failed.count(), 0);
    }

    // Needs no output device, because the sound is looked for in the cache and not played. The
    // preload runs in the background, so both the cached sound and the decoder's release are
    // polled for.
    void preloadDecodesAhead()
    {
        PcmAudioPlayer::preloadAsset(QStringLiteral("audio/qingcui.mp3"));
        QString error;
        // The key depends on the source alone and can be asked for before the decode is done; the
        // rate is a separate argument of find().
        const QString key = PcmLoader::instance()->keyFor({PcmSource::Asset, QStringLiteral("audio/qingcui.mp3")}, &error);
        QTRY_VERIFY(PcmLoader::instance()->find(key, 1.0));
        QTRY_COMPARE(PcmAudioPlayer::liveDecoders(), 0);
    }

    void rateChangesThePlayedLength_data()
    {
        // The knock lasts about 900 ms, so the rows should take about 1800, 450 and 3600 ms.
        QTest::addColumn<double>("rate");
        QTest::newRow("half speed") << 0.5;
        QTest::newRow("double speed") << 2.0;
        QTest::newRow("quarter speed, fed in parts") << 0.25;
    }

    // Plays the same file first at 1.0 and then at the row's rate, and compares both the length
    // the player reports and the time that really passes between started and finished.
    void rateChangesThePlayedLength()
    {
        NEED_OUTPUT();
        QFETCH(double, rate);
        PcmAudioPlayer player;
        Spies spy(&player);
        QElapsedTimer clock;

        player.playFile(path("knock.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 1, 10000);
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 1, 5000);
        const qint64 normalMs = clock.elapsed();
        const qint64 normalUs = player.lastPlayedDurationUs();
        // The baseline must itself be right, within 2 ms of 900 ms, or the comparison below would
        // only show that two lengths agree with each other.
        QVERIFY(qAbs(normalUs - 900000) < 2000);

        player.setPlaybackRate(rate);
        QCOMPARE(player.playbackRate(), rate);
        player.playFile(path("knock.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 2, 5000);
        clock.restart();
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 2, 10000);
        const qint64 rateMs = clock.elapsed();
        // At rate 0.5 this expects 900000 / 0.5 = 1800000 microseconds, within 100, so resampling
        // may lose or add no more than a few samples.
        QVERIFY2(qAbs(player.lastPlayedDurationUs() - qint64(normalUs / rate)) < 100,
                 qPrintable(QString::number(player.lastPlayedDurationUs())));
        // The output really takes that long (start and end overheads are the same for both).
        const double ratio = double(rateMs) / double(normalMs);
        // The bounds scale with the rate: 1.5 to 2.6 at half speed, 0.375 to 0.65 at double speed.
        // They are wide because wall-clock time includes scheduling and output delays.
        QVERIFY2(ratio > 0.75 / rate && ratio < 1.3 / rate,
                 qPrintable(QStringLiteral("%1 ms at 1.0, %2 ms at %3").arg(normalMs).arg(rateMs).arg(rate)));
    }

    // The range is 0.25 to 4.0 with both ends as the fallback. NaN compares false with every
    // number, so it has no nearest end and must give the normal rate 1.0.
    void outOfRangeRatesAreClamped()
    {
        PcmAudioPlayer player;
        player.setPlaybackRate(100);
        QCOMPARE(player.playbackRate(), 4.0);
        player.setPlaybackRate(0);
        QCOMPARE(player.playbackRate(), 0.25);
        player.setPlaybackRate(qQNaN());
        QCOMPARE(player.playbackRate(), 1.0);
    }

    void stopCutsTheSound()
    {
        NEED_OUTPUT();
        PcmAudioPlayer player;
        Spies spy(&player);
        player.playAsset(QStringLiteral("audio/muyu.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 1, 10000);
        player.stop();
        QVERIFY(!player.isBusy());
        QTRY_COMPARE(PcmAudioPlayer::liveSinks(), 0);
        // Longer than the 900 ms knock, so a finished signal that stop() failed to prevent would
        // have arrived by now.
        QTest::qWait(1100);
        QCOMPARE(spy.finished.count(), 0);
        QCOMPARE(spy.failed.count(), 0);
    }

    // Stops before the event loop has run, so the decode is still pending and its result must be
    // dropped. That is why no output device is needed.
    void stopWhileDecodingPlaysNothing()
    {
        PcmAudioPlayer player;
        Spies spy(&player);
        player.playFile(path("knock.mp3"));
        player.stop();
        QTRY_COMPARE(PcmAudioPlayer::liveDecoders(), 0);
        QTest::qWait(200);
        // Counts cannot be negative, so a sum of 0 proves that each of the three is 0: a stopped
        // play reports neither an end nor a failure.
        QCOMPARE(spy.started.count() + spy.failed.count() + spy.finished.count(), 0);
        QCOMPARE(PcmAudioPlayer::liveSinks(), 0);
    }

    void newPlayCutsThePreviousOne()
    {
        NEED_OUTPUT();
        PcmAudioPlayer player;
        Spies spy(&player);
        player.playAsset(QStringLiteral("audio/muyu.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 1, 10000);
        player.playAsset(QStringLiteral("audio/qingcui.mp3"));
        // Checked right after the call, when the first sound is being replaced: the old output may
        // be reused or already closed, but two must not overlap.
        QVERIFY(PcmAudioPlayer::liveSinks() <= 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 2, 10000);
        QTRY_COMPARE(PcmAudioPlayer::liveSinks(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 1, 5000); // only the second one ends
        // Leaves time for a late finished signal from the sound that was cut; the count must stay
        // at 1.
        QTest::qWait(700);
        QCOMPARE(spy.finished.count(), 1);
    }

    // Cutting the previous sound applies within one player. Two players keep an output each, hence
    // 2 live outputs for the same sound.
    void playersSoundTogether()
    {
        NEED_OUTPUT();
        PcmAudioPlayer strike, page;
        Spies a(&strike), b(&page);
        strike.playAsset(QStringLiteral("audio/muyu.mp3"));
        page.playAsset(QStringLiteral("audio/muyu.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(a.started.count(), 1, 10000);
        QTRY_COMPARE(b.started.count(), 1);
        QCOMPARE(PcmAudioPlayer::liveSinks(), 2);
        QCOMPARE(PcmLoader::liveLoads(), 0); // one decode served both
        QTRY_COMPARE_WITH_TIMEOUT(a.finished.count(), 1, 5000);
        QTRY_COMPARE(b.finished.count(), 1);
    }

    void failuresAreReported_data()
    {
        // In the source column a leading @ stands for the temporary folder and $ for the loopback
        // server's address, which is known only once the test body has created the server.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing asset") << "asset" << "audio/nothing.mp3" << "missing file";
        QTest::newRow("empty asset") << "asset" << "" << "missing file";
        QTest::newRow("missing file") << "file" << "/no/such/file.mp3" << "missing file";
        QTest::newRow("empty path") << "file" << "" << "missing file";
        QTest::newRow("folder") << "file" << "@folder.mp3" << "missing file";
        QTest::newRow("text file") << "file" << "@notes.txt" << "undecodable";
        QTest::newRow("404") << "url" << "$/missing.mp3" << "unreachable";
        QTest::newRow("text served") << "url" << "$/notes.txt" << "undecodable";
        QTest::newRow("WAV of 0 Hz and 0 channels") << "file" << "@zero.wav" << "undecodable";
        QTest::newRow("WAV of 0 Hz and 0 channels served") << "url" << "$/zero.wav" << "undecodable";
        QTest::newRow("closed port") << "url" << "http://127.0.0.1:1/x.mp3" << "unreachable";
        QTest::newRow("no scheme") << "url" << "127.0.0.1/x.mp3" << "unsupported address";
        QTest::newRow("other scheme") << "url" << "ftp://127.0.0.1/x.mp3" << "unsupported address";
        QTest::newRow("local file address") << "url" << "file:///etc/hostname" << "unsupported address";
        // One hop beyond the five that addressPlaysAfterRedirectsAndIsFetchedOnce expects to work,
        // so the two cases fix the limit from both sides.
        QTest::newRow("six redirects") << "url" << "$/hop6" << "unreachable";
        QTest::newRow("too large") << "url" << "$/huge.mp3" << "too large";
    }

    void failuresAreReported()
    {
        QFETCH(QString, kind);
        QFETCH(QString, source);
        QFETCH(QString, reason);
        LoopbackServer server;
        server.route("/missing.mp3", LoopbackServer::Response{404, {}, "not here"});
        server.route("/notes.txt", LoopbackServer::Response{200, {{"Content-Type", "text/plain"}}, "just text, no sound"});
        server.route("/zero.wav", LoopbackServer::Response{200, {{"Content-Type", "audio/wav"}}, zeroFormatWav()});
        // Builds a chain that counts down: /hop6 leads to /hop5 and so on to /hop1, which leads to
        // /knock.mp3. Asking for /hopN therefore costs N redirects.
        for (int i = 1; i <= 6; ++i)
            server.route("/hop" + QByteArray::number(i),
                         LoopbackServer::Response{302, {{"Location", i == 1 ? "/knock.mp3" : "/hop" + QByteArray::number(i - 1)}}, {}});
        server.route("/knock.mp3", LoopbackServer::Response{200, {{"Content-Type", "audio/mpeg"}}, m_mp3});
        // One byte over the limit, the smallest body that must be refused. It is built for this
        // row alone, to spare the others the memory.
        if (reason == QLatin1String("too large"))
            server.route("/huge.mp3", LoopbackServer::Response{200, {{"Content-Type", "audio/mpeg"}},
                                                               QByteArray(PcmLoader::kMaxDownloadBytes + 1, 'x')});
        // Replaces the marker: @notes.txt becomes the file in the temporary folder, and below
        // $/hop6 becomes the server's address followed by /hop6.
        if (source.startsWith(QLatin1Char('@')))
            source = path(source.mid(1));
        if (source.startsWith(QLatin1Char('$')))
            source = server.baseUrl() + source.mid(1);

        PcmAudioPlayer player;
        Spies spy(&player);
        if (kind == QLatin1String("asset"))
            player.playAsset(source);
        else if (kind == QLatin1String("file"))
            player.playFile(source);
        else
            player.playUrl(source);
        QCOMPARE(spy.failed.count(), 0); // never from inside the call
        QTRY_COMPARE_WITH_TIMEOUT(spy.failed.count(), 1, 10000);
        // Compares the start of the text, so the player may add details after the reason.
        QVERIFY2(spy.failed.at(0).at(0).toString().startsWith(reason), qPrintable(spy.failed.at(0).at(0).toString()));
        QCOMPARE(spy.started.count(), 0);
        QVERIFY(!player.isBusy());
        QTRY_VERIFY(allReleased());
        // Failures are not cached: a second play asks again.
        const int requests = server.requests().size();
        // Rows refused before any connection, such as an unsupported scheme, and the closed port
        // leave no request at this server, so there is nothing to count a second time.
        if (kind == QLatin1String("url") && requests > 0) {
            player.playUrl(source);
            QTRY_COMPARE_WITH_TIMEOUT(spy.failed.count(), 2, 10000);
            QVERIFY(server.requests().size() > requests);
        }
    }

    void addressPlaysAfterRedirectsAndIsFetchedOnce()
    {
        LoopbackServer server;
        server.route("/knock.mp3", LoopbackServer::Response{200, {{"Content-Type", "audio/mpeg"}}, m_mp3});
        for (int i = 1; i <= 5; ++i)
            server.route("/hop" + QByteArray::number(i),
                         LoopbackServer::Response{302, {{"Location", i == 1 ? "/knock.mp3" : "/hop" + QByteArray::number(i - 1)}}, {}});
        PcmAudioPlayer player;
        Spies spy(&player);
        player.playUrl(server.baseUrl() + QStringLiteral("/hop5"));
        // Without a device the play still goes through fetching and decoding and fails at the last
        // step, so the redirects are covered before the case is skipped.
        if (!m_hasOutput) {
            QTRY_COMPARE_WITH_TIMEOUT(spy.failed.count(), 1, 10000);
            QCOMPARE(spy.failed.at(0).at(0).toString(), QStringLiteral("no output device"));
            QSKIP("no audio output device: the address was fetched and decoded, not played");
        }
        QTRY_COMPARE_WITH_TIMEOUT(spy.started.count(), 1, 10000);
        QCOMPARE(server.requestsTo("/knock.mp3").size(), 1);
        // Five redirects from /hop5 down to /hop1 and then the sound itself make 6 requests.
        QCOMPARE(server.requests().size(), 6);
        QCOMPARE(server.requests().at(0).method, QByteArray("GET"));
        player.playUrl(server.baseUrl() + QStringLiteral("/hop5"));
        QTRY_COMPARE(spy.started.count(), 2);
        // The cache is looked up by the address that was asked for, so a repeat does not even
        // follow the redirects again.
        QCOMPARE(server.requests().size(), 6); // from the cache
        QTRY_COMPARE_WITH_TIMEOUT(spy.finished.count(), 1, 5000);
        QCOMPARE(spy.failed.count(), 0);
    }

    void deletingAPlayerIsSafeAtAnyTime_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while decoding") << "decoding";
        QTest::newRow("while downloading") << "downloading";
        QTest::newRow("while playing") << "playing";
        QTest::newRow("in its started handler") << "started";
        QTest::newRow("in its finished handler") << "finished";
    }

    // Deletes a player at the stage named by the row, then waits until it is destroyed and
    // everything it had in progress is released.
    void deletingAPlayerIsSafeAtAnyTime()
    {
        QFETCH(QString, when);
        if ((when == QLatin1String("playing") || when == QLatin1String("started") || when == QLatin1String("finished"))
            && !m_hasOutput)
            QSKIP("no audio output device");
        LoopbackServer server;
        auto slow = LoopbackServer::Response{200, {{"Content-Type", "audio/mpeg"}}, m_mp3};
        // Holds the answer back for 300 ms, which leaves time to delete the player between the
        // request and the data.
        slow.delayMs = 300;
        server.route("/slow.mp3", slow);
        // The player has no parent, so the case owns it. QPointer turns null on deletion, and
        // deleting null is harmless.
        QPointer<PcmAudioPlayer> player = new PcmAudioPlayer;
        QSignalSpy destroyed(player.data(), &QObject::destroyed);
        // Deletes the sender inside its own signal, so the player must not touch its members after
        // emitting started; the next connection asks the same of finished.
        if (when == QLatin1String("started"))
            connect(player, &AudioPlayer::started, player, [&] { delete player.data(); });
        if (when == QLatin1String("finished"))
            connect(player, &AudioPlayer::finished, player, [&] { delete player.data(); });

        if (when == QLatin1String("downloading")) {
            player->playUrl(server.baseUrl() + QStringLiteral("/slow.mp3"));
            // Waits until the request has reached the server; deleting earlier could hit the
            // player before any download existed.
            QVERIFY(server.waitForRequests(1));
            delete player.data();
        } else if (when == QLatin1String("decoding")) {
            player->playFile(path("knock.mp3"));
            // The cache was emptied in init(), so playFile has to decode, and the decoder is
            // counted before the call returns.
            QCOMPARE(PcmAudioPlayer::liveDecoders(), 1);
            delete player.data();
        } else {
            player->playAsset(QStringLiteral("audio/muyu.mp3"));
            // The started and finished rows delete nothing here: their handlers do it once the
            // event loop below delivers the signal.
            if (when == QLatin1String("playing")) {
                QTRY_COMPARE_WITH_TIMEOUT(PcmAudioPlayer::liveSinks(), 1, 10000);
                delete player.data();
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(destroyed.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(allReleased(), 10000);
    }

    void thousandsOfPlaysLeaveNothingBehind()
    {
        NEED_OUTPUT();
        const int before = PcmAudioPlayer::livePlayers();
        {
            PcmAudioPlayer strike, page;
            Spies a(&strike), b(&page);
            const QStringList sounds{QStringLiteral("audio/muyu.mp3"), QStringLiteral("audio/qingcui.mp3"),
                                     QStringLiteral("audio/shuidi.mp3")};
            const double rates[] = {1.0, 0.5, 2.0, 1.5};
            // Rates repeat every 4 plays and sounds every 3, so all 12 combinations come up. The
            // second player joins at every tenth step, 100 plays in all.
            for (int i = 0; i < 1000; ++i) {
                strike.stop();
                strike.setPlaybackRate(rates[i % 4]);
                strike.playAsset(sounds.at(i % 3));
                if (i % 10 == 0)
                    page.playAsset(sounds.at((i / 10) % 3));
                // Lets pending events run without a real pause, so plays are replaced at whatever
                // stage they have reached.
                QTest::qWait(0);
                QVERIFY(PcmAudioPlayer::liveSinks() <= 2);
            }
            // Each earlier strike was stopped by the next one, so only the last ends: i = 999 is
            // the knock at rate 1.5, about 600 ms.
            QTRY_COMPARE_WITH_TIMEOUT(a.finished.count(), 1, 10000);
            QCOMPARE(a.failed.count() + b.failed.count(), 0);
            QVERIFY(PcmLoader::instance()->cachedBytes() <= PcmLoader::instance()->cacheLimit());
        }
        // Compared after the inner scope has destroyed both players, and with the count from
        // before it rather than with 0.
        QCOMPARE(PcmAudioPlayer::livePlayers(), before);
        QTRY_VERIFY(allReleased());
    }

    void theCacheStaysWithinItsLimit()
    {
        PcmLoader *loader = PcmLoader::instance();
        // 204800 bytes, small enough that four sounds with a half-speed version of each should
        // force the loader to drop some.
        loader->setCacheLimit(200 * 1024);
        const QStringList sounds{QStringLiteral("audio/muyu.mp3"), QStringLiteral("audio/qingcui.mp3"),
                                 QStringLiteral("audio/ding.mp3"), QStringLiteral("audio/dong.mp3")};
        int done = 0;
        QString lastKey;
        for (const QString &s : sounds) {
            QString error;
            const QString key = loader->keyFor({PcmSource::Asset, s}, &error);
            // The callback runs later, so key is captured by value: the loop variable is gone by
            // then. A failed check inside it leaves only the callback, and the wait on done then
            // times out.
            loader->load(key, {PcmSource::Asset, s}, this, [&, key](PcmSoundPtr sound, const QString &) {
                QVERIFY(sound);
                loader->atRate(key, sound, 0.5);
                // Loads may complete in another order than they were asked for, so the last key is
                // noted here and not in the loop.
                lastKey = key;
                ++done;
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(done, sounds.size(), 10000);
        QVERIFY(loader->cachedBytes() > 0);
        QVERIFY(loader->cachedBytes() <= 200 * 1024);
        // The most recently used sound is the one kept.
        QVERIFY(loader->find(lastKey, 0.5));
    }

    void anEditedFileIsDecodedAgain()
    {
        PcmLoader *loader = PcmLoader::instance();
        const QString file = path("edited.mp3");
        // QFile::copy does not overwrite, so an existing file would make the copy fail.
        QFile::remove(file);
        QVERIFY(QFile::copy(path("knock.mp3"), file));
        QString error;
        const QString first = loader->keyFor({PcmSource::File, file}, &error);
        QFile f(file);
        QVERIFY(f.open(QIODevice::Append));
        f.write(QByteArray(417, '\0'));
        f.close();
        // The path is the same, so the key must also depend on the state of the file; otherwise an
        // edited sound would be played from the old cache entry.
        QVERIFY(loader->keyFor({PcmSource::File, file}, &error) != first);
    }

    // Runs twice: the parent starts this same program for this one case with a marker in the
    // environment, and the child, seeing the marker, takes the first branch and does the real
    // check. Without the marker the child would start children of its own.
    void noOutputDeviceFailsWithoutHanging()
    {
        if (qEnvironmentVariableIsSet("ZANBO_AUDIO_CHILD")) {
            QVERIFY(QMediaDevices::defaultAudioOutput().isNull());
            PcmAudioPlayer player;
            Spies spy(&player);
            // Three rounds show that a failure leaves the player usable: each play must report
            // exactly one more failure.
            for (int i = 0; i < 3; ++i) {
                player.stop();
                player.setPlaybackRate(1.5);
                player.playAsset(QStringLiteral("audio/muyu.mp3"));
                QTRY_COMPARE_WITH_TIMEOUT(spy.failed.count(), i + 1, 10000);
                QCOMPARE(spy.failed.last().at(0).toString(), QStringLiteral("no output device"));
            }
            QCOMPARE(spy.started.count(), 0);
            QTRY_VERIFY(allReleased());
            return;
        }
        // A child process of this test that sees no sound server at all.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZANBO_AUDIO_CHILD"), QStringLiteral("1"));
        // Points the sound libraries at paths that do not exist, so the child finds no device even
        // on a machine that has one.
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + path("no-such-socket"));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), path("no-pulse"));
        env.insert(QStringLiteral("ALSA_CONFIG_PATH"), path("no-alsa.conf"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("noOutputDeviceFailsWithoutHanging")});
        // A hang in the child ends here as a failure after 60 s instead of blocking the whole run.
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        // A crash and a failed check are told apart from success here, and the child's merged
        // output is shown as the reason.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

ZANBO_TEST_MAIN(TestAudioEngine)
#include "tst_audioengine.moc"
