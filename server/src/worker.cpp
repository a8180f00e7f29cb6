// worker: one worker thread's event loop (see worker.h).
#include "worker.h"

#include "answer.h"
#include "session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace zs {

namespace {
// Marks the listening socket's events (null marks the wake-up, anything else is a session).
char listenerTag;

// Only the address's bytes, only in memory, only for the limits: an IPv4 client of a dual-stack
// socket counts as its IPv4 address.
std::string addressOf(const sockaddr_storage &peer)
{
    if (peer.ss_family == AF_INET) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(peer).sin_addr;
        return std::string(reinterpret_cast<const char *>(&a), 4);
    }
    if (peer.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
        const auto *b = reinterpret_cast<const char *>(&a);
        if (IN6_IS_ADDR_V4MAPPED(&a))
            return std::string(b + 12, 4);
        return std::string(b, 16);
    }
    return {};
}
} // namespace

void Listener::release()
{
    if (holders.fetch_sub(1) == 1 && fd >= 0)
        ::close(std::exchange(fd, -1));
}

void Mailbox::deliver(uint64_t session, Response r)
{
    std::lock_guard lock(mutex);
    if (!open)
        return;
    answers.emplace_back(session, std::move(r));
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
}

Worker::Worker(const Config &c, Service &s, Limits &l, Listener &ln, unsigned i)
    : config(c), service(s), limits(l), listener(ln), index(i)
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

Worker::~Worker()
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

void Worker::poke()
{
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
}

// One waiting worker is woken per new connection (EPOLLEXCLUSIVE), so the connections go to
// whichever worker is free to take them.
void Worker::listen(bool on)
{
    if (on == listening_)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = &listenerTag;
    ::epoll_ctl(epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener.fd, &ev);
    listening_ = on;
}

void Worker::accept()
{
    // A few at a time, so that one worker does not take a burst the others could share.
    for (int i = 0; i < 8; ++i) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd, addressOf(peer));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == ENETDOWN || errno == EHOSTUNREACH
            || errno == ENETUNREACH)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory for a moment: keep serving those already connected and
            // try again shortly.
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                std::cerr << "zanbo-server: accept: " << std::strerror(errno) << " (retrying)" << std::endl;
            listen(false);
            resumeAt_ = now + std::chrono::milliseconds(100);
        }
        return; // EAGAIN: another worker took it, or none is left
    }
}

void Worker::admit(int fd, std::string address)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A trusted proxy's connections carry many clients: each is counted for the client its
    // requests name.
    const Limits::Admit admit = limits.enter(address, inNetworks(config.trustedProxies, address));
    if (admit != Limits::Admit::ok) {
        // Refused before any of its bytes are read: a short answer, then closed.
        const bool mine = admit == Limits::Admit::perAddress;
        service.metrics().refusedConnection(mine);
        Response r = service.refuse(mine ? 429 : 503, mine ? "too many connections from this address" : "too many connections",
                                    index);
        r.extraHeaders = "Retry-After: 10\r\n";
        std::string answer;
        writeAnswer(answer, r, false, 11, false);
        [[maybe_unused]] auto n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        return;
    }
    auto *session = new Session(*this, fd, std::move(address));
    sessions.insert(session);
    if (!session->start()) {
        sessions.erase(session);
        delete session;
    }
}

void Worker::run()
{
    listen(true);
    epoll_event events[128];
    auto nextSweep = Clock::now() + std::chrono::milliseconds(100);
    while (!stop && !(draining && drained && sessions.empty())) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - now).count();
        const int n = ::epoll_wait(epoll, events, 128, static_cast<int>(std::clamp<int64_t>(wait, 0, 100)));
        now = Clock::now();
        for (int i = 0; i < n; ++i) {
            void *tag = events[i].data.ptr;
            if (tag == &listenerTag) {
                if (!draining)
                    accept();
                continue;
            }
            if (tag) {
                auto *s = static_cast<Session *>(tag);
                if (!s->closed())
                    s->onEvent(events[i].events);
                continue;
            }
            uint64_t count;
            [[maybe_unused]] auto r = ::read(wake, &count, sizeof count);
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
        }
        if (draining && !drained) {
            // No more connections for this worker; those it has close once answered.
            drained = true;
            listen(false);
            listener.release();
            for (Session *x : std::vector<Session *>(sessions.begin(), sessions.end()))
                x->drain();
        }
        if (!draining && !listening_ && now >= resumeAt_)
            listen(true);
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
    if (!drained)
        listener.release();
}

} // namespace zs
