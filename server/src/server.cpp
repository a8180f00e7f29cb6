#include "server.h"

#include "text.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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
    std::string_view method, target, contentType, authorization, forwardedFor, body;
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
    // Read in one pass; the header must end well inside the limit.
    const size_t last = std::min(in.size(), headerLimit > 12 ? headerLimit - 12 : 0);
    const char *const d = in.data();
    size_t p = 0;
    while (p < last && d[p] >= 'A' && d[p] <= 'Z')
        ++p;
    if (p == 0 || p >= last || d[p] != ' ')
        return false;
    r.method = in.substr(0, p);
    const size_t t = ++p;
    while (p < last && d[p] > ' ' && d[p] < 0x7f)
        ++p;
    if (p == t || p + 11 > last || d[p] != ' ')
        return false;
    r.target = in.substr(t, p - t);
    const std::string_view version = in.substr(p + 1, 10);
    if (version == "HTTP/1.1\r\n")
        r.version = 11;
    else if (version == "HTTP/1.0\r\n")
        r.version = 10;
    else
        return false;
    p += 11;
    r.contentType = r.authorization = r.forwardedFor = {};
    std::string_view connection;
    bool haveType = false, haveAuth = false, haveConn = false, haveLength = false, haveForwarded = false;
    size_t length = 0;
    for (;;) {
        if (p + 2 > last)
            return false;
        if (d[p] == '\r') {
            if (d[p + 1] != '\n')
                return false;
            p += 2;
            break;
        }
        const size_t n = p;
        while (p < last && nameChar(d[p]))
            ++p;
        if (p == n || p >= last || d[p] != ':')
            return false;
        const std::string_view name = in.substr(n, p - n);
        ++p;
        while (p < last && (d[p] == ' ' || d[p] == '\t'))
            ++p;
        const size_t v = p;
        size_t vend = p;
        while (p < last && ((d[p] >= ' ' && d[p] < 0x7f) || d[p] == '\t')) {
            if (d[p] != ' ' && d[p] != '\t')
                vend = p + 1;
            ++p;
        }
        if (p + 2 > last || d[p] != '\r' || d[p + 1] != '\n')
            return false;
        p += 2;
        const std::string_view value = in.substr(v, vend - v);
        switch (name.size()) {
        case 14:
            if (sameName(name, "content-length")) {
                if (haveLength || value.empty() || value.size() > 9)
                    return false;
                for (char c : value) {
                    if (c < '0' || c > '9')
                        return false;
                    length = length * 10 + static_cast<size_t>(c - '0');
                }
                haveLength = true;
            }
            break;
        case 12:
            if (sameName(name, "content-type")) {
                if (std::exchange(haveType, true))
                    return false;
                r.contentType = value;
            }
            break;
        case 13:
            if (sameName(name, "authorization")) {
                if (std::exchange(haveAuth, true))
                    return false;
                r.authorization = value;
            }
            break;
        case 10:
            if (sameName(name, "connection")) {
                if (std::exchange(haveConn, true))
                    return false;
                connection = value;
            }
            break;
        case 17:
            if (sameName(name, "transfer-encoding"))
                return false;
            break;
        case 15:
            if (sameName(name, "x-forwarded-for")) {
                if (std::exchange(haveForwarded, true))
                    return false;
                r.forwardedFor = value;
            }
            break;
        case 16:
            if (sameName(name, "proxy-connection"))
                return false;
            break;
        case 7:
            if (sameName(name, "upgrade"))
                return false;
            break;
        }
    }
    if (length > bodyLimit || in.size() - p < length)
        return false;
    if (!haveConn)
        r.keepAlive = r.version == 11;
    else if (equalsIgnoreCase(connection, "close"))
        r.keepAlive = false;
    else if (equalsIgnoreCase(connection, "keep-alive"))
        r.keepAlive = true;
    else
        return false;
    r.body = in.substr(p, length);
    r.size = p + length;
    return true;
}

