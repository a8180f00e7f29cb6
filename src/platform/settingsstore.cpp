/*
 * Keeps the program's settings in memory and mirrors them to a JSON file. Loading splits the file
 * into prefixed settings and foreign keys, and both go back out when a snapshot is written. A
 * change bumps a generation number and queues one write, which a pool thread carries out; the
 * result returns to the store's own thread, which runs the waiters and starts another write if
 * newer changes exist. flush() skips the queue and writes on the calling thread, which the
 * destructor relies on.
 */
#include "settingsstore.h"

#include "console.h"

#include <QCborValue>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {
std::unique_ptr<SettingsStore> g_instance;
// Read only when instance() creates the store, so a change has no effect on one that already
// exists.
QString g_pathOverride;

const char *typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool: return "boolean";
    case QJsonValue::Double: return "number";
    case QJsonValue::String: return "text";
    case QJsonValue::Array: return "array";
    case QJsonValue::Object: return "object";
    default: return "null";
    }
}

// The empty optional tells the caller that no usable value was found; the stored value itself
// stays as it was.
template <typename T>
SettingRead<T> wrongType(const QString &key, const QJsonValue &v, const char *wanted)
{
    console::warn(QStringLiteral("settings: \"%1\" holds a %2, not a %3").arg(key, typeName(v), wanted));
    return SettingRead<T>{std::nullopt, false};
}
} // namespace

SettingsStore *SettingsStore::instance()
{
    if (!g_instance) {
        g_instance = std::make_unique<SettingsStore>(g_pathOverride.isEmpty() ? defaultFilePath()
                                                                              : g_pathOverride);
        // Writes already made must reach the disk however the event loop ends.
        if (auto *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, g_instance.get(),
                             [] { if (g_instance) g_instance->flush(); });
    }
    return g_instance.get();
}

void SettingsStore::resetInstance(const QString &filePath)
{
    // Destroying the old store flushes it to its old path. The next instance() call opens the new
    // one, or the default file if the path is empty.
    g_instance.reset();
    g_pathOverride = filePath;
}

QString SettingsStore::defaultFilePath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.zanbo");
    return dir + QStringLiteral("/settings.json");
}

SettingsStore::SettingsStore(const QString &filePath, QObject *parent)
    : QObject(parent), m_path(filePath)
{
    // With a single worker, two writes of the same file cannot overlap or finish out of order.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(2000);
    load();
}

SettingsStore::~SettingsStore()
{
    flush();
}

void SettingsStore::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return; // missing file: empty store
    const QByteArray data = file.readAll();
    file.close();
    // A blank file counts as an empty store, not as a damaged one, so it is not set aside.
    if (data.trimmed().isEmpty())
        return;

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        // Keep the damaged file for the user instead of overwriting it with an empty map.
        QString aside = m_path + QStringLiteral(".corrupt-")
                        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        for (int i = 1; QFileInfo::exists(aside); ++i)
            aside = aside.section(QLatin1Char('~'), 0, 0) + QStringLiteral("~%1").arg(i);
        if (QFile::rename(m_path, aside))
            m_setAside = aside;
        console::warn(QStringLiteral("settings: %1 is not valid JSON (%2); kept as %3")
                          .arg(m_path, error.errorString(), m_setAside));
        return;
    }
    if (!doc.isObject())
        return; // the next write replaces it with an object

    const QJsonObject root = doc.object();
    const QString prefix = QString::fromLatin1(kPrefix);
    // Settings lose their prefix in memory. Keys without it are held apart so that snapshot() can
    // return them unchanged.
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key().startsWith(prefix))
            m_values.insert(it.key().mid(prefix.size()), it.value());
        else
            m_foreign.insert(it.key(), it.value());
    }
}

QJsonValue SettingsStore::raw(const QString &key) const
{
    return m_values.value(key);
}

bool SettingsStore::contains(const QString &key) const
{
    return m_values.contains(key);
}

SettingRead<bool> SettingsStore::getBool(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (!v.isBool())
        return wrongType<bool>(key, v, "boolean");
    return {v.toBool(), true};
}

SettingRead<qint64> SettingsStore::getInt(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (v.isDouble()) {
        // The CBOR value keeps 64-bit integers exact. As a double, 9007199254740993 would come
        // back as 9007199254740992.
        const QCborValue c = QCborValue::fromJsonValue(v);
        if (c.isInteger())
            return {c.toInteger(), true};
        const double d = v.toDouble();
        // Accepts a whole number held as a double, while 2.5 falls through to the wrong-type
        // result. The bound stays just under 2^63, about 9.22e18, beyond which the cast would be
        // undefined.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return {static_cast<qint64>(d), true};
    }
    return wrongType<qint64>(key, v, "integer");
}

SettingRead<double> SettingsStore::getDouble(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (!v.isDouble())
        return wrongType<double>(key, v, "number");
    return {v.toDouble(), true};
}

