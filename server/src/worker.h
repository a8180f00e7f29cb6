// worker: one worker thread's event loop and the connections it serves.
#pragma once

#include "config.h"
#include "clientlimits.h"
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

// A worker thread serves its share of the connections from an epoll loop of its own
// (level-triggered, so a request costs one read and one write). Everything but hand(), poke()
// and the flags is touched by the worker's own thread only.
struct Worker {
    using Clock = std::chrono::steady_clock;

    Worker(const Config &config, Service &service, Limits &limits, unsigned index);
    ~Worker();

    const Config &config;
    Service &service;
    Limits &limits;
    const unsigned index;
    int epoll = -1, wake = -1;
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> incoming; // accepted sockets and their addresses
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

    // From the accepting thread: a connection for this worker to serve.
    void hand(int fd, std::string address);
    void poke();
    void run();
};

} // namespace zs
