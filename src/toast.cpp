#include "toast.h"

#include "config.h"
#include "muyu.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QScreen>
#include <QStringList>
#include <QTimer>

// ---- mytextClass ----

mytextClass &mytextClass::singleton()
{
    static mytextClass *source = new mytextClass;
    return *source;
}

std::optional<QString> mytextClass::getRandomStringFromPrefs() const
{
    const auto list = SettingsStore::instance()->getString(QStringLiteral("list"));
    if (!list.ok)
        return std::nullopt;
    if (!list.has())
        return QStringLiteral("Error");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(list.value->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList words;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return std::nullopt;
        words.append(v.toString());
    }
    if (words.isEmpty())
        return QStringLiteral("Error");
    return words.at(QRandomGenerator::global()->bounded(qsizetype(words.size())));
}

void mytextClass::fetchAutoText()
{
    const auto text = SettingsStore::instance()->getString(QStringLiteral("autoText"));
    if (!text.ok)
        return;
    m_customText = text.valueOr(QStringLiteral("Bug"));
}

void mytextClass::reset()
{
    singleton().m_customText = QStringLiteral("Bug");
}

// ---- Toast ----

void Toast::toast(QObject *, const QColor &color)
{
    ToastOverlay::instance()->insert(color);
}

QString Toast::drawText()
{
    const qint64 n = TapCounter::getTapCount();
    mytextClass &source = mytextClass::singleton();
    const std::optional<QString> word = source.getRandomStringFromPrefs();
    if (!word)
        return n < 100 ? QStringLiteral("Bug+%1").arg(n) : QStringLiteral("Error+%1").arg(n / 100);
    // The custom text shown is the one of the last finished refresh; the refresh started by
    // this drawing shows at the next one.
    const QString custom = source.customText();
    source.fetchAutoText();
    return n < 100 ? QStringLiteral("%1+%2").arg(custom).arg(n) : QStringLiteral("%1+%2").arg(*word).arg(n / 100);
}

qint64 Toast::remainingBeforeFade(qint64 elapsedMs)
{
    return elapsedMs >= kMinShownMs ? 0 : kMinShownMs - elapsedMs;
}

// ---- ToastOverlay ----

ToastOverlay::ToastOverlay(QObject *parent) : QAbstractListModel(parent) {}

ToastOverlay *ToastOverlay::instance()
{
    static ToastOverlay *overlay = new ToastOverlay(QCoreApplication::instance());
    return overlay;
}

ToastOverlay *ToastOverlay::create(QQmlEngine *, QJSEngine *)
{
    ToastOverlay *overlay = instance();
    QQmlEngine::setObjectOwnership(overlay, QQmlEngine::CppOwnership);
    return overlay;
}

int ToastOverlay::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ToastOverlay::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Entry &e = m_entries.at(index.row());
    switch (role) {
    case LabelRole:
        return e.text;
    case TextColorRole:
        return e.color;
    case TopEdgeRole:
        return topEdge(e.phase);
    case LeftEdgeRole:
        return leftEdge();
    case TextOpacityRole:
        return opacity(e.phase);
    case PointSizeRole:
        return fontPointSize();
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastOverlay::roleNames() const
{
    return {{LabelRole, "label"},         {TextColorRole, "textColor"},     {TopEdgeRole, "topEdge"},
            {LeftEdgeRole, "leftEdge"},   {TextOpacityRole, "textOpacity"}, {PointSizeRole, "pointSize"}};
}

double ToastOverlay::topEdge(int phase)
{
    static constexpr double units[] = {40, 20, 0};
    return Config::scaledHeight(units[qBound(0, phase, 2)]);
}

double ToastOverlay::leftEdge()
{
    return Config::windowSide() - Config::scaledWidth(150);
}

double ToastOverlay::opacity(int phase)
{
    return phase == 1 ? 1.0 : 0.0;
}

double ToastOverlay::fontPixelSize()
{
    return Config::scaledPoints(32);
}

double ToastOverlay::fontPointSize()
{
    // Text items turn points into pixels with the toolkit's default resolution.
    int dpi = 96;
    if (!QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            dpi = qRound(screen->logicalDotsPerInchY());
    return fontPixelSize() * 72.0 / dpi;
}

int ToastOverlay::runningTimers() const
{
    int n = 0;
    for (const Entry &e : m_entries)
        n += e.timer->isActive() ? 1 : 0;
    return n;
}

void ToastOverlay::insert(const QColor &color)
{
    Entry e;
    e.id = m_nextId++;
    e.color = color;
    e.clock.start();
    e.timer = new QTimer(this);
    e.timer->setSingleShot(true);
    // A precise timer never fires early, so the fade step comes after the minimum time.
    e.timer->setTimerType(Qt::PreciseTimer);
    const quint64 id = e.id;
    connect(e.timer, &QTimer::timeout, this, [this, id] { step(id); });

    // Inserting redraws every entry, the new one last.
    const int row = count();
    for (Entry &old : m_entries)
        old.text = Toast::drawText();
    e.text = Toast::drawText();
    beginInsertRows({}, row, row);
    m_entries.append(e);
    endInsertRows();
    if (row > 0)
        emit dataChanged(index(0), index(row - 1), {LabelRole});
    emit countChanged();
    m_entries[row].timer->start(Toast::kRiseDelayMs);
}

void ToastOverlay::step(quint64 id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    Entry &e = m_entries[row];
    switch (e.phase) {
    case 0:
        e.phase = 1;
        redraw(row);
        e.timer->start(Toast::kFadeDelayMs);
        break;
    case 1:
        if (const qint64 wait = Toast::remainingBeforeFade(e.clock.elapsed())) {
            e.timer->start(int(wait));
            break;
        }
        e.phase = 2;
        redraw(row);
        e.timer->start(Toast::kRemoveDelayMs);
        break;
    default:
        remove(row);
        redrawAll();
        break;
    }
}

void ToastOverlay::remove(int row)
{
    beginRemoveRows({}, row, row);
    Entry e = m_entries.takeAt(row);
    endRemoveRows();
    e.timer->stop();
    e.timer->deleteLater();
    emit countChanged();
}

void ToastOverlay::clear()
{
    while (count() > 0)
        remove(count() - 1);
}

void ToastOverlay::redraw(int row)
{
    m_entries[row].text = Toast::drawText();
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
}

void ToastOverlay::redrawAll()
{
    for (int row = 0; row < count(); ++row)
        m_entries[row].text = Toast::drawText();
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {LabelRole});
}

int ToastOverlay::rowOf(quint64 id) const
{
    for (int row = 0; row < count(); ++row)
        if (m_entries.at(row).id == id)
            return row;
    return -1;
}
