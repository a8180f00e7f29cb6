// server: the listening socket, the workers that accept and serve on it, signals and the stop.
#pragma once

#include "config.h"
#include "clientlimits.h"
#include "service.h"
#include "worker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zs {

struct Worker;

// The HTTP side. Every worker thread accepts connections from the one listening socket and serves
// them from an epoll loop of its own (level-triggered, so a request costs one read and one
// write); the calling thread watches for signals. Runs until SIGTERM or SIGINT, then lets the
// answers in flight finish, closes idle connections and returns.
class Server {
public:
    struct Hooks {
        std::function<void()> hangup;   // SIGHUP
        std::function<void()> stopping; // SIGTERM or SIGINT, before the connections are drained
        std::function<void()> tick;     // about once a second, on the calling thread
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

private:
    Limits limits_;
    Listener listener_;
    boost::asio::io_context ctx_{1};
    std::vector<std::unique_ptr<Worker>> workers_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer ticker_;
    Hooks hooks_;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread watchdog_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogCv_;
    bool joined_ = false;

    void waitSignal();
    void tick();
    void drain();
};

} // namespace zs
