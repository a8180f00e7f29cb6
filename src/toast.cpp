// toast: the floating text of each strike, its text source and the overlay layer's model.
#include "toast.h"

#include "config.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/wordlist.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <algorithm>

// ---- mytextClass ----

mytextClass::~mytextClass()
{
    // The connected lambda captures this object but its context is the store, which can outlive
    // it. Without this call, a later write of the key would run the lambda on a destroyed object.
    QObject::disconnect(m_listChanged);
}

// Decodes on demand and keeps the result until the key changes or another store takes over. The
// returned reference points into the cache, so it must not be held across a write to the store.
const mytextClass::Words &mytextClass::storedWords() const
{
    SettingsStore *store = SettingsStore::instance();
    // The remembered store is a QPointer that turns null when its store is destroyed, so a new
    // store is noticed even if it happens to sit at the same address.
    if (store != m_wordsFrom) {
        QObject::disconnect(m_listChanged);
        m_wordsFrom = store;
        m_words.reset();
        m_listChanged = QObject::connect(store, &SettingsStore::valueChanged, store, [this](const QString &key) {
            if (key == settingkeys::list)
                m_words.reset();
        });
    }
    if (!m_words) {
        Words words;
        const auto list = store->getString(settingkeys::list);
        // Two failures are kept apart here: a missing key sets this flag, while a value that can't
        // be decoded leaves the inner optional empty. Callers answer the two differently.
        words.missing = !list.has();
        if (list.has()) {
            words.words = wordlist::decode(*list.value);
            ++m_listDecodes;
        }
        m_words = std::move(words);
    }
    return *m_words;
}

std::optional<QString> mytextClass::getRandomStringFromPrefs() const
{
    const Words &stored = storedWords();
    if (stored.missing)
        return QStringLiteral("Error");
    if (!stored.words)
        return std::nullopt;
    if (stored.words->isEmpty())
        return QStringLiteral("Error");
    // bounded(n) gives 0 to n - 1, so the empty list has to be ruled out before this line.
    return stored.words->at(QRandomGenerator::global()->bounded(qsizetype(stored.words->size())));
}

void mytextClass::fetchAutoText()
{
    m_customText = SettingsStore::instance()->getString(settingkeys::autoText).valueOr(settingkeys::fallback::autoText);
}

// ---- Toast ----

void Toast::toast(QObject *, const QColor &color, qint64 tapCount)
{
    ToastOverlay::instance()->insert(color, tapCount);
}

// Below 100 the custom text is joined to the count itself, from 100 on a random word is joined to
// the whole hundreds: 37 gives the custom text and "+37", 250 gives a word and "+2". Each call
// picks a word afresh, so redrawing an entry can change its word even when the count stays the
// same.
QString Toast::drawText(qint64 n)
{
    mytextClass &source = mytextClass::singleton();
    const std::optional<QString> word = source.getRandomStringFromPrefs();
    // With an undecodable list the function returns here, before the refresh below, so the custom
    // text keeps its last value.
    if (!word)
        return n < 100 ? QStringLiteral("Bug+%1").arg(n) : QStringLiteral("Error+%1").arg(n / 100);
    // The custom text shown is the one of the last finished refresh; the refresh started by
    // this drawing shows at the next one.
    const QString custom = source.customText();
    source.fetchAutoText();
    return n < 100 ? QStringLiteral("%1+%2").arg(custom).arg(n) : QStringLiteral("%1+%2").arg(*word).arg(n / 100);
}

// The rise and fade delays add up to exactly the 500 ms minimum, so the usual answer is 0. If the
// step comes 480 ms after the start, it is 20.
qint64 Toast::remainingBeforeFade(qint64 elapsedMs)
{
    return elapsedMs >= kMinShownMs ? 0 : kMinShownMs - elapsedMs;
}

// ---- ToastOverlay ----

ToastOverlay::ToastOverlay(QObject *parent) : QAbstractListModel(parent) {}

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
    case OrderRole:
        // QML numbers are doubles. Ids count up from 1, so they convert exactly up to 2^53 and
        // keep their order.
        return double(e.id);
    case EdgeColorRole:
        return edgeColor(e.color);
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastOverlay::roleNames() const
{
    // The text is the role "text", bound straight to the text item's own property: a text
    // written into a property declared in QML is kept as a script value until the script
    // engine's collector runs, which at a strike a second comes about every thousand strikes.
    return {{LabelRole, "text"},          {TextColorRole, "textColor"},     {TopEdgeRole, "topEdge"},
            {LeftEdgeRole, "leftEdge"},   {TextOpacityRole, "textOpacity"}, {PointSizeRole, "pointSize"},
            {OrderRole, "order"},         {EdgeColorRole, "edgeColor"}};
}

