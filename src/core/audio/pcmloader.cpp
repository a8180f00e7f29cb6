/*
 * Turns a source into decoded samples and keeps the result for later plays. A caller gets a key
 * from keyFor(), asks find() for a cached sound and, on a miss, calls load(), which starts a job
 * or joins the one already running for that key. The job downloads an address first, tries the MP3
 * decoder on a pool thread and falls back to the framework's decoder. Its result is queued to
 * jobDone(), which fills the cache before it calls the waiters. The cache, the job table and the
 * byte count have no lock, so they must stay on the window thread.
 */
#include "core/audio/pcmloader.h"

#include "core/audio/mp3decoder.h"
#include "core/audio/systemdecoder.h"
#include "core/console.h"
#include "core/http.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <limits>

namespace {
// A plain int is enough: it is raised in decodeMp3() and lowered in the call queued back to the
// application object, not on the worker.
int g_decoders = 0;
std::atomic<int> g_downloads{0}; // ends on the network thread
int g_loads = 0;
} // namespace

// One load of one source: download (addresses only), then decode to 16-bit PCM.
class PcmLoader::Job : public QObject
{
public:
    // One caller of load(). If the context is deleted while the job runs, the pointer turns null
    // and the callback is skipped; a null context therefore never gets an answer.
    struct Waiter
    {
        QPointer<QObject> context;
        Callback done;
    };

    Job(PcmLoader *loader, QString key, PcmSource source)
        : QObject(loader), m_loader(loader), m_key(std::move(key)), m_source(std::move(source))
    {
        ++g_loads;
    }
    ~Job() override { --g_loads; }

    const QString &key() const { return m_key; }
    // For the console: the source without any user name or password in an address.
    QString describe() const
    {
        if (m_source.kind == PcmSource::Url)
            return QUrl(m_source.location).toDisplayString(QUrl::RemoveUserInfo);
        return m_source.location;
    }
    QList<Waiter> waiters;

    void start()
    {
        switch (m_source.kind) {
        case PcmSource::Asset:
            if (!QFile::exists(QStringLiteral(":/assets/") + m_source.location))
                return finish(nullptr, QStringLiteral("missing file"));
            decodeMp3(QStringLiteral(":/assets/") + m_source.location, {});
            break;
        case PcmSource::File:
            decodeMp3(m_source.location, {});
            break;
        case PcmSource::Url:
            download(QUrl(m_source.location));
            break;
        }
    }

private:
    // What a decode in the background hands back to the window thread.
    struct Mp3Result
    {
        // The worker only carries this pointer. It is read on the window thread, where a deleted
        // job shows up as null.
        QPointer<Job> job;
        bool tried = false;
        mp3::Decoded decoded;
    };

