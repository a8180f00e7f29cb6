// metrics: the operator's numbers in the Prometheus text format.
#include "metrics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zs {

namespace {
// Keeps the operator's counters and writes them out as Prometheus text. Workers and the store's
// threads add to them at any time, while render() reads them without a lock, so a scrape is a set
// of close readings and not one exact moment. Request counters are summed over the workers'
// shards, and numbers owned by other objects come through callbacks. The names here are indexed by
// Endpoint and must keep its order, with one for each value before count.
const char *const kEndpoints[] = {"none", "report", "announcement", "release", "beta", "dashboard", "metrics",
                                  "health", "other"};

// The shortest text that reads back as v, without an exponent for whole numbers: a bucket's le
// label is matched as written ("0.0025", "10").
std::string number(double v)
{
    char b[64];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(b, sizeof b, "%.*g", digits, v);
        // Ten with one digit prints as 1e+01, which reads back correctly but is passed over for
        // the 10 of two digits. Seventeen digits are enough for any double to read back the same.
        if (std::strtod(b, nullptr) == v && !std::strstr(b, "e+"))
            break;
    }
    return b;
}

// Must come before the samples of its metric. The help text goes in as it is, so it must hold no
// line break or backslash, which the format wants escaped.
void head(std::string &out, const char *name, const char *type, const char *help)
{
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}
} // namespace

Metrics::Metrics(unsigned shards)
{
    // At least one shard, because answered() and rateLimited() take the worker number modulo the
    // count. Each is allocated on its own, as atomics cannot be moved when the vector grows.
    for (unsigned i = 0; i < std::max(1u, shards); ++i)
        shards_.push_back(std::make_unique<Shard>());
    started_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Metrics::batchWritten(double seconds)
{
    // Counted before its bucket, while render() reads the buckets first: a batch seen in a bucket
    // is then also in the total, and the +Inf line cannot fall below the one before it.
    batches_.fetch_add(1);
    writeMicros_.fetch_add(static_cast<uint64_t>(seconds * 1e6));
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        // A batch goes into the first bucket that holds it and no other: 0.03 seconds counts under
        // 0.05. One slower than 10 seconds fits none and shows only in the total.
        if (seconds <= kBuckets[i]) {
            buckets_[i].fetch_add(1);
            return;
        }
    }
}

