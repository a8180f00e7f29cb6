/*
 * Builds the tray's texts and keeps the tooltip in step with the stored tap count: a change of
 * that key starts a one-shot timer, whose end rereads the count and signals only if the text
 * differs.
 */
#include "core/traytexts.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"

namespace {
// A burst of strikes updates the tooltip once.
constexpr int kToolTipDelayMs = 300;
} // namespace

namespace traytexts {
QString toolTipFor(qint64 count)
{
    return kProgramName + QStringLiteral(" · 已敲 %1 次").arg(count);
}

QString fishItemText(bool fishVisible)
{
    return fishVisible ? QStringLiteral("隐藏木鱼") : QStringLiteral("显示木鱼");
}

QString autostartFailureText(bool on)
{
    return on ? QStringLiteral("无法设置开机自启") : QStringLiteral("无法取消开机自启");
}
} // namespace traytexts

CountToolTip::CountToolTip(SettingsStore *store, QObject *parent) : QObject(parent), m_store(store)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kToolTipDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &CountToolTip::refresh);
    connect(store, &SettingsStore::valueChanged, this, [this](const QString &key) {
        // A running timer is not restarted, so steady striking still refreshes the tooltip instead
        // of postponing it until the strikes stop.
        if (key == settingkeys::tapCount && !m_timer.isActive())
            m_timer.start();
    });
    refresh();
}

void CountToolTip::refresh()
{
    const QString text = traytexts::toolTipFor(m_store->getInt(settingkeys::tapCount).valueOr(0));
    if (text == m_text)
        return;
    m_text = text;
    emit changed();
}
