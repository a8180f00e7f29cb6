// metrics: the operator's numbers (requests by endpoint and status, the store's health) for /metrics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zs {

// What a request was for, as the metrics name it.
enum class Endpoint : uint8_t { none, report, announcement, release, beta, dashboard, metrics, health, other, count };

// The operator's numbers in the Prometheus text format. Request counters are kept per worker and
// written by that worker only (plain loads and stores, no locked instruction on the hot path);
// the rest are atomics written by one thread each, or read from their owners when scraped.
class Metrics {
public:
    explicit Metrics(unsigned shards);

    // Worker `shard` answered a request.
    void answered(unsigned shard, Endpoint endpoint, int status)
    {
        auto &c = shards_[shard % shards_.size()]->n[static_cast<size_t>(endpoint)][statusIndex(status)];
        c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // A request the rate limit refused, by what it was for: a report, an announcement or other.
    void rateLimited(unsigned shard, Endpoint endpoint)
    {
        const size_t kind = endpoint == Endpoint::report ? 0 : endpoint == Endpoint::announcement ? 1 : 2;
        auto &c = shards_[shard % shards_.size()]->limited[kind];
        c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // A connection refused as it was accepted: too many from its address, or in all.
    void refusedConnection(bool perAddress) { (perAddress ? refusedPerAddress_ : refusedTotal_).fetch_add(1); }

    // From the store's writer thread.
    void batchWritten(double seconds);
    void batchFailed() { batchFailures_.fetch_add(1); }
    // From the store's reader thread.
    void readFailed() { readFailures_.fetch_add(1); }
    // From the writer thread, rolling old rows up.
    void retentionFailed() { retentionFailures_.fetch_add(1); }

    // Numbers owned elsewhere, read when scraped.
    std::function<int64_t()> connectionsOpen, unfinishedBytes, countsHeld, accepting;

    std::string render() const;

    static constexpr std::array<int, 17> kStatuses{200, 400, 401, 403, 404, 405, 408, 411, 413, 415, 429, 431, 500, 501,
                                                   503, 505, 0};

private:
    static size_t statusIndex(int status)
    {
        for (size_t i = 0; i + 1 < kStatuses.size(); ++i)
            if (kStatuses[i] == status)
                return i;
        return kStatuses.size() - 1; // any other
    }
    struct alignas(64) Shard {
        std::array<std::array<std::atomic<uint64_t>, kStatuses.size()>, static_cast<size_t>(Endpoint::count)> n{};
        std::array<std::atomic<uint64_t>, 3> limited{}; // reports, announcements, other
    };
    std::vector<std::unique_ptr<Shard>> shards_;
    std::atomic<uint64_t> refusedPerAddress_{0}, refusedTotal_{0};
    std::atomic<uint64_t> batches_{0}, batchFailures_{0}, readFailures_{0}, retentionFailures_{0};
    static constexpr std::array<double, 13> kBuckets{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,  0.5,    1,     2.5,  5,     10};
    std::array<std::atomic<uint64_t>, kBuckets.size()> buckets_{};
    std::atomic<uint64_t> writeMicros_{0};
    double started_;
};

} // namespace zs
