#include "http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace http {
namespace {
std::atomic<int> g_live{0};
std::atomic<long long> g_total{0};
std::atomic<int> g_timeoutMs{kTransferTimeoutMs};

// Owned by the window thread; lives until shutdown().
QThread *g_thread = nullptr;
QObject *g_home = nullptr; // on the network thread: parent of every transfer
bool g_stopped = false;

// One request on the network thread, on a client of its own that goes with it.
class Transfer : public QObject
{
public:
    Transfer(Request request, std::function<detail::Finish(Answer &&)> work, QPointer<QObject> context,
             bool hasContext)
        : m_request(std::move(request)), m_work(std::move(work)), m_context(std::move(context)),
          m_hasContext(hasContext)
    {
        ++g_live;
        ++g_total;
    }
    ~Transfer() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
        }
        --g_live;
    }

    void start()
    {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] { cutOff(&Answer::timedOut); });
        timer->start(m_request.timeoutMs > 0 ? m_request.timeoutMs : timeoutMs());
        m_redirectsLeft = m_request.request.maximumRedirectsAllowed();
        send(m_request.method, m_request.request);
    }

private:
    // One leg of the request (the first, or one after a redirect) on a client of its own.
    void send(Method method, const QNetworkRequest &request)
    {
        if (m_manager)
            m_manager->deleteLater(); // with the reply whose signal got us here
        m_manager = new QNetworkAccessManager(this);
        // Redirects are followed here, each on a new connection, by the client's usual rules.
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_method = method;
        m_url = request.url();
        switch (method) {
        case Method::Get: m_reply = m_manager->get(request); break;
        case Method::Head: m_reply = m_manager->head(request); break;
        case Method::Post: m_reply = m_manager->post(request, m_request.body); break;
        }
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
            if (m_method == Method::Head || redirectTarget().isValid())
                return; // the length of what a GET would bring, or of a redirect's page
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > m_request.maxBytes)
                cutOff(&Answer::tooLarge);
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] {
            if (!redirectTarget().isValid())
                take();
        });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
    }

    // Where a 3xx answer with a Location sends the request, or an invalid address.
    QUrl redirectTarget() const
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
            return {};
        const QByteArray location = m_reply->rawHeader("Location");
        if (location.isEmpty())
            return {};
        return m_url.resolved(QUrl::fromEncoded(location));
    }

    // Follows a redirect as the client would: at most the request's number of redirects, never
    // from https to http, only to web addresses; 303 (and 301/302 after a POST) become a GET.
    bool follow()
    {
        const QUrl target = redirectTarget();
        if (!target.isValid())
            return false;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString refusal;
        const QString scheme = target.scheme().toLower();
        if (m_redirectsLeft-- <= 0)
            refusal = QStringLiteral("too many redirects");
        else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            refusal = QStringLiteral("redirect to an address that is not a web address");
        else if (m_url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
            refusal = QStringLiteral("redirect from https to http");
        if (!refusal.isEmpty()) {
            m_answer.error = QNetworkReply::TooManyRedirectsError;
            m_answer.errorString = refusal;
            return false;
        }
        std::exchange(m_reply, nullptr)->disconnect(this);
        QNetworkRequest next = m_request.request;
        next.setUrl(target);
        Method method = m_method;
        if (status == 303 || ((status == 301 || status == 302) && method == Method::Post)) {
            method = method == Method::Head ? Method::Head : Method::Get;
            next.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            m_request.body.clear();
        }
        m_answer.body.clear();
        send(method, next);
        return true;
    }

private:
    void take()
    {
        if (!m_reply || m_answer.tooLarge || m_answer.timedOut)
            return;
        const qint64 room = m_request.maxBytes - m_answer.body.size();
        if (m_reply->bytesAvailable() > room)
            return cutOff(&Answer::tooLarge);
        m_answer.body += m_reply->readAll();
    }

    void cutOff(bool Answer::*why)
    {
        if (!m_reply || m_answer.tooLarge || m_answer.timedOut)
            return;
        m_answer.*why = true;
        m_reply->abort(); // emits finished
    }

    void finished()
    {
        if (!m_reply)
            return;
        if (!m_answer.tooLarge && !m_answer.timedOut && follow())
            return;
        take();
        QNetworkReply *reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (m_answer.error == QNetworkReply::TooManyRedirectsError) {
            m_answer.status = 0; // a redirect that was not followed is no answer
        } else {
            m_answer.status = status.isValid() ? status.toInt() : 0;
            m_answer.error = reply->error();
            m_answer.errorString = reply->errorString();
        }
        if (m_answer.tooLarge || m_answer.timedOut)
            m_answer.body.clear();
        detail::Finish finish = m_work(std::move(m_answer));
        // Delivered through the application object, which outlives every context: a context
        // is only looked at on its own thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [finish = std::move(finish), context = m_context, hasContext = m_hasContext] {
                if (!hasContext || context)
                    finish();
            },
            Qt::QueuedConnection);
        deleteLater(); // its client, connection and reply with it
    }

    Request m_request;
    std::function<detail::Finish(Answer &&)> m_work;
    QPointer<QObject> m_context;
    bool m_hasContext;
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
    Method m_method = Method::Get;
    QUrl m_url;
    int m_redirectsLeft = 0;
    Answer m_answer;
};
} // namespace

bool Answer::answered() const
{
    if (status == 0 || tooLarge || timedOut)
        return false;
    // Statuses other than 2xx come as errors of their own; they are still answers.
    const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                             || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return error == QNetworkReply::NoError || statusError;
}

QString Answer::failure() const
{
    if (tooLarge)
        return QStringLiteral("the answer is too large");
    if (timedOut)
        return QStringLiteral("timed out");
    return errorString;
}

int timeoutMs()
{
    return g_timeoutMs.load();
}

void setTimeoutMs(int ms)
{
    g_timeoutMs.store(ms > 0 ? ms : kTransferTimeoutMs);
}

void detail::start(Request request, QObject *context, std::function<Finish(Answer &&)> work)
{
    if (g_stopped || !QCoreApplication::instance())
        return;
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("zanbo-network"));
        g_home = new QObject;
        g_home->moveToThread(g_thread);
        g_thread->start();
        qAddPostRoutine(shutdown);
    }
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QMetaObject::invokeMethod(
        g_home,
        [request = std::move(request), work = std::move(work), guard, hasContext]() mutable {
            auto *transfer = new Transfer(std::move(request), std::move(work), guard, hasContext);
            transfer->setParent(g_home);
            transfer->start();
        },
        Qt::QueuedConnection);
}

void shutdown()
{
    g_stopped = true;
    if (!g_thread)
        return;
    // Every transfer is ended on its own thread, then the thread.
    QMetaObject::invokeMethod(
        g_home, [] { qDeleteAll(g_home->findChildren<QObject *>(Qt::FindDirectChildrenOnly)); },
        Qt::BlockingQueuedConnection);
    g_thread->quit();
    g_thread->wait();
    delete std::exchange(g_home, nullptr);
    delete std::exchange(g_thread, nullptr);
}

int liveReplies()
{
    return g_live.load();
}

long long totalReplies()
{
    return g_total.load();
}
} // namespace http
