// session: one client connection (see session.h).
#include "session.h"

#include "answer.h"
#include "text.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zs {

Session::Session(Worker &w, int fd, std::string address)
    : w_(w), cfg_(w.config), fd_(fd), id_(++w.nextId), address_(std::move(address)),
      viaProxy_(inNetworks(cfg_.trustedProxies, address_)), slot_(viaProxy_ ? std::string() : address_),
      max_(cfg_.headerLimit + cfg_.bodyLimit + 1024)
{
}

Session::~Session()
{
    if (fd_ >= 0)
        ::close(fd_);
    w_.limits.uncharge(cap_ + parserHeld_);
    w_.limits.leave(slot_);
}

bool Session::start()
{
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = this;
    if (::epoll_ctl(w_.epoll, EPOLL_CTL_ADD, fd_, &ev) != 0)
        return false;
    deadline_ = w_.now + std::chrono::milliseconds(cfg_.idleTimeoutMs);
    return true;
}

void Session::onEvent(uint32_t events)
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

void Session::drain()
{
    if (mode_ != Mode::writing && mode_ != Mode::waiting)
        close();
}

void Session::deliver(Response res)
{
    w_.waiting.erase(id_);
    mode_ = Mode::reading;
    deadline_ = Clock::time_point::max();
    setEvents(EPOLLIN | EPOLLRDHUP);
    if (respond(std::move(res), waitKeepAlive_, waitHead_, waitVersion_))
        serve();
}

void Session::expireIfDue(Clock::time_point now)
{
    if (mode_ == Mode::closed || now < deadline_)
        return;
    deadline_ = Clock::time_point::max();
    if (mode_ == Mode::reading && full_.reading())
        return answer(w_.service.refuse(408, "the request did not arrive in time", index()), false, false);
    if (mode_ == Mode::waiting) {
        w_.waiting.erase(id_);
        mode_ = Mode::reading;
        setEvents(EPOLLIN | EPOLLRDHUP);
        Response r = w_.service.refuse(503, "the store did not answer in time", index());
        r.extraHeaders = "Retry-After: 10\r\n";
        respond(std::move(r), false, false);
        return;
    }
    close();
}

void Session::setEvents(uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = this;
    ::epoll_ctl(w_.epoll, EPOLL_CTL_MOD, fd_, &ev);
}

void Session::readable()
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

// After serving from the worker's buffer: what remains (the start of a request) is copied into
// the connection's own buffer, the worker's being for the next connection.
void Session::keepRest()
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

