#include "server.h"

#include "text.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>

namespace zs {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A request in its everyday form, read straight from the bytes already received.
struct PlainRequest {
    std::string_view method, target, contentType, authorization, body;
    unsigned version = 11;
    bool keepAlive = true;
    size_t size = 0; // its bytes in the buffer
};

bool nameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool sameName(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]) != lower[i])
            return false;
    return true;
}

// True when `in` starts with a whole request in the plainest form: a method in capitals, a
// target of visible ASCII, HTTP/1.0 or 1.1, header names of letters, digits and "-", values of
// printable ASCII, at most one Content-Length and no Transfer-Encoding, Connection absent or
// "close" or "keep-alive", well within the limits. Everything else (a request not yet whole, a
// rarer form, anything to refuse) is left to the full parser; on what this takes both agree.
bool readPlain(std::string_view in, size_t headerLimit, size_t bodyLimit, PlainRequest &r)
{
    const size_t headEnd = in.substr(0, headerLimit).find("\r\n\r\n");
    if (headEnd == std::string_view::npos || headEnd + 4 + 8 > headerLimit)
        return false;
    const std::string_view head = in.substr(0, headEnd + 2); // each line with its CRLF
    size_t p = 0;
    while (p < head.size() && head[p] >= 'A' && head[p] <= 'Z')
        ++p;
    if (p == 0 || p >= head.size() || head[p] != ' ')
        return false;
    r.method = head.substr(0, p);
    const size_t t = ++p;
    while (p < head.size() && head[p] > ' ' && head[p] < 0x7f)
        ++p;
    if (p == t || p >= head.size() || head[p] != ' ')
        return false;
    r.target = head.substr(t, p - t);
    const std::string_view version = head.substr(p + 1, 10);
    if (version == "HTTP/1.1\r\n")
        r.version = 11;
    else if (version == "HTTP/1.0\r\n")
        r.version = 10;
    else
        return false;
    p += 11;
    r.contentType = r.authorization = {};
    std::string_view connection;
    bool haveType = false, haveAuth = false, haveConn = false, haveLength = false;
    size_t length = 0;
    while (p < head.size()) {
        const size_t eol = head.find("\r\n", p);
        const std::string_view line = head.substr(p, eol - p);
        p = eol + 2;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return false;
        const std::string_view name = line.substr(0, colon);
        for (char c : name)
            if (!nameChar(c))
                return false;
        std::string_view value = line.substr(colon + 1);
        for (char c : value)
            if (!((c >= ' ' && c < 0x7f) || c == '\t'))
                return false;
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (sameName(name, "content-length")) {
            if (haveLength || value.empty() || value.size() > 9)
                return false;
            for (char c : value) {
                if (c < '0' || c > '9')
                    return false;
                length = length * 10 + static_cast<size_t>(c - '0');
            }
            haveLength = true;
        } else if (sameName(name, "content-type")) {
            if (std::exchange(haveType, true))
                return false;
            r.contentType = value;
        } else if (sameName(name, "authorization")) {
            if (std::exchange(haveAuth, true))
                return false;
            r.authorization = value;
        } else if (sameName(name, "connection")) {
            if (std::exchange(haveConn, true))
                return false;
            connection = value;
        } else if (sameName(name, "transfer-encoding") || sameName(name, "proxy-connection")
                   || sameName(name, "upgrade")) {
            return false;
        }
    }
    if (length > bodyLimit || in.size() - (headEnd + 4) < length)
        return false;
    if (!haveConn)
        r.keepAlive = r.version == 11;
    else if (equalsIgnoreCase(connection, "close"))
        r.keepAlive = false;
    else if (equalsIgnoreCase(connection, "keep-alive"))
        r.keepAlive = true;
    else
        return false;
    r.body = in.substr(headEnd + 4, length);
    r.size = headEnd + 4 + length;
    return true;
}

} // namespace

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server &server, unsigned worker, const Clock::time_point &now)
        : sock_(std::move(socket)), now_(now), server_(server), worker_(worker),
          buf_(server.config.headerLimit + server.config.bodyLimit + 1024)
    {
        error_code ec;
        const auto peer = sock_.remote_endpoint(ec);
        if (!ec) {
            // Only the address's bytes, only in memory, only for the rate limit.
            if (peer.address().is_v4()) {
                const auto b = peer.address().to_v4().to_bytes();
                address_.assign(b.begin(), b.end());
            } else {
                const auto b = peer.address().to_v6().to_bytes();
                address_.assign(b.begin(), b.end());
            }
        }
        sock_.set_option(tcp::no_delay(true), ec);
        // Answers are written at once where the socket takes them, which is nearly always.
        sock_.non_blocking(true, ec);
    }
    ~Session() { server_.detach(worker_, this); }

    void start()
    {
        server_.attach(worker_, this);
        waitForRequest();
    }

    // Shutting down: an idle connection closes now, one being answered after its answer.
    void drain()
    {
        draining_ = true;
        if (!writing_) {
            error_code ec;
            sock_.cancel(ec);
        }
    }

    // Called by the worker's sweep: a deadline passed, so the pending read or write ends.
    void expireIfDue(Clock::time_point now)
    {
        if (now < deadline_)
            return;
        disarm();
        timedOut_ = true;
        error_code ec;
        sock_.cancel(ec);
    }

