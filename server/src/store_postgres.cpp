// store_postgres: the counters in a PostgreSQL database that several processes may share.
#include "store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace zs {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one PGresult. Declaring the moves removes the copies, so two objects can't free the same
// pointer; PQclear accepts null, so an emptied one needs no check.
class Result {
public:
    explicit Result(PGresult *r = nullptr) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result &&o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
    Result &operator=(Result &&o) noexcept
    {
        // The inner exchange runs first and empties o, then the old result is freed. On a
        // self-move r_ is already null when the outer exchange reads it, so nothing is freed and
        // the pointer is put back.
        PQclear(std::exchange(r_, std::exchange(o.r_, nullptr)));
        return *this;
    }
    PGresult *get() const { return r_; }
    // Having no result counts as a fatal error, so finish() rejects an answer that brought none.
    ExecStatusType status() const { return r_ ? PQresultStatus(r_) : PGRES_FATAL_ERROR; }

private:
    PGresult *r_;
};

// Every round trip is sent without blocking and waited for with poll() until the call's deadline;
// past it the connection is dropped (the database ends the statement by its own time-out) and the
// next call connects again.
class PostgresStore : public Store {
public:
    PostgresStore(const std::string &conninfo, OpenMode mode, unsigned timeoutMs)
        : conninfo_(conninfo), mode_(mode), timeoutMs_(timeoutMs), describe_(describeConninfo(conninfo))
    {
        // A connection string that cannot be read is a setting to fix, not a database to wait for.
        char *error = nullptr;
        if (PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &error))
            PQconninfoFree(options);
        else if (conninfo.find('=') != std::string::npos || conninfo.find("://") != std::string::npos) {
            const std::string why = error ? error : "out of memory";
            PQfreemem(error);
            throw std::runtime_error("database: cannot read the connection string: " + why);
        }
        PQfreemem(error);
        try {
            connect(Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 2000u)));
        } catch (const std::runtime_error &e) {
            // The writer starts without its database (an application host that boots before the
            // database host): the counts wait in memory, as they do when the database goes away
            // later, and every write connects again until one gets through.
            if (mode != OpenMode::write)
                throw;
            std::cerr << "zanbo-server: " << e.what() << "; serving meanwhile, with the counts held in memory, "
                      << "and connecting again until it answers" << std::endl;
        }
    }
    ~PostgresStore() override { PQfinish(conn_); }

    void add(const std::string &batchId, const std::vector<Row> &rows, Deadline deadline) override
    {
        ensureConnected(deadline);
        command("BEGIN", deadline);
        try {
            // The id goes in with the counts: if it is there already, an earlier try committed
            // although its answer was lost on the way back.
            Result mark = runPrepared("postgres batch", "mark", {batchId.c_str()}, deadline);
            // The insert touches one row for a new id and none for a known one. If an earlier
            // try's transaction is still open on the server, the insert waits for it to end, so
            // the answer tells how it ended.
            if (std::string_view(PQcmdTuples(mark.get())) == "0") {
                command("ROLLBACK", deadline);
                // Replacing the previous id loses nothing: with A confirmed, a commit of B whose
                // answer was lost also deleted A, so the retry of B only has to remember B for the
                // next batch to delete.
                confirmed_ = batchId;
                return;
            }
            // The ids of batches known to be in are needed no longer: the table keeps about one
            // row per process.
            if (!confirmed_.empty())
                runPrepared("postgres batch", "forget", {confirmed_.c_str()}, deadline);
            for (const Row &r : rows) {
                // Named strings, because the parameters are bare pointers that must stay valid
                // until the statement is sent.
                const std::string bucket = std::to_string(r.bucket), n = std::to_string(r.n);
                runPrepared("postgres insert", "add", {r.metric.c_str(), bucket.c_str(), r.key.c_str(), n.c_str()},
                            deadline);
            }
            command("COMMIT", deadline);
            // Set only once the commit is confirmed. If anything above throws, the old id stays
            // here and is deleted with a later batch.
            confirmed_ = batchId;
        } catch (...) {
            // After a time-out conn_ is null and the server undoes the transaction itself. An idle
            // status means that no transaction is left to end.
            if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
                try {
                    // The deadline may have passed already, so the rollback gets at least 500 ms
                    // from now. If it fails, dropping the connection ends the transaction instead,
                    // and the caller still gets the first error.
                    command("ROLLBACK", std::max(deadline, Clock::now() + std::chrono::milliseconds(500)));
                } catch (const std::exception &) {
                    drop();
                }
            }
            throw;
        }
    }

    std::vector<Row> query(const std::string &metric, int64_t from, int64_t to, Deadline deadline) override
    {
        ensureConnected(deadline);
        const std::string f = std::to_string(from), t = std::to_string(to);
        Result res = run("postgres select",
                         "SELECT bucket, key, n FROM counts WHERE metric = $1 AND bucket >= $2::bigint "
                         "AND bucket < $3::bigint ORDER BY bucket, key",
                         {metric.c_str(), f.c_str(), t.c_str()}, deadline);
        std::vector<Row> out;
        for (int i = 0; i < PQntuples(res.get()); ++i) {
            Row r;
            r.metric = metric;
            // Results come in text format, so numbers are parsed. The values belong to res and are
            // copied out before it goes.
            r.bucket = std::stoll(PQgetvalue(res.get(), i, 0));
            r.key = PQgetvalue(res.get(), i, 1);
            r.n = std::stoll(PQgetvalue(res.get(), i, 2));
            out.push_back(std::move(r));
        }
        return out;
    }

    int64_t total(const std::string &metric, Deadline deadline) override
    {
        ensureConnected(deadline);
        // COALESCE turns the sum of a metric without rows into 0; a null would come back as empty
        // text, which stoll can't parse.
        Result res = run("postgres sum", "SELECT COALESCE(SUM(n), 0) FROM counts WHERE metric = $1", {metric.c_str()},
                         deadline);
        if (PQntuples(res.get()) != 1)
            throw std::runtime_error("postgres sum: no row");
        return std::stoll(PQgetvalue(res.get(), 0, 0));
    }

    // Two processes never roll at once (an advisory lock); the rows deleted are the ones added up,
    // as they were when deleted, so a count added meanwhile by another process is never lost.
    int64_t rollUp(const std::string &from, const std::string &into, int64_t factor, int64_t before, int64_t span,
                   Deadline deadline) override
    {
        ensureConnected(deadline);
        const std::string f = std::to_string(factor), b = std::to_string(before), sp = std::to_string(span);
        command("BEGIN", deadline);
        try {
            // Taken in a statement of its own, so that at the default isolation level the next one
            // sees what the previous holder committed. It is released with the transaction, on
            // commit and rollback alike.
            command("SELECT pg_advisory_xact_lock(736173)", deadline);
            // With lo 100, span 60, before 1000 and factor 60, buckets 100 to 159 are deleted: 100
            // to 119 are added to bucket 1 and 120 to 159 to bucket 2. With before 130 the range
            // ends at 129. When no row is old enough lo is null, the comparison with it matches
            // nothing and both counts are 0.
            Result r = run("postgres retention",
                           "WITH lo AS (SELECT MIN(bucket) AS b FROM counts WHERE metric = $1 AND bucket < $4::bigint), "
                           "gone AS (DELETE FROM counts WHERE metric = $1 AND bucket >= (SELECT b FROM lo) "
                           "AND bucket < LEAST($4::bigint, (SELECT b FROM lo) + $5::bigint) RETURNING bucket, key, n), "
                           "moved AS (INSERT INTO counts AS c (metric, bucket, key, n) "
                           "SELECT $2::text, bucket / $3::bigint, key, SUM(n) FROM gone GROUP BY bucket / $3::bigint, key "
                           "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = c.n + excluded.n RETURNING 1) "
                           "SELECT (SELECT count(*) FROM gone), (SELECT count(*) FROM moved)",
                           {from.c_str(), into.c_str(), f.c_str(), b.c_str(), sp.c_str()}, deadline);
            // Counts the rows removed, not the fewer ones they may have been merged into.
            const int64_t moved = std::stoll(PQgetvalue(r.get(), 0, 0));
            command("COMMIT", deadline);
            return moved;
        } catch (...) {
            if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
                try {
                    command("ROLLBACK", std::max(deadline, Clock::now() + std::chrono::milliseconds(500)));
                } catch (const std::exception &) {
                    drop();
                }
            }
            throw;
        }
    }

    std::string describe() const override { return describe_; }

