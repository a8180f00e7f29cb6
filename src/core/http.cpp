#include "core/http.h"

#include "core/console.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>

namespace http {
namespace {
std::atomic<int> g_live{0};
std::atomic<long long> g_total{0};
std::atomic<int> g_timeoutMs{kTransferTimeoutMs};

// Owned by the window thread; lives until shutdown().
QThread *g_thread = nullptr;
QObject *g_home = nullptr; // on the network thread: parent of every transfer
std::atomic<bool> g_stopped{false};
// How far ahead of what it may keep a request reads, and the largest head it takes.
constexpr qint64 kReadAheadBytes = 64 * 1024;
constexpr qint64 kMaxHeadBytes = 32 * 1024;

class Transfer;

// The requests to one server (scheme, host and port), on the network thread.
struct ServerLoad
{
    int inFlight = 0;
    std::deque<Transfer *> waiting;
    long long dropped = 0; // since it last caught up
};
QHash<QString, ServerLoad> g_load;

QString serverOf(const QUrl &url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
           + QString::number(url.port(-1));
}

// One request on the network thread. Plain http goes over a socket of its own that reads no
// further ahead than it may keep, so a server that floods cannot fill memory; https goes to a
// client (QNetworkAccessManager) of its own. Either way each leg (the first, or one after a
// redirect) has a new connection that closes with it.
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
        dropLeg();
        releaseServer();
        --g_live;
    }

    // The time-out runs from here, while the request waits for its turn too.
    void start()
    {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] { cutOff(&Answer::timedOut); });
        timer->start(m_request.timeoutMs > 0 ? m_request.timeoutMs : timeoutMs());
        // Qt's own default (50) would let a redirect loop cost 51 requests.
        m_redirectsLeft = std::min(m_request.request.maximumRedirectsAllowed(), kMaxRedirects);
        m_server = serverOf(m_request.request.url());
        ServerLoad &load = g_load[m_server];
        if (load.inFlight < kMaxInFlightPerServer)
            return begin(load);
        load.waiting.push_back(this);
        m_waiting = true;
        if (qsizetype(load.waiting.size()) > kMaxWaitingPerServer) {
            Transfer *oldest = load.waiting.front();
            load.waiting.pop_front();
            oldest->m_waiting = false;
            if (load.dropped++ == 0)
                console::warn(QStringLiteral("http: more than %1 requests at once to %2; the oldest waiting ones are "
                                             "dropped until it catches up")
                                  .arg(kMaxInFlightPerServer + kMaxWaitingPerServer)
                                  .arg(m_server));
            oldest->drop();
        }
    }

