// clientlimits: what clients may hold at once (see clientlimits.h).
#include "clientlimits.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

namespace zs {

// What the configuration allows, below the descriptor limit less a reserve for the listening
// socket, the store, the documents and the event loops.
size_t Limits::cap(const Config &c)
{
    rlimit rl{};
    size_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        fds = static_cast<size_t>(rl.rlim_cur);
    else if (rl.rlim_cur == RLIM_INFINITY)
        fds = 1 << 20;
    const size_t reserve = 32 + 4 * std::max(1u, c.threads);
    const size_t room = fds > reserve + 16 ? fds - reserve : 16;
    return c.maxConnections ? std::min(c.maxConnections, room) : room;
}

Limits::Admit Limits::enter(const std::string &address, bool proxy)
{
    std::lock_guard lock(mutex_);
    if (total_ >= maxTotal_)
        return Admit::total;
    if (!proxy) {
        size_t &mine = perAddress_[address];
        if (mine >= maxPerAddress_)
            return Admit::perAddress;
        ++mine;
    }
    ++total_;
    peakConnections_ = std::max(peakConnections_, total_);
    return Admit::ok;
}

// Ends a connection's count: in all, and for its address unless that is empty (a proxy's
// connection between requests).
void Limits::leave(const std::string &address)
{
    std::lock_guard lock(mutex_);
    --total_;
    release(address);
}

void Limits::detach(const std::string &address)
{
    std::lock_guard lock(mutex_);
    release(address);
}

void Limits::release(const std::string &address)
{
    if (address.empty())
        return;
    const auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second == 0)
        perAddress_.erase(it);
}

bool Limits::attribute(const std::string &address)
{
    std::lock_guard lock(mutex_);
    size_t &mine = perAddress_[address];
    if (mine >= maxPerAddress_) {
        if (mine == 0)
            perAddress_.erase(address);
        return false;
    }
    ++mine;
    return true;
}

size_t Limits::connections()
{
    std::lock_guard lock(mutex_);
    return total_;
}

bool Limits::charge(size_t bytes)
{
    const int64_t now = held_.fetch_add(static_cast<int64_t>(bytes)) + static_cast<int64_t>(bytes);
    if (now > static_cast<int64_t>(memoryLimit_)) {
        held_.fetch_sub(static_cast<int64_t>(bytes));
        return false;
    }
    int64_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    return true;
}

// Freed memory stays with the allocator (in each worker thread's arena) until it is handed back:
// done only after a large drop, of unfinished requests or of connections, so it never runs while
// the server serves as usual.
void Limits::trimIfDrained()
{
    const int64_t held = held_.load(), peak = peak_.load();
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        if (peakConnections_ > 2000 && total_ < peakConnections_ / 4) {
            dropped = true;
            peakConnections_ = total_;
        }
    }
    if (dropped || (peak > (4 << 20) && held < peak / 4)) {
        ::malloc_trim(0);
        peak_.store(held);
    }
}

} // namespace zs