// The client a trusted proxy names: the last address in X-Forwarded-For that is not itself a
// trusted proxy (those before it may be made up by the client). Empty when there is none.
std::string forwardedClient(std::string_view list, const std::vector<Network> &trusted)
{
    while (!list.empty()) {
        const size_t comma = list.rfind(',');
        std::string_view item = trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(0, comma);
        if (item.size() > 2 && item.front() == '[') // [v6]:port
            item = item.substr(1, item.find(']') - 1);
        else if (item.find(':') == item.rfind(':') && item.find(':') != std::string_view::npos) // v4:port
            item = item.substr(0, item.find(':'));
        std::string bytes = addressBytes(item);
        if (bytes.empty())
            return {};
        if (!inNetworks(trusted, bytes))
            return bytes;
    }
    return {};
}

// Why the body of a request cannot be delimited safely, or empty when it can. Only a body sent
// whole (Content-Length) or in chunks alone can be found; any other framing could let bytes of a
// body be read as a request of their own, so the connection is closed after the refusal.
std::string framingProblem(const http::request<http::string_body> &req)
{
    std::string codings;
    int fields = 0;
    for (auto [it, end] = req.base().equal_range(http::field::transfer_encoding); it != end; ++it) {
        codings += std::string(codings.empty() ? "" : ",") + std::string(it->value());
        ++fields;
    }
    if (fields == 0)
        return {};
    if (req.version() < 11)
        return "Transfer-Encoding in an HTTP/1.0 request";
    if (req.base().count(http::field::content_length) > 0)
        return "Content-Length together with Transfer-Encoding";
    std::string_view rest = codings;
    int chunked = 0, others = 0;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view coding = trim(rest.substr(0, comma));
        if (equalsIgnoreCase(coding, "chunked"))
            ++chunked;
        else if (!coding.empty())
            ++others;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (others > 0)
        return "a transfer coding other than chunked";
    if (chunked != 1)
        return "chunked applied more than once";
    return {};
}

} // namespace

class Session;

// Answers made on the reader thread for a worker's connections; closed with the worker, after
// which they are dropped.
struct Mailbox {
    std::mutex mutex;
    bool open = true;
    int wake = -1;
    std::vector<std::pair<uint64_t, Response>> answers;

    void deliver(uint64_t session, Response r)
    {
        std::lock_guard lock(mutex);
        if (!open)
            return;
        answers.emplace_back(session, std::move(r));
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }
};

struct Server::Worker {
    Worker(Server &s, unsigned i) : server(s), index(i)
    {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll < 0 || wake < 0)
            throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr; // the wake-up
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev);
        mailbox->wake = wake;
    }
    ~Worker();

    Server &server;
    const unsigned index;
    int epoll = -1, wake = -1;
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> incoming; // accepted sockets and their addresses
    std::atomic<bool> draining{false}, stop{false};
    bool drained = false;
    std::unordered_set<Session *> sessions; // touched by the worker's thread only
    std::vector<Session *> dead;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    // Every connection's bytes are read here first.
    static constexpr size_t scratchSize = 65536;
    std::unique_ptr<char[]> scratch = std::make_unique<char[]>(scratchSize);
    std::unordered_map<uint64_t, Session *> waiting; // sessions whose answer is being read from the store
    uint64_t nextId = 0;
    Clock::time_point now = Clock::now(); // advanced once per round of events

    void hand(int fd, std::string address)
    {
        {
            std::lock_guard lock(mutex);
            incoming.emplace_back(fd, std::move(address));
        }
        poke();
    }
    void poke()
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }
    void run();
};

class Session {
public:
    Session(Server::Worker &w, int fd, std::string address)
        : w_(w), cfg_(w.server.config), fd_(fd), id_(++w.nextId), address_(std::move(address)),
          viaProxy_(inNetworks(cfg_.trustedProxies, address_)), slot_(viaProxy_ ? std::string() : address_),
          max_(cfg_.headerLimit + cfg_.bodyLimit + 1024)
    {
    }
    ~Session()
    {
        if (fd_ >= 0)
            ::close(fd_);
        w_.server.limits().uncharge(cap_ + parserHeld_);
        w_.server.limits().leave(slot_);
    }

    bool start()
    {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.ptr = this;
        if (::epoll_ctl(w_.epoll, EPOLL_CTL_ADD, fd_, &ev) != 0)
            return false;
        deadline_ = w_.now + std::chrono::milliseconds(cfg_.idleTimeoutMs);
        return true;
    }

