#pragma once

#include "core/audio/pcmsound.h"
#include "core/processwide.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QIODevice;

// Where a sound comes from: a packaged asset ("audio/muyu.mp3", the file under ":/assets/"), a
// local file or an http/https address.
struct PcmSource
{
    enum Kind { Asset, File, Url };
    Kind kind = Asset;
    QString location;
};

// Decodes sounds to PCM once and keeps them in a cache bounded by bytes (least recently used
// sounds go first). Every load is asynchronous: decoding runs in the media framework's own
// threads and downloads in the network stack, so the window thread never waits. One load runs
// per source however many players ask for it.
class PcmLoader : public QObject, public ProcessWide<PcmLoader>
{
    Q_OBJECT
public:
    // The cache key of `source`, or an empty key and `error` for a source that cannot be loaded
    // at all (missing file, address that is not http/https). Local files are keyed with their
    // size and modification time, so an edited file is decoded again.
    QString keyFor(const PcmSource &source, QString *error) const;

    // The cached sound for `key` at `rate`, made now from the cached normal-speed sound if only
    // that one is cached; null when the source has not been decoded yet.
    PcmSoundPtr find(const QString &key, double rate);

    using Callback = std::function<void(PcmSoundPtr sound, const QString &error)>;
    // Loads the source (normal speed) and calls `done` later on the window thread, unless
    // `context` has been deleted by then. `done` is never called from inside load().
    void load(const QString &key, const PcmSource &source, QObject *context, Callback done);

    // A sound for `key` at `rate` made from `base`, cached.
    PcmSoundPtr atRate(const QString &key, const PcmSoundPtr &base, double rate);

    void setCacheLimit(qint64 bytes);
    qint64 cacheLimit() const { return m_limit; }
    qint64 cachedBytes() const { return m_bytes; }
    void clearCache();

    static int liveDecoders();
    static int liveDownloads();
    static int liveLoads();

    // Limits: the decoded length of one source, the size of one download.
    static constexpr qint64 kMaxSourcePcmBytes = 24 * 1024 * 1024;
    static constexpr qint64 kMaxDownloadBytes = 16 * 1024 * 1024;
    static constexpr int kDecodeTimeoutMs = 30000;
    static constexpr int kDownloadTimeoutMs = 60000;

private:
    // Made by the root only.
    friend class AppRoot;
    explicit PcmLoader(QObject *parent = nullptr);
    class Job;
    friend class Job;

    struct Entry
    {
        PcmSoundPtr sound;
        quint64 lastUse = 0;
    };
    static QString rateKey(const QString &key, double rate);
    PcmSoundPtr lookup(const QString &cacheKey);
    void insert(const QString &cacheKey, const PcmSoundPtr &sound);
    void evict();
    void jobDone(Job *job, PcmSoundPtr sound, const QString &error);

    QHash<QString, Entry> m_entries;
    QHash<QString, Job *> m_jobs;
    qint64 m_bytes = 0;
    qint64 m_limit = 32 * 1024 * 1024;
    quint64 m_useCounter = 0;
};
