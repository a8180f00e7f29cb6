// store: where counters are kept (SQLite or PostgreSQL), as the writer and the readers see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zs {

// Every call on a store ends by this time: a locked table or a stalled network makes it fail
// instead of waiting without end.
using Deadline = std::chrono::steady_clock::time_point;

// One counter: what is counted, its time bucket (a minute, hour or day since the epoch, or 0 for
// all time) and a sub-key (a colour, a range of tap counts, a client version).
struct Row {
    std::string metric;
    int64_t bucket = 0;
    std::string key;
    int64_t n = 0;
};

inline constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

// Where counters are kept. Every write adds to what is there, so several processes can share
// one database and their counts add up. Not thread-safe: one thread per store object.
class Store {
public:
    virtual ~Store() = default;
    // Adds every row in one transaction; throws std::runtime_error when nothing was written.
    // A batch is added at most once under its id, so that one retried after an answer that never
    // came (the commit may have happened) is not counted twice.
    virtual void add(const std::string &batchId, const std::vector<Row> &rows, Deadline deadline) = 0;
    // Rows of one metric with from <= bucket < to.
    virtual std::vector<Row> query(const std::string &metric, int64_t from, int64_t to, Deadline deadline) = 0;
    // The sum of a metric over all its rows.
    virtual int64_t total(const std::string &metric, Deadline deadline) = 0;
    // Moves the oldest rows of `from` with bucket < before, at most `span` buckets of them, into
    // `into` at bucket / factor (added to what is there), in one transaction; returns how many
    // rows went, 0 when none is left. What is moved is exactly what is removed, also while other
    // processes add to the same rows.
    virtual int64_t rollUp(const std::string &from, const std::string &into, int64_t factor, int64_t before,
                           int64_t span, Deadline deadline) = 0;
    // After rows were rolled up: gives the room they took back to the system where the store
    // keeps it (SQLite's file), when that is much.
    virtual void reclaim(Deadline) {}
    virtual std::string describe() const = 0;
};

// write: creates what is missing and is the one writer; read: a second connection for readers;
// check: opens what is there without creating or changing anything.
enum class OpenMode { write, read, check };

std::unique_ptr<Store> openSqlite(const std::string &path, OpenMode mode, unsigned timeoutMs);
std::unique_ptr<Store> openPostgres(const std::string &conninfo, OpenMode mode, unsigned timeoutMs);

} // namespace zs