SettingRead<QString> SettingsStore::getString(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (!v.isString())
        return wrongType<QString>(key, v, "text");
    return {v.toString(), true};
}

void SettingsStore::setBool(const QString &key, bool value) { set(key, value); }
void SettingsStore::setInt(const QString &key, qint64 value) { set(key, value); }
void SettingsStore::setDouble(const QString &key, double value) { set(key, value); }
void SettingsStore::setString(const QString &key, const QString &value) { set(key, value); }

void SettingsStore::set(const QString &key, const QJsonValue &value)
{
    m_values.insert(key, value);
    // Setting an equal value counts as a change too. The number rises before the signal, so a slot
    // that calls whenWritten() waits for this value.
    ++m_generation;
    emit valueChanged(key);
    // No timer is needed while a write runs: writeFinished() sees the higher generation and starts
    // the next one.
    if (!m_writeQueued && !m_writing) {
        m_writeQueued = true;
        // Coalesce a burst of writes made in one turn of the event loop into one file write.
        QTimer::singleShot(0, this, [this] {
            m_writeQueued = false;
            startWrite();
        });
    }
}

QByteArray SettingsStore::snapshot() const
{
    QJsonObject root = m_foreign;
    const QString prefix = QString::fromLatin1(kPrefix);
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        root.insert(prefix + it.key(), it.value());
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Works from its arguments alone, since it runs on the pool thread as well as in flush().
// QSaveFile fills a temporary file and replaces the target on commit, so a failed write leaves the
// previous file intact.
bool SettingsStore::writeFile(const QString &path, const QByteArray &data, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(data);
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void SettingsStore::startWrite()
{
    if (m_writing || m_diskGeneration == m_generation)
        return;
    m_writing = true;
    const quint64 generation = m_generation;
    // The copy is taken on the store's thread, so the worker never reads the maps while set()
    // changes them.
    const QByteArray data = snapshot();
    const QString path = m_path;
    QPointer<SettingsStore> self(this);
    m_pool.start([this, self, generation, data, path] {
        QString error;
        const bool ok = writeFile(path, data, &error);
        // Recorded by the worker itself, so flush() can see the success even if the event loop
        // never delivers writeFinished().
        if (ok)
            m_workerGeneration.store(generation);
        QMetaObject::invokeMethod(
            self, [this, generation, ok, error] { writeFinished(generation, ok, error); },
            Qt::QueuedConnection);
    });
}

void SettingsStore::writeFinished(quint64 generation, bool ok, const QString &error)
{
    m_writing = false;
    // Advances after a failure too, so a bad disk causes no endless retry and waiters are still
    // released. m_workerGeneration stays behind in that case, which makes flush() try again.
    if (generation > m_diskGeneration)
        m_diskGeneration = generation;
    if (!ok) {
        // The value stays in memory for the rest of the process.
        console::warn(QStringLiteral("settings: could not write %1: %2").arg(m_path, error));
        emit writeFailed(error);
    }
    // Run the waiters whose writes are now settled.
    std::vector<Waiter> ready;
    // If generation 4 finishes while the store is at 6, waiters for 4 leave the list and those for
    // 5 and 6 stay. They are moved out before running because a callback may call whenWritten()
    // and grow the list.
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        if (it->generation <= m_diskGeneration) {
            ready.push_back(std::move(*it));
            it = m_waiters.erase(it);
        } else {
            ++it;
        }
    }
    if (m_generation > m_diskGeneration)
        startWrite();
    // A waiter given a context is skipped once that object is gone; one given none runs
    // regardless.
    for (auto &w : ready)
        if (!w.hasContext || w.context)
            w.done();
}

void SettingsStore::whenWritten(QObject *context, std::function<void()> done)
{
    if (m_generation == m_diskGeneration && !m_writing && !m_writeQueued) {
        // Nothing pending: still answer asynchronously, like a completed write would.
        QPointer<QObject> ctx(context);
        const bool hasContext = context != nullptr;
        QTimer::singleShot(0, this, [ctx, hasContext, done = std::move(done)] {
            if (!hasContext || ctx)
                done();
        });
        return;
    }
    // Tied to the current generation, so later changes do not delay it.
    m_waiters.push_back({m_generation, QPointer<QObject>(context), context != nullptr, std::move(done)});
}

bool SettingsStore::flush()
{
    // Waiting first keeps this thread and the worker from writing together, and settles
    // m_workerGeneration before it is compared.
    m_pool.waitForDone();
    if (m_workerGeneration.load() >= m_generation)
        return true;
    QString error;
    const bool ok = writeFile(m_path, snapshot(), &error);
    if (ok)
        m_workerGeneration.store(m_generation);
    else
        console::warn(QStringLiteral("settings: could not write %1: %2").arg(m_path, error));
    return ok;
}
