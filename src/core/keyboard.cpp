#include "core/keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {
bool isButton(const QQuickItem *item) { return item && item->inherits("QQuickAbstractButton"); }
bool isRow(const QQuickItem *item) { return item && item->inherits("QQuickItemDelegate"); }

QQuickItem *rowOf(QQuickItem *item)
{
    for (QQuickItem *p = item; p; p = p->parentItem())
        if (isRow(p))
            return p;
    return nullptr;
}

qreal sceneTop(const QQuickItem *item) { return item->mapToScene(QPointF(0, 0)).y(); }

bool isEnter(const QKeyEvent *event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }
} // namespace

KeyboardUse::KeyboardUse(QObject *parent) : QObject(parent) {}

void KeyboardUse::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &KeyboardUse::focusChanged);
    }
    emit windowChanged();
}

bool KeyboardUse::moveBetweenRows(QQuickItem *from, bool forward)
{
    QQuickItem *row = rowOf(from);
    if (!row)
        return false;
    // From a control inside a row, up goes to the row that holds it.
    if (!forward && from != row) {
        row->forceActiveFocus(Qt::BacktabFocusReason);
        return true;
    }
    const qreal top = sceneTop(row);
    for (QQuickItem *next = row->nextItemInFocusChain(forward); next && next != row;
         next = next->nextItemInFocusChain(forward)) {
        // The chain runs round the window: a row on the wrong side is the start again.
        if (forward ? sceneTop(next) < top : sceneTop(next) > top)
            return false;
        if (isRow(next)) {
            next->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

void KeyboardUse::reveal(QQuickItem *item)
{
    if (!item)
        return;
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable"))
            continue;
        auto *content = p->property("contentItem").value<QQuickItem *>();
        if (!content)
            return;
        const QRectF box = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal view = p->height();
        const qreal origin = p->property("originY").toReal();
        const qreal last = origin + qMax<qreal>(0, p->property("contentHeight").toReal() - view);
        qreal y = p->property("contentY").toReal();
        if (box.top() < y || box.height() > view)
            y = box.top();
        else if (box.bottom() > y + view)
            y = box.bottom() - view;
        p->setProperty("contentY", qBound(origin, y, last));
        return;
    }
}

void KeyboardUse::focusChanged()
{
    if (m_window)
        reveal(m_window->activeFocusItem());
}

bool KeyboardUse::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    QQuickItem *focus = m_window->activeFocusItem();

    // Enter presses and releases the focused control as Space does (a switch toggles, a row or
    // a button acts); in a text field it stays the field's own.
    if (isEnter(key)) {
        if (event->type() == QEvent::KeyPress && isButton(focus)) {
            if (!key->isAutoRepeat()) {
                m_held = focus;
                QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, key->modifiers(), QStringLiteral(" "));
                QCoreApplication::sendEvent(focus, &space);
            }
            return true;
        }
        if (event->type() == QEvent::KeyRelease && m_held) {
            if (key->isAutoRepeat())
                return true;
            QQuickItem *held = m_held;
            m_held.clear();
            QKeyEvent space(QEvent::KeyRelease, Qt::Key_Space, key->modifiers(), QStringLiteral(" "));
            QCoreApplication::sendEvent(held, &space);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

    // Up and down move between the rows of a list; a slider or a text field keeps its arrows.
    // On a page that holds the keyboard but no control yet, they go in at the first (or last)
    // control, as Tab (or Shift+Tab) does.
    if (event->type() == QEvent::KeyPress && focus && key->modifiers() == Qt::NoModifier
        && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        const bool down = key->key() == Qt::Key_Down;
        if (isButton(focus) && moveBetweenRows(focus, down))
            return true;
        if (focus->inherits("QQuickPage")) {
            if (QQuickItem *first = focus->nextItemInFocusChain(down); first && first != focus) {
                first->forceActiveFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