private:
    tcp::socket sock_;
    // Checked by the worker's sweep a few times a second: cheaper than a timer per request.
    Clock::time_point deadline_ = Clock::time_point::max();
    const Clock::time_point &now_;
    Server &server_;
    unsigned worker_;
    beast::flat_buffer buf_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string address_;
    std::string out_;
    bool timedOut_ = false, writing_ = false, draining_ = false;
    char scratch_[4096];

    void arm(unsigned ms) { timedOut_ = false; deadline_ = Clock::now() + std::chrono::milliseconds(ms); }
    // For an answer being written, which nearly always completes at once, the worker's clock
    // (advanced by its sweep) is near enough and costs no clock read.
    void armCoarse(unsigned ms) { timedOut_ = false; deadline_ = now_ + std::chrono::milliseconds(ms); }
    void disarm() { deadline_ = Clock::time_point::max(); }

    // A kept-alive connection may wait long for its next request; once bytes come, the whole
    // request must arrive within the shorter request time.
    void waitForRequest()
    {
        if (draining_)
            return close();
        if (buf_.size() > 0)
            return serveBuffered();
        arm(server_.config.idleTimeoutMs);
        sock_.async_read_some(buf_.prepare(std::min<size_t>(4096, buf_.max_size() - buf_.size())),
                              [self = shared_from_this()](error_code ec, size_t n) {
                                  self->buf_.commit(n);
                                  if (ec || n == 0)
                                      return self->close();
                                  self->serveBuffered();
                              });
    }

    // Requests already whole in the buffer are answered here and now, with no further round
    // through the event loop; one still arriving, or in a rarer form, goes to the full parser.
    void serveBuffered()
    {
        for (;;) {
            if (draining_ || buf_.size() == 0)
                return waitForRequest();
            const auto bytes = buf_.data();
            PlainRequest plain;
            if (!readPlain({static_cast<const char *>(bytes.data()), bytes.size()}, server_.config.headerLimit,
                           server_.config.bodyLimit, plain))
                return readRequest();
            disarm();
            Request r;
            r.method = plain.method;
            r.target = plain.target;
            r.contentType = plain.contentType;
            r.authorization = plain.authorization;
            r.body = plain.body;
            r.hasBody = !plain.body.empty();
            Response res = server_.service.handle(r, address_, worker_);
            const bool head = plain.method == "HEAD";
            buf_.consume(plain.size);
            if (!respond(std::move(res), plain.keepAlive, head, plain.version))
                return;
        }
    }

    void readRequest()
    {
        parser_.emplace();
        parser_->body_limit(server_.config.bodyLimit);
        parser_->header_limit(static_cast<uint32_t>(server_.config.headerLimit));
        arm(server_.config.requestTimeoutMs);
        http::async_read(sock_, buf_, *parser_,
                         [self = shared_from_this()](error_code ec, size_t) { self->onRead(ec); });
    }

    void onRead(error_code ec)
    {
        disarm();
        Service &svc = server_.service;
        // A request that completed just as its deadline passed is still answered.
        if (ec && timedOut_)
            return answer(svc.refuse(408, "the request did not arrive in time", worker_), false, false);
        if (ec) {
            if (ec == http::error::body_limit)
                return answer(svc.refuse(413, "the body is larger than the limit", worker_), false, false);
            if (ec == http::error::header_limit)
                return answer(svc.refuse(431, "the request line and headers are larger than the limit", worker_),
                               false, false);
            if (ec == http::error::buffer_overflow)
                return answer(parser_->is_header_done()
                                   ? svc.refuse(413, "the body is larger than the limit", worker_)
                                   : svc.refuse(431, "the request line and headers are larger than the limit", worker_),
                               false, false);
            // The client went away, or we are shutting down: nobody to answer.
            if (ec == http::error::end_of_stream || ec == http::error::partial_message
                || ec.category() != http::make_error_code(http::error::body_limit).category())
                return close();
            return answer(svc.refuse(400, std::string("malformed HTTP request: ") + ec.message(), worker_), false,
                           false);
        }

        const auto &req = parser_->get();
        Request r;
        r.method = std::string_view(req.method_string().data(), req.method_string().size());
        r.target = std::string_view(req.target().data(), req.target().size());
        const auto ct = req[http::field::content_type];
        r.contentType = std::string_view(ct.data(), ct.size());
        const auto auth = req[http::field::authorization];
        r.authorization = std::string_view(auth.data(), auth.size());
        r.body = req.body();
        r.hasBody = !req.body().empty();
        const bool head = req.method() == http::verb::head;
        answer(svc.handle(r, address_, worker_), req.keep_alive(), head, req.version());
    }

    void answer(Response res, bool keepAlive, bool head, unsigned version = 11)
    {
        if (respond(std::move(res), keepAlive, head, version))
            waitForRequest();
    }

    // True when the answer went out whole and the connection waits for its next request;
    // otherwise an answer is still being written, or the connection is closing.
    bool respond(Response res, bool keepAlive, bool head, unsigned version = 11)
    {
        keepAlive = keepAlive && !res.close && !draining_;
        if (res.status == 200 && keepAlive && version == 11 && !head && res.extraHeaders.empty() && res.body == kOkBody
            && res.contentType == kJson) {
            // The answer to nearly every request, built once.
            static const std::string ok = std::string("HTTP/1.1 200 OK\r\nServer: zanbo-server\r\nContent-Type: ") + kJson
                + "\r\nContent-Length: " + std::to_string(std::strlen(kOkBody)) + "\r\n\r\n" + kOkBody;
            return send(asio::buffer(ok), true);
        }
        out_.clear();
        out_ += "HTTP/1.1 ";
        out_ += std::to_string(res.status);
        out_ += ' ';
        out_ += Service::reason(res.status);
        out_ += "\r\nServer: zanbo-server\r\nContent-Type: ";
        out_ += res.contentType;
        out_ += "\r\nContent-Length: ";
        out_ += std::to_string(res.body.size());
        out_ += "\r\n";
        out_ += res.extraHeaders;
        if (!keepAlive)
            out_ += "Connection: close\r\n";
        else if (version == 10)
            out_ += "Connection: keep-alive\r\n";
        out_ += "\r\n";
        if (!head)
            out_ += res.body;
        return send(asio::buffer(out_), keepAlive);
    }

    bool send(asio::const_buffer bytes, bool keepAlive)
    {
        error_code ec;
        const size_t n = sock_.write_some(bytes, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
            close();
            return false;
        }
        if (!ec && n == bytes.size()) {
            if (keepAlive)
                return true;
            linger();
            return false;
        }
        // The client reads slowly: the rest goes out when the socket takes it.
        writing_ = true;
        armCoarse(server_.config.requestTimeoutMs);
        asio::async_write(sock_, bytes + (ec ? 0 : n), [self = shared_from_this(), keepAlive](error_code ec, size_t) {
            self->disarm();
            self->writing_ = false;
            if (ec)
                return self->close();
            if (!keepAlive)
                return self->linger();
            self->waitForRequest();
        });
        return false;
    }

    // Closing right after answering could reset the connection while the client is still
    // sending (an oversized body), and the reset can destroy the answer before it is read:
    // stop sending, read and drop what still comes for a moment, then close.
    void linger()
    {
        error_code ec;
        sock_.shutdown(tcp::socket::shutdown_send, ec);
        arm(1000);
        drop(0);
    }
    void drop(size_t total)
    {
        sock_.async_read_some(asio::buffer(scratch_), [self = shared_from_this(), total](error_code ec, size_t n) {
            if (ec || self->timedOut_ || total + n > (1u << 20))
                return self->close();
            self->drop(total + n);
        });
    }

    void close()
    {
        disarm();
        error_code ec;
        sock_.close(ec);
    }
};