    bool closed() const { return mode_ == Mode::closed; }

    void onEvent(uint32_t events)
    {
        switch (mode_) {
        case Mode::reading: return readable();
        case Mode::writing: return writable();
        case Mode::lingering: return drop();
        case Mode::waiting: return close(); // only an error or hang-up is watched while waiting
        case Mode::closed: return;
        }
        (void)events;
    }

    // Shutting down: an idle connection closes now, one being answered after its answer.
    void drain()
    {
        if (mode_ != Mode::writing && mode_ != Mode::waiting)
            close();
    }

    // The answer read from the store for the request this connection waits on.
    void deliver(Response res)
    {
        w_.waiting.erase(id_);
        mode_ = Mode::reading;
        deadline_ = Clock::time_point::max();
        setEvents(EPOLLIN | EPOLLRDHUP);
        if (respond(std::move(res), waitKeepAlive_, waitHead_, waitVersion_))
            serve();
    }

    // Called by the worker's sweep a few times a second: cheaper than a timer per request.
    void expireIfDue(Clock::time_point now)
    {
        if (mode_ == Mode::closed || now < deadline_)
            return;
        deadline_ = Clock::time_point::max();
        if (mode_ == Mode::reading && parser_)
            return answer(w_.server.service.refuse(408, "the request did not arrive in time", index()), false, false);
        if (mode_ == Mode::waiting) {
            w_.waiting.erase(id_);
            mode_ = Mode::reading;
            setEvents(EPOLLIN | EPOLLRDHUP);
            Response r = w_.server.service.refuse(503, "the store did not answer in time", index());
            r.extraHeaders = "Retry-After: 10\r\n";
            respond(std::move(r), false, false);
            return;
        }
        close();
    }

private:
    enum class Mode { reading, writing, waiting, lingering, closed };
    Server::Worker &w_;
    const Config &cfg_;
    int fd_;
    const uint64_t id_;
    std::string address_; // the peer's address bytes
    // A trusted proxy's connection counts against the connection cap of the client of its latest
    // request (slot_), not of the proxy; a direct one against its peer.
    const bool viaProxy_;
    std::string slot_;
    std::string client_; // the client a proxy named for the current request
    Mode mode_ = Mode::reading;
    // A kept-alive connection may wait long for its next request; once bytes come, the whole
    // request must arrive within the shorter request time.
    Clock::time_point deadline_ = Clock::time_point::max();
    // Received bytes not yet read as requests: [begin_, end_) of data_. Bytes are read into the
    // worker's buffer; only a request left unfinished is copied into own_, which grows up to max_
    // and is charged, with what the full parser holds, to the limit on such memory.
    char *data_ = nullptr;
    std::unique_ptr<char[]> own_;
    size_t cap_ = 0, begin_ = 0, end_ = 0, max_;
    size_t parserHeld_ = 0; // bytes taken in by the full parser for the request it reads
    std::optional<http::request_parser<http::string_body>> parser_; // a request in a rarer form
    bool framingChecked_ = false; // parser_'s header has been vetted
    std::string out_;  // an answer being written
    size_t sent_ = 0;
    bool keepAfter_ = false;
    size_t dropped_ = 0;
    bool waitKeepAlive_ = false, waitHead_ = false; // how to answer the request waiting on the store
    unsigned waitVersion_ = 11;

    unsigned index() const { return w_.index; }

    void setEvents(uint32_t events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = this;
        ::epoll_ctl(w_.epoll, EPOLL_CTL_MOD, fd_, &ev);
    }

