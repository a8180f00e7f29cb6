// counters: counts in memory, their writer and reader threads, the stop and the file of unwritten counts.
#include "counters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zs {

namespace {
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxReads = 32; // dashboard answers waiting for the store; more get 503
// loadKeepFile() compares the first line of the file with this whole text, so after any change
// here a file written earlier is refused at start.
const char *const kKeepHeader = "zanbo-server unwritten counts 1";

// Finds the constant whose text equals the name, or null for an unknown one. loadKeepFile() uses
// it to reject rows, so a metric that is counted but missing from this list would make a keep file
// holding it unreadable at the next start.
const char *staticMetric(const std::string &name)
{
    for (const char *m : {metric::start, metric::online, metric::report, metric::reportHour, metric::reportDay,
                          metric::colour, metric::taps, metric::client, metric::refused, metric::rejected})
        if (name == m)
            return m;
    return nullptr;
}

// Puts a deadline into the form stopDeadline_ holds; callDeadline() and stop() convert it back.
// Zero is reserved there for "not stopping".
int64_t nanos(Deadline d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d.time_since_epoch()).count();
}

// Adds up the counts, not the rows: two rows with n 3 and 4 give 7.
int64_t rowsSum(const std::vector<Row> &rows)
{
    int64_t n = 0;
    for (const Row &r : rows)
        n += r.n;
    return n;
}
} // namespace

// The order matters. The keep file is read before either thread exists, so queue_ can be filled
// without a lock, and an exception from a bad file leaves no running thread behind. describe_ is
// copied here so that describe() never touches the store the writer thread is using.
Aggregator::Aggregator(std::unique_ptr<Store> store, std::function<std::unique_ptr<Store>()> openReader,
                       Options options)
    : store_(std::move(store)), openReader_(std::move(openReader)), options_(std::move(options))
{
    describe_ = store_->describe();
    // At least one shard, since add() and addReport() take the shard number modulo their count.
    for (unsigned i = 0; i < std::max(1u, options_.shards); ++i)
        shards_.push_back(std::make_unique<Shard>());
    // batches_ starts from zero in every process, so the random part is what keeps ids of
    // different runs apart. Three numbers of eight hex digits and a dash make 25 characters; the
    // first batch is that prefix followed by 1.
    std::random_device random;
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "%08x%08x%08x-", random(), random(), random());
    idPrefix_ = prefix;
    loadKeepFile();
    writer_ = std::thread([this] { runWriter(); });
    readerThread_ = std::thread([this] { runReader(); });
}

// Harmless after an explicit stop(): the second call returns at once with the first one's outcome.
Aggregator::~Aggregator()
{
    stop();
}

// The metric must be one of the constants in namespace metric, because CountKey compares and
// hashes the pointer; the same text at another address would be a separate counter. A shard number
// beyond the last wraps around.
void Aggregator::add(unsigned shard, const char *metric, int64_t bucket, std::string_view key, int64_t n)
{
    Shard &s = *shards_[shard % shards_.size()];
    std::lock_guard lock(s.mutex);
    s.delta[CountKey{metric, bucket, std::string(key)}] += n;
    s.counted += n;
}

// Counts one report on four counters. The first report of a kind looks all four up in the map and
// remembers where they are; the next one with the same minute, day, colour, tap range and version
// only increments through those pointers.
void Aggregator::addReport(unsigned shard, int64_t minute, int64_t day, bool white, std::string_view tapRange,
                           std::string_view clientVersion)
{
    Shard &s = *shards_[shard % shards_.size()];
    std::lock_guard lock(s.mutex);
    auto &last = s.last;
    // A null first pointer means nothing is remembered, as at the start and after each take(). It
    // has to be tested first, since the other fields still hold the values of the last report and
    // could match.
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
    // One for each of the four counters, so that counted stays the sum over delta that held()
    // relies on.
    s.counted += 4;
}

// Adds the writer's share to that of each shard. The shards are locked one after another, so the
// result is a running figure, not a snapshot of one instant.
int64_t Aggregator::held()
{
    int64_t n = heldByWriter_.load(std::memory_order_relaxed);
    for (auto &s : shards_) {
        std::lock_guard lock(s->mutex);
        n += s->counted;
    }
    return n;
}

