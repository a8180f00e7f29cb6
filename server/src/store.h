#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zs {

// One counter: what is counted, its time bucket (a minute or a day since the epoch, or 0 for
// all time) and a sub-key (a colour, a range of tap counts, a client version).
struct Row {
    std::string metric;
    int64_t bucket = 0;
    std::string key;
    int64_t n = 0;
};

// Where counters are kept. Every write adds to what is there, so several processes can share
// one database and their counts add up.
class Store {
public:
    virtual ~Store() = default;
    // Adds every row in one transaction; throws std::runtime_error when nothing was written.
    // A batch is added at most once under its id, so that one retried after an answer that never
    // came (the commit may have happened) is not counted twice.
    virtual void add(const std::string &batchId, const std::vector<Row> &rows) = 0;
    // Rows of one metric with bucket >= fromBucket.
    virtual std::vector<Row> query(const std::string &metric, int64_t fromBucket) = 0;
    // The sum of a metric over all its rows.
    virtual int64_t total(const std::string &metric) = 0;
    virtual std::string describe() const = 0;
};

std::unique_ptr<Store> openSqlite(const std::string &path);
std::unique_ptr<Store> openPostgres(const std::string &conninfo);

} // namespace zs