    void readable()
    {
        if (begin_ == end_) {
            // Nothing pending: read into the worker's buffer and keep only what is left unanswered.
            const ssize_t n = ::recv(fd_, w_.scratch.get(), w_.scratchSize, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            // The client went away (or broke the connection): nobody to answer.
            if (n <= 0)
                return close();
            data_ = w_.scratch.get();
            begin_ = 0;
            end_ = static_cast<size_t>(n);
            serve();
            return keepRest();
        }
        // A request is partly here: the rest goes beside it.
        if (begin_ > 0) {
            std::memmove(own_.get(), own_.get() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // serve() has already refused a request that cannot fit.
        if (end_ == cap_ && !reserve(cap_ + 4096))
            return;
        const ssize_t n = ::recv(fd_, own_.get() + end_, cap_ - end_, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0)
            return close();
        end_ += static_cast<size_t>(n);
        serve();
        if (mode_ != Mode::closed && begin_ == end_)
            release();
    }

    // After serving from the worker's buffer: what remains (the start of a request) is copied
    // into the connection's own buffer, the worker's being for the next connection.
    void keepRest()
    {
        const size_t rest = end_ - begin_;
        const char *from = data_ + begin_;
        data_ = own_.get();
        begin_ = end_ = 0;
        // A connection that is closing reads no further request.
        const bool going = mode_ == Mode::closed || mode_ == Mode::lingering;
        if (going || rest == 0 || !reserve(rest))
            return;
        std::memcpy(own_.get(), from, rest);
        end_ = rest;
    }

    // Makes own_ hold at least `need` bytes, keeping its contents; refuses the request (and
    // returns false) when the memory for unfinished requests is used up. Grows by doubling up to
    // max_; past it only requests read ahead of an answer still being written need room.
    bool reserve(size_t need)
    {
        if (need <= cap_)
            return true;
        const size_t cap = std::max(need, std::min(max_, std::max<size_t>(4096, cap_ * 2)));
        if (!w_.server.limits().charge(cap - cap_)) {
            overloaded();
            return false;
        }
        auto grown = std::make_unique<char[]>(cap);
        if (end_ > begin_)
            std::memcpy(grown.get(), own_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        own_ = std::move(grown);
        data_ = own_.get();
        cap_ = cap;
        return true;
    }
    // Whom a request counts for (the rate limit, the connection cap): the peer, or the client a
    // trusted proxy names. Null when that client has too many connections already: then the
    // request has been refused and the connection is closing.
    const std::string *clientOf(std::string_view forwardedFor)
    {
        if (!viaProxy_)
            return &address_;
        client_ = forwardedClient(forwardedFor, cfg_.trustedProxies);
        if (client_.empty())
            client_ = address_; // the proxy's own request (a health check)
        if (client_ != slot_) {
            Limits &limits = w_.server.limits();
            limits.detach(slot_);
            slot_.clear();
            if (!limits.attribute(client_)) {
                w_.server.service.metrics().refusedConnection(true);
                Response r = w_.server.service.refuse(429, "too many connections from this address", index());
                r.extraHeaders = "Retry-After: 10\r\n";
                respond(std::move(r), false, false);
                return nullptr;
            }
            slot_ = client_;
        }
        return &client_;
    }

    void endParser()
    {
        parser_.reset();
        w_.server.limits().uncharge(parserHeld_);
        parserHeld_ = 0;
    }
    void release()
    {
        w_.server.limits().uncharge(cap_ + parserHeld_);
        own_.reset();
        data_ = nullptr;
        cap_ = begin_ = end_ = 0;
        parserHeld_ = 0;
    }
    void overloaded()
    {
        endParser();
        Response r = w_.server.service.refuse(503, "the server holds too many unfinished requests; try again shortly", index());
        r.extraHeaders = "Retry-After: 5\r\n";
        respond(std::move(r), false, false);
    }

    // Every request already whole in the buffer is answered here and now; one in the plainest
    // form is read directly, any other goes through the full parser.
    void serve()
    {
        Service &svc = w_.server.service;
        for (;;) {
            if (w_.draining)
                return close();
            if (!parser_) {
                if (begin_ == end_) {
                    deadline_ = w_.now + std::chrono::milliseconds(cfg_.idleTimeoutMs);
                    return;
                }
                PlainRequest plain;
                if (readPlain({data_ + begin_, end_ - begin_}, cfg_.headerLimit, cfg_.bodyLimit, plain)) {
                    Request r;
                    r.method = plain.method;
                    r.target = plain.target;
                    r.contentType = plain.contentType;
                    r.authorization = plain.authorization;
                    r.body = plain.body;
                    r.hasBody = !plain.body.empty();
                    const std::string *client = clientOf(plain.forwardedFor);
                    if (!client)
                        return;
                    Response res = svc.handle(r, *client, index());
                    begin_ += plain.size;
                    if (!respond(std::move(res), plain.keepAlive, plain.method == "HEAD", plain.version))
                        return;
                    continue;
                }
                parser_.emplace();
                framingChecked_ = false;
                parser_->body_limit(cfg_.bodyLimit);
                parser_->header_limit(static_cast<uint32_t>(cfg_.headerLimit));
                deadline_ = Clock::now() + std::chrono::milliseconds(cfg_.requestTimeoutMs);
            }
            error_code ec;
            for (;;) {
                if (begin_ == end_) {
                    ec = http::error::need_more;
                    break;
                }
                const size_t used = parser_->put(asio::buffer(data_ + begin_, end_ - begin_), ec);
                begin_ += used;
                // What the parser took in (header fields, body) is held until the request is answered.
                if (used > 0) {
                    if (!w_.server.limits().charge(used))
                        return overloaded();
                    parserHeld_ += used;
                }
                if (!ec && !framingChecked_ && parser_->is_header_done()) {
                    framingChecked_ = true;
                    const std::string problem = framingProblem(parser_->get());
                    if (!problem.empty()) {
                        endParser();
                        respond(svc.refuse(400, "malformed HTTP request: " + problem, index()), false, false);
                        return;
                    }
                }
                if (ec || parser_->is_done())
                    break;
            }
            if (ec == http::error::need_more) {
                if (end_ - begin_ < max_)
                    return; // the rest is still coming
                ec = http::error::buffer_overflow;
            }
            if (!parsed(ec))
                return;
        }
    }

    // Answers what the full parser made of the bytes; true when the connection stays for more.
    bool parsed(error_code ec)
    {
        Service &svc = w_.server.service;
        const unsigned shard = index();
        if (ec) {
            const bool headerDone = parser_->is_header_done();
            endParser();
            if (ec == http::error::body_limit)
                return respond(svc.refuse(413, "the body is larger than the limit", shard), false, false);
            if (ec == http::error::header_limit)
                return respond(svc.refuse(431, "the request line and headers are larger than the limit", shard),
                               false, false);
            if (ec == http::error::buffer_overflow)
                return respond(headerDone ? svc.refuse(413, "the body is larger than the limit", shard)
                                          : svc.refuse(431, "the request line and headers are larger than the limit", shard),
                               false, false);
            return respond(svc.refuse(400, std::string("malformed HTTP request: ") + ec.message(), shard), false,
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
        const std::string *client = &address_;
        if (viaProxy_) {
            std::string forwarded;
            for (auto [it, end] = req.base().equal_range("X-Forwarded-For"); it != end; ++it)
                forwarded += std::string(forwarded.empty() ? "" : ",") + std::string(it->value());
            client = clientOf(forwarded);
            if (!client) {
                endParser();
                return false;
            }
        }
        Response res = svc.handle(r, *client, shard);
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();
        endParser();
        return respond(std::move(res), keepAlive, head, version);
    }

    void answer(Response res, bool keepAlive, bool head)
    {
        endParser();
        if (respond(std::move(res), keepAlive, head))
            serve();
    }

    // True when the answer went out whole and the connection waits for its next request;
    // otherwise an answer is still being written, or the connection is closing.
    bool respond(Response res, bool keepAlive, bool head, unsigned version = 11)
    {
        if (res.later) {
            auto job = [later = std::move(res.later), box = w_.mailbox, id = id_, endpoint = res.endpoint]() mutable {
                Response r = later();
                r.endpoint = endpoint;
                box->deliver(id, std::move(r));
            };
            if (w_.server.service.counts().read(std::move(job))) {
                waitKeepAlive_ = keepAlive;
                waitHead_ = head;
                waitVersion_ = version;
                mode_ = Mode::waiting;
                w_.waiting[id_] = this;
                deadline_ = w_.now + std::chrono::milliseconds(cfg_.requestTimeoutMs);
                setEvents(0);
                return false;
            }
            const Endpoint endpoint = res.endpoint;
            res = w_.server.service.busy(index());
            res.endpoint = endpoint;
        }
        w_.server.service.metrics().answered(index(), res.endpoint, res.status);
        keepAlive = keepAlive && !res.close && !w_.draining;
        if (res.status == 200 && keepAlive && version == 11 && !head && res.extraHeaders.empty() && res.body == kOkBody
            && res.contentType == kJson) {
            // The answer to nearly every request, built once.
            static const std::string ok = std::string("HTTP/1.1 200 OK\r\nServer: zanbo-server\r\nContent-Type: ") + kJson
                + "\r\nContent-Length: " + std::to_string(std::strlen(kOkBody)) + "\r\n\r\n" + kOkBody;
            return send(ok, true);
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
        return send(out_, keepAlive);
    }

    bool send(const std::string &bytes, bool keepAlive)
    {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                close();
                return false;
            }
            n = 0;
        }
        if (static_cast<size_t>(n) == bytes.size()) {
            if (keepAlive)
                return true;
            linger();
            return false;
        }
        // The client reads slowly: the rest goes out when the socket takes it.
        if (&bytes != &out_)
            out_ = bytes;
        sent_ = static_cast<size_t>(n);
        keepAfter_ = keepAlive;
        mode_ = Mode::writing;
        deadline_ = w_.now + std::chrono::milliseconds(cfg_.requestTimeoutMs);
        setEvents(EPOLLOUT);
        return false;
    }

    void writable()
    {
        const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n < 0)
            return close();
        sent_ += static_cast<size_t>(n);
        if (sent_ < out_.size())
            return;
        mode_ = Mode::reading;
        deadline_ = Clock::time_point::max();
        setEvents(EPOLLIN | EPOLLRDHUP);
        if (!keepAfter_)
            return linger();
        serve();
    }

    // Closing right after answering could reset the connection while the client is still
    // sending (an oversized body), and the reset can destroy the answer before it is read:
    // stop sending, read and drop what still comes for a moment, then close.
    void linger()
    {
        ::shutdown(fd_, SHUT_WR);
        mode_ = Mode::lingering;
        deadline_ = Clock::now() + std::chrono::milliseconds(1000);
        drop();
    }
    void drop()
    {
        char scratch[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n < 0 && errno == EINTR)
                continue;
            dropped_ += n > 0 ? static_cast<size_t>(n) : 0;
            if (n <= 0 || dropped_ > (1u << 20))
                return close();
        }
    }

    void close()
    {
        if (mode_ == Mode::closed)
            return;
        if (mode_ == Mode::waiting)
            w_.waiting.erase(id_);
        mode_ = Mode::closed;
        deadline_ = Clock::time_point::max();
        ::epoll_ctl(w_.epoll, EPOLL_CTL_DEL, fd_, nullptr);
        ::close(fd_);
        fd_ = -1;
        w_.dead.push_back(this);
    }
};

Server::Worker::~Worker()
{
    {
        std::lock_guard lock(mailbox->mutex);
        mailbox->open = false;
    }
    for (Session *s : sessions)
        delete s;
    if (epoll >= 0)
        ::close(epoll);
    if (wake >= 0)
        ::close(wake);
}

void Server::Worker::run()
{
    epoll_event events[128];
    auto nextSweep = Clock::now() + std::chrono::milliseconds(100);
    while (!stop && !(draining && drained && sessions.empty())) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - now).count();
        const int n = ::epoll_wait(epoll, events, 128, static_cast<int>(std::clamp<int64_t>(wait, 0, 100)));
        now = Clock::now();
        for (int i = 0; i < n; ++i) {
            auto *s = static_cast<Session *>(events[i].data.ptr);
            if (s) {
                if (!s->closed())
                    s->onEvent(events[i].events);
                continue;
            }
            uint64_t count;
            [[maybe_unused]] auto r = ::read(wake, &count, sizeof count);
            std::vector<std::pair<int, std::string>> taken;
            {
                std::lock_guard lock(mutex);
                taken.swap(incoming);
            }
            std::vector<std::pair<uint64_t, Response>> answers;
            {
                std::lock_guard lock(mailbox->mutex);
                answers.swap(mailbox->answers);
            }
            for (auto &[id, res] : answers) {
                const auto it = waiting.find(id);
                if (it != waiting.end())
                    it->second->deliver(std::move(res));
            }
            for (auto &[fd, address] : taken) {
                auto *session = new Session(*this, fd, std::move(address));
                sessions.insert(session);
                if (draining || !session->start()) {
                    sessions.erase(session);
                    delete session;
                }
            }
            if (draining && !drained) {
                drained = true;
                for (Session *x : std::vector<Session *>(sessions.begin(), sessions.end()))
                    x->drain();
            }
        }
        if (now >= nextSweep) {
            for (Session *x : std::vector<Session *>(sessions.begin(), sessions.end()))
                x->expireIfDue(now);
            nextSweep = now + std::chrono::milliseconds(100);
        }
        for (Session *x : dead) {
            sessions.erase(x);
            delete x;
        }
        dead.clear();
    }
}

namespace {
// Connections in all: what the configuration allows, below the descriptor limit less a reserve
// for the listening socket, the store, the documents and the event loops.
size_t connectionCap(const Config &c)
{
    rlimit rl{};
    size_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        fds = static_cast<size_t>(rl.rlim_cur);
    else if (rl.rlim_cur == RLIM_INFINITY)
        fds = 1 << 20;
    const size_t reserve = 32 + 4 * std::max(1u, c.threads);
    const size_t room = fds > reserve + 16 ? fds - reserve : 16;
    return c.maxConnections ? std::min(c.maxConnections, room) : room;
}
} // namespace

Limits::Admit Limits::enter(const std::string &address, bool proxy)
{
    std::lock_guard lock(mutex_);
    if (total_ >= maxTotal_)
        return Admit::total;
    if (!proxy) {
        size_t &mine = perAddress_[address];
        if (mine >= maxPerAddress_)
            return Admit::perAddress;
        ++mine;
    }
    ++total_;
    return Admit::ok;
}

// Ends a connection's count: in all, and for its address unless that is empty (a proxy's
// connection between requests).
void Limits::leave(const std::string &address)
{
    std::lock_guard lock(mutex_);
    --total_;
    release(address);
}

void Limits::detach(const std::string &address)
{
    std::lock_guard lock(mutex_);
    release(address);
}

void Limits::release(const std::string &address)
{
    if (address.empty())
        return;
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second == 0)
        perAddress_.erase(it);
}

