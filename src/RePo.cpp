#include "RePo.h"

// Placeholder bodies until the requests land.
void Getadd::sendRequest() {}
void GetOnline::sendRequest() {}
void Masterpost::sendRequest(const QString &, const QString &, const QString &,
                             std::function<void(const QJsonObject &)>)
{
}
