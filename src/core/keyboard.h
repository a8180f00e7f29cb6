// keyboard: the window used from the keyboard as a desktop program is. Enter acts as Space on the
// focused control, the up and down arrows move the focus between the rows of a list (and into a
// page that has no control focused yet), and a control that takes the focus is scrolled into
// view.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class KeyboardUse : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
public:
    explicit KeyboardUse(QObject *parent = nullptr);

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);

    // Moves the keyboard focus from `from` (a row, or a control inside one) to the previous or
    // next row below or above it; false when there is none.
    static bool moveBetweenRows(QQuickItem *from, bool forward);
    // Scrolls the nearest list that holds `item` just far enough to show the item whole.
    static void reveal(QQuickItem *item);

signals:
    void windowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusChanged();

    QPointer<QQuickWindow> m_window;
    // The control that Enter holds down, released with the key.
    QPointer<QQuickItem> m_held;
};
