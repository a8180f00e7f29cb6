// ratelimit: token buckets per client address, in memory only.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zs {

// Two buckets per client address, in memory only: nothing about who asked is ever written. The
// requests that are counted (reports and announcements) have a bucket of their own, sized for
// many users behind one address (an office, a campus, a carrier's NAT), so that a limit meant for
// floods of everything else never drops a count of theirs.
class RateLimiter {
public:
    enum Kind { counted, other };
    struct Rate {
        double perSecond, burst; // perSecond 0: no limit
    };
    RateLimiter(Rate counted, Rate other) : rates_{counted, other} {}

    // True when the address may make one more request of this kind now.
    bool allow(const std::string &address, Kind kind)
    {
        const Rate rate = rates_[kind];
        if (rate.perSecond <= 0)
            return true;
        const double now = seconds();
        Part &p = parts_[std::hash<std::string>()(address) % parts_.size()];
        std::lock_guard lock(p.mutex);
        auto [it, fresh] = p.buckets.try_emplace(address, Bucket{{rates_[0].burst, rates_[1].burst}, now});
        Bucket &b = it->second;
        // Another thread may have read a later clock before taking the lock.
        if (!fresh && now > b.last) {
            for (size_t k = 0; k < 2; ++k)
                b.tokens[k] = std::min(rates_[k].burst, b.tokens[k] + (now - b.last) * rates_[k].perSecond);
            b.last = now;
        }
        if (b.tokens[kind] < 1)
            return false;
        b.tokens[kind] -= 1;
        return true;
    }

    // Forgets addresses whose buckets have filled up again (they would be allowed anyway).
    void prune()
    {
        const double now = seconds();
        for (Part &p : parts_) {
            std::lock_guard lock(p.mutex);
            std::erase_if(p.buckets, [&](const auto &kv) {
                for (size_t k = 0; k < 2; ++k)
                    if (rates_[k].perSecond > 0
                        && kv.second.tokens[k] + (now - kv.second.last) * rates_[k].perSecond < rates_[k].burst)
                        return false;
                return true;
            });
        }
    }

private:
    struct Bucket {
        double tokens[2];
        double last;
    };
    struct alignas(64) Part {
        std::mutex mutex;
        std::unordered_map<std::string, Bucket> buckets;
    };
    const Rate rates_[2];
    std::array<Part, 16> parts_;

    static double seconds()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace zs
