#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// What the tray says: the program's name, the tooltip with the count, the show/hide item and the
// start-at-login failures. The icon and its menu are platform/desktop/tray.cpp and Tray.qml.
namespace traytexts {
// The program's name where the desktop lists it: the tray item, the tray's messages.
inline const QString kProgramName = QStringLiteral("赞波电子木鱼");
// "赞波电子木鱼 · 已敲 120 次"
QString toolTipFor(qint64 count);
// The show/hide item's text: what choosing it will do.
QString fishItemText(bool fishVisible);
QString autostartFailureText(bool on);
} // namespace traytexts

class SettingsStore;

// The tray's tooltip, following the stored tap count: a burst of strikes updates it once.
class CountToolTip : public QObject
{
    Q_OBJECT
public:
    explicit CountToolTip(SettingsStore *store, QObject *parent = nullptr);
    QString text() const { return m_text; }

signals:
    void changed();

private:
    void refresh();

    SettingsStore *m_store;
    QString m_text;
    QTimer m_timer;
};
