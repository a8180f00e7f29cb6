#include "store.h"

#include <libpq-fe.h>

#include <stdexcept>
#include <string_view>

namespace zs {
namespace {

class Result {
public:
    explicit Result(PGresult *r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    PGresult *get() const { return r_; }
    ExecStatusType status() const { return PQresultStatus(r_); }

private:
    PGresult *r_;
};

class PostgresStore : public Store {
public:
    explicit PostgresStore(const std::string &conninfo)
    {
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string msg = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("cannot connect to PostgreSQL: " + msg);
        }
        describe_ = std::string("PostgreSQL database ") + PQdb(conn_);
        setUp();
    }
    ~PostgresStore() override { PQfinish(conn_); }

    void add(const std::string &batchId, const std::vector<Row> &rows) override
    {
        ensureConnected();
        command("BEGIN");
        try {
            // The id goes in with the counts: if it is there already, an earlier try committed
            // although its answer was lost on the way back.
            const char *id[1] = {batchId.c_str()};
            Result mark(PQexecPrepared(conn_, "mark", 1, id, nullptr, nullptr, 0));
            if (mark.status() != PGRES_COMMAND_OK)
                throw std::runtime_error(std::string("postgres batch: ") + PQerrorMessage(conn_));
            if (std::string_view(PQcmdTuples(mark.get())) == "0") {
                command("ROLLBACK");
                confirmed_ = batchId;
                return;
            }
            // The ids of batches known to be in are needed no longer: the table keeps about one
            // row per process.
            if (!confirmed_.empty()) {
                const char *old[1] = {confirmed_.c_str()};
                Result forget(PQexecPrepared(conn_, "forget", 1, old, nullptr, nullptr, 0));
                if (forget.status() != PGRES_COMMAND_OK)
                    throw std::runtime_error(std::string("postgres batch: ") + PQerrorMessage(conn_));
            }
            for (const Row &r : rows) {
                const std::string bucket = std::to_string(r.bucket), n = std::to_string(r.n);
                const char *values[4] = {r.metric.c_str(), bucket.c_str(), r.key.c_str(), n.c_str()};
                Result res(PQexecPrepared(conn_, "add", 4, values, nullptr, nullptr, 0));
                if (res.status() != PGRES_COMMAND_OK)
                    throw std::runtime_error(std::string("postgres insert: ") + PQerrorMessage(conn_));
            }
            command("COMMIT");
            confirmed_ = batchId;
        } catch (...) {
            Result r(PQexec(conn_, "ROLLBACK"));
            throw;
        }
    }

    std::vector<Row> query(const std::string &metric, int64_t fromBucket) override
    {
        ensureConnected();
        const std::string from = std::to_string(fromBucket);
        const char *values[2] = {metric.c_str(), from.c_str()};
        Result res(PQexecParams(conn_,
                                "SELECT bucket, key, n FROM counts WHERE metric = $1 AND bucket >= $2::bigint "
                                "ORDER BY bucket, key",
                                2, nullptr, values, nullptr, nullptr, 0));
        if (res.status() != PGRES_TUPLES_OK)
            throw std::runtime_error(std::string("postgres select: ") + PQerrorMessage(conn_));
        std::vector<Row> out;
        for (int i = 0; i < PQntuples(res.get()); ++i) {
            Row r;
            r.metric = metric;
            r.bucket = std::stoll(PQgetvalue(res.get(), i, 0));
            r.key = PQgetvalue(res.get(), i, 1);
            r.n = std::stoll(PQgetvalue(res.get(), i, 2));
            out.push_back(std::move(r));
        }
        return out;
    }

    int64_t total(const std::string &metric) override
    {
        ensureConnected();
        const char *values[1] = {metric.c_str()};
        Result res(PQexecParams(conn_, "SELECT COALESCE(SUM(n), 0) FROM counts WHERE metric = $1", 1, nullptr, values,
                                nullptr, nullptr, 0));
        if (res.status() != PGRES_TUPLES_OK || PQntuples(res.get()) != 1)
            throw std::runtime_error(std::string("postgres sum: ") + PQerrorMessage(conn_));
        return std::stoll(PQgetvalue(res.get(), 0, 0));
    }

    std::string describe() const override { return describe_; }

private:
    PGconn *conn_ = nullptr;
    std::string describe_;
    std::string confirmed_; // the last batch known to be in the database

    void command(const char *sql)
    {
        Result r(PQexec(conn_, sql));
        if (r.status() != PGRES_COMMAND_OK && r.status() != PGRES_TUPLES_OK)
            throw std::runtime_error(std::string("postgres: ") + sql + ": " + PQerrorMessage(conn_));
    }

    void setUp()
    {
        // Several processes may start at once: one creates the table while the others wait.
        command("BEGIN");
        command("SELECT pg_advisory_xact_lock(736172)");
        command("CREATE TABLE IF NOT EXISTS counts (metric text NOT NULL, bucket bigint NOT NULL, "
                "key text NOT NULL, n bigint NOT NULL, PRIMARY KEY (metric, bucket, key))");
        command("CREATE TABLE IF NOT EXISTS batches (id text PRIMARY KEY, at timestamptz NOT NULL DEFAULT now())");
        // Left by processes that ended; a retry comes within seconds, never a month later.
        command("DELETE FROM batches WHERE at < now() - interval '30 days'");
        command("COMMIT");
        Result p(PQprepare(conn_, "add",
                           "INSERT INTO counts AS c (metric, bucket, key, n) VALUES ($1, $2::bigint, $3, $4::bigint) "
                           "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = c.n + excluded.n",
                           4, nullptr));
        if (p.status() != PGRES_COMMAND_OK)
            throw std::runtime_error(std::string("postgres prepare: ") + PQerrorMessage(conn_));
        Result m(PQprepare(conn_, "mark", "INSERT INTO batches (id) VALUES ($1) ON CONFLICT DO NOTHING", 1, nullptr));
        if (m.status() != PGRES_COMMAND_OK)
            throw std::runtime_error(std::string("postgres prepare: ") + PQerrorMessage(conn_));
        Result f(PQprepare(conn_, "forget", "DELETE FROM batches WHERE id = $1", 1, nullptr));
        if (f.status() != PGRES_COMMAND_OK)
            throw std::runtime_error(std::string("postgres prepare: ") + PQerrorMessage(conn_));
    }

    void ensureConnected()
    {
        if (PQstatus(conn_) == CONNECTION_OK)
            return;
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw std::runtime_error(std::string("postgres reconnect: ") + PQerrorMessage(conn_));
        setUp();
    }
};

} // namespace

std::unique_ptr<Store> openPostgres(const std::string &conninfo)
{
    return std::make_unique<PostgresStore>(conninfo);
}

} // namespace zs