private:
    std::string conninfo_;
    OpenMode mode_;
    unsigned timeoutMs_;
    PGconn *conn_ = nullptr;
    const std::string describe_;
    std::string confirmed_; // the last batch known to be in the database

    // "PostgreSQL database NAME", from the connection string alone (the database may not be up).
    static std::string describeConninfo(const std::string &conninfo)
    {
        std::string name;
        if (PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), nullptr)) {
            for (PQconninfoOption *o = options; o->keyword; ++o)
                if (std::string_view(o->keyword) == "dbname" && o->val)
                    name = o->val;
            PQconninfoFree(options);
        } else if (conninfo.find('=') == std::string::npos) {
            name = conninfo; // a bare database name
        }
        return "PostgreSQL database " + (name.empty() ? std::string("(libpq's default)") : name);
    }

    // Also discards the session's settings and prepared statements, which connect() has to make
    // again. PQfinish accepts null, so a second drop does no harm.
    void drop()
    {
        PQfinish(conn_);
        conn_ = nullptr;
    }

    // Waits until the connection's socket is ready, or throws at the deadline.
    void wait(bool forWrite, Deadline deadline, const char *what)
    {
        for (;;) {
            // Rounds down: with 0.9 ms left this is 0 and counts as past the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                // An answer still on its way could otherwise be taken for that of the next
                // statement.
                drop();
                throw std::runtime_error(std::string(what) + ": no answer from PostgreSQL within the time-out");
            }
            // The socket is asked for on each pass, as libpq may change it while connecting.
            pollfd p{PQsocket(conn_), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
            // Sleeps at most a second at a time, then works out the rest again: 2500 ms left takes
            // up to three passes. An error on the socket also returns here as ready, and the libpq
            // call that follows reports it.
            const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
            if (n > 0)
                return;
            if (n < 0 && errno != EINTR) {
                drop();
                throw std::runtime_error(std::string(what) + ": poll failed");
            }
        }
    }

    [[noreturn]] void failed(const char *what)
    {
        // Copied before drop(), which frees the connection's message buffer.
        const std::string msg = std::string(what) + ": " + (conn_ ? PQerrorMessage(conn_) : "not connected");
        if (conn_ && PQstatus(conn_) != CONNECTION_OK)
            drop();
        throw std::runtime_error(msg);
    }

    // One statement with text parameters; its last result, which must be a success.
    Result run(const char *what, const char *sql, std::initializer_list<const char *> params, Deadline deadline)
    {
        // No parameter types are sent, so the server infers them; the casts such as $2::bigint in
        // the SQL settle them where text is compared with or used as a number.
        const std::vector<const char *> values(params);
        if (!PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
            failed(what);
        return finish(what, deadline);
    }
    // The name must have been prepared on this very connection; prepared statements end with their
    // session.
    Result runPrepared(const char *what, const char *name, std::initializer_list<const char *> params,
                       Deadline deadline)
    {
        const std::vector<const char *> values(params);
        if (!PQsendQueryPrepared(conn_, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0))
            failed(what);
        return finish(what, deadline);
    }
    void prepare(const char *name, const char *sql, int params, Deadline deadline)
    {
        if (!PQsendPrepare(conn_, name, sql, params, nullptr))
            failed("postgres prepare");
        finish("postgres prepare", deadline);
    }
    void command(const char *sql, Deadline deadline)
    {
        if (!PQsendQuery(conn_, sql))
            failed(sql);
        finish(sql, deadline);
    }
    // Completes the statement just sent and returns its last result. A failed statement throws but
    // leaves the connection open, possibly inside a failed transaction that the caller must roll
    // back.
    Result finish(const char *what, Deadline deadline)
    {
        for (;;) {
            const int f = PQflush(conn_);
            if (f == 0)
                break;
            if (f < 0)
                failed(what);
            wait(true, deadline, what);
            // Reads while still sending, since a server blocked on its own output might not take
            // in the rest of ours.
            if (!PQconsumeInput(conn_))
                failed(what);
        }
        Result last;
        for (;;) {
            // PQgetResult would block while libpq is busy, past any deadline.
            while (PQisBusy(conn_)) {
                wait(false, deadline, what);
                if (!PQconsumeInput(conn_))
                    failed(what);
            }
            // Read until null even after the result that matters: only then is the connection free
            // for another statement.
            PGresult *r = PQgetResult(conn_);
            if (!r)
                break;
            last = Result(r);
        }
        if (last.status() != PGRES_COMMAND_OK && last.status() != PGRES_TUPLES_OK) {
            const std::string msg = std::string(what) + ": "
                + (last.get() ? PQresultErrorMessage(last.get()) : PQerrorMessage(conn_));
            throw std::runtime_error(msg);
        }
        return last;
    }

    void connect(Deadline deadline)
    {
        const char *keys[] = {"dbname", nullptr};
        const char *values[] = {conninfo_.c_str(), nullptr};
        conn_ = PQconnectStartParams(keys, values, 1);
        if (!conn_)
            throw std::runtime_error("cannot connect to PostgreSQL: out of memory");
        if (PQstatus(conn_) == CONNECTION_BAD) {
            const std::string msg = PQerrorMessage(conn_);
            drop();
            throw std::runtime_error("cannot connect to PostgreSQL: " + msg);
        }
        PostgresPollingStatusType st = PGRES_POLLING_WRITING;
        while (st != PGRES_POLLING_OK) {
            if (st == PGRES_POLLING_FAILED) {
                const std::string msg = PQerrorMessage(conn_);
                drop();
                throw std::runtime_error("cannot connect to PostgreSQL: " + msg);
            }
            wait(st == PGRES_POLLING_WRITING, deadline, "cannot connect to PostgreSQL");
            st = PQconnectPoll(conn_);
        }
        PQsetnonblocking(conn_, 1);
        // The database ends a statement that outlasts the time-out by itself too, so one whose
        // connection was dropped here does not hold its locks for long.
        const std::string timeout = "SET statement_timeout = " + std::to_string(timeoutMs_);
        command(timeout.c_str(), deadline);
        // "relation ... already exists, skipping" at every start is no news.
        command("SET client_min_messages = warning", deadline);
        if (mode_ == OpenMode::write)
            setUp(deadline);
        else if (mode_ == OpenMode::check)
            checkTables(deadline);
    }

    void setUp(Deadline deadline)
    {
        // Several processes may start at once: one creates the table while the others wait.
        command("BEGIN", deadline);
        command("SELECT pg_advisory_xact_lock(736172)", deadline);
        command("CREATE TABLE IF NOT EXISTS counts (metric text NOT NULL, bucket bigint NOT NULL, "
                "key text NOT NULL, n bigint NOT NULL, PRIMARY KEY (metric, bucket, key))",
                deadline);
        command("CREATE TABLE IF NOT EXISTS batches (id text PRIMARY KEY, at timestamptz NOT NULL DEFAULT now())",
                deadline);
        // Left by processes that ended; a retry comes within seconds, never a month later.
        command("DELETE FROM batches WHERE at < now() - interval '30 days'", deadline);
        // Ends the advisory lock too. The statements below are prepared after it because the
        // server checks them against tables that must exist.
        command("COMMIT", deadline);
        prepare("add",
                "INSERT INTO counts AS c (metric, bucket, key, n) VALUES ($1, $2::bigint, $3, $4::bigint) "
                "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = c.n + excluded.n",
                4, deadline);
        prepare("mark", "INSERT INTO batches (id) VALUES ($1) ON CONFLICT DO NOTHING", 1, deadline);
        prepare("forget", "DELETE FROM batches WHERE id = $1", 1, deadline);
    }

    void checkTables(Deadline deadline)
    {
        Result r = run("postgres check", "SELECT to_regclass('counts') IS NOT NULL", {}, deadline);
        (void)r;
    }

    void ensureConnected(Deadline deadline)
    {
        // This is the last status libpq knows, with no round trip. A link that broke while idle
        // shows up when the next statement fails, and the call after that connects again.
        if (conn_ && PQstatus(conn_) == CONNECTION_OK)
            return;
        if (conn_)
            drop();
        try {
            connect(deadline);
        } catch (const std::runtime_error &e) {
            // A connection whose set-up failed can still look healthy. Kept, it would pass the
            // check above without its prepared statements.
            if (conn_)
                drop();
            throw std::runtime_error(std::string("postgres reconnect: ") + e.what());
        }
    }
};

} // namespace

// Connects before it returns, so an unreachable server throws here.
std::unique_ptr<Store> openPostgres(const std::string &conninfo, OpenMode mode, unsigned timeoutMs)
{
    return std::make_unique<PostgresStore>(conninfo, mode, timeoutMs);
}

} // namespace zs
