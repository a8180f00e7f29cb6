#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A real HTTP/1.1 server on 127.0.0.1 (random port) that records every request byte for byte
// and answers as the test scripts it.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;                              // path and query as sent
        QList<QPair<QByteArray, QByteArray>> headers;   // in order, names as sent
        QByteArray body;
        QByteArray raw;                                 // request line, headers and body
        QByteArray header(const QByteArray &name) const; // case-insensitive, first match
        QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    };
    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;        // answer after this long
        bool neverAnswer = false; // keep the connection open and silent
        // A body without end (chunked, unless the headers give a length): one byte per dripMs,
        // or as fast as the peer takes it.
        int dripMs = 0;
        bool flood = false;
    };
    using Handler = std::function<Response(const Request &)>;

    explicit LoopbackServer(QObject *parent = nullptr);
    ~LoopbackServer() override;

    QUrl url(const QString &path = {}) const; // http://127.0.0.1:<port><path>
    QString baseUrl() const;                  // http://127.0.0.1:<port>
    quint16 port() const { return m_server.serverPort(); }

    // Default: 200 with an empty JSON object.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answer requests for `path` (without query) with a fixed response.
    void route(const QByteArray &path, const Response &response);

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &path) const;
    void clear() { m_requests.clear(); }
    // Waits (running the event loop) until at least `count` requests arrived.
    bool waitForRequests(int count, int timeoutMs = 5000);

    static Response json(const QByteArray &body, int status = 200);

signals:
    void requestReceived();

private:
    void onNewConnection();
    void process(QTcpSocket *socket);
    void stream(QTcpSocket *socket, const Response &response);

    QTcpServer m_server;
    Handler m_handler;
    QHash<QByteArray, Response> m_routes;
    QList<Request> m_requests;
};
