// server: the listening socket, the workers that accept and serve on it, signals and the stop.
#include "server.h"

#include "worker.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <utility>

namespace zs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

Server::Server(const Config &c, Service &s, Hooks hooks)
    : config(c), service(s),
      limits_(Limits::cap(c), std::min(c.maxConnectionsPerAddress, Limits::cap(c)), c.requestMemoryMb << 20),
      signals_(ctx_, SIGTERM, SIGINT, SIGHUP), ticker_(ctx_), hooks_(std::move(hooks))
{
    for (unsigned i = 0; i < std::max(1u, c.threads); ++i)
        workers_.push_back(std::make_unique<Worker>(config, service, limits_, listener_, i));
}

Server::~Server()
{
    if (listener_.fd >= 0)
        ::close(listener_.fd);
}

void Server::listen()
{
    const auto address = asio::ip::make_address(config.listen);
    const tcp::endpoint ep(address, config.port);
    const std::string where = (address.is_v6() ? "[" + config.listen + "]" : config.listen) + ":";
    const int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    // With reuse_port, other processes of the same user may listen on the port too, and the
    // system shares the new connections out among them.
    const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0
        && (!config.reusePort || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0)
        && ::bind(fd, ep.data(), static_cast<socklen_t>(ep.size())) == 0 && ::listen(fd, SOMAXCONN) == 0;
    if (!ok) {
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot listen on " + where + std::to_string(config.port) + ": " + why);
    }
    listener_.fd = fd;
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 &>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in &>(bound).sin_port);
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
    ticker_.cancel();
    signals_.cancel();
    // Each worker stops accepting and lets go of the listening socket; the last one closes it.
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
    waitSignal();
    tick();
    listener_.holders = static_cast<unsigned>(workers_.size());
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
