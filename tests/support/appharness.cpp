/*
 * Loads the program's real QML window for a test, finds items by walking the visual tree from the
 * page stack's current page, and sends mouse events at their scene positions. Page and stack are
 * looked up again on each call, so they follow every push. Clicks first scroll the item into view
 * and wait for layout, since a position read earlier could be stale. The second half is a message
 * handler that is shared by the live ConsoleCapture objects and keeps the program's own log lines.
 */
#include "appharness.h"

#include "app.h"
#include "core/navigator.h"
#include "platform/desktop/windowcontroller.h"

#include <QMutex>
#include <QQmlProperty>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace {
// Parent before children, in childItems() order. With firstOnly, `out` must come in empty, because
// a non-empty list is the sign that stops the search.
void collect(QQuickItem *root, const QString &name, QList<QQuickItem *> &out, bool firstOnly)
{
    if (!root)
        return;
    if (root->objectName() == name) {
        out.append(root);
        if (firstOnly)
            return;
    }
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        collect(child, name, out, firstOnly);
        // Passes the stop up through every level of the recursion; the return above leaves only
        // the matching item's own call.
        if (firstOnly && !out.isEmpty())
            return;
    }
}

QQuickItem *textSearch(QQuickItem *root, const QString &text)
{
    if (!root)
        return nullptr;
    // An item without a "text" property gives an invalid QVariant, which also converts to an empty
    // string; the check keeps it from matching a search for empty text.
    const QVariant v = root->property("text");
    if (v.isValid() && v.toString() == text)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *hit = textSearch(child, text))
            return hit;
    return nullptr;
}
} // namespace

AppHarness::AppHarness(const QSize &size)
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    prepareEngine(*m_engine);
    m_engine->load(QUrl(QStringLiteral("qrc:/Zanbo/MyApp.qml")));
    // A QML file that fails to load leaves no root object, and m_window then stays null.
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (m_window) {
        WindowController::instance()->attach(m_window);
        m_window->resize(size);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window))
            qWarning("root window not exposed");
    }
}

AppHarness::~AppHarness()
{
    // Destroys the loaded root objects too, so m_window and all items found through it are
    // dangling from here on.
    m_engine.reset();
}

QQuickItem *AppHarness::stack() const
{
    return m_window ? findIn(m_window->contentItem(), QStringLiteral("pageStack")) : nullptr;
}

QQuickItem *AppHarness::currentPage() const
{
    QQuickItem *s = stack();
    return s ? s->property("currentItem").value<QQuickItem *>() : nullptr;
}

int AppHarness::depth() const
{
    QQuickItem *s = stack();
    return s ? s->property("depth").toInt() : 0;
}

bool AppHarness::waitForStackIdle(int timeoutMs)
{
    QQuickItem *s = stack();
    const bool ok = QTest::qWaitFor([s] { return !s->property("busy").toBool(); }, timeoutMs);
    // Lets the event loop run a little longer for work queued at the end of the transition; the
    // result was settled before.
    QTest::qWait(10);
    return ok;
}

QQuickItem *AppHarness::push(const QString &page, const QVariantMap &properties)
{
    // StackView.push is a JavaScript function; go the program's own way, through the navigator.
    Navigator::instance()->push(page, properties);
    waitForStackIdle();
    return currentPage();
}

QQuickItem *AppHarness::findIn(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> out;
    collect(root, objectName, out, true);
    // value(0) gives nullptr for an empty list, where first() would assert.
    return out.value(0);
}

QQuickItem *AppHarness::find(const QString &objectName, QQuickItem *from) const
{
    return findIn(from ? from : currentPage(), objectName);
}

QList<QQuickItem *> AppHarness::findAll(const QString &objectName, QQuickItem *from) const
{
    QList<QQuickItem *> out;
    collect(from ? from : currentPage(), objectName, out, false);
    return out;
}

QQuickItem *AppHarness::findText(const QString &text, QQuickItem *from) const
{
    return textSearch(from ? from : currentPage(), text);
}

void AppHarness::ensureVisible(QQuickItem *item)
{
    // Positioners lay out at polish time: a row that just appeared has no place before that.
    QQuickTest::qWaitForPolish(m_window, 2000);
    // Walk up to the nearest Flickable and move its content so the item is inside the window.
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        // Matched by class name, as Qt keeps this class in its private headers. Only the nearest
        // Flickable is moved, not one further out.
        if (!p->inherits("QQuickFlickable"))
            continue;
        QQuickItem *content = p->property("contentItem").value<QQuickItem *>();
        if (!content)
            break;
        // Coordinates inside the content item don't change with scrolling, so they can be compared
        // with contentY directly.
        const QPointF inContent = item->mapToItem(content, QPointF(0, 0));
        const qreal maxY = qMax<qreal>(0, p->property("contentHeight").toReal() - p->height());
        qreal y = p->property("contentY").toReal();
        // An item already fully in view doesn't move; otherwise it is centred within the scroll
        // range. With a height of 160, contentY 0 and content 500 high, an item 40 high at 300
        // ends at 340, past 160, so y becomes 300 - 60 = 240, below the limit of 340.
        if (inContent.y() < y || inContent.y() + item->height() > y + p->height())
            y = qBound<qreal>(0, inContent.y() - (p->height() - item->height()) / 2, maxY);
        p->setProperty("contentY", y);
        QTest::qWait(20);
        break;
    }
}

void AppHarness::click(QQuickItem *item, Qt::MouseButton button)
{
    ensureVisible(item);
    QQuickTest::qWaitForPolish(m_window, 2000);
    // Taken after the scroll and the second polish wait, since both can move the item.
    const QPoint pos = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(m_window, button, Qt::NoModifier, pos);
    QTest::qWait(10);
}

void AppHarness::longPress(QQuickItem *item, int holdMs)
{
    ensureVisible(item);
    QQuickTest::qWaitForPolish(m_window, 2000);
    const QPoint pos = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, pos);
    // Runs the event loop instead of sleeping, so that the press-and-hold timer can fire before
    // the release.
    QTest::qWait(holdMs);
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::qWait(10);
}

// ---- ConsoleCapture ----

namespace {
QMutex g_captureMutex;
QStringList g_lines;
int g_captures = 0;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "zanbo") == 0) {
        // The lock covers only the append and is released before the previous handler runs, so
        // that handler may take its time or log itself.
        QMutexLocker lock(&g_captureMutex);
        g_lines.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

ConsoleCapture::ConsoleCapture()
{
    QMutexLocker lock(&g_captureMutex);
    g_lines.clear();
    // Only the first live capture installs the handler. A second install would return this same
    // handler as g_previous, and it would then call itself without end.
    if (g_captures++ == 0)
        g_previous = qInstallMessageHandler(handler);
}

ConsoleCapture::~ConsoleCapture()
{
    QMutexLocker lock(&g_captureMutex);
    // The last capture to go restores the earlier handler, whatever order the captures are
    // destroyed in.
    if (--g_captures == 0)
        qInstallMessageHandler(g_previous);
}

QStringList ConsoleCapture::lines() const
{
    QMutexLocker lock(&g_captureMutex);
    return g_lines;
}

void ConsoleCapture::clear()
{
    QMutexLocker lock(&g_captureMutex);
    g_lines.clear();
}
