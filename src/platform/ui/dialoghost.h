#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// Gives a file dialog room of its own. Where the desktop offers a native dialog, that dialog is
// its own window already. Where it does not, Qt draws its built-in dialog as a popup inside a
// window; inside the 162 px fish it would be cut to pieces, so the popup goes into a separate
// host window of a size a file list needs, shown only while that built-in dialog is open.
class DialogHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(QObject *dialog READ dialog WRITE setDialog NOTIFY dialogChanged)
    Q_PROPERTY(bool hosting READ hosting NOTIFY hostingChanged)
public:
    explicit DialogHost(QObject *parent = nullptr);

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    QObject *dialog() const { return m_dialog; }
    void setDialog(QObject *dialog);
    bool hosting() const { return m_hosting; }

    // Opens the dialog; shows the host window, centred on the screen of its parent, when the
    // dialog turns out to be the built-in one.
    Q_INVOKABLE void open();
    // Hides the host window (the dialog was answered or went away).
    Q_INVOKABLE void done();

signals:
    void windowChanged();
    void dialogChanged();
    void hostingChanged();

private slots:
    void dialogVisibilityChanged();
    void hostClosing();

private:
    QObject *builtInDialog() const;
    void fitDialog();

    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_dialog;
    bool m_hosting = false;
};
