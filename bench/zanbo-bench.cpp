// The benchmark's in-process part: the real program's window, strike and audio engine in one
// process with a recorder on the silent output's monitor, so the time from the click reaching
// the strike to the first loud sample at the output is read on one clock. Prints one JSON
// object; bench/bench.py runs it several times and makes the table.
//
//   zanbo-bench strike [--plays N] [--gap MS] [--silent N] [--media-silent N] [--idle-after S]
//   zanbo-bench memory [--strikes N] [--warm-up N] [--interval MS]
//
// "memory" strikes the same window many times in quick succession (clicks with the automatic
// strike off, one every --interval ms, so a day's strikes take minutes) and prints the process's
// anonymous memory, the C allocator's bytes in use and the script garbage collected so far,
// after the warm-up and at the end.

#include "app.h"
#include "config.h"
#include "core/audio/audioengine.h"
#include "core/audio/pcmloader.h"
#include "core/http.h"
#include "core/settingsstore.h"
#include "core/trace.h"
#include "monitorrecorder.h"
#include "muyu.h"
#include "platform/desktop/windowcontroller.h"
#include "scriptgarbage.h"

#include <QAudioOutput>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

Q_IMPORT_QML_PLUGIN(ZanboPlugin)

namespace {
const QString kSound = QStringLiteral("audio/muyu.mp3");

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

qint64 processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void die(const char *why)
{
    std::fprintf(stderr, "zanbo-bench: %s\n", why);
    std::exit(2);
}

WoodenFishState *findFish(QObject *root)
{
    if (auto *fish = root->findChild<WoodenFishState *>(QStringLiteral("woodenFishState")))
        return fish;
    // Objects declared inside items hang under the items, not always under the window.
    if (auto *window = qobject_cast<QQuickWindow *>(root)) {
        QList<QQuickItem *> todo{window->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem *item = todo.takeLast();
            if (auto *fish = item->findChild<WoodenFishState *>(QStringLiteral("woodenFishState")))
                return fish;
            todo += item->childItems();
        }
    }
    return nullptr;
}

// Gaps from 0.1 s to 5 s, spread evenly on a log scale and shuffled with a fixed seed, so
// quick series and long silences (after which a media pipeline falls asleep) are mixed.
QList<int> spreadGaps(int n)
{
    QList<int> gaps;
    for (int i = 0; i < n; ++i)
        gaps << int(std::lround(100.0 * std::pow(50.0, n > 1 ? double(i) / (n - 1) : 0.0)));
    QRandomGenerator rng(20261215);
    for (int i = n - 1; i > 0; --i)
        gaps.swapItemsAt(i, int(rng.bounded(i + 1)));
    return gaps;
}

// Anonymous memory of this process in kB (what it has allocated, not the mapped files).
qint64 anonymousKb()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QJsonObject memoryPoint(qint64 strikes)
{
    return {{QStringLiteral("strikes"), double(strikes)},
            {QStringLiteral("anonKb"), double(anonymousKb())},
            {QStringLiteral("heapInUse"), double(trace::heapInUse())},
            {QStringLiteral("scriptFreed"), double(scriptgarbage::freed())}};
}

// Strikes `total` times, one every `intervalMs`, and samples memory after `warmUp` strikes
// and at the end, each time once the strikes' floating texts and reports have settled.
int measureMemory(QQmlEngine &engine, WoodenFishState *fish, int total, int warmUp, int intervalMs)
{
    QJsonArray points;
    const auto settle = [] {
        QTest::qWait(1500);
        if (!QTest::qWaitFor([] { return http::liveReplies() == 0; }, 20000))
            die("the strikes' reports never ended");
    };
    int done = 0;
    const auto strikeUntil = [&](int n) {
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            fish->primaryClick();
            if (++done >= n)
                loop.quit();
        });
        timer.start(intervalMs);
        loop.exec();
    };
    strikeUntil(warmUp);
    settle();
    engine.collectGarbage();
    points.append(memoryPoint(TapCounter::getTapCount()));
    QElapsedTimer clock;
    clock.start();
    strikeUntil(total);
    const double seconds = clock.nsecsElapsed() / 1e9;
    settle();
    // The memory as it stands, then what a collection frees on top of what ran by itself.
    const QJsonObject end = memoryPoint(TapCounter::getTapCount());
    engine.collectGarbage();
    QJsonObject collected = memoryPoint(TapCounter::getTapCount());
    collected.insert(QStringLiteral("anonKb"), end.value(QStringLiteral("anonKb")));
    collected.insert(QStringLiteral("heapInUse"), end.value(QStringLiteral("heapInUse")));
    points.append(collected);
    const QJsonObject out{{QStringLiteral("points"), points},
                          {QStringLiteral("intervalMs"), intervalMs},
                          {QStringLiteral("seconds"), seconds},
                          {QStringLiteral("repliesTotal"), double(http::totalReplies())}};
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    SettingsStore::instance()->flush();
    return 0;
}

