// morepage: the more page's state, the way to the sponsor, version and about pages.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The more page: leads to the sponsor, version and about pages. It keeps no state.
class MorePageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
public:
    using QObject::QObject;

    Q_INVOKABLE void openSponsorPage();
    Q_INVOKABLE void openVersionPage();
    Q_INVOKABLE void openAboutPage();
};
