// Room for the system's file dialog, or for Qt's built-in one where the desktop offers none.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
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
    // What the built-in dialog's filter box shows, in the box and in its list, instead of the
    // dialog's whole filter text (which it shows as it is, patterns and all, and cuts off).
    Q_PROPERTY(QString filterLabel READ filterLabel WRITE setFilterLabel NOTIFY filterLabelChanged)
    // The row of the filter box's list: it shows filterLabel.
    Q_PROPERTY(QQmlComponent *filterDelegate READ filterDelegate WRITE setFilterDelegate NOTIFY filterDelegateChanged)
public:
    explicit DialogHost(QObject *parent = nullptr);

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    QObject *dialog() const { return m_dialog; }
    void setDialog(QObject *dialog);
    bool hosting() const { return m_hosting; }
    QString filterLabel() const { return m_filterLabel; }
    void setFilterLabel(const QString &label);
    QQmlComponent *filterDelegate() const { return m_filterDelegate; }
    void setFilterDelegate(QQmlComponent *delegate);

    // Opens the dialog; shows the host window, centred on the screen of its parent, when the
    // dialog turns out to be the built-in one.
    Q_INVOKABLE void open();
    // Hides the host window (the dialog was answered or went away).
    Q_INVOKABLE void done();

signals:
    void windowChanged();
    void dialogChanged();
    void hostingChanged();
    void filterLabelChanged();
    void filterDelegateChanged();

private slots:
    void dialogVisibilityChanged();
    void hostClosing();

private:
    QObject *builtInDialog() const;
    void fitDialog();
    void labelFilterBox();

    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_dialog;
    bool m_hosting = false;
    QString m_filterLabel;
    QPointer<QQmlComponent> m_filterDelegate;
};