QJsonObject series(const QList<PlayOnset> &plays, const QList<int> &gaps)
{
    QJsonArray latency, cost, heard, gap;
    for (int i = 0; i < plays.size(); ++i) {
        const PlayOnset &p = plays.at(i);
        latency.append(p.latencyUs ? double(*p.latencyUs) : QJsonValue(QJsonValue::Null));
        cost.append(double(p.callUs));
        heard.append(p.heard);
        gap.append(i ? gaps.at(i - 1) : 0); // silence before this play
    }
    return {{QStringLiteral("latencyUs"), latency},
            {QStringLiteral("callUs"), cost},
            {QStringLiteral("heard"), heard},
            {QStringLiteral("gapBeforeMs"), gap}};
}
} // namespace

int main(int argc, char *argv[])
{
    prepareToolkit();
    QGuiApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("what"), QStringLiteral("strike or memory"));
    QCommandLineOption playsOpt(QStringLiteral("plays"), QStringLiteral("plays per player"), QStringLiteral("n"), QStringLiteral("12"));
    QCommandLineOption gapOpt(QStringLiteral("gap"), QStringLiteral("ms between plays"), QStringLiteral("ms"), QStringLiteral("1200"));
    QCommandLineOption silentOpt(QStringLiteral("silent"), QStringLiteral("strikes spaced 0.1-5 s"), QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption mediaSilentOpt(QStringLiteral("media-silent"), QStringLiteral("the same for QMediaPlayer"), QStringLiteral("n"), QStringLiteral("0"));
    QCommandLineOption idleOpt(QStringLiteral("idle-after"), QStringLiteral("seconds of idle CPU after the strikes, once the output closed"), QStringLiteral("s"), QStringLiteral("0"));
    QCommandLineOption strikesOpt(QStringLiteral("strikes"), QStringLiteral("memory: strikes in all"), QStringLiteral("n"), QStringLiteral("20000"));
    QCommandLineOption warmUpOpt(QStringLiteral("warm-up"), QStringLiteral("memory: strikes before the first sample"), QStringLiteral("n"), QStringLiteral("1000"));
    QCommandLineOption intervalOpt(QStringLiteral("interval"), QStringLiteral("memory: ms between strikes"), QStringLiteral("ms"), QStringLiteral("10"));
    parser.addOptions({playsOpt, gapOpt, silentOpt, mediaSilentOpt, idleOpt, strikesOpt, warmUpOpt, intervalOpt});
    parser.process(app);
    const QStringList what = parser.positionalArguments();
    if (what != QStringList{QStringLiteral("strike")} && what != QStringList{QStringLiteral("memory")})
        parser.showHelp(2);
    const bool memory = what.constFirst() == QLatin1String("memory");
    if (memory)
        scriptgarbage::start();
    const int plays = parser.value(playsOpt).toInt();
    const int gapMs = parser.value(gapOpt).toInt();
    const int silentCount = parser.value(silentOpt).toInt();
    const int mediaSilentCount = parser.value(mediaSilentOpt).toInt();
    const double idleAfterS = parser.value(idleOpt).toDouble();

    if (QMediaDevices::defaultAudioOutput().isNull())
        die("no audio output (start tests/support/null-audio)");
    const QAudioDevice monitor = MonitorRecorder::findMonitor();
    if (monitor.isNull())
        die("no monitor \"nullmon\" (start tests/support/null-audio)");

    // The program's own start-up, with one change: a click strikes once instead of starting the
    // automatic strike.
    AppRoot root;
    if (!Config::initWindow(QCoreApplication::arguments()))
        die("another instance runs with this profile");
    SettingsStore::instance()->setBool(QStringLiteral("isHelpme"), false);
    TapCounter::initialize();
    QQmlApplicationEngine engine;
    prepareEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Zanbo/MyApp.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        die("the window did not load");
    WindowController::instance()->attach(window);
    PcmAudioPlayer::preloadAsset(kSound);

    QString error;
    const QString key = PcmLoader::instance()->keyFor({PcmSource::Asset, kSound}, &error);
    if (!QTest::qWaitFor([&] { return window->isExposed() && PcmLoader::instance()->find(key, 1.0); }, 15000))
        die("the window or the strike sound is not ready");
    WoodenFishState *fish = findFish(window);
    if (!fish)
        die("no wooden fish in the window");
    if (memory)
        return measureMemory(engine, fish, parser.value(strikesOpt).toInt(), parser.value(warmUpOpt).toInt(),
                             parser.value(intervalOpt).toInt());

    // The knock's loudest sample: its onset is a quarter of that, heard means 40 % of it.
    int attack = 0;
    {
        const PcmSoundPtr sound = PcmLoader::instance()->find(key, 1.0);
        const auto *s = reinterpret_cast<const qint16 *>(sound->data.constData());
        for (qsizetype i = 0; i < sound->data.size() / 2; ++i)
            attack = std::max(attack, std::abs(int(s[i])));
    }
    if (attack < 8000)
        die("the strike sound is too quiet to be found at the output");

    auto recorderOwner = std::make_unique<MonitorRecorder>(monitor);
    MonitorRecorder &recorder = *recorderOwner;
    if (!recorder.waitForData())
        die("the monitor records nothing");
    QTest::qWait(300);

    // Besides the wall time of each strike (measurePlays), the window thread's own CPU time in
    // it: the same unless the thread waits (for the sound server) or is preempted (a busy machine).
    QList<qint64> strikeCpuNs;
    QElapsedTimer lastStrikeAt; // since the last strike
    const auto strike = [fish, &strikeCpuNs, &lastStrikeAt] {
        const qint64 before = threadCpuNs();
        fish->primaryClick();
        strikeCpuNs.append(threadCpuNs() - before);
        lastStrikeAt.start();
    };
    QJsonObject out;
    out.insert(QStringLiteral("attack"), attack);

    const QList<int> gaps(plays, gapMs);
    out.insert(QStringLiteral("engine"), series(measurePlays(recorder, strike, gaps, attack / 4, attack * 4 / 10), gaps));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("muyu.mp3"));
    if (!QFile::copy(QStringLiteral(":/assets/") + kSound, file))
        die("cannot copy the sound to a file");
    {
        // The plain way: one QMediaPlayer on the same file, stop + play per click.
        QMediaPlayer player;
        QAudioOutput output;
        player.setAudioOutput(&output);
        player.setSource(QUrl::fromLocalFile(file));
        QTest::qWait(500);
        const auto play = [&player] {
            player.stop();
            player.play();
        };
        out.insert(QStringLiteral("media"), series(measurePlays(recorder, play, gaps, attack / 4, attack * 4 / 10), gaps));
        if (mediaSilentCount > 0) {
            const QList<int> spread = spreadGaps(mediaSilentCount);
            out.insert(QStringLiteral("mediaSpread"),
                       series(measurePlays(recorder, play, spread, attack / 4, attack * 4 / 10), spread));
        }
        player.stop();
    }
    if (silentCount > 0) {
        const QList<int> spread = spreadGaps(silentCount);
        out.insert(QStringLiteral("engineSpread"),
                   series(measurePlays(recorder, strike, spread, attack / 4, attack * 4 / 10), spread));
    }
    if (idleAfterS > 0) {
        // After the burst: the recorder goes (it is the benchmark's, not the program's), the
        // output closes by itself, and then the whole process should sleep.
        recorderOwner.reset();
        if (!QTest::qWaitFor([] { return PcmAudioPlayer::liveSinks() == 0; }, 30000))
            die("the audio output stays open after the strikes");
        const double closedAfterMs = lastStrikeAt.nsecsElapsed() / 1e6;
        QTest::qWait(1000);
        // A plain event loop: QTest::qWait polls every 10 ms.
        QEventLoop idle;
        QTimer::singleShot(int(idleAfterS * 1000), &idle, &QEventLoop::quit);
        const qint64 before = processCpuNs();
        idle.exec();
        out.insert(QStringLiteral("idleAfterBurst"),
                   QJsonObject{{QStringLiteral("seconds"), idleAfterS},
                               {QStringLiteral("cpuS"), (processCpuNs() - before) / 1e9},
                               {QStringLiteral("outputClosedAfterMs"), closedAfterMs}});
    }
    QJsonArray cpu;
    for (qint64 ns : strikeCpuNs)
        cpu.append(double(ns / 1000));
    out.insert(QStringLiteral("strikeCpuUs"), cpu);
    out.insert(QStringLiteral("strikes"), double(TapCounter::getTapCount()));
    out.insert(QStringLiteral("liveSinks"), PcmAudioPlayer::liveSinks());

    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    SettingsStore::instance()->flush();
    return 0;
}
