// beisu ("speed multiplier"): the speed page's state.
#include "models/beisu.h"

#include "core/navigator.h"
#include "core/notices.h"
#include "core/numbertext.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <algorithm>
#include <cmath>

SpeedSettingPageState::SpeedSettingPageState(QObject *parent) : QObject(parent) {}

double SpeedSettingPageState::nearestStop(double value)
{
    // NaN would pass through round and clamp unchanged.
    if (std::isnan(value))
        return 1.0;
    // For 1.3, 0.8 / 1.5 * 6 = 3.2 rounds to k = 3, giving 1.25; for 5.0, k = 18 is clamped to 6,
    // giving 2.0.
    const double k = std::round((value - kMinimum) / (kMaximum - kMinimum) * kDivisions);
    return kMinimum + (kMaximum - kMinimum) * std::clamp(k, 0.0, double(kDivisions)) / kDivisions;
}

void SpeedSettingPageState::loadSpeedMultiplier()
{
    // Shown as stored, like every other reader of the key.
    m_speed = SettingsStore::instance()->getDouble(settingkeys::speedMultiplier).valueOr(1.0);
    emit speedChanged();
}

void SpeedSettingPageState::setSpeed(double speed)
{
    const double stop = nearestStop(speed);
    if (stop == m_speed)
        return;
    m_speed = stop;
    emit speedChanged();
}

void SpeedSettingPageState::saveSpeedMultiplier()
{
    // One save per page: a second press while the write is under way would pop the menu too.
    if (m_saving)
        return;
    m_saving = true;
    SettingsStore *store = SettingsStore::instance();
    store->setDouble(settingkeys::speedMultiplier, m_speed);
    store->whenWritten(this, [this] {
        Notices::instance()->show(QStringLiteral("已保存(非实时更新)"));
        Navigator::instance()->pop();
        navigateToSelectImageScreen();
    });
}

void SpeedSettingPageState::navigateToSelectImageScreen()
{
    Navigator::instance()->pushWoodenFish();
}

QString SpeedSettingPageState::speedText() const
{
    return doubleText(m_speed);
}

QString SpeedSettingPageState::label() const
{
    return speedText() + QStringLiteral(" x \n 敲击速度 ");
}
