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
        auto *manager = new QNetworkAccessManager(this);
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        const QNetworkRequest &request = m_request.request;
        switch (m_request.method) {
        case Method::Get: m_reply = manager->get(request); break;
        case Method::Head: m_reply = manager->head(request); break;
        case Method::Post: m_reply = manager->post(request, m_request.body); break;
        }
        m_request.body.clear();
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
            if (m_request.method == Method::Head)
                return; // the length of what a GET would bring
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > m_request.maxBytes)
                cutOff(&Answer::tooLarge);
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] { cutOff(&Answer::timedOut); });
        timer->start(m_request.timeoutMs > 0 ? m_request.timeoutMs : timeoutMs());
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
        take();
        QNetworkReply *reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        m_answer.status = status.isValid() ? status.toInt() : 0;
        m_answer.error = reply->error();
        m_answer.errorString = reply->errorString();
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
    QNetworkReply *m_reply = nullptr;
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
