#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class QQmlEngine;
class QTimer;

// The text source of the floating texts, one for the whole process.
class mytextClass
{
public:
    static mytextClass &singleton();

    // A word of "list" chosen uniformly at random, "Error" when "list" is missing or empty, no
    // value when the request fails ("list" is not a JSON array of texts).
    std::optional<QString> getRandomStringFromPrefs() const;
    // Refreshes the custom text from "autoText" ("Bug" when missing).
    void fetchAutoText();
    // The value of the last refresh, "Bug" before the first.
    QString customText() const { return m_customText; }

    // Tests: back to the state of a fresh process.
    static void reset();

private:
    QString m_customText = QStringLiteral("Bug");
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

    // Shows one floating text in the overlay layer above every page, in `color`. There is one
    // window and so one overlay layer; `view` names the striking view.
    static void toast(QObject *view, const QColor &color);

    // The text of a floating text at one drawing, from the tap count and the text source.
    static QString drawText();

    // How much longer phase 1 must last when the fade step comes `elapsedMs` after the start
    // (0: fade now).
    static qint64 remainingBeforeFade(qint64 elapsedMs);
};

// The overlay layer's floating texts, newest last (drawn on top). Each entry runs its own
// single-shot timer while it lives; with no entry nothing runs.
class ToastOverlay : public QAbstractListModel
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
    };

    static ToastOverlay *instance();
    static ToastOverlay *create(QQmlEngine *, QJSEngine *);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_entries.size()); }
    int animationMs() const { return Toast::kAnimationMs; }

    // Inserts a floating text in phase 0 and starts its life.
    void insert(const QColor &color);

    // Look of one phase on the current window.
    static double topEdge(int phase);
    static double leftEdge();
    static double opacity(int phase);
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

    explicit ToastOverlay(QObject *parent = nullptr);
    void step(quint64 id);
    void remove(int row);
    void redraw(int row);
    void redrawAll();
    int rowOf(quint64 id) const;

    QList<Entry> m_entries;
    quint64 m_nextId = 1;
};