bool Limits::attribute(const std::string &address)
{
    std::lock_guard lock(mutex_);
    size_t &mine = perAddress_[address];
    if (mine >= maxPerAddress_) {
        if (mine == 0)
            perAddress_.erase(address);
        return false;
    }
    ++mine;
    return true;
}

size_t Limits::connections()
{
    std::lock_guard lock(mutex_);
    return total_;
}

bool Limits::charge(size_t bytes)
{
    const int64_t now = held_.fetch_add(static_cast<int64_t>(bytes)) + static_cast<int64_t>(bytes);
    if (now > static_cast<int64_t>(memoryLimit_)) {
        held_.fetch_sub(static_cast<int64_t>(bytes));
        return false;
    }
    int64_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    return true;
}

void Limits::trimIfDrained()
{
    const int64_t held = held_.load(), peak = peak_.load();
    if (peak > (4 << 20) && held < peak / 4) {
        ::malloc_trim(0);
        peak_.store(held);
    }
}

Server::Server(const Config &c, Service &s, Hooks hooks)
    : config(c), service(s),
      limits_(connectionCap(c), std::min(c.maxConnectionsPerAddress, connectionCap(c)), c.requestMemoryMb << 20),
      acceptor_(ctx_), signals_(ctx_, SIGTERM, SIGINT, SIGHUP), acceptRetry_(ctx_),
      ticker_(ctx_), hooks_(std::move(hooks))
{
    for (unsigned i = 0; i < std::max(1u, c.threads); ++i)
        workers_.push_back(std::make_unique<Worker>(*this, i));
}

