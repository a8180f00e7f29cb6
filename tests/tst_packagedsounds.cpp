/*
 * Loads each listed sound by its stem through PcmLoader, waits in a test event loop for the
 * asynchronous answer, then measures the decoded 16-bit samples. The checks build on each other:
 * the load must have delivered a sound before its format and samples are read, and the sample rate
 * fixes both the 5 ms limit for the onset and the length of a block.
 */
#include "core/audio/pcmloader.h"
#include "testprofile.h"

#include <QGuiApplication>
#include <QTest>
#include <QTestEventLoop>

#include <algorithm>
#include <cstdlib>

// Every packaged sound decodes through the program's own decoder into real sound that starts
// at once: a strike must be heard the moment it is made.
class TestPackagedSounds : public QObject
{
    Q_OBJECT

    // 1% of full scale: below it a sample counts as silence.
    static constexpr int kThreshold = 328;

private slots:
    void decodesIntoSoundThatStartsAtOnce_data()
    {
        QTest::addColumn<QString>("stem");
        for (const char *stem : {"qingcui", "muyu", "shuidi", "okay", "ding", "dong", "ngm", "error",
                                 "feipan", "fenpi", "gee", "jiaochuan", "miao", "mou", "qipao", "jingya",
                                 "jieya", "dingdong", "hang", "wow", "yang", "ah", "lu"})
            QTest::newRow(stem) << QString::fromLatin1(stem);
    }

    void decodesIntoSoundThatStartsAtOnce()
    {
        QFETCH(QString, stem);
        const PcmSource source{PcmSource::Asset, QStringLiteral("audio/") + stem + QStringLiteral(".mp3")};
        PcmLoader *loader = PcmLoader::instance();
        QString error;
        const QString key = loader->keyFor(source, &error);
        QVERIFY2(!key.isEmpty(), qPrintable(error));

        PcmSoundPtr sound;
        bool done = false;
        QTestEventLoop loop;
        loader->load(key, source, this, [&](PcmSoundPtr s, const QString &e) {
            sound = std::move(s);
            error = e;
            done = true;
            loop.exitLoop();
        });
        // The callback fills the locals above by reference, so the test stays here until it has
        // run; after 15 seconds the loop gives up and done is still false.
        loop.enterLoop(15);
        QVERIFY2(done, "decoding did not end");
        QVERIFY2(sound, qPrintable(error));

        const int rate = sound->format.sampleRate();
        const int channels = sound->channels();
        QCOMPARE(rate, 44100);
        QVERIFY(channels == 1 || channels == 2);
        const auto *samples = reinterpret_cast<const qint16 *>(sound->data.constData());
        const qint64 frames = sound->frames();
        // A frame is as loud as its loudest channel. Samples are interleaved: frame 3 of a stereo
        // sound is samples 6 and 7. Widening to int first lets abs take -32768.
        auto frameLevel = [&](qint64 f) {
            int level = 0;
            for (int c = 0; c < channels; ++c)
                level = std::max(level, std::abs(int(samples[f * channels + c])));
            return level;
        };

        qint64 onset = -1;
        for (qint64 f = 0; f < frames && onset < 0; ++f)
            if (frameLevel(f) > kThreshold)
                onset = f;
        QVERIFY2(onset >= 0, "silent");
        // Compared in whole numbers: at 44100 Hz frame 220 (4.99 ms) passes and frame 221 (5.01
        // ms) fails.
        QVERIFY2(onset * 1000 <= 5 * rate, qPrintable(QStringLiteral("starts after %1 ms").arg(onset * 1000.0 / rate)));

        // Sounding time: the 10 ms blocks that reach above the threshold.
        const qint64 block = rate / 100;
        qint64 soundingBlocks = 0;
        // A block is 441 frames; a shorter tail is not counted.
        for (qint64 start = 0; start + block <= frames; start += block) {
            int peak = 0;
            for (qint64 f = start; f < start + block; ++f)
                peak = std::max(peak, frameLevel(f));
            soundingBlocks += peak > kThreshold;
        }
        // Ten blocks are 100 ms in total, not necessarily in one piece.
        QVERIFY2(soundingBlocks >= 10, qPrintable(QStringLiteral("only %1 ms of sound").arg(soundingBlocks * 10)));
    }
};

ZANBO_TEST_MAIN(TestPackagedSounds)
#include "tst_packagedsounds.moc"
