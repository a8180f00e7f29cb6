#pragma once

#include "config.h"
#include "service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace zs {

class Session;

// The HTTP side: one event loop per worker thread; the first loop accepts and hands each
// connection to the next loop in turn. Runs until SIGTERM or SIGINT, then lets the answers in
// flight finish, closes idle connections and returns.
class Server {
public:
    Server(const Config &config, Service &service, std::function<void()> onHangup);
    // Binds the listening socket; throws when the address cannot be used.
    void listen();
    unsigned short port() const { return port_; }
    void run();

    const Config &config;
    Service &service;

    void attach(unsigned worker, Session *s);
    void detach(unsigned worker, Session *s);

private:
    struct Worker {
        boost::asio::io_context ctx{1};
        std::mutex mutex;
        std::unordered_set<Session *> sessions;
        boost::asio::steady_timer sweeper{ctx};
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(); // advanced by the sweep
    };
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer acceptRetry_;
    std::function<void()> onHangup_;
    unsigned short port_ = 0;
    unsigned next_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread watchdog_;
    std::mutex watchdogMutex_;
    std::condition_variable watchdogCv_;
    bool joined_ = false;

    void accept();
    void waitSignal();
    void drain();
    void sweep(Worker &w);
};

} // namespace zs
