/*
 * Steps the sponsor picture through its two sources, one step per reported load failure.
 */
#include "zanzhu.h"

#include "appconfig.h"
#include "console.h"

ZhzuListPageState::ZhzuListPageState(QObject *parent)
    : QObject(parent)
{
}

QString ZhzuListPageState::siteSource() const
{
    switch (m_attempt) {
    case 0: return AppConfig::get().siteQrUrl;
    case 1: return AppConfig::get().fallbackPictureUrl;
    default: return {};
    }
}

void ZhzuListPageState::pictureFailed()
{
    if (broken())
        return;
    // Logged before the step, while siteSource() still names the picture that failed.
    console::warn(QStringLiteral("sponsor page: could not load ") + siteSource());
    ++m_attempt;
    emit siteSourceChanged();
}