// The earlier of the store time-out from now and the stop deadline. With a time-out of 5000 ms and
// 2 s left until the stop deadline, a call gets 2 s; once that deadline has passed, the result
// lies in the past.
Deadline Aggregator::callDeadline() const
{
    const Deadline own = Clock::now() + std::chrono::milliseconds(options_.storeTimeoutMs);
    const int64_t stop = stopDeadline_.load();
    if (stop == 0)
        return own;
    return std::min(own, Deadline(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(stop))));
}

// Only shortens the deadlines worked out from here on; both threads go on working until stop() is
// called.
void Aggregator::beginStop(Deadline deadline)
{
    stopDeadline_.store(nanos(deadline));
}

// Moves what the workers counted into carry_.
void Aggregator::take()
{
    for (auto &s : shards_) {
        Delta taken;
        {
            // The lock covers only the swap, so a worker waits briefly however many counters there
            // are; the merge below runs without it.
            std::lock_guard lock(s->mutex);
            taken.swap(s->delta);
            // The remembered pointers lead into the map just swapped out, which is destroyed at
            // the end of this round. Were they not cleared under the same lock, the next
            // addReport() could write to freed memory.
            s->last.n[0] = nullptr;
            s->counted = 0;
        }
        // The same counter from several shards becomes one entry: 3 in one and 4 in another make a
        // single row of 7.
        for (auto &[k, n] : taken)
            carry_[k] += n;
    }
}

// Writes everything counted so far; true when the store took it all.
bool Aggregator::flush(Deadline deadline)
{
    take();
    const auto heldNow = [this] {
        int64_t n = 0;
        for (const Batch &b : queue_)
            n += rowsSum(b.rows);
        for (const auto &[k, c] : carry_)
            n += c;
        return n;
    };
    // What the shards held is the writer's now: still held until the store has it.
    heldByWriter_.store(heldNow());
    bool ok = true;
    for (;;) {
        if (queue_.empty()) {
            if (carry_.empty())
                break;
            // A new batch is made only when the queue is empty. While an older batch keeps
            // failing, later counts gather in carry_, where equal counters merge, so an outage
            // adds counters to one map instead of a batch per interval.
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
            queue_.push_back(std::move(b));
            carry_.clear();
        }
        try {
            const auto began = Clock::now();
            // Returning without an exception is what counts as success. The batch stays at the
            // front until then, and a later attempt sends the same rows under the same id.
            store_->add(queue_.front().id, queue_.front().rows, deadline);
            if (options_.metrics)
                options_.metrics->batchWritten(std::chrono::duration<double>(Clock::now() - began).count());
        } catch (const std::exception &e) {
            if (options_.metrics)
                options_.metrics->batchFailed();
            // Kept for the next attempt: nothing counted is dropped while the store is away.
            if (!failing_)
                std::cerr << "zanbo-server: cannot write counts (kept in memory, retrying): " << e.what() << std::endl;
            failing_ = true;
            ok = false;
            break;
        }
        // Read before pop_front() destroys the batch.
        const bool fromFile = queue_.front().fromFile;
        queue_.pop_front();
        if (fromFile) {
            // Before another batch is written (which lets the store forget this one's id), the file
            // must no longer offer it.
            std::string error;
            // Rewrites the file with the batches from it that are still queued, or removes it when
            // this was the last.
            if (!saveKeepFile(true, error))
                std::cerr << "zanbo-server: " << error << std::endl;
        }
        if (failing_)
            std::cerr << "zanbo-server: the store takes counts again" << std::endl;
        failing_ = false;
    }
    const int64_t held = heldNow();
    heldByWriter_.store(held);
    const auto now = Clock::now();
    // Any full success ends the waiting period, so the hold limit measures one unbroken stretch of
    // failure.
    if (ok || held == 0) {
        heldSince_ = {};
        accepting_.store(true);
    } else {
        // The default time point stands for "not waiting", so only the first failure of a stretch
        // sets the start.
        if (heldSince_ == Clock::time_point{})
            heldSince_ = now;
        // With a limit of 300 s, the first failed flush at least 300 s after the one that began
        // the stretch turns accepting_ off. exchange() returns the former value, so the message
        // appears once and not on each later failure.
        if (now - heldSince_ >= std::chrono::seconds(options_.holdLimitS) && accepting_.exchange(false))
            std::cerr << "zanbo-server: the store has not taken counts for " << options_.holdLimitS
                      << " s; counting answers 503 until it does" << std::endl;
    }
    return ok;
}

