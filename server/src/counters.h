// counters: counts in memory per worker, written to the store in batches by a thread of its own.
#pragma once

#include "metrics.h"
#include "store.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
inline constexpr const char *report = "report";     // per minute, for keepMinuteDays
inline constexpr const char *reportHour = "report_hour"; // per hour: minute rows rolled up, for keepHourDays
inline constexpr const char *reportDay = "report_day";   // per day: hour rows rolled up, kept
inline constexpr const char *colour = "colour";     // per day; key "black" or "white" as the report names it
inline constexpr const char *taps = "taps";         // all time; key: the tap count's range
inline constexpr const char *client = "client";     // all time; key: the client's version
inline constexpr const char *refused = "refused";   // per day; unknown application key, key: the endpoint
inline constexpr const char *rejected = "rejected"; // per day; other refused requests, key: the status
} // namespace metric

// What a stop could not write: counted per kind, and where it waits for the next start.
struct StopOutcome {
    int64_t reports = 0, starts = 0, online = 0, other = 0; // counts not written
    std::string keptIn;                                     // the file that holds them, if written
    std::string keepError;                                  // why that file could not be written
    bool allWritten() const { return reports == 0 && starts == 0 && online == 0 && other == 0; }
};

// Counts in memory, one shard per worker thread so that counting takes an uncontended lock.
// One writer thread of its own writes them to the store in one transaction per interval; one
// reader thread with a connection of its own answers what needs the store (the dashboard), so a
// store that stalls never holds up a worker. Counts wait in memory while the store does not take
// them, up to the hold limit; past it accepting() turns false until the store takes them again.
class Aggregator {
public:
    struct Options {
        unsigned shards = 1;
        unsigned intervalMs = 500;
        unsigned storeTimeoutMs = 5000; // every call on the store
        unsigned holdLimitS = 300;      // how long counts may wait for a store that does not take them
        std::string keepFile;           // counts not written at a stop wait here for the next start
        Metrics *metrics = nullptr;     // told of every write and failed call
        unsigned keepMinuteDays = 3;    // per-minute rows, then per hour
        unsigned keepHourDays = 90;     // per-hour rows, then per day
    };
    Aggregator(std::unique_ptr<Store> writer, std::function<std::unique_ptr<Store>()> openReader, Options options);
    ~Aggregator();

    // Worker `shard` counts n on a counter.
    void add(unsigned shard, const char *metric, int64_t bucket, std::string_view key, int64_t n = 1);
    // Several counters at once under one lock.
    void addReport(unsigned shard, int64_t minute, int64_t day, bool white, std::string_view tapRange,
                   std::string_view clientVersion);

    // False while counts have waited in memory longer than the hold limit.
    bool accepting() const { return accepting_.load(std::memory_order_relaxed); }
    // Counts taken but not yet in the store.
    int64_t held();

    // Runs a job on the reader thread; false when too many wait already (or stopping).
    bool read(std::function<void()> job);
    // Reader thread only: asks the writer to write what it holds now and waits a moment for it,
    // so that a reader sees its own counts when the store is well.
    void catchUp();
    // Reader thread only: through the reader's connection, within the store time-out.
    std::vector<Row> query(const std::string &metric, int64_t from, int64_t to = kNoEnd);
    int64_t total(const std::string &metric);
    std::string describe() const { return describe_; }

    // Rolls old rows up soon (also done every ten minutes by itself).
    void maintainSoon();

    // Stopping starts: every call on the store from now on ends by this time.
    void beginStop(Deadline deadline);
    // Stops both threads, writes what remains until the stop deadline and keeps what the store
    // did not take in the keep file, for the next start to write.
    StopOutcome stop();

private:
    struct alignas(64) Shard {
        std::mutex mutex;
        Delta delta;
        int64_t counted = 0; // the sum over delta, for held()
        // The counters of the last report, while its minute and fields stay the same: most
        // reports then cost four increments. Cleared whenever delta is taken.
        struct {
            int64_t *n[4] = {};
            int64_t minute = 0, day = 0;
            bool white = false;
            std::string taps, client;
        } last;
    };
    struct Batch {
        std::string id;
        std::vector<Row> rows;
        bool fromFile = false; // read from the keep file at start
    };

    std::unique_ptr<Store> store_; // the writer's, used by the writer thread (then by stop())
    std::function<std::unique_ptr<Store>()> openReader_;
    std::unique_ptr<Store> reader_; // the reader thread's, opened there on first use
    Options options_;
    std::string describe_;
    std::vector<std::unique_ptr<Shard>> shards_;

    // The writer thread's own (and stop()'s once it has ended).
    Delta carry_; // taken from the shards but not yet in a batch
    // Batches sent or to be sent, oldest first; a batch whose outcome is not known to be a success
    // is sent again as it was, under its id, before anything newer.
    std::deque<Batch> queue_;
    std::string idPrefix_; // this process's, random
    uint64_t batches_ = 0;
    bool failing_ = false;
    std::chrono::steady_clock::time_point heldSince_{}; // when the store first failed to take what is held
    std::atomic<int64_t> heldByWriter_{0};
    std::atomic<bool> accepting_{true};
    std::atomic<int64_t> stopDeadline_{0}; // steady clock, ns; 0 until stopping

    std::mutex wakeMutex_;
    std::condition_variable wake_, flushed_;
    bool stopping_ = false, stopped_ = false;
    uint64_t flushWanted_ = 0, flushDone_ = 0; // catch-up requests from the reader
    bool maintainWanted_ = true;                // the first pass runs at start
    std::chrono::steady_clock::time_point nextMaintenance_{};
    bool maintenanceFailing_ = false;
    StopOutcome outcome_;
    std::thread writer_;

    std::mutex readMutex_;
    std::condition_variable readWake_;
    std::deque<std::function<void()>> readJobs_;
    bool readStopping_ = false;
    std::thread readerThread_;

    Deadline callDeadline() const;
    void take();
    bool flush(Deadline deadline);
    void loadKeepFile();
    bool saveKeepFile(bool onlyFromFile, std::string &error);
    void runWriter();
    void maintain();
    void runReader();
    Store &reader();
};

} // namespace zs