// Makes own_ hold at least `need` bytes, keeping its contents; refuses the request (and returns
// false) when the memory for unfinished requests is used up. Grows by doubling up to max_; past
// it only requests read ahead of an answer still being written need room.
bool Session::reserve(size_t need)
{
    if (need <= cap_)
        return true;
    const size_t cap = std::max(need, std::min(max_, std::max<size_t>(4096, cap_ * 2)));
    if (!w_.limits.charge(cap - cap_)) {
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
// trusted proxy names. Null when that client has too many connections already: then the request
// has been refused and the connection is closing.
const std::string *Session::clientOf(std::string_view forwardedFor)
{
    if (!viaProxy_)
        return &address_;
    client_ = forwardedClient(forwardedFor, cfg_.trustedProxies);
    if (client_.empty())
        client_ = address_; // the proxy's own request (a health check)
    if (client_ != slot_) {
        w_.limits.detach(slot_);
        slot_.clear();
        if (!w_.limits.attribute(client_)) {
            w_.service.metrics().refusedConnection(true);
            Response r = w_.service.refuse(429, "too many connections from this address", index());
            r.extraHeaders = "Retry-After: 10\r\n";
            respond(std::move(r), false, false);
            return nullptr;
        }
        slot_ = client_;
    }
    return &client_;
}

void Session::endParser()
{
    full_.end();
    w_.limits.uncharge(parserHeld_);
    parserHeld_ = 0;
}

void Session::release()
{
    w_.limits.uncharge(cap_ + parserHeld_);
    own_.reset();
    data_ = nullptr;
    cap_ = begin_ = end_ = 0;
    parserHeld_ = 0;
}

void Session::overloaded()
{
    endParser();
    Response r = w_.service.refuse(503, "the server holds too many unfinished requests; try again shortly", index());
    r.extraHeaders = "Retry-After: 5\r\n";
    respond(std::move(r), false, false);
}

// Every request already whole in the buffer is answered here and now; one in the plainest form is
// read directly, any other goes through the full reader.
void Session::serve()
{
    for (;;) {
        if (w_.draining)
            return close();
        if (!full_.reading()) {
            if (begin_ == end_) {
                deadline_ = w_.now + std::chrono::milliseconds(cfg_.idleTimeoutMs);
                return;
            }
            // One empty line before a request is passed over (some clients send one after a
            // body); a second goes to the readers, which refuse it.
            if (data_[begin_] == '\r' && !skippedEmptyLine_) {
                if (end_ - begin_ < 2) {
                    deadline_ = w_.now + std::chrono::milliseconds(cfg_.requestTimeoutMs);
                    return;
                }
                if (data_[begin_ + 1] == '\n') {
                    begin_ += 2;
                    skippedEmptyLine_ = true;
                    continue;
                }
            }
            ReadRequest plain;
            if (readPlain({data_ + begin_, end_ - begin_}, cfg_.headerLimit, cfg_.bodyLimit, plain)) {
                if (!answerRead(plain))
                    return;
                continue;
            }
            full_.begin(cfg_.headerLimit, cfg_.bodyLimit);
            deadline_ = requestDeadline_ = Clock::now() + std::chrono::milliseconds(cfg_.requestTimeoutMs);
        }
        // What the full reader takes in (header fields, body) is held until the request is answered.
        size_t used = 0;
        const FullReader::Step step = full_.read(data_ + begin_, end_ - begin_, used, [this](size_t n) {
            if (!w_.limits.charge(n))
                return false;
            parserHeld_ += n;
            return true;
        });
        begin_ += used;
        Refusal refusal;
        switch (step) {
        case FullReader::Step::overloaded:
            return overloaded();
        case FullReader::Step::whole:
            if (!answerRead(full_.request()))
                return;
            continue;
        case FullReader::Step::more:
            if (end_ - begin_ < max_) {
                // The rest is still coming; a client waiting to be told to send its body is told.
                if (full_.continueDue()) {
                    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    send(kContinue, true);
                }
                return;
            }
            refusal = full_.overflow();
            break;
        case FullReader::Step::refused:
            refusal = full_.refusal();
            break;
        }
        endParser();
        respond(w_.service.refuse(refusal.status, refusal.why, index()), false, false);
        return;
    }
}

// Answers what either reader read, for the client it counts for; true when the connection stays
// for more.
bool Session::answerRead(const ReadRequest &req)
{
    skippedEmptyLine_ = false;
    Request r;
    r.method = req.method;
    r.target = originForm(req.target);
    r.contentType = req.contentType;
    r.authorization = req.authorization;
    r.body = req.body;
    r.hasBody = !req.body.empty();
    const bool head = req.method == "HEAD";
    const std::string *client = clientOf(req.forwardedFor);
    if (!client) {
        if (full_.reading())
            endParser();
        return false;
    }
    Response res = w_.service.handle(r, *client, index());
    begin_ += req.size;
    if (full_.reading())
        endParser();
    return respond(std::move(res), req.keepAlive, head, req.version);
}

// A target in absolute form (http://host/path?query, as sent to proxies) as the path and query
// alone; the host it names is not looked at, as a Host field's is not.
std::string_view Session::originForm(std::string_view target)
{
    if (target.empty() || target[0] == '/')
        return target;
    const size_t colon = target.find("://");
    if (colon == std::string_view::npos
        || !(equalsIgnoreCase(target.substr(0, colon), "http") || equalsIgnoreCase(target.substr(0, colon), "https")))
        return target;
    const size_t path = target.find_first_of("/?", colon + 3);
    if (path == std::string_view::npos)
        return "/";
    if (target[path] == '/')
        return target.substr(path);
    target_ = "/" + std::string(target.substr(path));
    return target_;
}

void Session::answer(Response res, bool keepAlive, bool head)
{
    endParser();
    if (respond(std::move(res), keepAlive, head))
        serve();
}

// True when the answer went out whole and the connection waits for its next request; otherwise
// an answer is still being written, or the connection is closing.
bool Session::respond(Response res, bool keepAlive, bool head, unsigned version)
{
    if (res.later) {
        auto job = [later = std::move(res.later), box = w_.mailbox, id = id_, endpoint = res.endpoint]() mutable {
            Response r = later();
            r.endpoint = endpoint;
            box->deliver(id, std::move(r));
        };
        if (w_.service.counts().read(std::move(job))) {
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
        res = w_.service.busy(index());
        res.endpoint = endpoint;
    }
    w_.service.metrics().answered(index(), res.endpoint, res.status);
    // A client that asked to close, with nothing of it left unread, sends no more (RFC 9112,
    // 9.6): closing at once cannot reset the answer on its way.
    closeAtOnce_ = !keepAlive && !res.close && begin_ == end_;
    keepAlive = keepAlive && !res.close && !w_.draining;
    if (isPlainOk(res, keepAlive, version, head))
        return send(okAnswer(), true);
    writeAnswer(out_, res, keepAlive, version, head);
    return send(out_, keepAlive);
}

bool Session::send(const std::string &bytes, bool keepAlive)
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
        finish();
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

void Session::writable()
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
    // After a "100 Continue" the request it answered must still arrive in its time.
    deadline_ = full_.reading() ? requestDeadline_ : Clock::time_point::max();
    setEvents(EPOLLIN | EPOLLRDHUP);
    if (!keepAfter_)
        return finish();
    serve();
}

void Session::finish()
{
    if (closeAtOnce_)
        return close();
    linger();
}

// Closing right after answering could reset the connection while the client is still sending (an
// oversized body), and the reset can destroy the answer before it is read: stop sending, read and
// drop what still comes for a moment, then close.
void Session::linger()
{
    ::shutdown(fd_, SHUT_WR);
    mode_ = Mode::lingering;
    deadline_ = Clock::now() + std::chrono::milliseconds(1000);
    drop();
}

void Session::drop()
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

void Session::close()
{
    if (mode_ == Mode::closed)
        return;
    if (mode_ == Mode::waiting)
        w_.waiting.erase(id_);
    mode_ = Mode::closed;
    deadline_ = Clock::time_point::max();
    ::close(fd_); // which takes it out of the epoll set too: it is never duplicated
    fd_ = -1;
    w_.dead.push_back(this);
}

} // namespace zs