// Flushes when the interval runs out or when woken earlier for a catch-up or maintenance. On
// stopping it leaves without a last flush, because stop() does that itself after joining this
// thread.
void Aggregator::runWriter()
{
    for (;;) {
        uint64_t serving;
        bool maintainNow;
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(options_.intervalMs),
                           [this] { return stopping_ || flushWanted_ > flushDone_ || maintainWanted_; });
            if (stopping_)
                return;
            // Noted before the flush, as a request that arrives during it may concern counts
            // already missed by take(). If 4 is noted and catchUp() raises flushWanted_ to 5
            // meanwhile, flushDone_ becomes 4 and the next round flushes without waiting.
            serving = flushWanted_;
            maintainNow = std::exchange(maintainWanted_, false) || Clock::now() >= nextMaintenance_;
        }
        flush(callDeadline());
        {
            std::lock_guard lock(wakeMutex_);
            // Set even when the flush failed, so that a reader in catchUp() goes on with what the
            // store has.
            flushDone_ = serving;
        }
        flushed_.notify_all();
        // After the flush, so that new counts go out before time is spent on old rows.
        if (maintainNow)
            maintain();
    }
}

void Aggregator::maintainSoon()
{
    {
        std::lock_guard lock(wakeMutex_);
        maintainWanted_ = true;
    }
    wake_.notify_all();
}

// Retention: per-minute rows older than keepMinuteDays become per-hour rows, those older than
// keepHourDays per-day rows, so the store's size stays bounded whatever the traffic. A day of
// minutes (or a month of hours) per transaction, for at most two seconds a pass, so the writer is
// never away from the counts for long; a backlog (rows from before retention) goes on soon after.
void Aggregator::maintain()
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Seconds become a minute number rounded down to a full hour, so that no hour is rolled up in
    // part. If now less the kept days is 7300 s, 7300 / 3600 is 2 and the cut is minute 120. The
    // next line does the same with hours and full days: 200000 s gives 2 days, hour 48.
    const int64_t minuteCut = (now - int64_t{options_.keepMinuteDays} * 86400) / 3600 * 60;
    const int64_t hourCut = (now - int64_t{options_.keepHourDays} * 86400) / 86400 * 24;
    const auto until = Clock::now() + std::chrono::seconds(2);
    bool more = false;
    int64_t moved = 0, step = 0;
    try {
        // Minutes go first, so hour rows made from them that are already past hourCut can move on
        // to days in the same pass. The factor is the number of source buckets in a target bucket;
        // the span is 1440 minutes or 720 hours.
        for (const auto &[from, into, factor, cut, span] :
             {std::tuple{metric::report, metric::reportHour, int64_t{60}, minuteCut, int64_t{1440}},
              std::tuple{metric::reportHour, metric::reportDay, int64_t{24}, hourCut, int64_t{24 * 30}}}) {
            // The time is checked before each step, so a step under way may run past the two
            // seconds. The loop ends either with more true, when time is up, or with more false,
            // when rollUp() finds nothing left to move.
            while (!(more = Clock::now() >= until) && (step = store_->rollUp(from, into, factor, cut, span, callDeadline())) > 0)
                moved += step;
            if (more)
                break;
        }
        if (moved > 0)
            store_->reclaim(callDeadline());
        if (maintenanceFailing_)
            std::cerr << "zanbo-server: old rows are rolled up again" << std::endl;
        maintenanceFailing_ = false;
    } catch (const std::exception &e) {
        if (options_.metrics)
            options_.metrics->retentionFailed();
        if (!maintenanceFailing_)
            std::cerr << "zanbo-server: cannot roll up old rows (trying again later): " << e.what() << std::endl;
        maintenanceFailing_ = true;
    }
    // Five seconds when time ran out with work possibly left, otherwise ten minutes. A failing
    // rollUp() also waits the ten minutes, since more was set to false just before the call.
    nextMaintenance_ = Clock::now() + (more ? std::chrono::seconds(5) : std::chrono::seconds(600));
}

