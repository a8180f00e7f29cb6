/*
 * Keeps settings in memory and writes them as one JSON file on a worker thread. load() fills
 * m_base, the setters collect newer values in m_changes, and a write merges the two. Each change
 * raises m_generation; m_diskGeneration is the last generation whose write has ended, well or
 * badly, and m_workerGeneration the last one that reached the disk. set() queues startWrite(), the
 * worker runs persist(), and writeFinished() comes back through the event loop to start the next
 * write and run the waiters. flush() does the remaining work without the event loop.
 */
#include "core/settingsstore.h"

#include "core/console.h"
#include "core/regularfile.h"
#include "core/settingskeys.h"

#include <QCborValue>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Names a stored value's type for the console; the default also takes in an undefined value.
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

} // namespace

// AppDataLocation contains the organization and application names, so these must be set before the
// path is asked for.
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
    // One thread keeps file writes from overlapping; it ends after two idle seconds.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(2000);
    load();
    // Writes already made must reach the disk however the event loop ends.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
}

// flush() also waits for the worker, whose task uses this object's members.
SettingsStore::~SettingsStore()
{
    flush();
}

// Adds the tag and the time to the path, then ~1, ~2 and so on to that same stem until the name is
// free, so two copies made within one second get different names.
QString SettingsStore::freeAsidePath(const QString &path, const QString &tag)
{
    QString aside = path + QLatin1Char('.') + tag + QLatin1Char('-')
                    + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    const QString stem = aside;
    for (int i = 1; QFileInfo::exists(aside); ++i)
        aside = stem + QStringLiteral("~%1").arg(i);
    return aside;
}

// Fills m_base from the file. Every outcome other than a readable JSON object leaves it empty,
// except for a tap count that setAside() may put back.
void SettingsStore::load()
{
    const regularfile::Result file = regularfile::read(m_path, kMaxFileBytes);
    switch (file.outcome) {
    case regularfile::Outcome::Missing:
        return; // empty store
    case regularfile::Outcome::Unreadable:
        // There is a file but it cannot be read: writing would replace what it holds.
        m_leaveFile = true;
        console::warn(QStringLiteral("settings: cannot read %1 (%2); settings are kept in memory only and the file "
                                     "is left as it is")
                          .arg(m_path, file.error));
        return;
    case regularfile::Outcome::NotRegular:
        return setAside(QStringLiteral("notafile"), QStringLiteral("is not a regular file"), std::nullopt);
    case regularfile::Outcome::TooLarge:
        // The arguments are evaluated first, so scanForCount() reads the file before setAside()
        // renames it. It reads the file anew because the count may lie beyond the first
        // kMaxFileBytes bytes.
        return setAside(QStringLiteral("toolarge"), QStringLiteral("is larger than %1 bytes").arg(kMaxFileBytes),
                        scanForCount(m_path));
    case regularfile::Outcome::Read:
        break;
    }
    // A blank file holds nothing to keep, so it is an empty store and not corrupt JSON.
    if (file.data.trimmed().isEmpty())
        return;

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.data, &error);
    if (error.error != QJsonParseError::NoError)
        return setAside(QStringLiteral("corrupt"), QStringLiteral("is not valid JSON (%1)").arg(error.errorString()),
                        countIn(file.data));
    if (!doc.isObject())
        return setAside(QStringLiteral("corrupt"), QStringLiteral("holds JSON that is not an object"),
                        countIn(file.data));
    m_base = doc.object();
}

void SettingsStore::setAside(const QString &tag, const QString &why, std::optional<qint64> count)
{
    // Kept for the user instead of being overwritten; what cannot be moved is not written either.
    const QString aside = freeAsidePath(m_path, tag);
    if (QFile::rename(m_path, aside))
        m_setAside = aside;
    else
        m_leaveFile = true;
    QString line = m_leaveFile
                       ? QStringLiteral("settings: %1 %2 and cannot be moved aside; settings are kept in memory only")
                             .arg(m_path, why)
                       : QStringLiteral("settings: %1 %2; kept as %3").arg(m_path, why, m_setAside);
    if (count) {
        line += QStringLiteral("; the tap count %1 is kept").arg(*count);
        // Goes into m_base under the full prefixed name, as if it had been loaded; no valueChanged
        // is emitted.
        m_base.insert(QLatin1String(kPrefix) + settingkeys::tapCount, *count);
        if (!m_leaveFile) {
            // Written at once: the next start must find the count in a file of its own.
            ++m_generation;
            // While this is set, set() queues no second write and whenWritten() does not answer as
            // if nothing were pending.
            m_writeQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_writeQueued = false;
                startWrite();
            });
        }
    }
    console::warn(line);
}