    // MP3 is decoded on a worker thread without the media framework; anything else, or an MP3
    // that gives no sound, goes to the framework's decoder.
    void decodeMp3(const QString &path, const QByteArray &bytes)
    {
        if (!mp3::available())
            return decodeWithFramework(bytes);
        // Shared, because the result must outlive the worker's function until the queued call has
        // run, and may outlive the job too.
        auto result = std::make_shared<Mp3Result>();
        result->job = this;
        ++g_decoders;
        QThreadPool::globalInstance()->start([result, path, bytes] {
            std::unique_ptr<QIODevice> in;
            // An empty path means the sound is in `bytes`, as after a download.
            if (path.isEmpty()) {
                auto *buffer = new QBuffer;
                buffer->setData(bytes);
                in.reset(buffer);
            } else {
                in = std::make_unique<QFile>(path);
            }
            // peek() leaves the bytes unread, so the decoder still starts at the beginning of the
            // source.
            if (in->open(QIODevice::ReadOnly) && mp3::looksLikeMp3(in->peek(4))) {
                result->tried = true;
                result->decoded = mp3::decode(*in, kMaxSourcePcmBytes);
            }
            // Back on the window thread, even once the loader is gone.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [result] {
                    // Lowered before the job is looked at, so the count comes out right even when
                    // the job has been deleted.
                    --g_decoders;
                    if (Job *job = result->job)
                        job->mp3Decoded(*result);
                },
                Qt::QueuedConnection);
        });
        // Kept for the framework's decoder in case the MP3 attempt gives nothing; empty for assets
        // and files, which are read again by path. Setting it after the worker has started is
        // fine, since mp3Decoded() arrives as a queued call and can't run before this function
        // returns.
        m_decodingMp3 = bytes;
    }

    void mp3Decoded(Mp3Result &result)
    {
        const QByteArray bytes = std::exchange(m_decodingMp3, {});
        // No samples covers three cases alike: the source would not open, did not look like MP3,
        // or decoded to nothing.
        if (result.decoded.pcm.isEmpty())
            return decodeWithFramework(bytes);
        auto sound = std::make_shared<PcmSound>();
        sound->format = result.decoded.format;
        sound->data = std::move(result.decoded.pcm);
        // The cache counts the size of the data, not its capacity, so spare room left by the
        // decoder would be memory outside the limit.
        sound->data.squeeze();
        finish(std::move(sound), {});
    }

    void decodeWithFramework(const QByteArray &bytes)
    {
        auto *decoder = new SystemDecoder(kMaxSourcePcmBytes, kDecodeTimeoutMs, this);
        connect(decoder, &SystemDecoder::done, this, [this, decoder](PcmSoundPtr sound, const QString &error) {
            // The decoder is still emitting this signal, so it can't be deleted directly here.
            decoder->deleteLater();
            finish(std::move(sound), error);
        });
        switch (m_source.kind) {
        case PcmSource::Asset:
            decoder->start(SystemDecoder::Kind::Resource, QStringLiteral(":/assets/") + m_source.location, {});
            break;
        case PcmSource::File:
            decoder->start(SystemDecoder::Kind::File, m_source.location, {});
            break;
        case PcmSource::Url:
            decoder->start(SystemDecoder::Kind::Bytes, {}, bytes);
            break;
        }
    }

    // The download runs on the network thread; the answer comes back here whole, cut off at
    // the size limit.
    void download(const QUrl &url)
    {
        http::Request request;
        request.request.setUrl(url);
        request.request.setMaximumRedirectsAllowed(http::kMaxRedirects);
        request.maxBytes = kMaxDownloadBytes;
        request.timeoutMs = kDownloadTimeoutMs;
        // Counted before sending, because the answer may lower the count on the network thread at
        // once.
        ++g_downloads;
        http::send(
            std::move(request), this,
            [](http::Answer &&answer) {
                --g_downloads;
                return std::move(answer);
            },
            [this](const http::Answer &answer) { downloadFinished(answer); });
    }

    void downloadFinished(const http::Answer &answer)
    {
        // The size limit and the timeout are tested before the general error, so the more exact
        // reason is the one reported.
        if (answer.tooLarge)
            return finish(nullptr, QStringLiteral("too large"));
        if (answer.timedOut)
            return finish(nullptr, QStringLiteral("unreachable: timed out"));
        if (answer.error != QNetworkReply::NoError)
            return finish(nullptr, QStringLiteral("unreachable: ") + answer.errorString);
        if (answer.status < 200 || answer.status > 299)
            return finish(nullptr, QStringLiteral("unreachable: HTTP status %1").arg(answer.status));
        if (answer.body.isEmpty())
            return finish(nullptr, QStringLiteral("undecodable"));
        decodeMp3({}, answer.body);
    }

    void finish(PcmSoundPtr sound, const QString &error)
    {
        // The first result wins; a second one would run the waiters and delete the job twice.
        if (m_finished)
            return;
        m_finished = true;
        // Always later: callers never see their callback run inside load().
        QMetaObject::invokeMethod(
            this, [this, sound = std::move(sound), error] { m_loader->jobDone(this, sound, error); },
            Qt::QueuedConnection);
    }

    PcmLoader *m_loader;
    QString m_key;
    PcmSource m_source;
    QByteArray m_decodingMp3;
    bool m_finished = false;
};

PcmLoader::PcmLoader(QObject *parent) : QObject(parent) {}

int PcmLoader::liveDecoders()
{
    return g_decoders + SystemDecoder::live();
}

int PcmLoader::liveDownloads()
{
    return g_downloads;
}

int PcmLoader::liveLoads()
{
    return g_loads;
}

QString PcmLoader::keyFor(const PcmSource &source, QString *error) const
{
    switch (source.kind) {
    case PcmSource::Asset: {
        // Packaged files never change: each is looked up once (every strike asks).
        static QHash<QString, bool> packaged;
        // The answer is remembered for missing files as well, so the console of a missing asset
        // costs no further lookups.
        auto known = packaged.find(source.location);
        if (known == packaged.end())
            known = packaged.insert(source.location, !source.location.isEmpty()
                                                         && QFile::exists(QStringLiteral(":/assets/") + source.location));
        if (!*known) {
            *error = QStringLiteral("missing file");
            return {};
        }
        return QStringLiteral("asset:") + source.location;
    }
    case PcmSource::File: {
        const QFileInfo info(source.location);
        if (source.location.isEmpty() || !info.isFile()) {
            *error = QStringLiteral("missing file");
            return {};
        }
        return QStringLiteral("file:%1:%2:%3")
            .arg(info.absoluteFilePath())
            .arg(info.size())
            .arg(info.lastModified().toMSecsSinceEpoch());
    }
    case PcmSource::Url: {
        const QUrl url(source.location);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            *error = QStringLiteral("unsupported address");
            return {};
        }
        return QStringLiteral("url:") + url.toString(QUrl::FullyEncoded);
    }
    }
    *error = QStringLiteral("unsupported source");
    return {};
}