double ToastOverlay::topEdge(int phase)
{
    // Indexed by phase: the text starts lowest and rises 20 units at each phase. Phases outside 0
    // to 2 are clamped to the nearest end.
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

QColor ToastOverlay::edgeColor(const QColor &textColor)
{
    // Lightness runs from 0 to 255, so black text (0) gets a white edge and white text (255) a
    // black one.
    QColor edge = textColor.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    edge.setAlphaF(0.5);
    return edge;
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
    // A point is 1/72 inch, so this inverts the toolkit's own conversion: at 96 dpi, 32 pixels
    // become 24 points. The 72.0 keeps the division fractional.
    return fontPixelSize() * 72.0 / dpi;
}

int ToastOverlay::runningTimers() const
{
    int n = 0;
    for (const Entry &e : m_entries)
        n += e.timer->isActive() ? 1 : 0;
    return n;
}

void ToastOverlay::insert(const QColor &color, qint64 tapCount)
{
    m_tapCount = tapCount;
    Entry e;
    // Ids start at 1, which leaves 0 free for the pool to mark a waiting item.
    e.id = m_nextId++;
    e.color = color;
    e.clock.start();
    e.timer = new QTimer(this);
    e.timer->setSingleShot(true);
    // A precise timer never fires early, so the fade step comes after the minimum time.
    e.timer->setTimerType(Qt::PreciseTimer);
    // The timer remembers the id and not the row, since rows shift when earlier entries are
    // removed.
    const quint64 id = e.id;
    connect(e.timer, &QTimer::timeout, this, [this, id] { step(id); });

    // Inserting redraws every entry, the new one last.
    const int row = count();
    for (Entry &old : m_entries)
        old.text = Toast::drawText(m_tapCount);
    e.text = Toast::drawText(m_tapCount);
    // The new text is drawn before this point, so whoever reads the row on the insert signal
    // already finds its label.
    beginInsertRows({}, row, row);
    m_entries.append(e);
    endInsertRows();
    if (row > 0)
        emit dataChanged(index(0), index(row - 1), {LabelRole});
    emit countChanged();
    m_entries[row].timer->start(Toast::kRiseDelayMs);
}

// Timeline of one entry with punctual timers: inserted at 0 ms, visible at 200, fading at 500,
// removed at 1000. The same single-shot timer is restarted for each stage.
void ToastOverlay::step(quint64 id)
{
    // The entry may have been dropped by clear() in the meantime, in which case there is nothing
    // left to advance.
    const int row = rowOf(id);
    if (row < 0)
        return;
    // This reference is used again after redraw(), so slots of dataChanged must not insert or
    // remove entries.
    Entry &e = m_entries[row];
    switch (e.phase) {
    case 0:
        e.phase = 1;
        redraw(row);
        e.timer->start(Toast::kFadeDelayMs);
        break;
    case 1:
        // A nonzero wait leaves the phase at 1, so the next timeout lands in this case again and
        // measures anew.
        if (const qint64 wait = Toast::remainingBeforeFade(e.clock.elapsed())) {
            e.timer->start(int(wait));
            break;
        }
        e.phase = 2;
        redraw(row);
        e.timer->start(Toast::kRemoveDelayMs);
        break;
    default:
        // Phase 2 ends here. By now the opacity animation, 100 ms long, has had 500 ms to finish,
        // so the row can go without a visible jump.
        remove(row);
        redrawAll();
        break;
    }
}

void ToastOverlay::remove(int row)
{
    // The pool looks up the entry's id, text and colour on the signal sent here, so the entry must
    // still be in the list. Taking it out first would leave the pool's item active.
    beginRemoveRows({}, row, row);
    Entry e = m_entries.takeAt(row);
    endRemoveRows();
    e.timer->stop();
    // The removal can run inside this timer's own timeout signal, so the timer must outlive the
    // call and is deleted later from the event loop.
    e.timer->deleteLater();
    emit countChanged();
}

void ToastOverlay::clear()
{
    while (count() > 0)
        remove(count() - 1);
}

// No roles are named in the signal, which means all of them: a phase change moves the place and
// the opacity along with the text.
void ToastOverlay::redraw(int row)
{
    m_entries[row].text = Toast::drawText(m_tapCount);
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
}

void ToastOverlay::redrawAll()
{
    for (int row = 0; row < count(); ++row)
        m_entries[row].text = Toast::drawText(m_tapCount);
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

// ---- ToastItemPool ----

namespace {
// What parks a waiting item at the start place.
const QList<int> kPlaceRoles{ToastOverlay::TopEdgeRole, ToastOverlay::LeftEdgeRole, ToastOverlay::TextOpacityRole,
                             ToastOverlay::PointSizeRole};
} // namespace

// The overlay must exist before the pool, as its signals drive every change of the slots.
ToastItemPool::ToastItemPool(QObject *parent) : QAbstractListModel(parent)
{
    ToastOverlay *overlay = ToastOverlay::instance();
    connect(overlay, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { inserted(first, last); });
    connect(overlay, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { aboutToBeRemoved(first, last); });
    connect(overlay, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                changed(topLeft.row(), bottomRight.row(), roles);
            });
    // Takes over entries inserted before the pool was made. With an empty overlay the range is 0
    // to -1 and the loop does nothing.
    inserted(0, overlay->count() - 1);
}

int ToastItemPool::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : items();
}

