// The desktop window: its window system flags, place, moves and icon, through Qt's window layer.
#include "platform/desktop/windowcontroller.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

void WindowController::waitUntilReadyToShow(const WindowOptions &options, std::function<void()> showStep)
{
    m_options = options;
    m_hasOptions = true;
    m_showStep = std::move(showStep);
    if (m_window)
        attach(m_window);
}

QIcon WindowController::programIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/assets/desktop/icons/hicolor/%1x%1/apps/io.github.zanbo.Zanbo.png").arg(size),
                     QSize(size, size));
    return icon;
}

void WindowController::attach(QQuickWindow *window)
{
    m_window = window;
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(programIcon());
    if (!m_window || !m_hasOptions)
        return;
    applyOptions();
    if (m_showStep) {
        auto step = std::move(m_showStep);
        m_showStep = nullptr;
        // Ready once the event loop runs: the root application's first frames are prepared.
        QTimer::singleShot(0, this, [step] { step(); });
    }
}

void WindowController::applyOptions()
{
    m_window->resize(m_options.size);
    m_window->setMinimumSize(m_options.minimumSize);
    Qt::WindowFlags flags = m_window->flags();
    if (m_options.alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    if (m_options.skipTaskbar)
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Tool;
    if (m_options.titleBarHidden)
        flags |= Qt::FramelessWindowHint;
    m_window->setFlags(flags);
}

void WindowController::setBackgroundTransparent()
{
    if (m_window)
        m_window->setColor(Qt::transparent);
}

void WindowController::setPosition(const QPoint &position)
{
    if (!m_window)
        return;
    if (!m_firstPosition)
        m_firstPosition = position;
    m_window->setPosition(position);
}

void WindowController::show()
{
    if (!m_window)
        return;
    if (isMinimized())
        m_window->showNormal();
    else
        m_window->show();
}

void WindowController::focus()
{
    if (m_window)
        m_window->requestActivate();
}

void WindowController::setFrameless()
{
    if (m_window && !(m_window->flags() & Qt::FramelessWindowHint))
        m_window->setFlags(m_window->flags() | Qt::FramelessWindowHint);
}

bool WindowController::isMinimized() const
{
    return m_window && (m_window->windowStates() & Qt::WindowMinimized);
}

void WindowController::restore()
{
    if (m_window)
        m_window->showNormal();
}

void WindowController::bringToFront()
{
    if (!m_window)
        return;
    if (!m_window->isVisible()) {
        reveal();
        return;
    }
    if (isMinimized())
        restore();
    m_window->raise();
    focus();
}

void WindowController::hide()
{
    if (m_window)
        m_window->hide();
}

void WindowController::reveal()
{
    if (!m_window)
        return;
    const QRect frame = m_window->geometry();
    bool onScreen = false;
    for (const QScreen *screen : QGuiApplication::screens())
        onScreen = onScreen || screen->geometry().intersects(frame);
    if (!onScreen && m_firstPosition)
        m_window->setPosition(*m_firstPosition);
    show();
    m_window->raise();
    focus();
}

void WindowController::startDrag(const QPoint &pressPos)
{
    if (!m_window)
        return;
    m_following = !m_window->startSystemMove();
    if (m_following) {
        m_grabOffset = pressPos - m_window->position();
        dragMove();
    }
}

void WindowController::dragMove()
{
    if (m_window && m_following)
        m_window->setPosition(QCursor::pos() - m_grabOffset);
}

void WindowController::endDrag()
{
    m_following = false;
}
