#pragma once

#include "core/processwide.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

// Result of reading one key: empty when the key is missing or holds a value of another type,
// which reads as missing (the reader's default) everywhere: one wrong value must not stop a
// strike or a page. The store never converts.
template <typename T>
struct SettingRead {
    std::optional<T> value;

    bool has() const { return value.has_value(); }
    T valueOr(const T &fallback) const { return value ? *value : fallback; }
};

// The one persistent key-value map of the process, kept as a JSON object in a per-user file.
// The in-memory map is the truth: reads are synchronous and a write changes the map at once.
// Persisting is coalesced and done off the window thread (the file's text is built there too, so a
// write costs the window thread the same however large the settings are); the file is replaced
// atomically, so it is valid JSON after any sequence of writes, even if the process is killed
// mid-write, and a write that fails (a full disk, a read-only folder) leaves the file as it was,
// to be tried again at the next change and before the process ends; the file and its folder
// are this user's alone. Nothing a person wrote is lost without a trace: a file that is not one
// JSON object of at most kMaxFileBytes (not JSON, cut short, an array, too large, not a regular
// file at all) is moved aside, keeping the tap count when it can still be read there; a file
// that cannot be read is never written; and before a value of another type is first overwritten
// the file is copied aside.
class SettingsStore : public QObject, public ProcessWide<SettingsStore>
{
    Q_OBJECT
public:
    static constexpr const char *kPrefix = "zanbo.";
    // The most of a settings file that is read: above what the program itself can write (its
    // three free text fields take Qt's 32767 characters each, about 600 KB at the worst once
    // escaped), so that no file it wrote is ever set aside. Every write rewrites the whole file,
    // so this also bounds what a strike costs.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    // How far into a larger file the tap count is looked for, a piece at a time.
    static constexpr qint64 kMaxCountScanBytes = 64 * 1024 * 1024;

    // The process's store (instance()) is the root's, loaded from its file when first asked for.
    static QString defaultFilePath();

    explicit SettingsStore(const QString &filePath, QObject *parent = nullptr);
    ~SettingsStore() override;

    SettingRead<bool> getBool(const QString &key) const;
    SettingRead<qint64> getInt(const QString &key) const;
    SettingRead<double> getDouble(const QString &key) const;
    SettingRead<QString> getString(const QString &key) const;
    bool contains(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);

    // Calls `done` on this thread once every write made so far has reached the disk (or failed).
    // Dropped if `context` is destroyed first.
    void whenWritten(QObject *context, std::function<void()> done);

    // Blocks until the latest map is on disk. Used before the process ends.
    bool flush();

    QString filePath() const { return m_path; }
    // Where a file that could not be taken was moved at load time, if that happened.
    QString setAsidePath() const { return m_setAside; }
    // Where the file was copied before a value of another type was first overwritten.
    QString keptCopyPath() const { return m_keptCopy; }
    // The file exists but could not be read: it is left as it is and nothing is written.
    bool fileLeftAlone() const { return m_leaveFile; }
    quint64 writesCompleted() const { return m_diskGeneration; }

signals:
    void writeFailed(const QString &reason);
    // A key was written (the map, not yet the file).
    void valueChanged(const QString &key);

private:
    enum class Kind { Bool, Int, Double, String };
    void load();
    // Moves the file aside, saying why in one console line, and carries `count` over.
    void setAside(const QString &tag, const QString &why, std::optional<qint64> count);
    static std::optional<qint64> countIn(const QByteArray &bytes);
    static std::optional<qint64> scanForCount(const QString &path);
    template <typename T>
    SettingRead<T> wrongType(const QString &key, const QJsonValue &v, const char *wanted) const;
    QJsonValue raw(const QString &key) const;
    void set(const QString &key, const QJsonValue &value, Kind kind);
    static bool holds(const QJsonValue &value, Kind kind);
    void startWrite();
    void writeFinished(quint64 generation, bool ok, const QString &error);
    void reportWrite(bool ok, const QString &error);
    // Writes `changes` over `base` to the file; called on the worker, and by flush().
    static bool persist(const QString &path, const QJsonObject &base, const QHash<QString, QJsonValue> &changes,
                        const QString &copyTo, QString *error);
    static QString freeAsidePath(const QString &path, const QString &tag);

    QString m_path;
    QString m_setAside;
    QString m_keptCopy;
    bool m_leaveFile = false;
    mutable QSet<QString> m_reportedKeys; // keys whose wrong type has been said on the console
    bool m_copyPending = false; // the next write first copies the file to m_keptCopy
    // The file's object as loaded (members of other programs included), never changed, and the
    // values written since (keys without the prefix). A write hands both to the worker as they
    // are: copying them costs no more than the number of keys written.
    QJsonObject m_base;
    QHash<QString, QJsonValue> m_changes;
    quint64 m_generation = 0;       // bumped by every write to the map
    quint64 m_diskGeneration = 0;   // generation known to be on disk (or failed)
    std::atomic<quint64> m_workerGeneration{0};
    bool m_writing = false;
    bool m_writeQueued = false;
    bool m_failing = false; // the last write failed (said once on the console)
    struct Waiter {
        quint64 generation;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> done;
    };
    std::vector<Waiter> m_waiters;
    QThreadPool m_pool;
};