// Takes a number from flushWanted_ and waits until flushDone_ reaches it, for one second at most.
// One flush can serve several numbers, hence the comparison with >=. Stopping also ends the wait,
// or stop() would be held up joining the reader thread.
void Aggregator::catchUp()
{
    std::unique_lock lock(wakeMutex_);
    const uint64_t want = ++flushWanted_;
    wake_.notify_all();
    // The writer may be waiting on a stalled store: then read what is there.
    flushed_.wait_for(lock, std::chrono::seconds(1), [&] { return flushDone_ >= want || stopping_; });
}

// Never waits for the store: a full queue or a stop is answered with false, and the job is then
// not run.
bool Aggregator::read(std::function<void()> job)
{
    {
        std::lock_guard lock(readMutex_);
        if (readStopping_ || readJobs_.size() >= kMaxReads)
            return false;
        readJobs_.push_back(std::move(job));
    }
    readWake_.notify_one();
    return true;
}

void Aggregator::runReader()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(readMutex_);
            readWake_.wait(lock, [this] { return readStopping_ || !readJobs_.empty(); });
            // The wait ends with an empty queue only when stopping, so this is the thread's way
            // out.
            if (readJobs_.empty())
                return;
            job = std::move(readJobs_.front());
            readJobs_.pop_front();
        }
        try {
            // Run without the lock, so that read() can queue further jobs while this one waits for
            // the store.
            job();
        } catch (const std::exception &e) {
            std::cerr << "zanbo-server: read: " << e.what() << std::endl;
        }
    }
}

// Needs no lock, because only the reader thread uses reader_ until stop() has joined it. If
// opening throws, reader_ stays empty and the next read tries again.
Store &Aggregator::reader()
{
    if (!reader_)
        reader_ = openReader_();
    return *reader_;
}

std::vector<Row> Aggregator::query(const std::string &metric, int64_t from, int64_t to)
{
    try {
        // reader() is called inside the try, so a connection that cannot be opened is counted as a
        // failed read too.
        return reader().query(metric, from, to, callDeadline());
    } catch (...) {
        if (options_.metrics)
            options_.metrics->readFailed();
        reader_.reset(); // opened afresh by the next read
        throw;
    }
}

// Handles failure as query() does: counted, connection dropped, exception passed on to the job.
int64_t Aggregator::total(const std::string &metric)
{
    try {
        return reader().total(metric, callDeadline());
    } catch (...) {
        if (options_.metrics)
            options_.metrics->readFailed();
        reader_.reset();
        throw;
    }
}

