#include "counters.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <iostream>

namespace zs {

Aggregator::Aggregator(std::unique_ptr<Store> store, unsigned shards, unsigned intervalMs)
    : store_(std::move(store)), intervalMs_(intervalMs)
{
    for (unsigned i = 0; i < shards; ++i)
        shards_.push_back(std::make_unique<Shard>());
    std::random_device random;
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "%08x%08x%08x-", random(), random(), random());
    idPrefix_ = prefix;
    for (const Row &r : store_->query(metric::client, 0))
        clients_[r.key] = true;
    thread_ = std::thread([this] { run(); });
}

Aggregator::~Aggregator()
{
    stop();
}

void Aggregator::add(unsigned shard, const char *metric, int64_t bucket, std::string_view key, int64_t n)
{
    Shard &s = *shards_[shard % shards_.size()];
    std::lock_guard lock(s.mutex);
    s.delta[CountKey{metric, bucket, std::string(key)}] += n;
}

void Aggregator::addReport(unsigned shard, int64_t minute, int64_t day, bool white, std::string_view tapRange,
                           std::string_view clientVersion)
{
    Shard &s = *shards_[shard % shards_.size()];
    std::lock_guard lock(s.mutex);
    auto &last = s.last;
    if (!last.n[0] || last.minute != minute || last.day != day || last.white != white || last.taps != tapRange
        || last.client != clientVersion) {
        // Pointers to map values stay valid as the map grows.
        last.n[0] = &s.delta[CountKey{metric::report, minute, {}}];
        last.n[1] = &s.delta[CountKey{metric::colour, day, white ? "white" : "black"}];
        last.n[2] = &s.delta[CountKey{metric::taps, 0, std::string(tapRange)}];
        last.n[3] = &s.delta[CountKey{metric::client, 0, std::string(clientVersion)}];
        last.minute = minute;
        last.day = day;
        last.white = white;
        last.taps = tapRange;
        last.client = clientVersion;
    }
    for (int64_t *n : last.n)
        ++*n;
}

bool Aggregator::flush()
{
    std::lock_guard storeLock(storeMutex_);
    for (auto &s : shards_) {
        Delta taken;
        {
            std::lock_guard lock(s->mutex);
            taken.swap(s->delta);
            s->last.n[0] = nullptr;
        }
        for (auto &[k, n] : taken) {
            if (k.metric == metric::client && !clients_.count(k.key)) {
                if (clients_.size() >= kMaxClients) {
                    carry_[CountKey{k.metric, k.bucket, "other"}] += n;
                    continue;
                }
                clients_[k.key] = true;
            }
            carry_[k] += n;
        }
    }
    // The batch in doubt first, as it was; then what has been counted since.
    for (;;) {
        if (!pending_) {
            if (carry_.empty())
                return true;
            Batch b;
            b.id = idPrefix_ + std::to_string(++batches_);
            b.rows.reserve(carry_.size());
            for (const auto &[k, n] : carry_)
                b.rows.push_back(Row{k.metric, k.bucket, k.key, n});
            // One order for every process, so that two transactions on one database never wait on
            // each other's rows in opposite orders.
            std::sort(b.rows.begin(), b.rows.end(), [](const Row &x, const Row &y) {
                return std::tie(x.metric, x.bucket, x.key) < std::tie(y.metric, y.bucket, y.key);
            });
            pending_ = std::move(b);
            carry_.clear();
        }
        try {
            store_->add(pending_->id, pending_->rows);
            pending_.reset();
            if (failing_)
                std::cerr << "zanbo-server: the store takes counts again" << std::endl;
            failing_ = false;
        } catch (const std::exception &e) {
            // Kept for the next attempt: nothing counted is dropped while the store is away.
            if (!failing_)
                std::cerr << "zanbo-server: cannot write counts (kept in memory, retrying): " << e.what() << std::endl;
            failing_ = true;
            return false;
        }
    }
}

std::vector<Row> Aggregator::query(const std::string &metric, int64_t fromBucket)
{
    flush();
    std::lock_guard storeLock(storeMutex_);
    return store_->query(metric, fromBucket);
}

int64_t Aggregator::total(const std::string &metric)
{
    flush();
    std::lock_guard storeLock(storeMutex_);
    return store_->total(metric);
}

void Aggregator::run()
{
    auto lastTick = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return stopping_; });
            if (stopping_)
                return;
        }
        flush();
        const auto now = std::chrono::steady_clock::now();
        if (tick_ && now - lastTick >= std::chrono::seconds(1)) {
            lastTick = now;
            tick_();
        }
    }
}

bool Aggregator::stop()
{
    {
        std::lock_guard lock(wakeMutex_);
        if (stopping_ && !thread_.joinable())
            return carry_.empty() && !pending_;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // On the way out the store gets a few more chances before counts are given up.
    for (int i = 0; i < 5; ++i) {
        if (flush())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    int64_t lost = 0;
    for (const auto &[k, n] : carry_)
        lost += n;
    if (pending_)
        for (const Row &r : pending_->rows)
            lost += r.n;
    std::cerr << "zanbo-server: the store did not take the last counts; " << lost << " counts are lost" << std::endl;
    return false;
}

} // namespace zs