Server::~Server() = default;

void Server::listen()
{
    const auto address = asio::ip::make_address(config.listen);
    const tcp::endpoint ep(address, config.port);
    try {
        acceptor_.open(ep.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen(asio::socket_base::max_listen_connections);
    } catch (const boost::system::system_error &e) {
        const std::string where = address.is_v6() ? "[" + config.listen + "]" : config.listen;
        throw std::runtime_error("cannot listen on " + where + ":" + std::to_string(config.port) + ": "
                                 + e.code().message());
    }
    port_ = acceptor_.local_endpoint().port();
}

void Server::accept()
{
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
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
        // Only the address's bytes, only in memory, only for the rate limit.
        std::string address;
        error_code e;
        const auto peer = socket.remote_endpoint(e);
        if (!e) {
            // An IPv4 client of a dual-stack socket counts as its IPv4 address.
            const auto a = peer.address();
            if (a.is_v4() || a.to_v6().is_v4_mapped()) {
                const auto b = (a.is_v4() ? a.to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6())).to_bytes();
                address.assign(b.begin(), b.end());
            } else {
                const auto b = a.to_v6().to_bytes();
                address.assign(b.begin(), b.end());
            }
        }
        socket.set_option(tcp::no_delay(true), e);
        socket.non_blocking(true, e);
        if (!e) {
            // A trusted proxy's connections carry many clients: each is counted for the client
            // its requests name.
            const Limits::Admit admit = limits_.enter(address, inNetworks(config.trustedProxies, address));
            if (admit != Limits::Admit::ok) {
                // Refused before any of its bytes are read: a short answer, then closed.
                const bool mine = admit == Limits::Admit::perAddress;
                service.metrics().refusedConnection(mine);
                Response r = service.refuse(mine ? 429 : 503,
                                            mine ? "too many connections from this address" : "too many connections",
                                            next_++ % workers_.size());
                const std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " " + Service::reason(r.status)
                    + "\r\nServer: zanbo-server\r\nContent-Type: " + std::string(r.contentType)
                    + "\r\nContent-Length: " + std::to_string(r.body.size())
                    + "\r\nRetry-After: 10\r\nConnection: close\r\n\r\n" + r.body;
                [[maybe_unused]] auto n = ::send(socket.native_handle(), answer.data(), answer.size(), MSG_NOSIGNAL);
                ::shutdown(socket.native_handle(), SHUT_WR);
            } else {
                const int fd = socket.release(e);
                if (!e)
                    workers_[next_++ % workers_.size()]->hand(fd, std::move(address));
                else
                    limits_.leave(address);
            }
        }
        accept();
    });
}

