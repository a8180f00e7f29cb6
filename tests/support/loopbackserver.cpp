/*
 * Answers HTTP clients with scripted replies from the test's own event loop. Bytes gather in the
 * socket's "buffer" property until a whole request is there; it is recorded and announced, then a
 * route for its path, else the handler, else an empty JSON object supplies the reply. That reply
 * goes out at once, after a delay, as an endless stream, or not at all. Nothing here closes the
 * connection, so one socket can carry several requests.
 */
#include "loopbackserver.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

QByteArray LoopbackServer::Request::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

LoopbackServer::LoopbackServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::onNewConnection);
    // Port 0 lets the system pick a free port, so servers running side by side don't collide.
    m_server.listen(QHostAddress::LocalHost, 0);
}

LoopbackServer::~LoopbackServer() = default;

QString LoopbackServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl LoopbackServer::url(const QString &path) const
{
    return QUrl(baseUrl() + path);
}

void LoopbackServer::route(const QByteArray &path, const Response &response)
{
    // A later route for the same path replaces the earlier one. Requests are looked up without
    // their query, so /a also serves /a?x=1.
    m_routes.insert(path, response);
}

QList<LoopbackServer::Request> LoopbackServer::requestsTo(const QByteArray &path) const
{
    QList<Request> out;
    for (const auto &r : m_requests)
        if (r.path() == path)
            out.append(r);
    return out;
}

bool LoopbackServer::waitForRequests(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

LoopbackServer::Response LoopbackServer::json(const QByteArray &body, int status)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = body;
    return r;
}

void LoopbackServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { process(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackServer::process(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    while (true) {
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        const QByteArray head = buffer.left(end);
        const QList<QByteArray> lines = head.split('\n');
        Request req;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.target = first.value(1);
        qsizetype length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the length of the blank line's "\r\n\r\n": with the head ending at 40 and a
        // Content-Length of 5, 49 bytes must be there. Until then nothing is removed, and the head
        // is parsed again on the next read.
        if (buffer.size() < end + 4 + length)
            break; // body not complete yet
        req.body = buffer.mid(end + 4, length);
        req.raw = buffer.left(end + 4 + length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(req);
        // A directly connected slot runs before the reply is chosen, so it can still change the
        // routes or the handler for this request.
        emit requestReceived();

        Response resp;
        if (m_routes.contains(req.path()))
            resp = m_routes.value(req.path());
        else if (m_handler)
            resp = m_handler(req);
        else
            resp = json("{}");
        if (resp.neverAnswer)
            continue;
        // A stream takes precedence over delayMs and the response's body, neither of which it
        // uses.
        if (resp.dripMs > 0 || resp.flood) {
            stream(socket, resp);
            continue;
        }

        QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + " X\r\n";
        bool hasLength = false;
        for (const auto &h : resp.headers) {
            out += h.first + ": " + h.second + "\r\n";
            hasLength |= h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        }
        if (!hasLength)
            out += "Content-Length: " + QByteArray::number(req.method == "HEAD" ? resp.body.size() : resp.body.size()) + "\r\n";
        out += "\r\n";
        // A HEAD reply announces the body's length but leaves the body out.
        if (req.method != "HEAD")
            out += resp.body;
        // The client may disconnect and the socket be deleted before a delayed reply is due; the
        // guard is null by then.
        QPointer<QTcpSocket> guard(socket);
        auto send = [guard, out] {
            if (guard) {
                guard->write(out);
                guard->flush();
            }
        };
        if (resp.delayMs > 0)
            QTimer::singleShot(resp.delayMs, this, send);
        else
            send();
    }
    socket->setProperty("buffer", buffer);
}

void LoopbackServer::stream(QTcpSocket *socket, const Response &response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    bool chunked = true;
    for (const auto &h : response.headers) {
        head += h.first + ": " + h.second + "\r\n";
        chunked &= h.first.compare("Content-Length", Qt::CaseInsensitive) != 0;
    }
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    socket->write(head + "\r\n");
    QPointer<QTcpSocket> guard(socket);
    if (response.flood) {
        // Keeps a little in the socket's buffer and tops it up as the peer reads.
        const QByteArray data(64 * 1024, ' ');
        // A chunk is its size in hex, a line end, the data and another line end: 65536 bytes are
        // announced as "10000".
        const QByteArray piece = chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
        auto topUp = [guard, piece] {
            // From an empty buffer this queues four pieces, then waits for bytesWritten to bring
            // the amount below 256 KiB again, so memory stays bounded however slowly the peer
            // reads.
            while (guard && guard->state() == QAbstractSocket::ConnectedState && guard->bytesToWrite() < 256 * 1024)
                guard->write(piece);
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
        topUp();
        return;
    }
    // The timer is the socket's child and dies with it. No closing zero-size chunk is sent, so a
    // chunked body stays unfinished.
    auto *timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [guard, chunked] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            guard->write(chunked ? QByteArray("1\r\n \r\n") : QByteArray(" "));
    });
    timer->start(response.dripMs);
}
