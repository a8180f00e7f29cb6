// server: the listener: the port, accepting and handing out connections, signals and the stop.
#include "server.h"

#include "answer.h"
#include "worker.h"

#include <boost/asio/ip/address.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <utility>

namespace zs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

Server::Server(const Config &c, Service &s, Hooks hooks)
    : config(c), service(s),
      limits_(Limits::cap(c), std::min(c.maxConnectionsPerAddress, Limits::cap(c)), c.requestMemoryMb << 20),
      acceptor_(ctx_), signals_(ctx_, SIGTERM, SIGINT, SIGHUP), acceptRetry_(ctx_),
      ticker_(ctx_), hooks_(std::move(hooks))
{
    for (unsigned i = 0; i < std::max(1u, c.threads); ++i)
        workers_.push_back(std::make_unique<Worker>(config, service, limits_, i));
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
                r.extraHeaders = "Retry-After: 10\r\n";
                std::string answer;
                writeAnswer(answer, r, false, 11, false);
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