void Server::waitSignal()
{
    signals_.async_wait([this](error_code ec, int sig) {
        if (ec)
            return;
        if (sig == SIGHUP) {
            if (hooks_.hangup)
                hooks_.hangup();
            return waitSignal();
        }
        std::cerr << "zanbo-server: stopping (signal " << sig << ")" << std::endl;
        if (hooks_.stopping)
            hooks_.stopping();
        drain();
    });
}

void Server::drain()
{
    stopping_ = true;
    error_code ec;
    acceptor_.close(ec);
    acceptRetry_.cancel();
    ticker_.cancel();
    signals_.cancel();
    for (auto &w : workers_) {
        w->draining = true;
        w->poke();
    }
    // Answers still being written after a few seconds belong to clients that do not read; a third
    // of the stop time is theirs, the rest the store's.
    const auto patience = std::chrono::milliseconds(std::min(5000u, config.stopTimeoutMs / 3));
    watchdog_ = std::thread([this, patience] {
        std::unique_lock lock(watchdogMutex_);
        if (!watchdogCv_.wait_for(lock, patience, [this] { return joined_; }))
            for (auto &w : workers_) {
                w->stop = true;
                w->poke();
            }
    });
}

void Server::tick()
{
    ticker_.expires_after(std::chrono::seconds(1));
    ticker_.async_wait([this](error_code ec) {
        if (ec || stopping_)
            return;
        if (hooks_.tick)
            hooks_.tick();
        limits_.trimIfDrained();
        tick();
    });
}

void Server::run()
{
    accept();
    waitSignal();
    tick();
    std::vector<std::thread> threads;
    for (auto &w : workers_)
        threads.emplace_back([w = w.get()] { w->run(); });
    ctx_.run();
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
