#include "http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace http {
namespace {
int g_live = 0;
long long g_total = 0;

// Counts the replies it makes until each one is deleted.
class CountingManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        ++g_live;
        ++g_total;
        QObject::connect(reply, &QObject::destroyed, [] { --g_live; });
        return reply;
    }
};
} // namespace

QNetworkAccessManager *client()
{
    static QNetworkAccessManager *manager = [] {
        auto *m = new CountingManager(QCoreApplication::instance());
        m->setTransferTimeout(kTransferTimeoutMs);
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return manager;
}

int liveReplies()
{
    return g_live;
}

long long totalReplies()
{
    return g_total;
}
} // namespace http