std::string Metrics::render() const
{
    std::string out;
    out.reserve(8192);
    head(out, "zanbo_requests_total", "counter",
         "Requests answered, by endpoint (none: refused before its path was read) and status (other: any status not listed).");
    for (size_t e = 0; e < static_cast<size_t>(Endpoint::count); ++e) {
        for (size_t s = 0; s < kStatuses.size(); ++s) {
            uint64_t n = 0;
            for (const auto &shard : shards_)
                n += shard->n[e][s].load(std::memory_order_relaxed);
            // Pairs that never occurred are left out; otherwise each scrape would carry 9
            // endpoints times 17 statuses, 153 lines, most likely many of them zero.
            if (n == 0)
                continue;
            out += std::string("zanbo_requests_total{endpoint=\"") + kEndpoints[e] + "\",status=\""
                + (kStatuses[s] ? std::to_string(kStatuses[s]) : std::string("other")) + "\"} " + std::to_string(n)
                + "\n";
        }
    }
    head(out, "zanbo_rate_limited_total", "counter",
         "Requests answered 429 by the per-address rate limit, by kind: report, announcement (count_rate_limit) or "
         "other (rate_limit).");
    const char *const kinds[] = {"report", "announcement", "other"};
    // The order of the names matches the indexes rateLimited() picks. Unlike the requests above,
    // these lines are written even at zero.
    for (size_t k = 0; k < 3; ++k) {
        uint64_t limited = 0;
        for (const auto &shard : shards_)
            limited += shard->limited[k].load(std::memory_order_relaxed);
        out += std::string("zanbo_rate_limited_total{kind=\"") + kinds[k] + "\"} " + std::to_string(limited) + "\n";
    }
    head(out, "zanbo_connections_refused_total", "counter",
         "Connections refused as they were accepted: too many from one address (429) or in all (503).");
    out += "zanbo_connections_refused_total{reason=\"per_address\"} " + std::to_string(refusedPerAddress_.load()) + "\n";
    out += "zanbo_connections_refused_total{reason=\"total\"} " + std::to_string(refusedTotal_.load()) + "\n";
    // Calling an empty std::function throws, so a gauge whose callback has not been set is left
    // out, heading included.
    if (connectionsOpen) {
        head(out, "zanbo_connections_open", "gauge", "Connections open now.");
        out += "zanbo_connections_open " + std::to_string(connectionsOpen()) + "\n";
    }
    if (unfinishedBytes) {
        head(out, "zanbo_unfinished_request_bytes", "gauge",
             "Memory held by requests that have not arrived whole (bounded by request_memory_mb).");
        out += "zanbo_unfinished_request_bytes " + std::to_string(unfinishedBytes()) + "\n";
    }
    if (countsHeld) {
        head(out, "zanbo_counts_held", "gauge",
             "Counts taken but not yet written to the store (each report adds four: strike, colour, tap count, version).");
        out += "zanbo_counts_held " + std::to_string(countsHeld()) + "\n";
    }
    if (accepting) {
        head(out, "zanbo_store_accepting", "gauge",
             "1 while counts are taken; 0 once they have waited past hold_limit_s and counting answers 503.");
        out += "zanbo_store_accepting " + std::to_string(accepting()) + "\n";
    }
    head(out, "zanbo_batches_written_total", "counter", "Batches of counts the store took (one transaction each).");
    out += "zanbo_batches_written_total " + std::to_string(batches_.load()) + "\n";
    head(out, "zanbo_batch_write_failures_total", "counter",
         "Batch writes that failed or timed out; the batch is kept in memory and tried again.");
    out += "zanbo_batch_write_failures_total " + std::to_string(batchFailures_.load()) + "\n";
    head(out, "zanbo_store_errors_total", "counter", "Calls on the store that failed, by what they did.");
    // The same counter as zanbo_batch_write_failures_total, shown again so that the three
    // operations can be compared under one name.
    out += "zanbo_store_errors_total{operation=\"write\"} " + std::to_string(batchFailures_.load()) + "\n";
    out += "zanbo_store_errors_total{operation=\"read\"} " + std::to_string(readFailures_.load()) + "\n";
    out += "zanbo_store_errors_total{operation=\"retention\"} " + std::to_string(retentionFailures_.load()) + "\n";
    head(out, "zanbo_batch_write_seconds", "histogram", "Time to write a batch the store took.");
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kBuckets.size(); ++i) {
        // The format wants each bucket to include all smaller ones, but batchWritten() adds to
        // one. With 2 batches under 0.001 and 1 under 0.005, the lines read 2, 2 and 3.
        cumulative += buckets_[i].load();
        out += "zanbo_batch_write_seconds_bucket{le=\"" + number(kBuckets[i]) + "\"} " + std::to_string(cumulative) + "\n";
    }
    // Loaded once, so that the +Inf bucket and the count line agree, as the format requires, even
    // if a batch is written in between.
    const uint64_t count = batches_.load();
    out += "zanbo_batch_write_seconds_bucket{le=\"+Inf\"} " + std::to_string(count) + "\n";
    // The sum is held in whole microseconds, so that it can be a plain integer atomic; 1500000 is
    // shown as 1.5.
    out += "zanbo_batch_write_seconds_sum " + number(static_cast<double>(writeMicros_.load()) / 1e6) + "\n";
    out += "zanbo_batch_write_seconds_count " + std::to_string(count) + "\n";
    head(out, "zanbo_start_time_seconds", "gauge", "When the process started, in seconds since the epoch.");
    out += "zanbo_start_time_seconds " + number(started_) + "\n";
    return out;
}

} // namespace zs
