#pragma once

#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QStringList>

#include <memory>

// The real root window (MyApp.qml) with its page stack, under the offscreen platform. Find
// items by objectName and click them like a user would.
class AppHarness
{
public:
    explicit AppHarness(const QSize &size = QSize(162, 162));
    ~AppHarness();

    QQuickWindow *window() const { return m_window; }
    QQmlEngine *engine() const { return m_engine.get(); }
    QQuickItem *stack() const;
    QQuickItem *currentPage() const;
    int depth() const;
    // Waits until no page transition is running.
    bool waitForStackIdle(int timeoutMs = 3000);
    // Pushes a page by its module-relative QML file and waits for it.
    QQuickItem *push(const QString &page, const QVariantMap &properties = {});

    // First item with this objectName under `from` (default: the current page), depth first,
    // visible or not.
    QQuickItem *find(const QString &objectName, QQuickItem *from = nullptr) const;
    QList<QQuickItem *> findAll(const QString &objectName, QQuickItem *from = nullptr) const;
    // Items under `from` whose "text" property equals `text`.
    QQuickItem *findText(const QString &text, QQuickItem *from = nullptr) const;

    // Scrolls `item` into view if it sits in a Flickable, then clicks its centre.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    void longPress(QQuickItem *item, int holdMs = 700);
    void ensureVisible(QQuickItem *item);

    static QQuickItem *findIn(QQuickItem *root, const QString &objectName);

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow *m_window = nullptr;
};

// Collects the lines the program writes to its debug console while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;
    void clear();
};
