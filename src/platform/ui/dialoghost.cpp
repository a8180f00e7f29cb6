// Room for the system's file dialog, or for Qt's built-in one where the desktop offers none.
#include "platform/ui/dialoghost.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

DialogHost::DialogHost(QObject *parent) : QObject(parent) {}

void DialogHost::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    if (m_window) {
        connect(m_window, &QWindow::widthChanged, this, &DialogHost::fitDialog);
        connect(m_window, &QWindow::heightChanged, this, &DialogHost::fitDialog);
        // Closing the host window from its frame is a cancel.
        connect(m_window, SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(hostClosing()));
    }
    emit windowChanged();
}

void DialogHost::setDialog(QObject *dialog)
{
    if (m_dialog == dialog)
        return;
    if (m_dialog)
        disconnect(m_dialog, nullptr, this, nullptr);
    m_dialog = dialog;
    // However the dialog ends (answered, cancelled, closed), its host window goes with it.
    if (m_dialog)
        connect(m_dialog, SIGNAL(visibleChanged()), this, SLOT(dialogVisibilityChanged()));
    emit dialogChanged();
}

QObject *DialogHost::builtInDialog() const
{
    if (!m_window)
        return nullptr;
    // Qt's own file dialog is a popup parented to the window it is shown in.
    const QList<QObject *> children = m_window->findChildren<QObject *>();
    for (QObject *child : children)
        if (child->inherits("QQuickFileDialogImpl"))
            return child;
    return nullptr;
}

void DialogHost::fitDialog()
{
    QObject *popup = builtInDialog();
    if (!popup || !m_window)
        return;
    // The popup fills its host: the host window is the dialog's frame.
    popup->setProperty("x", 0);
    popup->setProperty("y", 0);
    popup->setProperty("width", m_window->width());
    popup->setProperty("height", m_window->height());
}

void DialogHost::setFilterLabel(const QString &label)
{
    if (m_filterLabel == label)
        return;
    m_filterLabel = label;
    emit filterLabelChanged();
}

void DialogHost::setFilterDelegate(QQmlComponent *delegate)
{
    if (m_filterDelegate == delegate)
        return;
    m_filterDelegate = delegate;
    emit filterDelegateChanged();
}

void DialogHost::labelFilterBox()
{
    QObject *popup = builtInDialog();
    if (!popup || m_filterLabel.isEmpty())
        return;
    // The dialog's one combo box is its filter box.
    QObject *box = nullptr;
    const QList<QObject *> children = popup->findChildren<QObject *>();
    for (QObject *child : children)
        if (!box && child->inherits("QQuickComboBox"))
            box = child;
    if (!box)
        return;
    box->setProperty("displayText", m_filterLabel);
    // A new delegate replaces the box's list rows (children of the dialog among them).
    if (m_filterDelegate)
        box->setProperty("delegate", QVariant::fromValue<QQmlComponent *>(m_filterDelegate));
}

void DialogHost::open()
{
    if (!m_dialog || !m_window)
        return;
    QMetaObject::invokeMethod(m_dialog, "open");
    QObject *popup = builtInDialog();
    if (!popup || !popup->property("visible").toBool())
        return; // a native dialog is a window of its own
    fitDialog();
    labelFilterBox();
    if (!m_window->isVisible()) {
        QWindow *parent = m_window->transientParent();
        QScreen *screen = parent ? parent->screen() : m_window->screen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            m_window->setScreen(screen);
            m_window->setPosition(area.x() + (area.width() - m_window->width()) / 2,
                                  area.y() + (area.height() - m_window->height()) / 2);
        }
        m_window->show();
    } else {
        m_window->raise();
    }
    m_window->requestActivate();
    if (!m_hosting) {
        m_hosting = true;
        emit hostingChanged();
    }
}

void DialogHost::done()
{
    if (m_window && m_window->isVisible())
        m_window->hide();
    if (m_hosting) {
        m_hosting = false;
        emit hostingChanged();
    }
}

void DialogHost::dialogVisibilityChanged()
{
    if (m_dialog && !m_dialog->property("visible").toBool())
        done();
}

void DialogHost::hostClosing()
{
    if (m_dialog)
        QMetaObject::invokeMethod(m_dialog, "reject");
}
