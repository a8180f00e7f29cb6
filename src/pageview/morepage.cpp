// morepage: the more page's state, the way to the sponsor, version and about pages.
#include "pageview/morepage.h"

#include "core/navigator.h"

void MorePageState::openSponsorPage()
{
    Navigator::instance()->push(QStringLiteral("pageview/zhzuListPage.qml"));
}

void MorePageState::openVersionPage()
{
    Navigator::instance()->push(QStringLiteral("models/DataListPage.qml"));
}

void MorePageState::openAboutPage()
{
    Navigator::instance()->push(QStringLiteral("pageview/MyLicensePage.qml"));
}
