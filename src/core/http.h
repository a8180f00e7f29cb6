#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

// The process's HTTP client. Every request is made on a new client of its own, with its own
// connection, on a network thread: a request never waits behind another one's answer from
// another server, and the window thread only hands the request over. Each request has a
// time-out for the whole transfer (not per byte, so a server that drips an answer ends too) and
// a cap on the answer's size: an answer that goes over it is cut off as a failed request, so
// nothing a server sends can fill memory. At most kMaxInFlightPerServer requests to one server
// are under way at once (a strike a second against a server that answers only at the time-out
// keeps 15 under way), and at most kMaxWaitingPerServer more wait for a place, their time-out
// running; when more come, the oldest waiting one is dropped (said once on the console while
// it goes on). So a server that answers slowly holds at most that many descriptors, whatever
// the strikes' pace, and the settings file always finds one.
namespace http {
constexpr int kTransferTimeoutMs = 15000;
constexpr int kMaxInFlightPerServer = 32;
constexpr int kMaxWaitingPerServer = 32;
// Every request follows at most this many redirects (a request may set fewer).
constexpr int kMaxRedirects = 5;
// Enough for an answer that is a small JSON object.
constexpr qint64 kSmallAnswerBytes = 16 * 1024;

enum class Method { Get, Head, Post };

struct Request
{
    Method method = Method::Get;
    QNetworkRequest request;
    QByteArray body;                       // POST only
    qint64 maxBytes = kSmallAnswerBytes;   // largest answer body taken
    int timeoutMs = 0;                     // whole transfer; 0: timeoutMs()
};

struct Answer
{
    int status = 0;  // HTTP status; 0 when no answer arrived
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QByteArray body;
    bool tooLarge = false; // cut off at the cap
    bool timedOut = false; // cut off at the time-out
    bool dropped = false;  // never sent: too many requests to its server (the console said so)

    // An HTTP answer arrived in full, whatever its status.
    bool answered() const;
    // Why the request failed, for the console.
    QString failure() const;
};

// The time-out of requests that do not set their own (tests lower it).
int timeoutMs();
void setTimeoutMs(int ms);

namespace detail {
using Finish = std::function<void()>;
// Starts the request on the network thread; `work` runs there with the answer and returns
// what then runs on the window thread, unless `context` (when given) is gone by then.
void start(Request request, QObject *context, std::function<Finish(Answer &&)> work);
} // namespace detail

// Sends `request`. `process` runs on the network thread with the answer (decoding belongs
// there, away from the window); `done` gets its result on the window thread. Both are dropped
// when `context` is destroyed first.
template <typename Process, typename Done>
void send(Request request, QObject *context, Process process, Done done)
{
    detail::start(std::move(request), context,
                  [process = std::move(process), done = std::move(done)](Answer &&answer) mutable -> detail::Finish {
                      auto result = std::make_shared<decltype(process(std::move(answer)))>(process(std::move(answer)));
                      return [done, result] { done(std::move(*result)); };
                  });
}

// Sends `request` and hands the answer as it is to `done` on the window thread.
inline void send(Request request, QObject *context, std::function<void(const Answer &)> done)
{
    send(std::move(request), context, [](Answer &&a) { return std::move(a); },
         [done = std::move(done)](Answer a) { done(a); });
}

// Ends every request still running and the network thread. Runs by itself when the
// application object goes; later requests are dropped.
void shutdown();

// Requests not yet finished, and all made since start (the benchmark counts leaks).
int liveReplies();
long long totalReplies();
} // namespace http