// Ends both threads first; after the joins queue_, carry_ and store_ belong to the caller alone,
// which is why the flushes below need no lock.
StopOutcome Aggregator::stop()
{
    {
        std::lock_guard lock(wakeMutex_);
        if (stopped_)
            return outcome_;
        stopped_ = stopping_ = true;
    }
    // Without an earlier beginStop() the whole stop gets twice the store time-out, 10 s at the
    // default of 5000 ms.
    if (stopDeadline_.load() == 0)
        beginStop(Clock::now() + std::chrono::milliseconds(2 * options_.storeTimeoutMs));
    wake_.notify_all();
    // Wakes a reader thread that is waiting in catchUp().
    flushed_.notify_all();
    {
        std::lock_guard lock(readMutex_);
        readStopping_ = true;
        // Jobs still waiting are dropped without being run; one already running finishes before
        // the join returns.
        readJobs_.clear();
    }
    readWake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (readerThread_.joinable())
        readerThread_.join();
    reader_.reset();
    const Deadline deadline(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(stopDeadline_.load())));
    // On the way out the store gets more chances, as many as the stop deadline leaves (and one
    // short one when the connections took all of it).
    while (!flush(std::max(callDeadline(), Clock::now() + std::chrono::milliseconds(250)))) {
        // Gives up when the pause would reach the deadline: with 80 ms left there is no further
        // attempt.
        if (Clock::now() + std::chrono::milliseconds(100) >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    StopOutcome o;
    // Picks up what workers counted after the last flush emptied the shards, so that it is
    // reported and kept as well.
    take();
    std::vector<const std::vector<Row> *> left;
    for (const Batch &b : queue_)
        left.push_back(&b.rows);
    std::vector<Row> rest;
    for (const auto &[k, n] : carry_)
        rest.push_back(Row{k.metric, k.bucket, k.key, n});
    left.push_back(&rest);
    for (const auto *rows : left) {
        for (const Row &r : *rows) {
            if (r.metric == metric::report)
                o.reports += r.n;
            else if (r.metric == metric::start)
                o.starts += r.n;
            else if (r.metric == metric::online)
                o.online += r.n;
            else
                o.other += r.n;
        }
    }
    if (!o.allWritten()) {
        if (!carry_.empty()) {
            // The remaining counts get a batch of their own. Adding them to a queued one would
            // change the rows behind an id that may already have been sent.
            Batch b;
            b.id = idPrefix_ + std::to_string(++batches_);
            b.rows = std::move(rest);
            queue_.push_back(std::move(b));
            carry_.clear();
        }
        // All batches are written, those from the earlier file included, because the new file
        // replaces the old one.
        if (saveKeepFile(false, o.keepError))
            o.keptIn = options_.keepFile;
    }
    outcome_ = o;
    return o;
}

// The keep file: a header line, then for each batch a line "batch ID" and its rows as
// "metric<TAB>bucket<TAB>key<TAB>n" lines. Written whole to a temporary name, then renamed.
bool Aggregator::saveKeepFile(bool onlyFromFile, std::string &error)
{
    const std::string &path = options_.keepFile;
    if (path.empty()) {
        error = "no file to keep unwritten counts in";
        return false;
    }
    bool any = false;
    std::string text = std::string(kKeepHeader) + "\n";
    for (const Batch &b : queue_) {
        if (onlyFromFile && !b.fromFile)
            continue;
        any = true;
        text += "batch " + b.id + "\n";
        for (const Row &r : b.rows)
            text += r.metric + "\t" + std::to_string(r.bucket) + "\t" + r.key + "\t" + std::to_string(r.n) + "\n";
    }
    // With nothing to keep, the file is removed, so the next start does not count its batches
    // again. A file that is already gone is as good as removed.
    if (!any) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    size_t done = 0;
    // write() may take only part of the text or be interrupted by a signal, so the loop goes on
    // from what is done.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file. Until the rename the former file stays as it was.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
    }
    return ok;
}

// Runs in the constructor and throws on any line it cannot read, so the start fails instead of
// losing counts unnoticed.
void Aggregator::loadKeepFile()
{
    const std::string &path = options_.keepFile;
    if (path.empty())
        return;
    std::ifstream in(path);
    if (!in)
        return;
    std::string line;
    int number = 1;
    auto bad = [&](const std::string &why) {
        return std::runtime_error(path + ":" + std::to_string(number) + ": " + why
                                  + " (counts a stop could not write; move the file away to start without them)");
    };
    if (!std::getline(in, line) || line != kKeepHeader)
        throw bad("not a file of unwritten counts");
    int64_t total = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("batch ", 0) == 0) {
            Batch b;
            // The old id is kept, since the earlier process may have sent this batch without
            // learning the outcome.
            b.id = line.substr(6);
            b.fromFile = true;
            if (b.id.empty())
                throw bad("a batch without an id");
            queue_.push_back(std::move(b));
            continue;
        }
        std::istringstream fields(line);
        std::string name, bucket, key, n;
        // A row before the first batch line is refused, as queue_ is still empty then. An empty
        // key is valid: "report", 29000000, an empty field and 7, parted by tabs, read as seven
        // reports in that minute.
        if (queue_.empty() || !std::getline(fields, name, '\t') || !std::getline(fields, bucket, '\t')
            || !std::getline(fields, key, '\t') || !std::getline(fields, n) || !staticMetric(name))
            throw bad("unreadable line");
        try {
            Row r{name, std::stoll(bucket), key, std::stoll(n)};
            total += r.n;
            queue_.back().rows.push_back(std::move(r));
        } catch (const std::exception &) {
            throw bad("unreadable number");
        }
    }
    // Lets held() include these counts before the first flush.
    heldByWriter_.store(total);
    std::cerr << "zanbo-server: " << total << " counts that an earlier stop could not write are read from " << path
              << " and written first" << std::endl;
}

} // namespace zs
