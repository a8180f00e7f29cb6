#include "store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace zs {
namespace {

class SqliteStore : public Store {
public:
    explicit SqliteStore(const std::string &path) : path_(path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + msg);
        }
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE IF NOT EXISTS counts (metric TEXT NOT NULL, bucket INTEGER NOT NULL, "
             "key TEXT NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (metric, bucket, key)) WITHOUT ROWID");
        insert_ = prepare("INSERT INTO counts (metric, bucket, key, n) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT (metric, bucket, key) DO UPDATE SET n = n + excluded.n");
        select_ = prepare("SELECT bucket, key, n FROM counts WHERE metric = ?1 AND bucket >= ?2 "
                          "ORDER BY bucket, key");
        sum_ = prepare("SELECT COALESCE(SUM(n), 0) FROM counts WHERE metric = ?1");
    }
    ~SqliteStore() override
    {
        sqlite3_finalize(insert_);
        sqlite3_finalize(select_);
        sqlite3_finalize(sum_);
        sqlite3_close(db_);
    }

    // A local commit's outcome is always known, so the batch id has nothing to guard here.
    void add(const std::string &, const std::vector<Row> &rows) override
    {
        exec("BEGIN IMMEDIATE");
        try {
            for (const Row &r : rows) {
                sqlite3_reset(insert_);
                sqlite3_bind_text(insert_, 1, r.metric.data(), static_cast<int>(r.metric.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert_, 2, r.bucket);
                sqlite3_bind_text(insert_, 3, r.key.data(), static_cast<int>(r.key.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert_, 4, r.n);
                if (sqlite3_step(insert_) != SQLITE_DONE)
                    throw std::runtime_error(std::string("sqlite insert: ") + sqlite3_errmsg(db_));
            }
            sqlite3_reset(insert_);
            exec("COMMIT");
        } catch (...) {
            sqlite3_reset(insert_);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::vector<Row> query(const std::string &metric, int64_t fromBucket) override
    {
        std::vector<Row> out;
        sqlite3_reset(select_);
        sqlite3_bind_text(select_, 1, metric.data(), static_cast<int>(metric.size()), SQLITE_STATIC);
        sqlite3_bind_int64(select_, 2, fromBucket);
        int rc;
        while ((rc = sqlite3_step(select_)) == SQLITE_ROW) {
            Row r;
            r.metric = metric;
            r.bucket = sqlite3_column_int64(select_, 0);
            const auto *k = reinterpret_cast<const char *>(sqlite3_column_text(select_, 1));
            r.key.assign(k ? k : "", static_cast<size_t>(sqlite3_column_bytes(select_, 1)));
            r.n = sqlite3_column_int64(select_, 2);
            out.push_back(std::move(r));
        }
        sqlite3_reset(select_);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("sqlite select: ") + sqlite3_errmsg(db_));
        return out;
    }

    int64_t total(const std::string &metric) override
    {
        sqlite3_reset(sum_);
        sqlite3_bind_text(sum_, 1, metric.data(), static_cast<int>(metric.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(sum_);
        const int64_t v = rc == SQLITE_ROW ? sqlite3_column_int64(sum_, 0) : 0;
        sqlite3_reset(sum_);
        if (rc != SQLITE_ROW)
            throw std::runtime_error(std::string("sqlite sum: ") + sqlite3_errmsg(db_));
        return v;
    }

    std::string describe() const override { return "SQLite " + path_; }

private:
    std::string path_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *select_ = nullptr;
    sqlite3_stmt *sum_ = nullptr;

    void exec(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = std::string("sqlite: ") + sql + ": " + (err ? err : "?");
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

std::unique_ptr<Store> openSqlite(const std::string &path)
{
    return std::make_unique<SqliteStore>(path);
}

} // namespace zs
