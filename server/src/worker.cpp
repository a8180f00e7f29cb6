// worker: one worker thread's event loop (see worker.h).
#include "worker.h"

#include "session.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zs {

void Mailbox::deliver(uint64_t session, Response r)
{
    std::lock_guard lock(mutex);
    if (!open)
        return;
    answers.emplace_back(session, std::move(r));
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
}

Worker::Worker(const Config &c, Service &s, Limits &l, unsigned i) : config(c), service(s), limits(l), index(i)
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

void Worker::hand(int fd, std::string address)
{
    {
        std::lock_guard lock(mutex);
        incoming.emplace_back(fd, std::move(address));
    }
    poke();
}

void Worker::poke()
{
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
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

void Worker::run()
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

} // namespace zs
