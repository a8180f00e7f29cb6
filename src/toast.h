// toast: the floating text of each strike, its text source and the overlay layer's model.
#pragma once

#include "core/processwide.h"

#include <QAbstractListModel>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector3D>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class SettingsStore;
class QQmlEngine;
class QTimer;

// The text source of the floating texts, one for the whole process.
class mytextClass : public ProcessWide<mytextClass>
{
public:
    ~mytextClass();

    // The one text source, as every caller knows it.
    static mytextClass &singleton() { return *instance(); }

    // A word of "list" chosen uniformly at random, "Error" when "list" is missing or empty, no
    // value when the request fails ("list" is not a JSON array of texts).
    std::optional<QString> getRandomStringFromPrefs() const;
    // Refreshes the custom text from "autoText" ("Bug" when missing).
    void fetchAutoText();
    // The value of the last refresh, "Bug" before the first.
    QString customText() const { return m_customText; }
    // How often "list" has been decoded (tests and the benchmark).
    quint64 listDecodes() const { return m_listDecodes; }

private:
    // Made by the root only.
    friend class AppRoot;
    mytextClass() = default;

    // "list" as last decoded, kept until the key is written again: a strike draws its text
    // several times, and decoding the whole list each time made a long list cost every strike.
    struct Words {
        bool missing = true;
        std::optional<QStringList> words; // nothing: "list" is not a JSON array of texts
    };
    const Words &storedWords() const;

    QString m_customText = QStringLiteral("Bug");
    mutable std::optional<Words> m_words;
    mutable quint64 m_listDecodes = 0;
    mutable QPointer<SettingsStore> m_wordsFrom;
    mutable QMetaObject::Connection m_listChanged;
};

// The floating text of one strike: fades in, floats up and fades out within about a second.
class Toast
{
public:
    static constexpr int kRiseDelayMs = 200;   // phase 0 -> 1
    static constexpr int kFadeDelayMs = 300;   // phase 1 -> 2
    static constexpr int kMinShownMs = 500;    // phase 2 never comes earlier than this after the start
    static constexpr int kRemoveDelayMs = 500; // phase 2 -> removed
    static constexpr int kAnimationMs = 100;   // top and opacity changes

    // Shows one floating text in the overlay layer above every page, in `color`, for the tap
    // count `tapCount` the strike left. There is one window and so one overlay layer; `view`
    // names the striking view.
    static void toast(QObject *view, const QColor &color, qint64 tapCount);

    // The text of a floating text at one drawing, from the tap count and the text source.
    static QString drawText(qint64 tapCount);

    // How much longer phase 1 must last when the fade step comes `elapsedMs` after the start
    // (0: fade now).
    static qint64 remainingBeforeFade(qint64 elapsedMs);
};

// The overlay layer's floating texts, newest last (drawn on top). Each entry runs its own
// single-shot timer while it lives; with no entry nothing runs.
class ToastOverlay : public QAbstractListModel, public ProcessWide<ToastOverlay>
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int animationMs READ animationMs CONSTANT)
public:
    enum Role {
        LabelRole = Qt::UserRole + 1,
        TextColorRole,
        TopEdgeRole,
        LeftEdgeRole,
        TextOpacityRole,
        PointSizeRole,
        OrderRole, // grows with each new text: the newest is drawn on top
        EdgeColorRole,
    };

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_entries.size()); }
    int animationMs() const { return Toast::kAnimationMs; }

    // Inserts a floating text in phase 0 and starts its life; every text is drawn from then on
    // with `tapCount`, the count of the latest strike.
    void insert(const QColor &color, qint64 tapCount);

    // Look of one phase on the current window.
    static double topEdge(int phase);
    static double leftEdge();
    static double opacity(int phase);
    // The text's thin edge, in the other colour and half transparent: each colour reads on any
    // desktop, and only the text itself is drawn in the strike's colour.
    static QColor edgeColor(const QColor &textColor);
    static double fontPixelSize();
    // The same size as a point size for the text item (fractional pixel sizes need points).
    static double fontPointSize();

    // What one entry shows now (tests and the benchmark).
    QString text(int row) const { return m_entries.value(row).text; }
    int phase(int row) const { return m_entries.value(row).phase; }
    QColor color(int row) const { return m_entries.value(row).color; }
    // Timers alive: one per entry.
    int runningTimers() const;
    // Tests: drop every entry now.
    void clear();
    // The entry's identity, which stays while rows come and go; its row, or -1 once removed.
    quint64 idAt(int row) const { return m_entries.value(row).id; }
    int rowOf(quint64 id) const;

signals:
    void countChanged();

private:
    struct Entry {
        quint64 id = 0;
        QColor color;
        int phase = 0;
        QString text;
        QElapsedTimer clock; // monotonic: a wall-clock change cannot keep a text on screen
        QTimer *timer = nullptr;
    };

    // Made by the root only: QML shares it through create().
    friend class AppRoot;
    explicit ToastOverlay(QObject *parent = nullptr);
    void step(quint64 id);
    void remove(int row);
    void redraw(int row);
    void redrawAll();

    QList<Entry> m_entries;
    quint64 m_nextId = 1;
    qint64 m_tapCount = 0;
};

// The floating texts on a pool of text items, for the overlay layer: an item whose text is gone
// waits, hidden and parked at the start place, for the next text, since making a text item costs
// a strike more than everything else it does. Rows are items, not texts: the pool only grows, to
// the most texts shown at once. Items are assigned in order, so the texts' own order is the
// "order" role (drawn as z).
class ToastItemPool : public QAbstractListModel, public ProcessWide<ToastItemPool>
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum Role { ActiveRole = ToastOverlay::EdgeColorRole + 1 };

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Items in use, and all of them (tests and the benchmark).
    int activeItems() const;
    int items() const { return int(m_slots.size()); }

private:
    struct Slot {
        quint64 id = 0; // the text shown, 0 while the item waits
        QString label;  // what it showed last, kept so that a waiting item needs no new layout
        QColor color;
        double order = 0;
        QVector3D parkedAt; // left, top and font size of the start place it waits at
    };

    // Made by the root only, after the overlay it follows: QML shares it through create().
    friend class AppRoot;
    explicit ToastItemPool(QObject *parent = nullptr);
    void inserted(int first, int last);
    void aboutToBeRemoved(int first, int last);
    void changed(int first, int last, const QList<int> &roles);
    void remember(int slot);
    int slotOf(quint64 id) const;
    static QVector3D startPlace();

    QList<Slot> m_slots;
};

