// clientlimits: connections in all and per address, and the memory of unfinished requests.
#pragma once

#include "config.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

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
    // After a burst of unfinished requests or of connections has gone, gives the freed memory
    // back to the system.
    void trimIfDrained();

    // Connections in all that the configuration and the descriptor limit allow.
    static size_t cap(const Config &config);

private:
    void release(const std::string &address); // mutex_ held
    std::mutex mutex_;
    std::unordered_map<std::string, size_t> perAddress_;
    size_t total_ = 0, peakConnections_ = 0; // the peak since the last trim
    const size_t maxTotal_, maxPerAddress_, memoryLimit_;
    std::atomic<int64_t> held_{0}, peak_{0};
};

} // namespace zs
