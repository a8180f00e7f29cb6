// ratelimit: token buckets per client address, in memory only.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zs {

// Token buckets per client address, in memory only: nothing about who asked is ever written.
class RateLimiter {
public:
    RateLimiter(double perSecond, double burst) : rate_(perSecond), burst_(burst) {}

    // True when the address may make one more request now.
    bool allow(const std::string &address)
    {
        if (rate_ <= 0)
            return true;
        const double now = seconds();
        Part &p = parts_[std::hash<std::string>()(address) % parts_.size()];
        std::lock_guard lock(p.mutex);
        auto [it, fresh] = p.buckets.try_emplace(address, Bucket{burst_, now});
        Bucket &b = it->second;
        // Another thread may have read a later clock before taking the lock.
        if (!fresh && now > b.last) {
            b.tokens = std::min(burst_, b.tokens + (now - b.last) * rate_);
            b.last = now;
        }
        if (b.tokens < 1)
            return false;
        b.tokens -= 1;
        return true;
    }

    // Forgets addresses whose bucket has filled up again (they would be allowed anyway).
    void prune()
    {
        if (rate_ <= 0)
            return;
        const double now = seconds();
        for (Part &p : parts_) {
            std::lock_guard lock(p.mutex);
            std::erase_if(p.buckets, [&](const auto &kv) {
                return kv.second.tokens + (now - kv.second.last) * rate_ >= burst_;
            });
        }
    }

private:
    struct Bucket {
        double tokens;
        double last;
    };
    struct alignas(64) Part {
        std::mutex mutex;
        std::unordered_map<std::string, Bucket> buckets;
    };
    double rate_, burst_;
    std::array<Part, 16> parts_;

    static double seconds()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

} // namespace zs
