// RePo ("reports"): the requests to the statistics server: announcements and the strike report.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

// The requests to the statistics and report servers. None is waited for, retried or shown to
// the user; a failure leaves one line on the debug console.

// Start announcement: GET <stats>/api.php?type=add&appkey=<key>
class Getadd
{
public:
    static void sendRequest();
};

// Online announcement: GET <stats>/api.php?type=addOnlineNumber&appkey=<key>
class GetOnline
{
public:
    static void sendRequest();
};

// Strike report: form POST to <report>/app/muyu/repo.php. `onObject` runs only when the answer
// is a JSON object.
class Masterpost
{
public:
    static void sendRequest(const QString &content, const QString &other, const QString &color,
                            std::function<void(const QJsonObject &)> onObject = {});
    // The form body: version, content, appkey, other, color, each encoded as a query component.
    static QByteArray formBody(const QString &content, const QString &other, const QString &color);
};