// Finds the tap count in bytes that need not be valid JSON. A member ending in "120," gives 120;
// "12" at the end of the bytes, or "12.5", gives nothing, because a comma or closing bracket must
// follow the digits.
std::optional<qint64> SettingsStore::countIn(const QByteArray &bytes)
{
    // The member whole, its number ended by what may follow a value in JSON: a file cut off
    // inside the number tells nothing.
    static const QRegularExpression member(
        QStringLiteral("\"%1\"\\s*:\\s*(-?(?:0|[1-9][0-9]*))(?=\\s*[,}\\]])")
            .arg(QRegularExpression::escape(QLatin1String(kPrefix) + settingkeys::tapCount)));
    // Latin-1 maps each byte to one character, so broken UTF-8 elsewhere cannot disturb the match.
    const QRegularExpressionMatch match = member.match(QString::fromLatin1(bytes));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // A number too large for 64 bits sets ok to false and counts as not found.
    const qint64 count = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

std::optional<qint64> SettingsStore::scanForCount(const QString &path)
{
    QFile file;
    QString error;
    if (regularfile::open(file, path, &error) != regularfile::Outcome::Read)
        return std::nullopt;
    // Pieces overlap by more than a member takes, so none is missed at a seam.
    constexpr qint64 kPiece = 64 * 1024;
    // Each window is the last 256 bytes read plus a new piece, at most 65792 bytes. A number cut
    // off at the end of one window is whole in the next.
    constexpr qsizetype kOverlap = 256;
    QByteArray window;
    for (qint64 done = 0; done < kMaxCountScanBytes;) {
        const QByteArray piece = file.read(std::min(kPiece, kMaxCountScanBytes - done));
        if (piece.isEmpty())
            break;
        done += piece.size();
        window = window.right(kOverlap) + piece;
        if (const auto count = countIn(window))
            return count;
    }
    return std::nullopt;
}

// The one lookup behind all getters: a value set in this process wins over the loaded one.
// m_changes uses bare keys, m_base prefixed ones; a key in neither gives an undefined value.
QJsonValue SettingsStore::raw(const QString &key) const
{
    const auto changed = m_changes.constFind(key);
    if (changed != m_changes.constEnd())
        return *changed;
    return m_base.value(QLatin1String(kPrefix) + key);
}

// Returns the same empty result as a missing key, so the caller's fallback applies.
template <typename T>
SettingRead<T> SettingsStore::wrongType(const QString &key, const QJsonValue &v, const char *wanted) const
{
    // Said once per key, not at every strike that reads it.
    if (!m_reportedKeys.contains(key)) {
        m_reportedKeys.insert(key);
        console::warn(QStringLiteral("settings: \"%1\" holds a %2, not %3; read as missing")
                          .arg(key, QLatin1String(typeName(v)), QLatin1String(wanted)));
    }
    return {};
}

// True also for a value of the wrong type, which the typed getters read as missing.
bool SettingsStore::contains(const QString &key) const
{
    return !raw(key).isUndefined();
}

SettingRead<bool> SettingsStore::getBool(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (!v.isBool())
        return wrongType<bool>(key, v, "a boolean");
    return {v.toBool()};
}

SettingRead<qint64> SettingsStore::getInt(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (v.isDouble()) {
        // A value held as an integer is returned directly, without a double, which is exact only
        // up to 2^53.
        const QCborValue c = QCborValue::fromJsonValue(v);
        if (c.isInteger())
            return {c.toInteger()};
        const double d = v.toDouble();
        // 3.0 passes and 3.5 does not. The bound stays below 2^63, about 9.22e18, so the cast
        // cannot overflow.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return {static_cast<qint64>(d)};
    }
    return wrongType<qint64>(key, v, "an integer");
}

SettingRead<double> SettingsStore::getDouble(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (!v.isDouble())
        return wrongType<double>(key, v, "a number");
    return {v.toDouble()};
}

SettingRead<QString> SettingsStore::getString(const QString &key) const
{
    const QJsonValue v = raw(key);
    if (v.isUndefined())
        return {};
    if (!v.isString())
        return wrongType<QString>(key, v, "a text");
    return {v.toString()};
}

void SettingsStore::setBool(const QString &key, bool value) { set(key, value, Kind::Bool); }
void SettingsStore::setInt(const QString &key, qint64 value) { set(key, value, Kind::Int); }
void SettingsStore::setDouble(const QString &key, double value) { set(key, value, Kind::Double); }
void SettingsStore::setString(const QString &key, const QString &value) { set(key, value, Kind::String); }

// Kind::Int must accept the same numbers as getInt(), or a readable count would be treated as a
// value of another type when replaced. Kind::Double takes whole numbers too, since JSON has one
// number type.
bool SettingsStore::holds(const QJsonValue &v, Kind kind)
{
    switch (kind) {
    case Kind::Bool: return v.isBool();
    case Kind::Double: return v.isDouble();
    case Kind::String: return v.isString();
    case Kind::Int:
        if (!v.isDouble())
            return false;
        if (QCborValue::fromJsonValue(v).isInteger())
            return true;
        const double d = v.toDouble();
        return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18;
    }
    return false;
}

// Takes effect in memory at once; the file follows later. The old value has to be looked at before
// m_changes is updated, because raw() would then return the new one.
void SettingsStore::set(const QString &key, const QJsonValue &value, Kind kind)
{
    if (m_keptCopy.isEmpty() && !m_leaveFile) {
        // Once per process, the file as it was is copied aside before a value of another type
        // replaces what someone wrote there.
        const QJsonValue old = raw(key);
        if (!old.isUndefined() && !holds(old, kind)) {
            m_keptCopy = freeAsidePath(m_path, QStringLiteral("kept"));
            m_copyPending = true;
            // Indexed by the enum's number, so these texts must keep the order of Kind.
            static const char *const kinds[] = {"a boolean", "an integer", "a number", "a text"};
            console::warn(QStringLiteral("settings: \"%1\" held a %2 and now gets %3; the file as it was is kept as %4")
                              .arg(key, QLatin1String(typeName(old)), QLatin1String(kinds[int(kind)]), m_keptCopy));
        }
    }
    m_changes.insert(key, value);
    ++m_generation;
    // Emitted after the insert, so a listener that reads the key gets the new value.
    emit valueChanged(key);
    // With a write under way nothing is queued: writeFinished() sees the higher m_generation and
    // starts the next write itself.
    if (!m_writeQueued && !m_writing) {
        m_writeQueued = true;
        // Coalesce a burst of writes made in one turn of the event loop into one file write.
        QTimer::singleShot(0, this, [this] {
            m_writeQueued = false;
            startWrite();
        });
    }
}

// Runs on the worker and, from flush(), on the caller's thread, so it works on its arguments alone
// and touches no member.
bool SettingsStore::persist(const QString &path, const QJsonObject &base, const QHash<QString, QJsonValue> &changes,
                            const QString &copyTo, QString *error)
{
    // The copy has to come before the replacement, while the path still holds the old contents; if
    // it fails, nothing is written.
    if (!copyTo.isEmpty() && QFileInfo::exists(path) && !QFile::copy(path, copyTo)) {
        *error = QStringLiteral("could not keep a copy as %1").arg(copyTo);
        return false;
    }
    // Starting from the whole loaded object carries over entries that this program never set.
    QJsonObject root = base;
    const QString prefix = QString::fromLatin1(kPrefix);
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        root.insert(prefix + it.key(), it.value());
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Compact);

    // A write that fails (a full disk, a read-only folder) leaves the file as it was.
    return regularfile::makePrivateFolder(QFileInfo(path).absolutePath(), error)
           && regularfile::replace(path, data, error);
}

