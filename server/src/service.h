// service: what each path answers: the route table, counting, the version documents, the dashboard.
#pragma once

#include "config.h"
#include "counters.h"
#include "docs.h"
#include "metrics.h"
#include "ratelimit.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zs {

struct Request {
    std::string_view method; // as sent
    std::string_view target;
    std::string_view contentType;
    std::string_view authorization;
    std::string_view body;
    bool hasBody = false;
};

inline constexpr const char *kJson = "application/json; charset=utf-8";
inline constexpr const char *kOkBody = "{\"ok\":true}";

struct Response {
    int status = 200;
    std::string_view contentType = kJson; // a literal
    std::string body;
    std::string extraHeaders; // whole "Name: value\r\n" lines
    bool close = false;
    Endpoint endpoint = Endpoint::none;
    // Set when the answer needs the store: run on the reader thread, never on a worker; the
    // answer it returns is sent then.
    std::function<Response()> later;
};

// What each path does: counting, the version documents, the dashboard. Knows nothing of sockets.
class Service {
public:
    Service(const Config &config, Aggregator &counts, VersionDocs &docs, RateLimiter &limiter, Metrics &metrics);

    Response handle(const Request &req, const std::string &address, unsigned shard);
    // An answer for a request that could not be read (bad syntax, too large, too slow).
    Response refuse(int status, std::string_view why, unsigned shard);
    // An answer when too many requests wait for the store already.
    Response busy(unsigned shard);

    static const char *reason(int status);
    Aggregator &counts() { return counts_; }
    Metrics &metrics() { return metrics_; }

private:
    const Config &config_;
    Aggregator &counts_;
    VersionDocs &docs_;
    RateLimiter &limiter_;
    Metrics &metrics_;

    // One row per path: what it is counted as, the role that serves it (none: every process),
    // the methods it takes, whether it counts what it is sent (and so has the rate limit for
    // counted requests), whether it answers 503 while counts cannot be stored, and its answer.
    enum class Role { none, stats, report, beta };
    enum class Methods { get, post, any }; // get: GET and HEAD
    using Answer = Response (Service::*)(const Request &req, std::string_view query, unsigned shard);
    struct Route {
        std::string_view path;
        Endpoint endpoint;
        Role role;
        Methods methods;
        bool counts;
        bool held;
        Answer answer;
    };
    static const Route kRoutes[];
    // The row for a path this process serves, or null.
    const Route *find(std::string_view path) const;

    Response route(const Request &req, const Route *to, const std::string &address, unsigned shard);
    std::optional<Response> unauthorized(const Request &req, std::string_view query, unsigned shard);
    Response error(int status, std::string_view why, unsigned shard);

    Response report(const Request &req, std::string_view query, unsigned shard);
    Response announcement(const Request &req, std::string_view query, unsigned shard);
    Response release(const Request &req, std::string_view query, unsigned shard);
    Response beta(const Request &req, std::string_view query, unsigned shard);
    Response dashboardAsPage(const Request &req, std::string_view query, unsigned shard);
    Response dashboardAsJson(const Request &req, std::string_view query, unsigned shard);
    Response metricsPage(const Request &req, std::string_view query, unsigned shard);
    Response health(const Request &req, std::string_view query, unsigned shard);
    Response favicon(const Request &req, std::string_view query, unsigned shard);

    Response versionDoc(const std::shared_ptr<const std::string> &doc, unsigned shard);
    Response dashboard(const Request &req, std::string_view query, bool json, unsigned shard);
    bool knownKey(std::string_view key) const;
    bool knownVersion(std::string_view version) const;
};

} // namespace zs
