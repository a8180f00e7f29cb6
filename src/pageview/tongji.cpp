// tongji ("statistics"): the tap statistics page's state.
#include "pageview/tongji.h"

#include "core/navigator.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QClipboard>
#include <QGuiApplication>

#include <limits>

// Keeps one 64-bit tap count and derives the level label and both texts from it on demand. Changes
// go through setCount(), whose signal refreshes the properties; the three edit methods then save,
// while loading only reads. Call loadTapCount() before the first edit: until then the count is 0,
// and an edit would store a value worked out from that 0 over the saved one.
TapCountPageState::TapCountPageState(QObject *parent) : QObject(parent) {}

QString TapCountPageState::levelFor(qint64 count)
{
    if (count < 0)
        return QStringLiteral("不行");
    if (count == 0)
        return QStringLiteral("无");
    // Bounds are inclusive and tested in rising order: 100 gives 可以, 101 and 1000 give 厉害, 1001
    // gives 大于1000.
    if (count <= 100)
        return QStringLiteral("可以");
    if (count <= 1000)
        return QStringLiteral("厉害");
    if (count <= 10000)
        return QStringLiteral("大于1000");
    return QStringLiteral("无敌");
}

QString TapCountPageState::summary() const
{
    return countText() + QStringLiteral("次,   ") + level();
}

QString TapCountPageState::resultText() const
{
    return QStringLiteral("当前水平:") + level() + QStringLiteral(",敲击次数:") + countText();
}

void TapCountPageState::setCount(qint64 count)
{
    if (count == m_count)
        return;
    m_count = count;
    emit countChanged();
}

void TapCountPageState::loadTapCount()
{
    setCount(SettingsStore::instance()->getInt(settingkeys::tapCount).valueOr(0));
}

void TapCountPageState::saveTapCount()
{
    SettingsStore::instance()->setInt(settingkeys::tapCount, m_count);
}

void TapCountPageState::incrementTapCount()
{
    // Stop at the end of the 64-bit range instead of wrapping round to the most negative count.
    if (m_count < std::numeric_limits<qint64>::max())
        setCount(m_count + 1);
    saveTapCount();
}

void TapCountPageState::decrementTapCount()
{
    // Counts below zero are allowed, down to the 64-bit minimum, where the count stays put but is
    // still saved.
    if (m_count > std::numeric_limits<qint64>::min())
        setCount(m_count - 1);
    saveTapCount();
}

void TapCountPageState::clearTapCount()
{
    setCount(0);
    saveTapCount();
}

void TapCountPageState::copyResultToClipboard()
{
    QGuiApplication::clipboard()->setText(resultText());
}

void TapCountPageState::navigateToSelectImageScreen()
{
    Navigator::instance()->pushWoodenFish();
}