private:
    void begin(ServerLoad &load)
    {
        ++load.inFlight;
        m_holdsSlot = true;
        startLeg(m_request.method, m_request.request);
    }

    void drop()
    {
        m_answer.dropped = true;
        m_answer.error = QNetworkReply::OperationCanceledError;
        m_answer.errorString = QStringLiteral("dropped: too many requests to %1").arg(m_server);
        finish();
    }

    // Gives up this request's place at its server, and hands it to the next one waiting.
    void releaseServer()
    {
        if (m_server.isEmpty() || (!m_holdsSlot && !m_waiting))
            return;
        const auto it = g_load.find(m_server);
        if (it == g_load.end())
            return;
        ServerLoad &load = *it;
        if (m_waiting) {
            const auto mine = std::find(load.waiting.begin(), load.waiting.end(), this);
            if (mine != load.waiting.end())
                load.waiting.erase(mine);
            m_waiting = false;
        }
        if (m_holdsSlot) {
            --load.inFlight;
            m_holdsSlot = false;
        }
        while (!g_stopped && load.inFlight < kMaxInFlightPerServer && !load.waiting.empty()) {
            Transfer *next = load.waiting.front();
            load.waiting.pop_front();
            next->m_waiting = false;
            next->begin(load);
        }
        if (load.inFlight == 0 && load.waiting.empty()) {
            // Requests ended by shutdown() are no news.
            if (load.dropped > 0 && !g_stopped)
                console::warn(QStringLiteral("http: %1 caught up; %2 requests to it were dropped")
                                  .arg(m_server)
                                  .arg(load.dropped));
            g_load.erase(it);
        }
    }

    enum class Body { Length, Chunked, UntilClose, None };

    void startLeg(Method method, const QNetworkRequest &request)
    {
        m_method = method;
        m_url = request.url();
        m_leg = request;
        m_status = 0;
        m_location.clear();
        m_headDone = false;
        m_buffer.clear();
        m_answer.body.clear();
        if (m_url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0)
            startPlain();
        else
            startClient();
    }

    // ---- plain http on a socket

    void startPlain()
    {
        m_socket = new QTcpSocket(this);
        m_socket->setReadBufferSize(kReadAheadBytes);
        connect(m_socket, &QTcpSocket::connected, this, [this] { writeRequest(); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { readPlain(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { socketEnded(e); });
        m_socket->connectToHost(m_url.host(), quint16(m_url.port(80)));
    }

    void writeRequest()
    {
        QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (target.isEmpty() || target.at(0) != '/')
            target.prepend('/');
        static const char *const names[] = {"GET", "HEAD", "POST"};
        QByteArray out = QByteArray(names[int(m_method)]) + ' ' + target + " HTTP/1.1\r\nHost: "
                         + m_url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
        for (const QByteArray &name : m_leg.rawHeaderList())
            out += name + ": " + m_leg.rawHeader(name) + "\r\n";
        if (m_method == Method::Post)
            out += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
        out += "Connection: close\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
        if (m_method == Method::Post)
            out += m_request.body;
        m_socket->write(out);
    }

    void readPlain()
    {
        while (m_socket && m_socket->bytesAvailable() > 0) {
            m_buffer += m_socket->read(kReadAheadBytes);
            if (!m_headDone && !parseHead())
                return;
            if (m_headDone && !parseBody())
                return;
        }
    }

    // False until the head is complete (or the leg has ended).
    bool parseHead()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHeadBytes)
                cutOff(&Answer::tooLarge);
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int status = first.value(1).toInt(&ok);
        if (!first.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
            failPlain(QNetworkReply::ProtocolFailure, QStringLiteral("not an HTTP answer"));
            return false;
        }
        if (status < 200)
            return m_buffer.isEmpty() ? false : parseHead(); // 100 Continue and the like
        m_status = status;
        m_body = Body::UntilClose;
        m_remaining = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length" && m_body != Body::Chunked) {
                m_remaining = value.toLongLong(&ok);
                m_body = ok && m_remaining >= 0 ? Body::Length : Body::UntilClose;
            } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                m_body = Body::Chunked;
            } else if (name == "location") {
                m_location = value;
            }
        }
        if (m_method == Method::Head || status == 204 || status == 304 || (m_body == Body::Length && m_remaining == 0))
            m_body = Body::None;
        m_headDone = true;
        if (redirectTarget().isValid()) {
            legComplete(); // a redirect's own page is not wanted
            return false;
        }
        if (m_body == Body::Length && m_remaining > m_request.maxBytes) {
            cutOff(&Answer::tooLarge);
            return false;
        }
        if (m_body == Body::None) {
            legComplete();
            return false;
        }
        return true;
    }

    // False once the leg has ended.
    bool parseBody()
    {
        switch (m_body) {
        case Body::None:
            legComplete();
            return false;
        case Body::UntilClose:
            return keep(std::exchange(m_buffer, {}));
        case Body::Length: {
            const QByteArray part = m_buffer.left(m_remaining);
            m_buffer.remove(0, part.size());
            m_remaining -= part.size();
            if (!keep(part))
                return false;
            if (m_remaining == 0) {
                legComplete();
                return false;
            }
            return true;
        }
        case Body::Chunked:
            while (true) {
                if (m_remaining > 0) {
                    const QByteArray part = m_buffer.left(m_remaining);
                    m_buffer.remove(0, part.size());
                    m_remaining -= part.size();
                    if (!keep(part))
                        return false;
                    if (m_remaining > 0)
                        return true;
                    m_remaining = -2; // the CRLF after the data
                }
                const qsizetype eol = m_buffer.indexOf("\r\n");
                if (eol < 0) {
                    if (m_buffer.size() > kMaxHeadBytes) {
                        failPlain(QNetworkReply::ProtocolFailure, QStringLiteral("a broken chunked answer"));
                        return false;
                    }
                    return true;
                }
                const QByteArray line = m_buffer.left(eol);
                m_buffer.remove(0, eol + 2);
                if (m_remaining == -2) {
                    m_remaining = 0;
                    continue;
                }
                if (m_remaining == -1) { // trailer lines until an empty one
                    if (line.isEmpty()) {
                        legComplete();
                        return false;
                    }
                    continue;
                }
                bool ok = false;
                const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    failPlain(QNetworkReply::ProtocolFailure, QStringLiteral("a broken chunked answer"));
                    return false;
                }
                if (size == 0)
                    m_remaining = -1;
                else if (size > m_request.maxBytes - m_answer.body.size()) {
                    cutOff(&Answer::tooLarge);
                    return false;
                } else {
                    m_remaining = size;
                }
            }
        }
        return false;
    }

    void socketEnded(QAbstractSocket::SocketError error)
    {
        QTcpSocket *socket = m_socket;
        if (!socket)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            readPlain();
            if (m_socket != socket)
                return; // the answer was complete (and perhaps went on to a redirect)
            if (m_headDone && m_body == Body::UntilClose)
                return legComplete();
            return failPlain(QNetworkReply::RemoteHostClosedError, m_socket->errorString());
        }
        QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError: code = QNetworkReply::ConnectionRefusedError; break;
        case QAbstractSocket::HostNotFoundError: code = QNetworkReply::HostNotFoundError; break;
        case QAbstractSocket::SocketTimeoutError: code = QNetworkReply::TimeoutError; break;
        default: break;
        }
        failPlain(code, m_socket->errorString());
    }

    void failPlain(QNetworkReply::NetworkError error, const QString &text)
    {
        m_status = 0;
        m_answer.error = error;
        m_answer.errorString = text;
        dropLeg();
        finish();
    }

    // ---- https on a client of its own

    void startClient()
    {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        switch (m_method) {
        case Method::Get: m_reply = m_manager->get(m_leg); break;
        case Method::Head: m_reply = m_manager->head(m_leg); break;
        case Method::Post: m_reply = m_manager->post(m_leg, m_request.body); break;
        }
        m_reply->setReadBufferSize(kReadAheadBytes);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
            m_status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            m_location = m_reply->rawHeader("Location");
            if (m_method == Method::Head || redirectTarget().isValid())
                return;
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > m_request.maxBytes)
                cutOff(&Answer::tooLarge);
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] {
            if (!redirectTarget().isValid() && m_reply)
                keep(m_reply->read(kReadAheadBytes));
        });
        connect(m_reply, &QNetworkReply::finished, this, [this] {
            if (!m_reply)
                return;
            while (m_reply && !redirectTarget().isValid() && m_reply->bytesAvailable() > 0)
                if (!keep(m_reply->read(kReadAheadBytes)))
                    return;
            const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            m_status = status.isValid() ? status.toInt() : 0;
            m_location = m_reply->rawHeader("Location");
            const QNetworkReply::NetworkError error = m_reply->error();
            const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                                     || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
            if (m_status == 0 || (error != QNetworkReply::NoError && !statusError)) {
                m_status = 0;
                m_answer.error = error;
                m_answer.errorString = m_reply->errorString();
                dropLeg();
                return finish();
            }
            legComplete();
        });
    }

    // ---- common to both

    // Takes part of the body, or cuts the request off when it would go over the cap.
    bool keep(const QByteArray &bytes)
    {
        if (bytes.size() > m_request.maxBytes - m_answer.body.size()) {
            cutOff(&Answer::tooLarge);
            return false;
        }
        m_answer.body += bytes;
        return true;
    }

    // Where a 3xx answer with a Location sends the request, or an invalid address.
    QUrl redirectTarget() const
    {
        if (m_status != 301 && m_status != 302 && m_status != 303 && m_status != 307 && m_status != 308)
            return {};
        if (m_location.isEmpty())
            return {};
        return m_url.resolved(QUrl::fromEncoded(m_location));
    }

    // A whole answer arrived on this leg: follow its redirect or hand it over.
    void legComplete()
    {
        dropLeg();
        if (!follow())
            finish();
    }

    // Follows a redirect by the client's usual rules: at most the request's number of
    // redirects, never from https to http, only to web addresses; 303 (and 301/302 after a
    // POST) go on as a GET, 307/308 keep the method and body.
    bool follow()
    {
        const QUrl target = redirectTarget();
        if (!target.isValid())
            return false;
        QString refusal;
        const QString scheme = target.scheme().toLower();
        if (m_redirectsLeft-- <= 0)
            refusal = QStringLiteral("too many redirects");
        else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            refusal = QStringLiteral("redirect to an address that is not a web address");
        else if (m_url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
            refusal = QStringLiteral("redirect from https to http");
        if (!refusal.isEmpty()) {
            m_status = 0; // a redirect that is not followed is no answer
            m_answer.error = QNetworkReply::TooManyRedirectsError;
            m_answer.errorString = refusal;
            return false;
        }
        QNetworkRequest next = m_leg;
        next.setUrl(target);
        Method method = m_method;
        if (m_status == 303 || ((m_status == 301 || m_status == 302) && method == Method::Post)) {
            method = method == Method::Head ? Method::Head : Method::Get;
            next.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            m_request.body.clear();
        }
        startLeg(method, next);
        return true;
    }

    void cutOff(bool Answer::*why)
    {
        if (m_done)
            return;
        m_answer.*why = true;
        m_status = 0;
        m_answer.body.clear();
        dropLeg();
        finish();
    }

    // Ends the current leg's connection; the objects go later (a signal of theirs may be running).
    void dropLeg()
    {
        if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        if (QNetworkReply *reply = std::exchange(m_reply, nullptr)) {
            reply->disconnect(this);
            reply->abort();
        }
        if (QNetworkAccessManager *manager = std::exchange(m_manager, nullptr))
            manager->deleteLater();
    }

    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        releaseServer();
        m_answer.status = m_status;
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
        deleteLater();
    }

    Request m_request;
    std::function<detail::Finish(Answer &&)> m_work;
    QPointer<QObject> m_context;
    bool m_hasContext;
    QString m_server;        // where the request goes first: its place is counted there
    bool m_holdsSlot = false; // under way, one of its server's kMaxInFlightPerServer
    bool m_waiting = false;   // waiting for a place at its server
    QNetworkRequest m_leg;
    Method m_method = Method::Get;
    QUrl m_url;
    int m_redirectsLeft = 0;
    int m_status = 0;
    QByteArray m_location;
    bool m_done = false;
    Answer m_answer;
    // plain http
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
    bool m_headDone = false;
    Body m_body = Body::None;
    qint64 m_remaining = 0; // body bytes still due; in chunks also -1 (trailer) and -2 (CRLF)
    // https
    QNetworkAccessManager *m_manager = nullptr;
    QNetworkReply *m_reply = nullptr;
};
} // namespace

bool Answer::answered() const
{
    // Any status is an answer; only a transfer that did not end in a whole one is not.
    return status != 0 && error == QNetworkReply::NoError && !tooLarge && !timedOut;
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
