#pragma once

#include "store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zs {

struct CountKey {
    const char *metric; // one of the metric names below (static strings)
    int64_t bucket;
    std::string key;
    bool operator==(const CountKey &o) const
    {
        return metric == o.metric && bucket == o.bucket && key == o.key;
    }
};
struct CountKeyHash {
    size_t operator()(const CountKey &k) const noexcept
    {
        return std::hash<const void *>()(k.metric) ^ (std::hash<int64_t>()(k.bucket) * 31)
            ^ (std::hash<std::string>()(k.key) * 131);
    }
};
using Delta = std::unordered_map<CountKey, int64_t, CountKeyHash>;

namespace metric {
inline constexpr const char *start = "start";       // per day
inline constexpr const char *online = "online";     // per day
inline constexpr const char *report = "report";     // per minute
inline constexpr const char *colour = "colour";     // per day; key "black" or "white"
inline constexpr const char *taps = "taps";         // all time; key: the tap count's range
inline constexpr const char *client = "client";     // all time; key: the client's version
inline constexpr const char *refused = "refused";   // per day; unknown application key, key: the endpoint
inline constexpr const char *rejected = "rejected"; // per day; other refused requests, key: the status
} // namespace metric

// Counts in memory, one shard per worker thread so that counting takes an uncontended lock,
// written to the store in one transaction per interval by a thread of its own.
class Aggregator {
public:
    Aggregator(std::unique_ptr<Store> store, unsigned shards, unsigned intervalMs);
    ~Aggregator();

    // Worker `shard` counts n on a counter.
    void add(unsigned shard, const char *metric, int64_t bucket, std::string_view key, int64_t n = 1);
    // Several counters at once under one lock.
    void addReport(unsigned shard, int64_t minute, int64_t day, bool white, std::string_view tapRange,
                   std::string_view clientVersion);

    // Writes everything counted so far; true when the store took it.
    bool flush();
    // Stops the background thread after a last flush; false when counts could not be written.
    bool stop();
    // Reads from the store (after writing what is pending, so a reader sees its own counts).
    std::vector<Row> query(const std::string &metric, int64_t fromBucket);
    int64_t total(const std::string &metric);
    std::string describe() const { return store_->describe(); }

    // Called from the background thread about once a second (version documents, pruning).
    void setTick(std::function<void()> tick) { tick_ = std::move(tick); }

private:
    struct alignas(64) Shard {
        std::mutex mutex;
        Delta delta;
        // The counters of the last report, while its minute and fields stay the same: most
        // reports then cost four increments. Cleared whenever delta is taken.
        struct {
            int64_t *n[4] = {};
            int64_t minute = 0, day = 0;
            bool white = false;
            std::string taps, client;
        } last;
    };
    std::unique_ptr<Store> store_;
    std::vector<std::unique_ptr<Shard>> shards_;
    unsigned intervalMs_;
    std::mutex storeMutex_;
    Delta carry_; // taken from the shards but not yet in a batch (guarded by storeMutex_)
    // A batch sent to the store whose outcome is not known to be a success (guarded by
    // storeMutex_): it is sent again as it was, under its id, before anything newer.
    struct Batch {
        std::string id;
        std::vector<Row> rows;
    };
    std::optional<Batch> pending_;
    std::string idPrefix_; // this process's, random
    uint64_t batches_ = 0;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::function<void()> tick_;
    std::thread thread_;
    bool failing_ = false;
    // Client versions seen so far (guarded by storeMutex_): past kMaxClients more are counted
    // as "other", so made-up versions cannot grow the database without end.
    std::unordered_map<std::string, bool> clients_;
    static constexpr size_t kMaxClients = 100;

    void run();
};

} // namespace zs