Server::Server(const Config &c, Service &s, std::function<void()> onHangup)
    : config(c), service(s), workers_([&] {
          std::vector<std::unique_ptr<Worker>> w;
          for (unsigned i = 0; i < std::max(1u, c.threads); ++i)
              w.push_back(std::make_unique<Worker>());
          return w;
      }()),
      acceptor_(workers_[0]->ctx), signals_(workers_[0]->ctx, SIGTERM, SIGINT, SIGHUP),
      acceptRetry_(workers_[0]->ctx), onHangup_(std::move(onHangup))
{
    for (auto &w : workers_)
        guards_.push_back(asio::make_work_guard(w->ctx));
}

void Server::listen()
{
    const tcp::endpoint ep(asio::ip::make_address(config.listen), config.port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    port_ = acceptor_.local_endpoint().port();
}

void Server::attach(unsigned worker, Session *s)
{
    std::lock_guard lock(workers_[worker]->mutex);
    workers_[worker]->sessions.insert(s);
}

void Server::detach(unsigned worker, Session *s)
{
    std::lock_guard lock(workers_[worker]->mutex);
    workers_[worker]->sessions.erase(s);
}

void Server::accept()
{
    const unsigned worker = next_++ % workers_.size();
    acceptor_.async_accept(workers_[worker]->ctx.get_executor(), [this, worker](error_code ec, tcp::socket socket) {
        if (stopping_)
            return;
        if (ec) {
            // Out of descriptors or memory for a moment: keep serving those already connected
            // and try again shortly.
            static bool told = false;
            if (!told)
                std::cerr << "zanbo-server: accept: " << ec.message() << " (retrying)" << std::endl;
            told = true;
            acceptRetry_.expires_after(std::chrono::milliseconds(100));
            acceptRetry_.async_wait([this](error_code e) {
                if (!e && !stopping_)
                    accept();
            });
            return;
        }
        auto session = std::make_shared<Session>(std::move(socket), *this, worker, workers_[worker]->now);
        asio::post(workers_[worker]->ctx, [session] { session->start(); });
        accept();
    });
}

void Server::waitSignal()
{
    signals_.async_wait([this](error_code ec, int sig) {
        if (ec)
            return;
        if (sig == SIGHUP) {
            if (onHangup_)
                onHangup_();
            return waitSignal();
        }
        std::cerr << "zanbo-server: stopping (signal " << sig << ")" << std::endl;
        drain();
    });
}

void Server::drain()
{
    stopping_ = true;
    error_code ec;
    acceptor_.close(ec);
    acceptRetry_.cancel();
    signals_.cancel();
    for (auto &w : workers_) {
        asio::post(w->ctx, [w = w.get()] {
            w->sweeper.cancel();
            std::vector<std::shared_ptr<Session>> live;
            {
                std::lock_guard lock(w->mutex);
                for (Session *s : w->sessions)
                    if (auto p = s->weak_from_this().lock())
                        live.push_back(std::move(p));
            }
            for (auto &s : live)
                s->drain();
        });
    }
    guards_.clear();
    // Answers still being written after a few seconds belong to clients that do not read.
    watchdog_ = std::thread([this] {
        std::unique_lock lock(watchdogMutex_);
        if (!watchdogCv_.wait_for(lock, std::chrono::seconds(5), [this] { return joined_; }))
            for (auto &w : workers_)
                w->ctx.stop();
    });
}

void Server::sweep(Worker &w)
{
    w.sweeper.expires_after(std::chrono::milliseconds(100));
    w.sweeper.async_wait([this, &w](error_code ec) {
        if (ec || stopping_)
            return;
        const auto now = Clock::now();
        w.now = now;
        std::vector<std::shared_ptr<Session>> due;
        {
            std::lock_guard lock(w.mutex);
            for (Session *s : w.sessions)
                if (auto p = s->weak_from_this().lock())
                    due.push_back(std::move(p));
        }
        for (auto &s : due)
            s->expireIfDue(now);
        sweep(w);
    });
}

void Server::run()
{
    accept();
    waitSignal();
    for (auto &w : workers_)
        sweep(*w);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers_.size(); ++i)
        threads.emplace_back([this, i] { workers_[i]->ctx.run(); });
    workers_[0]->ctx.run();
    for (auto &t : threads)
        t.join();
    {
        std::lock_guard lock(watchdogMutex_);
        joined_ = true;
    }
    watchdogCv_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
}

} // namespace zs