// An item in use passes the role on to the overlay's row for its id. A waiting one answers from
// its slot and from the phase 0 look, so its values follow the current window size.
QVariant ToastItemPool::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= items())
        return {};
    const Slot &slot = m_slots.at(index.row());
    if (role == ActiveRole)
        return slot.id != 0;
    ToastOverlay *overlay = ToastOverlay::instance();
    const int row = slot.id ? overlay->rowOf(slot.id) : -1;
    if (row >= 0)
        return overlay->data(overlay->index(row), role);
    // A waiting item: invisible at the start place, as a new text begins.
    switch (role) {
    case ToastOverlay::LabelRole:
        return slot.label;
    case ToastOverlay::TextColorRole:
        return slot.color;
    case ToastOverlay::TopEdgeRole:
        return ToastOverlay::topEdge(0);
    case ToastOverlay::LeftEdgeRole:
        return ToastOverlay::leftEdge();
    case ToastOverlay::TextOpacityRole:
        return ToastOverlay::opacity(0);
    case ToastOverlay::PointSizeRole:
        return ToastOverlay::fontPointSize();
    case ToastOverlay::OrderRole:
        return slot.order;
    case ToastOverlay::EdgeColorRole:
        return ToastOverlay::edgeColor(slot.color);
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastItemPool::roleNames() const
{
    // The overlay's role numbers and names are reused unchanged, which lets data() forward a role
    // as it is. The added role is numbered just after the last of them.
    QHash<int, QByteArray> names = ToastOverlay::instance()->roleNames();
    names.insert(ActiveRole, "active");
    return names;
}

int ToastItemPool::activeItems() const
{
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot &s) { return s.id != 0; }));
}

QVector3D ToastItemPool::startPlace()
{
    return QVector3D(float(ToastOverlay::leftEdge()), float(ToastOverlay::topEdge(0)),
                     float(ToastOverlay::fontPointSize()));
}

// Called with 0 it finds the first waiting item, because no text has that id.
int ToastItemPool::slotOf(quint64 id) const
{
    for (int i = 0; i < items(); ++i)
        if (m_slots.at(i).id == id)
            return i;
    return -1;
}

// Copies what the overlay shows for the slot's id. It needs the id still set and the entry still
// present; otherwise the slot keeps its earlier values.
void ToastItemPool::remember(int slot)
{
    Slot &s = m_slots[slot];
    ToastOverlay *overlay = ToastOverlay::instance();
    const int row = overlay->rowOf(s.id);
    if (row < 0)
        return;
    s.label = overlay->text(row);
    s.color = overlay->color(row);
    s.order = double(s.id);
}

void ToastItemPool::inserted(int first, int last)
{
    ToastOverlay *overlay = ToastOverlay::instance();
    for (int row = first; row <= last; ++row) {
        const quint64 id = overlay->idAt(row);
        int slot = slotOf(0);
        if (slot < 0) {
            slot = items();
            beginInsertRows({}, slot, slot);
            // The id and the copied values are in place before endInsertRows(), so the new item is
            // created with its text and marked active from the start.
            m_slots.append(Slot{id, {}, {}, 0});
            remember(slot);
            endInsertRows();
            continue;
        }
        // While still hidden, to the start place of the window as it is now, if it was resized
        // since the item was parked; then shown there.
        if (m_slots[slot].parkedAt != startPlace())
            emit dataChanged(index(slot), index(slot), kPlaceRoles);
        // Until this assignment data() answers with the waiting look, so the place signal above
        // has to come first to move the item while it is hidden.
        m_slots[slot].id = id;
        remember(slot);
        emit dataChanged(index(slot), index(slot));
    }
}

void ToastItemPool::aboutToBeRemoved(int first, int last)
{
    ToastOverlay *overlay = ToastOverlay::instance();
    for (int row = first; row <= last; ++row) {
        const int slot = slotOf(overlay->idAt(row));
        if (slot < 0)
            continue;
        // Must precede clearing the id, which is the key to the entry. It saves the last text for
        // the waiting item.
        remember(slot);
        m_slots[slot].id = 0;
        // First hidden (its animations off), then parked at the start place without a move.
        emit dataChanged(index(slot), index(slot), {ActiveRole});
        emit dataChanged(index(slot), index(slot), kPlaceRoles);
        m_slots[slot].parkedAt = startPlace();
    }
}

void ToastItemPool::changed(int first, int last, const QList<int> &roles)
{
    ToastOverlay *overlay = ToastOverlay::instance();
    for (int row = first; row <= last; ++row) {
        const int slot = slotOf(overlay->idAt(row));
        if (slot < 0)
            continue;
        remember(slot);
        // One signal per row, since neighbouring texts may sit in scattered slots. If texts 1 and
        // 2 hold slots 0 and 1, and text 1 goes before text 3 comes, overlay rows 0 and 1 map to
        // slots 1 and 0.
        emit dataChanged(index(slot), index(slot), roles);
    }
}