// Three decimals decide which rates share a sound: 1.5 gives "@1.500", while 1.0004 gives "@1.000"
// and so counts as normal speed.
QString PcmLoader::rateKey(const QString &key, double rate)
{
    return key + QLatin1Char('@') + QString::number(rate, 'f', 3);
}

// A hit also marks the entry as just used, which is what evict() goes by.
PcmSoundPtr PcmLoader::lookup(const QString &cacheKey)
{
    auto it = m_entries.find(cacheKey);
    if (it == m_entries.end())
        return nullptr;
    it->lastUse = ++m_useCounter;
    return it->sound;
}

// A hit at the exact rate does not touch the normal-speed entry, so that one can age out while its
// resampled copy stays.
PcmSoundPtr PcmLoader::find(const QString &key, double rate)
{
    if (PcmSoundPtr sound = lookup(rateKey(key, rate)))
        return sound;
    if (PcmSoundPtr base = lookup(rateKey(key, 1.0)))
        return atRate(key, base, rate);
    return nullptr;
}

PcmSoundPtr PcmLoader::atRate(const QString &key, const PcmSoundPtr &base, double rate)
{
    // Compares keys rather than numbers, so a rate that rounds to 1.000 returns the base itself
    // and no second copy is cached under the same key.
    if (!base || rateKey(key, rate) == rateKey(key, 1.0))
        return base;
    if (PcmSoundPtr sound = lookup(rateKey(key, rate)))
        return sound;
    PcmSoundPtr sound = pcm::resampled(*base, rate);
    // insert() may turn the sound away for its size; the caller still gets it.
    insert(rateKey(key, rate), sound);
    return sound;
}

void PcmLoader::insert(const QString &cacheKey, const PcmSoundPtr &sound)
{
    if (!sound || sound->bytes() > m_limit)
        return; // too big to keep: it plays, but is decoded again next time
    // m_bytes must equal the sum over all entries, so a replaced sound is subtracted before the
    // new one is added.
    auto it = m_entries.find(cacheKey);
    if (it != m_entries.end())
        m_bytes -= it->sound->bytes();
    // The new entry gets the highest counter and fits the limit by itself, so evict() removes the
    // older ones and leaves it in place.
    m_entries.insert(cacheKey, Entry{sound, ++m_useCounter});
    m_bytes += sound->bytes();
    evict();
}

// Drops the entry with the smallest lastUse until the total fits. With a limit of 32 MB, 20 MB and
// 10 MB cached and 8 MB added, the total is 38 MB; if the 20 MB sound is the oldest, dropping it
// leaves 18 MB. An output still holding a dropped sound keeps its samples alive.
void PcmLoader::evict()
{
    while (m_bytes > m_limit && !m_entries.isEmpty()) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        m_bytes -= oldest->sound->bytes();
        m_entries.erase(oldest);
    }
}

// A negative limit counts as 0, which empties the cache and makes insert() refuse any sound that
// has samples.
void PcmLoader::setCacheLimit(qint64 bytes)
{
    m_limit = qMax<qint64>(0, bytes);
    evict();
}

// Running loads are not cancelled and put their sounds into the cache when they end.
void PcmLoader::clearCache()
{
    m_entries.clear();
    m_bytes = 0;
}

// Does not look in the cache, so call find() first or a cached sound is decoded again.
void PcmLoader::load(const QString &key, const PcmSource &source, QObject *context, Callback done)
{
    Job *job = m_jobs.value(key);
    if (!job) {
        job = new Job(this, key, source);
        m_jobs.insert(key, job);
        job->start();
    }
    // Adding the waiter after start() loses nothing: even an immediate failure reaches jobDone()
    // through the event loop.
    job->waiters.append({QPointer<QObject>(context), std::move(done)});
}

void PcmLoader::jobDone(Job *job, PcmSoundPtr sound, const QString &error)
{
    // Taken out before the callbacks run, so a callback that loads the same key starts a new job
    // instead of joining one that has ended.
    if (m_jobs.value(job->key()) == job)
        m_jobs.remove(job->key());
    // Cached before the callbacks, so they can already find() it. A failure is not remembered, and
    // the next load() tries again.
    if (sound)
        insert(rateKey(job->key(), 1.0), sound);
    else
        console::warn(QStringLiteral("sound %1: %2").arg(job->describe(), error));
    const QList<Job::Waiter> waiters = std::exchange(job->waiters, {});
    job->deleteLater();
    // The context is tested right before its own call, because an earlier callback may have
    // deleted it.
    for (const Job::Waiter &waiter : waiters)
        if (waiter.context)
            waiter.done(sound, error);
}
