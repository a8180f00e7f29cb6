#pragma once

#include "config.h"
#include "service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zs {

// Bounds on what clients can hold: connections in all and per address (kept below the descriptor
// limit, so that one address cannot take every descriptor), and the memory of requests that have
// not arrived whole.
class Limits {
public:
    enum class Admit { ok, perAddress, total };
    Limits(size_t maxConnections, size_t maxPerAddress, size_t memoryLimit)
        : maxTotal_(maxConnections), maxPerAddress_(maxPerAddress), memoryLimit_(memoryLimit)
    {
    }
    // A new connection from `address`; a trusted proxy's counts in all only, until attributed.
    Admit enter(const std::string &address, bool proxy = false);
    // The connection ends (address: what it counts against, or empty).
    void leave(const std::string &address);
    // A proxy's connection counts against the client its request names: detached from the last
    // one, attributed to the next (false, and not counted, past the per-address cap).
    void detach(const std::string &address);
    bool attribute(const std::string &address);
    // False, with nothing charged, when the memory for unfinished requests is used up.
    bool charge(size_t bytes);
    void uncharge(size_t bytes) { held_.fetch_sub(static_cast<int64_t>(bytes)); }
    int64_t held() const { return held_.load(); }
    size_t connections();
    size_t maxConnections() const { return maxTotal_; }
    size_t maxPerAddress() const { return maxPerAddress_; }
    // After a burst of unfinished requests has gone, gives the freed memory back to the system.
    void trimIfDrained();

private:
    void release(const std::string &address); // mutex_ held
    std::mutex mutex_;
    std::unordered_map<std::string, size_t> perAddress_;
    size_t total_ = 0;
    const size_t maxTotal_, maxPerAddress_, memoryLimit_;
    std::atomic<int64_t> held_{0}, peak_{0};
};

// The HTTP side. The calling thread accepts connections and watches for signals; each worker
// thread serves its share of the connections from an epoll loop of its own (level-triggered,
// so a request costs one read and one write). Runs until SIGTERM or SIGINT, then lets the
// answers in flight finish, closes idle connections and returns.
class Server {
public:
    struct Hooks {
        std::function<void()> hangup;   // SIGHUP
        std::function<void()> stopping; // SIGTERM or SIGINT, before the connections are drained
        std::function<void()> tick;     // about once a second, on the accepting thread
    };
    Server(const Config &config, Service &service, Hooks hooks);
    ~Server();
    // Binds the listening socket; throws when the address cannot be used.
    void listen();
    unsigned short port() const { return port_; }
    void run();
    Limits &limits() { return limits_; }

    const Config &config;
    Service &service;

    struct Worker;

private:
    Limits limits_;
    boost::asio::io_context ctx_{1};
    std::vector<std::unique_ptr<Worker>> workers_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer acceptRetry_;
    boost::asio::steady_timer ticker_;
    Hooks hooks_;
    unsigned short port_ = 0;
    unsigned next_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread watchdog_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogCv_;
    bool joined_ = false;

    void accept();
    void waitSignal();
    void tick();
    void drain();
};

} // namespace zs
