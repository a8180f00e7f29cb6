// worker: one worker thread's event loop: accepting connections and serving them.
#pragma once

#include "clientlimits.h"
#include "config.h"
#include "service.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zs {

class Session;

// Answers made on the reader thread for a worker's connections; closed with the worker, after
// which they are dropped.
struct Mailbox {
    std::mutex mutex;
    bool open = true;
    int wake = -1;
    std::vector<std::pair<uint64_t, Response>> answers;

    void deliver(uint64_t session, Response r);
};

// The listening socket, in every worker's epoll set: each worker accepts the connections it
// serves, so accepting grows with the workers. The last worker to let go of it at a stop closes
// it, and with it the port (another process on the same port then takes the new connections).
struct Listener {
    int fd = -1;
    std::atomic<unsigned> holders{0};
    void release();
};

// A worker thread serves its connections from an epoll loop of its own (level-triggered, so a
// request costs one read and one write), and accepts them from the shared listening socket
// whenever it is the one woken for it. Everything but poke() and the flags is touched by the
// worker's own thread only.
struct Worker {
    using Clock = std::chrono::steady_clock;

    Worker(const Config &config, Service &service, Limits &limits, Listener &listener, unsigned index);
    ~Worker();

    const Config &config;
    Service &service;
    Limits &limits;
    Listener &listener;
    const unsigned index;
    int epoll = -1, wake = -1;
    std::atomic<bool> draining{false}, stop{false};
    bool drained = false;
    std::unordered_set<Session *> sessions;
    std::vector<Session *> dead;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
    // Every connection's bytes are read here first.
    static constexpr size_t scratchSize = 65536;
    std::unique_ptr<char[]> scratch = std::make_unique<char[]>(scratchSize);
    std::unordered_map<uint64_t, Session *> waiting; // sessions whose answer is being read from the store
    uint64_t nextId = 0;
    Clock::time_point now = Clock::now(); // advanced once per round of events

    void poke();
    void run();

private:
    bool listening_ = false;         // the listening socket is in this worker's epoll set
    Clock::time_point resumeAt_{};   // accepting paused until then (out of descriptors)
    void listen(bool on);
    void accept();
    void admit(int fd, std::string address);
};

} // namespace zs