void SettingsStore::startWrite()
{
    // A queued call may find its changes already written, or a write still running; the end of
    // that write starts the next.
    if (m_writing || m_diskGeneration == m_generation)
        return;
    if (m_leaveFile) {
        // Said once at load time; the values live on in memory.
        return writeFinished(m_generation, false, QStringLiteral("the file could not be read and is left as it is"));
    }
    m_writing = true;
    // Taken together with the values below. A set() during the write detaches m_changes, so the
    // worker's snapshot still matches this number.
    const quint64 generation = m_generation;
    // Shared, not copied: the file's text is built on the worker.
    const QJsonObject base = m_base;
    const QHash<QString, QJsonValue> changes = m_changes;
    const QString copyTo = m_copyPending ? m_keptCopy : QString();
    m_copyPending = false;
    const QString path = m_path;
    QPointer<SettingsStore> self(this);
    m_pool.start([this, self, generation, base, changes, copyTo, path] {
        QString error;
        const bool ok = persist(path, base, changes, copyTo, &error);
        // Stored on the worker itself, so flush() can see the success before the queued
        // writeFinished() has run.
        if (ok)
            m_workerGeneration.store(generation);
        // Queued to the store's thread, where the flags and waiters are used without a lock; the
        // call is dropped if the store is gone by then.
        QMetaObject::invokeMethod(
            self, [this, generation, ok, error] { writeFinished(generation, ok, error); },
            Qt::QueuedConnection);
    });
}

