// store_sqlite: the counters in an SQLite file (WAL mode) in the data folder.
#include "store.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace zs {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps counters in one SQLite connection, whose statements are prepared once in the constructor
// and reused by every call. Each public call that touches the database first stores its deadline
// in a shared field, which the two callbacks SQLite runs while it waits or works compare with the
// clock. Writes run inside a transaction that takes the write lock at once, and a failure rolls
// the whole of it back and is thrown on. Because statements and deadline are shared, calls on one
// object must not overlap. What the constructor sets up depends on the mode: a check prepares no
// statements, a reader only the two that read.
class SqliteStore : public Store {
public:
    SqliteStore(const std::string &path, OpenMode mode, unsigned timeoutMs) : path_(path), mode_(mode)
    {
        // Set before the callbacks are installed, since they read it: all the set-up statements
        // below share this one time limit.
        deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (mode == OpenMode::check) {
            checkOnly();
            return;
        }
        // NOMUTEX leaves out SQLite's own locking of the connection, which relies on the rule of
        // one thread per store object. Without the CREATE flag a reader fails on a missing file
        // instead of making an empty one.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (mode == OpenMode::write ? SQLITE_OPEN_CREATE : 0);
        // A failed open usually still leaves a handle that has to be closed; the message belongs
        // to that handle, so it is copied first.
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot open " + path + ": " + msg);
        }
        // Waits for a lock held by another connection end at the call's deadline, and so does a
        // statement that runs too long.
        sqlite3_busy_handler(db_, &SqliteStore::busy, this);
        // The callback runs about every 1000 steps of SQLite's virtual machine, so a long scan
        // notices the deadline without the clock being read at each step.
        sqlite3_progress_handler(db_, 1000, &SqliteStore::progress, this);
        if (mode == OpenMode::write) {
            // Must come before anything that writes to the file: it knows a new file by its having
            // no pages yet.
            incrementalVacuum();
            exec("PRAGMA journal_mode=WAL");
            // In WAL mode this syncs at checkpoints and not at each commit: a power cut can lose
            // the latest commits but does not corrupt the file.
            exec("PRAGMA synchronous=NORMAL");
            // The write-ahead log is cut back to this after a checkpoint that emptied it.
            exec("PRAGMA journal_size_limit=4194304");
            // The primary key is what the upserts below conflict on. WITHOUT ROWID stores the rows
            // in key order, so the buckets of one metric lie together and a range is read without
            // a separate index.
            exec("CREATE TABLE IF NOT EXISTS counts (metric TEXT NOT NULL, bucket INTEGER NOT NULL, "
                 "key TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (metric, bucket, key)) WITHOUT ROWID");
            exec("CREATE TABLE IF NOT EXISTS batches (id TEXT PRIMARY KEY, at INTEGER NOT NULL)");
            // A stored n of 5 and an added row of 3 leave one row with 8.
            insert_ = prepare("INSERT INTO counts (metric, bucket, key, n) VALUES (?1, ?2, ?3, ?4) "
                              "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = n + excluded.n");
            // For an id that is already there the step still ends as done, but changes no row;
            // add() tells the two cases apart by that.
            mark_ = prepare("INSERT INTO batches (id, at) VALUES (?1, CAST(strftime('%s', 'now') AS INTEGER)) "
                            "ON CONFLICT DO NOTHING");
            forget_ = prepare("DELETE FROM batches WHERE id = ?1");
            rollOldest_ = prepare("SELECT MIN(bucket) FROM counts WHERE metric = ?1 AND bucket < ?2");
            // Integer division groups the buckets: with a factor of 60, buckets 120 to 179 all
            // become bucket 2, and their counts are summed per key before being added to what is
            // there.
            rollCopy_ = prepare("INSERT INTO counts (metric, bucket, key, n) SELECT ?1, bucket / ?2, key, SUM(n) "
                                "FROM counts WHERE metric = ?3 AND bucket >= ?4 AND bucket < ?5 "
                                "GROUP BY bucket / ?2, key ON CONFLICT (metric, bucket, key) DO UPDATE SET n = n + excluded.n");
            rollRemove_ = prepare("DELETE FROM counts WHERE metric = ?1 AND bucket >= ?2 AND bucket < ?3");
        }
        // Preparing looks the table up, so this has to follow its creation; a reader fails here if
        // no writer has made the table yet.
        select_ = prepare("SELECT bucket, key, n FROM counts WHERE metric = ?1 AND bucket >= ?2 AND bucket < ?3 "
                          "ORDER BY bucket, key");
        sum_ = prepare("SELECT COALESCE(SUM(n), 0) FROM counts WHERE metric = ?1");
    }
    ~SqliteStore() override
    {
        // Statements go before the connection, because sqlite3_close refuses to close while one is
        // left. Those the mode never prepared are null, which finalize ignores.
        for (sqlite3_stmt *s : {insert_, mark_, forget_, select_, sum_, rollOldest_, rollCopy_, rollRemove_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // A local commit's outcome is known, but a batch kept in a file over a stop may be written
    // again after a crash that came between its commit and the file's removal: its id guards it.
    void add(const std::string &batchId, const std::vector<Row> &rows, Deadline deadline) override
    {
        deadline_ = deadline;
        // Takes the write lock now, so waiting for another writer happens before any work is done.
        // It stands outside the try block because there is nothing to roll back if it fails.
        exec("BEGIN IMMEDIATE");
        try {
            if (bindStep(mark_, batchId) != SQLITE_DONE)
                fail("sqlite batch");
            // No row changed means the id was already there: the counts went in with an earlier
            // try, so the batch is reported as done without adding them again.
            if (sqlite3_changes(db_) == 0) {
                exec("ROLLBACK");
                confirmed_ = batchId;
                return;
            }
            // After batch A is in, adding B stores B's id and removes A's in the same transaction.
            // A can therefore be retried only until a later batch has committed.
            if (!confirmed_.empty() && bindStep(forget_, confirmed_) != SQLITE_DONE)
                fail("sqlite batch");
            for (const Row &r : rows) {
                // A statement that has been stepped must be reset before it takes new values.
                // SQLITE_STATIC makes no copy of the text, which is fine as the row outlives the
                // step.
                sqlite3_reset(insert_);
                sqlite3_bind_text(insert_, 1, r.metric.data(), static_cast<int>(r.metric.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert_, 2, r.bucket);
                sqlite3_bind_text(insert_, 3, r.key.data(), static_cast<int>(r.key.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert_, 4, r.n);
                if (sqlite3_step(insert_) != SQLITE_DONE)
                    fail("sqlite insert");
            }
            sqlite3_reset(insert_);
            exec("COMMIT");
            // Set only once the commit has succeeded; otherwise the next batch could remove an id
            // on the strength of a write that never happened.
            confirmed_ = batchId;
        } catch (...) {
            sqlite3_reset(insert_);
            // Called directly and its result ignored: SQLite may have ended the transaction itself
            // after some errors, and a second exception here would hide the first.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::vector<Row> query(const std::string &metric, int64_t from, int64_t to, Deadline deadline) override
    {
        deadline_ = deadline;
        std::vector<Row> out;
        sqlite3_reset(select_);
        sqlite3_bind_text(select_, 1, metric.data(), static_cast<int>(metric.size()), SQLITE_STATIC);
        sqlite3_bind_int64(select_, 2, from);
        sqlite3_bind_int64(select_, 3, to);
        int rc;
        while ((rc = sqlite3_step(select_)) == SQLITE_ROW) {
            Row r;
            r.metric = metric;
            r.bucket = sqlite3_column_int64(select_, 0);
            const auto *k = reinterpret_cast<const char *>(sqlite3_column_text(select_, 1));
            // The length is taken from SQLite after the text was fetched, so it is in bytes of
            // that text and a key with a zero byte inside is kept whole.
            r.key.assign(k ? k : "", static_cast<size_t>(sqlite3_column_bytes(select_, 1)));
            r.n = sqlite3_column_int64(select_, 2);
            out.push_back(std::move(r));
        }
        if (rc != SQLITE_DONE)
            fail("sqlite select");
        // Ends the read transaction. A statement left open would hold on to its old snapshot and
        // keep checkpoints from clearing the log.
        sqlite3_reset(select_);
        return out;
    }

    int64_t total(const std::string &metric, Deadline deadline) override
    {
        deadline_ = deadline;
        sqlite3_reset(sum_);
        sqlite3_bind_text(sum_, 1, metric.data(), static_cast<int>(metric.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(sum_);
        // The sum gives one row even for a metric without any, with 0 as its value, so anything
        // else is an error.
        if (rc != SQLITE_ROW)
            fail("sqlite sum");
        const int64_t v = sqlite3_column_int64(sum_, 0);
        sqlite3_reset(sum_);
        return v;
    }

    // One writer at a time (BEGIN IMMEDIATE): nothing can add to the rows between the copy and
    // the removal.
    int64_t rollUp(const std::string &from, const std::string &into, int64_t factor, int64_t before, int64_t span,
                   Deadline deadline) override
    {
        deadline_ = deadline;
        exec("BEGIN IMMEDIATE");
        try {
            sqlite3_stmt *s = rollOldest_;
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 2, before);
            if (sqlite3_step(s) != SQLITE_ROW)
                fail("sqlite retention");
            // MIN over no rows gives one row holding NULL. Read as an integer that would be 0,
            // which is also a valid bucket, so the type has to be looked at.
            const bool none = sqlite3_column_type(s, 0) == SQLITE_NULL;
            const int64_t lo = sqlite3_column_int64(s, 0);
            sqlite3_reset(s);
            if (none) {
                exec("COMMIT");
                return 0;
            }
            // The span counts bucket numbers from the oldest one found, not rows. With before 1000
            // and span 60, a lowest bucket of 900 gives the range 900 to 959, and one of 980 gives
            // 980 to 999.
            const int64_t hi = std::min(before, lo + span);
            s = rollCopy_;
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, into.data(), static_cast<int>(into.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 2, factor);
            sqlite3_bind_text(s, 3, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 4, lo);
            sqlite3_bind_int64(s, 5, hi);
            if (sqlite3_step(s) != SQLITE_DONE)
                fail("sqlite retention");
            sqlite3_reset(s);
            // Uses the same lo and hi as the copy; a different range would lose counts or leave
            // them to be counted twice.
            s = rollRemove_;
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 2, lo);
            sqlite3_bind_int64(s, 3, hi);
            if (sqlite3_step(s) != SQLITE_DONE)
                fail("sqlite retention");
            sqlite3_reset(s);
            // SQLite reports the rows of the last change, so this must follow the removal: it
            // gives the source rows taken out, not the fewer rows they were merged into.
            const int64_t moved = sqlite3_changes(db_);
            exec("COMMIT");
            return moved;
        } catch (...) {
            for (sqlite3_stmt *st : {rollOldest_, rollCopy_, rollRemove_})
                sqlite3_reset(st);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Rolled-up rows leave free pages inside the file; once they are more than a megabyte they go
    // back to the system (the file shrinks at the checkpoint that follows, done here at once).
    void reclaim(Deadline deadline) override
    {
        deadline_ = deadline;
        try {
            const int64_t free = pragma("freelist_count"), page = pragma("page_size");
            // With pages of 4096 bytes, 255 free pages are left alone and 256 are given back.
            if (free * page < (1 << 20))
                return;
            exec("PRAGMA incremental_vacuum");
            // PASSIVE copies what it can without waiting for readers or writers, so the file may
            // shrink only at a later checkpoint.
            exec("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const std::runtime_error &e) {
            std::cerr << "zanbo-server: cannot give the room of rolled-up rows back (tried again later): " << e.what()
                      << std::endl;
        }
    }

    std::string describe() const override
    {
        // In check mode the handle stays null only when the file does not exist, since a failed
        // open throws.
        return "SQLite " + path_ + (mode_ == OpenMode::check && !db_ ? " (made at the first start)" : "");
    }

private:
    std::string path_;
    OpenMode mode_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr, *mark_ = nullptr, *forget_ = nullptr, *select_ = nullptr, *sum_ = nullptr;
    sqlite3_stmt *rollOldest_ = nullptr, *rollCopy_ = nullptr, *rollRemove_ = nullptr;
    // Starts empty with each new object, so the id left by an earlier run is not removed by this
    // one.
    std::string confirmed_; // the last batch known to be in
    Deadline deadline_;

    // Returning 0 makes the blocked statement fail as busy, 1 makes SQLite try again. The pauses
    // grow from 1 to 20 ms, so a wait can pass the deadline by about one pause.
    static int busy(void *self, int attempt)
    {
        auto *s = static_cast<SqliteStore *>(self);
        if (Clock::now() >= s->deadline_)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 + attempt, 20)));
        return 1;
    }
    // A result other than 0 interrupts the running statement, which then fails with
    // SQLITE_INTERRUPT.
    static int progress(void *self)
    {
        return Clock::now() >= static_cast<SqliteStore *>(self)->deadline_ ? 1 : 0;
    }

    // Opens nothing for writing and creates nothing: the file (if there) must be a database of
    // this server's, and the folder writable.
    void checkOnly()
    {
        // "data/counts.db" gives "data"; a bare "counts.db" gives an empty string, which is
        // replaced by the current folder below.
        const std::string dir = path_.substr(0, path_.find_last_of('/') == std::string::npos ? 0 : path_.find_last_of('/'));
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) {
            const std::string parent = dir.empty() ? "." : dir;
            // Only a folder that exists and cannot be written to is an error; one that does not
            // exist passes.
            if (::access(parent.c_str(), W_OK) != 0 && ::stat(parent.c_str(), &st) == 0)
                throw std::runtime_error("cannot make " + path_ + ": the folder is not writable");
            return;
        }
        if (::access(path_.c_str(), R_OK | W_OK) != 0)
            throw std::runtime_error("cannot open " + path_ + " for reading and writing");
        // Read through an immutable view: no lock, no journal or shared-memory file is made.
        const std::string uri = "file:" + path_ + "?immutable=1";
        if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot open " + path_ + ": " + msg);
        }
        sqlite3_stmt *s = nullptr;
        // Opening does not yet read the file; this first query does, so a file that is no SQLite
        // database is turned down here.
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'counts'", -1, &s, nullptr)
                != SQLITE_OK
            || sqlite3_step(s) != SQLITE_ROW) {
            const std::string msg = sqlite3_errmsg(db_);
            sqlite3_finalize(s);
            throw std::runtime_error("cannot read " + path_ + ": " + msg);
        }
        sqlite3_finalize(s);
    }

    int64_t pragma(const char *name)
    {
        sqlite3_stmt *s = prepare((std::string("PRAGMA ") + name).c_str());
        const int rc = sqlite3_step(s);
        // Read before the statement is finalized, which ends the life of its columns.
        const int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
        sqlite3_finalize(s);
        if (rc != SQLITE_ROW)
            throw std::runtime_error(std::string("sqlite: PRAGMA ") + name + ": " + sqlite3_errmsg(db_));
        return v;
    }

    // Free pages are handed back by reclaim(): the file must keep track of them (incremental
    // auto-vacuum). A new file is made so; one made before is rewritten once to it, which may
    // wait for another process's lock (then it is tried at the next start).
    void incrementalVacuum()
    {
        if (pragma("auto_vacuum") == 2)
            return;
        // On a file without tables this takes effect at once; on one that has them it only does so
        // through the VACUUM below.
        exec("PRAGMA auto_vacuum=INCREMENTAL");
        if (pragma("page_count") == 0)
            return; // a new file: its tables are made with it
        try {
            // A failure is only reported, as counting works without it: the free pages then stay
            // in the file and are used again by later rows.
            exec("VACUUM");
        } catch (const std::runtime_error &e) {
            std::cerr << "zanbo-server: cannot prepare " << path_ << " to give back the room of old rows: " << e.what()
                      << std::endl;
        }
    }

    // Resets the statement afterwards too, so it is not left open when the transaction ends; the
    // result code is saved first for the caller to judge.
    int bindStep(sqlite3_stmt *s, const std::string &text)
    {
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc;
    }
    [[noreturn]] void fail(const char *what)
    {
        // The code and message are read before the resets, which can change them. The two read
        // statements are reset here because query() and total() have no catch block of their own;
        // the writing methods reset theirs.
        const int code = sqlite3_errcode(db_);
        std::string msg = std::string(what) + ": " + sqlite3_errmsg(db_);
        if (code == SQLITE_BUSY || code == SQLITE_INTERRUPT)
            msg += " (gave up at the time-out)";
        sqlite3_reset(select_);
        sqlite3_reset(sum_);
        throw std::runtime_error(msg);
    }
    void exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const int code = sqlite3_errcode(db_);
            std::string msg = std::string("sqlite: ") + sql + ": " + (err ? err : "?");
            if (code == SQLITE_BUSY || code == SQLITE_INTERRUPT)
                msg += " (gave up at the time-out)";
            // SQLite allocated this message, so it is released with SQLite's own function, after
            // its text has been copied.
            sqlite3_free(err);
            throw std::runtime_error(msg);
        }
    }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db_));
        return s;
    }
};

} // namespace

std::unique_ptr<Store> openSqlite(const std::string &path, OpenMode mode, unsigned timeoutMs)
{
    return std::make_unique<SqliteStore>(path, mode, timeoutMs);
}

} // namespace zs
