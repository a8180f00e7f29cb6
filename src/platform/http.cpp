#include "http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace http {
QNetworkAccessManager *client()
{
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager(QCoreApplication::instance());
        m->setTransferTimeout(kTransferTimeoutMs);
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return manager;
}
} // namespace http