void SettingsStore::reportWrite(bool ok, const QString &error)
{
    // Said when writing starts to fail and when it works again, not at every strike between:
    // the values stay in memory, the file keeps what it held, and every change tries again.
    if (!ok && !m_failing && !m_leaveFile)
        console::warn(QStringLiteral("settings: could not write %1 (%2); it keeps what it held before, and each "
                                     "change tries again")
                          .arg(m_path, error));
    else if (ok && m_failing)
        console::warn(QStringLiteral("settings: %1 is written again").arg(m_path));
    // Three failures and then a success give two lines: one at the first failure, one at the
    // success.
    m_failing = !ok;
}

void SettingsStore::writeFinished(quint64 generation, bool ok, const QString &error)
{
    m_writing = false;
    // Advances after a failure too; otherwise the check below would retry a failing write without
    // pause and its waiters would never run. If generation 5 fails while m_generation is 7,
    // waiters up to 5 run and a write of 7 starts.
    if (generation > m_diskGeneration)
        m_diskGeneration = generation;
    // A failure that a later write (flush()) has made good since is no news.
    if (ok || generation > m_workerGeneration.load())
        reportWrite(ok, error);
    if (!ok)
        emit writeFailed(error);
    // Run the waiters whose writes are now settled.
    std::vector<Waiter> ready;
    // Moved out before being called, since done() may call whenWritten() and change m_waiters
    // during the loop.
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
    for (auto &w : ready)
        if (!w.hasContext || w.context)
            w.done();
}

// Calls done() once the write of everything set so far has ended, even if it failed; later changes
// do not delay it. With a context, done() is skipped if that object has been deleted; a null
// context means it runs regardless.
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
    m_waiters.push_back({m_generation, QPointer<QObject>(context), context != nullptr, std::move(done)});
}

// Returns true when all changes are on disk. It blocks and writes on the calling thread, which
// also gives a write that failed on the worker another try.
bool SettingsStore::flush()
{
    m_pool.waitForDone();
    // m_diskGeneration would not do here: it waits for the event loop and also counts failures. If
    // the worker stored 4 and m_generation is 6, the rest is written below.
    if (m_workerGeneration.load() >= m_generation)
        return true;
    if (m_leaveFile)
        return false;
    QString error;
    const QString copyTo = m_copyPending ? m_keptCopy : QString();
    m_copyPending = false;
    const bool ok = persist(m_path, m_base, m_changes, copyTo, &error);
    if (ok)
        m_workerGeneration.store(m_generation);
    reportWrite(ok, error);
    return ok;
}
