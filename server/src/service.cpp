// service: what each path answers (see service.h).
#include "service.h"

#include "dashboard.h"
#include "text.h"

#include <ctime>

namespace zs {

namespace {
int64_t unixSeconds()
{
    // Callers divide this by 86400 for a UTC day number and by 60 for a minute number.
    return static_cast<int64_t>(std::time(nullptr));
}

// The tap count's range: "-" below zero, else its number of decimal digits ("01" to "19").
std::string tapRange(int64_t taps)
{
    if (taps < 0)
        return "-";
    // Zero to nine count as one digit and give "01". 1234 is divided three times, to 123, 12 and
    // 1, and gives "04".
    int digits = 1;
    for (int64_t v = taps; v >= 10; v /= 10)
        ++digits;
    // Two characters are enough, since the largest int64_t has 19 digits. The leading zero makes
    // the ranges sort as text in the order of their size.
    return {static_cast<char>('0' + digits / 10), static_cast<char>('0' + digits % 10)};
}

bool plainVersion(std::string_view v)
{
    // A version that fails here is refused with 400 by report; one that passes but is not on the
    // list is counted as "other".
    if (v.empty() || v.size() > 16)
        return false;
    for (char c : v) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'
              || c == '_'))
            return false;
    }
    return true;
}

const std::string kOk = kOkBody;

// The methods of HTTP's semantics (and PATCH): others are answered 501, these 405 where a path
// does not take them.
bool knownMethod(std::string_view m)
{
    // Compared exactly, as methods are case-sensitive: "get" is unknown and gets 501.
    for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
        if (m == known)
            return true;
    return false;
}
} // namespace

Service::Service(const Config &config, Aggregator &counts, VersionDocs &docs, RateLimiter &limiter, Metrics &metrics)
    : config_(config), counts_(counts), docs_(docs), limiter_(limiter), metrics_(metrics)
{
}

const char *Service::reason(int status)
{
    // Returns string literals, so nobody has to free or keep them. A status added elsewhere needs
    // a line here, or it goes out as "Error".
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

Response Service::error(int status, std::string_view why, unsigned shard)
{
    // Every answer made here adds to the day's rejected count under its status. Answers that must
    // not do so, such as the 403 for an unknown application key, are built by hand in their
    // handlers.
    counts_.add(shard, metric::rejected, unixSeconds() / 86400, std::to_string(status));
    Response r;
    r.status = status;
    // why may carry text made at run time, such as an exception's message, and is escaped so that
    // the body stays valid JSON.
    r.body = "{\"error\":\"" + jsonEscape(why) + "\"}";
    return r;
}

Response Service::refuse(int status, std::string_view why, unsigned shard)
{
    Response r = error(status, why, shard);
    // The one difference from error(): the answer also asks for the connection to be closed.
    r.close = true;
    return r;
}

Response Service::busy(unsigned shard)
{
    Response r = error(503, "too many answers wait for the store; try again shortly", shard);
    r.extraHeaders = "Retry-After: 5\r\n";
    return r;
}

// Made-up versions must not take a row each: only the configured ones and those the served
// documents name are counted apart. Each worker keeps its own copy of the list, refreshed when the
// documents change.
bool Service::knownVersion(std::string_view version) const
{
    // One copy for each thread, so the search below needs no lock.
    thread_local uint64_t seen = 0;
    thread_local std::vector<std::string> known;
    // Read before the documents are. If they change in between, the list may already be newer than
    // the number stored, and the next call merely builds it once more; the other order could keep
    // an old list.
    const uint64_t now = docs_.generation();
    if (now != seen) {
        // Assigning replaces the whole list, so versions named only by a former document drop out.
        known = config_.clientVersions;
        for (auto &v : docs_.versions())
            known.push_back(std::move(v));
        seen = now;
    }
    for (const auto &k : known)
        if (k == version)
            return true;
    return false;
}

bool Service::knownKey(std::string_view key) const
{
    // An exact comparison; with no keys configured every key is unknown.
    for (const auto &k : config_.appKeys)
        if (k == key)
            return true;
    return false;
}

// Every path the server answers, in one place.
const Service::Route Service::kRoutes[] = {
    {"/app/muyu/repo.php", Endpoint::report, Role::report, Methods::post, true, true, &Service::report},
    {"/api.php", Endpoint::announcement, Role::stats, Methods::get, true, true, &Service::announcement},
    {"/app/muyu/version.json", Endpoint::release, Role::report, Methods::get, false, false, &Service::release},
    {"/app/version.json", Endpoint::beta, Role::beta, Methods::get, false, false, &Service::beta},
    {"/dashboard", Endpoint::dashboard, Role::none, Methods::get, false, false, &Service::dashboardAsPage},
    {"/dashboard.json", Endpoint::dashboard, Role::none, Methods::get, false, false, &Service::dashboardAsJson},
    {"/metrics", Endpoint::metrics, Role::none, Methods::get, false, false, &Service::metricsPage},
    {"/health", Endpoint::health, Role::none, Methods::get, false, true, &Service::health},
    // Browsers ask for it by themselves: not a refused request worth counting.
    {"/favicon.ico", Endpoint::other, Role::none, Methods::any, false, false, &Service::favicon},
};

const Service::Route *Service::find(std::string_view path) const
{
    for (const Route &r : kRoutes) {
        // The whole path must match, case included: "/health/" is not "/health".
        if (r.path != path)
            continue;
        const bool served = r.role == Role::none || (r.role == Role::stats && config_.stats)
            || (r.role == Role::report && config_.report) || (r.role == Role::beta && config_.beta);
        // A path whose role is switched off looks the same as one that does not exist, so route()
        // answers 404 to both.
        return served ? &r : nullptr;
    }
    return nullptr;
}

Response Service::handle(const Request &req, const std::string &address, unsigned shard)
{
    // The query is cut off for the lookup only. Without a "?" find gives npos and substr takes the
    // whole target.
    const Route *to = find(req.target.substr(0, req.target.find('?')));
    Response r = route(req, to, address, shard);
    // Set after routing, so refusals made on the way carry the path's endpoint too.
    r.endpoint = to ? to->endpoint : Endpoint::other;
    return r;
}

Response Service::route(const Request &req, const Route *to, const std::string &address, unsigned shard)
{
    // Many users may share one address: their reports and announcements have a limit of their own.
    if (!limiter_.allow(address, to && to->counts ? RateLimiter::counted : RateLimiter::other)) {
        // Counted by endpoint here, and once more under status 429 by error(). `to` may still be
        // null at this point, as the limit is applied before anything else is judged.
        metrics_.rateLimited(shard, to ? to->endpoint : Endpoint::other);
        Response r = error(429, "too many requests from this address; slow down", shard);
        r.extraHeaders = "Retry-After: 1\r\n";
        return r;
    }
    // Comes before the path check, so an unknown method on an unknown path gets 501 and not 404.
    if (!knownMethod(req.method))
        return error(501, "unknown method", shard);
    // From here on `to` is not null, which the lines below rely on.
    if (!to)
        return error(404, "no such path", shard);
    // Past the hold limit counts would only pile up unwritten: the client is told to come back.
    if (to->held && !counts_.accepting()) {
        Response r = error(503, "counts cannot be stored at the moment; try again later", shard);
        r.extraHeaders = "Retry-After: 30\r\n";
        return r;
    }
    // Methods::any matches neither this test nor the next, so such a path takes every known
    // method.
    if (to->methods == Methods::post && req.method != "POST") {
        Response r = error(405, "this path answers POST only", shard);
        r.extraHeaders = "Allow: POST\r\n";
        return r;
    }
    if (to->methods == Methods::get && req.method != "GET" && req.method != "HEAD") {
        Response r = error(405, "this path answers GET and HEAD only", shard);
        r.extraHeaders = "Allow: GET, HEAD\r\n";
        return r;
    }
    const size_t q = req.target.find('?');
    const std::string_view query = q == std::string_view::npos ? std::string_view() : req.target.substr(q + 1);
    // Handlers are member pointers of one signature, so a new path needs only a handler and a row
    // in kRoutes. query comes without its "?", and a missing query looks like an empty one.
    return (this->*to->answer)(req, query, shard);
}

Response Service::release(const Request &, std::string_view, unsigned shard)
{
    return versionDoc(docs_.release(), shard);
}

Response Service::beta(const Request &, std::string_view, unsigned shard)
{
    return versionDoc(docs_.beta(), shard);
}

Response Service::dashboardAsPage(const Request &req, std::string_view query, unsigned shard)
{
    return dashboard(req, query, false, shard);
}

Response Service::dashboardAsJson(const Request &req, std::string_view query, unsigned shard)
{
    return dashboard(req, query, true, shard);
}

Response Service::health(const Request &, std::string_view, unsigned)
{
    // A fixed answer: nothing is looked up here, and any 503 or 429 for this path comes from
    // route().
    return Response{200, kJson, kOk, {}, false};
}

Response Service::favicon(const Request &, std::string_view, unsigned)
{
    // Built by hand and not through error(), which would add it to the rejected count; the body is
    // the one an unknown path gets.
    return Response{404, kJson, "{\"error\":\"no such path\"}", {}, false};
}

Response Service::announcement(const Request &req, std::string_view query, unsigned shard)
{
    if (req.hasBody)
        return error(400, "an announcement has no body", shard);
    const auto form = parseForm(query);
    if (!form)
        return error(400, "malformed query: every pair is name=value, \"%\" is followed by two hex digits", shard);
    // Views into the strings of form, which lives until the function returns.
    std::string_view type, key;
    // Counting instead of keeping the last value lets one test below refuse both a missing and a
    // repeated field. Other names are ignored, provided they are UTF-8.
    int types = 0, keys = 0;
    for (const auto &[name, value] : *form) {
        if (!validUtf8(name) || !validUtf8(value))
            return error(400, "the query is not UTF-8", shard);
        if (name == "type") {
            type = value;
            ++types;
        } else if (name == "appkey") {
            key = value;
            ++keys;
        }
    }
    if (types != 1 || keys != 1)
        return error(400, "the query needs one type and one appkey", shard);
    const bool start = type == "add";
    if (!start && type != "addOnlineNumber")
        return error(400, "type is add or addOnlineNumber", shard);
    // The number of the UTC day since 1970: second 172805 falls in day 2. error() and report()
    // count by the same number, so their days agree.
    const int64_t day = unixSeconds() / 86400;
    // HEAD answers as GET would, without counting: only the program's GET is a start.
    const bool counted = req.method == "GET";
    // An unknown key is counted as refused, labelled by what was asked, and not as rejected, which
    // is why error() is not used. A HEAD request gets the same 403 but leaves no count.
    if (!knownKey(key)) {
        if (counted)
            counts_.add(shard, metric::refused, day, start ? "start" : "online");
        Response r;
        r.status = 403;
        r.body = "{\"error\":\"unknown application key\"}";
        return r;
    }
    if (counted)
        counts_.add(shard, start ? metric::start : metric::online, day, {});
    return Response{200, "application/json; charset=utf-8", kOk, {}, false};
}

Response Service::report(const Request &req, std::string_view, unsigned shard)
{
    // The media type, optionally followed by parameters; a charset other than UTF-8 is refused.
    const std::string_view ct = req.contentType;
    // The form the program sends is taken as it is; any other is checked in full.
    if (ct != "application/x-www-form-urlencoded; charset=utf-8") {
        // Without a ";" find gives npos, and the whole value is taken as the media type.
        const size_t semi = ct.find(';');
        if (!equalsIgnoreCase(trim(ct.substr(0, semi)), "application/x-www-form-urlencoded"))
            return error(415, "the body must be application/x-www-form-urlencoded", shard);
        if (semi != std::string_view::npos) {
            std::string_view params = ct.substr(semi + 1);
            // Takes one parameter a round. With charset="UTF-8" the quotes are removed and the
            // rest compared without regard to case; parameters other than charset are passed over,
            // and having none at all is accepted.
            while (!params.empty()) {
                const size_t next = params.find(';');
                const std::string_view p = trim(params.substr(0, next));
                const size_t eq = p.find('=');
                if (eq != std::string_view::npos && equalsIgnoreCase(trim(p.substr(0, eq)), "charset")) {
                    std::string_view cs = trim(p.substr(eq + 1));
                    // The size check keeps a lone quote from being taken as both the opening and
                    // the closing one.
                    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"')
                        cs = cs.substr(1, cs.size() - 2);
                    if (!equalsIgnoreCase(cs, "utf-8"))
                        return error(415, "the body must be UTF-8", shard);
                }
                params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
            }
        }
    }
    // Kept per thread: a report then decodes its form without allocating.
    thread_local Form form;
    // form keeps its contents until the next report on this thread, so pointers into it are good
    // for this call only.
    if (!parseForm(req.body, form))
        return error(400, "malformed form: every pair is name=value, \"%\" is followed by two hex digits", shard);
    // Null means not seen yet. That serves both to catch a field given twice and, after the loop,
    // to find one that is missing.
    const std::string *fields[5] = {};
    // The order matters: below, fields[0] is the version, 1 the content, 2 the appkey, 3 other and
    // 4 the color. A name moved here must be moved there too.
    static constexpr std::string_view kNames[5] = {"version", "content", "appkey", "other", "color"};
    // Names outside the five are accepted and ignored, but must be UTF-8 like the rest.
    for (const auto &[name, value] : form) {
        if (!validUtf8(name) || !validUtf8(value))
            return error(400, "the form is not UTF-8", shard);
        for (int i = 0; i < 5; ++i) {
            if (name == kNames[i]) {
                if (fields[i])
                    return error(400, "a field is given twice: " + name, shard);
                fields[i] = &value;
            }
        }
    }
    for (int i = 0; i < 5; ++i)
        if (!fields[i])
            return error(400, "the form lacks the field " + std::string(kNames[i]), shard);
    // Read once, so the minute and the day counted below belong to the same moment even around
    // midnight.
    const int64_t now = unixSeconds();
    // Checked before the values: a wrong key gets 403 and is counted as refused even if the
    // version or the numbers are malformed.
    if (!knownKey(*fields[2])) {
        counts_.add(shard, metric::refused, now / 86400, "report");
        Response r;
        r.status = 403;
        r.body = "{\"error\":\"unknown application key\"}";
        return r;
    }
    if (!plainVersion(*fields[0]))
        return error(400, "version: up to 16 letters, digits, \".\", \"-\" or \"_\"", shard);
    const auto taps = parseInteger(*fields[1]);
    // Tests whether a number was read, not its value, so a content of "0" is accepted.
    if (!taps)
        return error(400, "content: a decimal integer", shard);
    // Only the form of this field is checked; its value is not used.
    if (!parseInteger(*fields[3]))
        return error(400, "other: a decimal integer", shard);
    // Left without a value, since each path below either sets it or returns.
    bool white;
    if (*fields[4] == "Color(0xffffffff)")
        white = true;
    else if (*fields[4] == "Color(0xff000000)")
        white = false;
    else
        return error(400, "color: Color(0xffffffff) or Color(0xff000000)", shard);
    // At second 180061 this is minute 3001 and day 2. Only the digit range of the taps is passed
    // on, and an unlisted version becomes "other", so a client cannot create labels at will.
    counts_.addReport(shard, now / 60, now / 86400, white, tapRange(*taps),
                      knownVersion(*fields[0]) ? std::string_view(*fields[0]) : std::string_view("other"));
    return Response{200, "application/json; charset=utf-8", kOk, {}, false};
}

Response Service::versionDoc(const std::shared_ptr<const std::string> &doc, unsigned shard)
{
    // A null pointer means there is no document to serve, which is answered as a temporary state
    // (503) and not as a missing path.
    if (!doc)
        return error(503, "no version document", shard);
    Response r;
    r.body = *doc;
    r.extraHeaders = "Cache-Control: no-cache\r\n";
    return r;
}

// Empty when the request carries the dashboard token, else the answer that refuses it.
std::optional<Response> Service::unauthorized(const Request &req, std::string_view query, unsigned shard)
{
    // Comes first, so with no token configured the answer is 404 whatever the request carries, and
    // the comparison at the end never runs against an empty token.
    if (config_.dashboardToken.empty())
        return error(404, "the dashboard is off (set dashboard_token)", shard);
    std::string given;
    // The scheme's name is case-insensitive; one or more spaces before the token.
    const std::string_view auth = trim(req.authorization);
    const size_t space = auth.find(' ');
    // A Bearer header takes precedence, and the query is then not read. With another scheme, or
    // "Bearer" with no token after it, the query is tried; of several token pairs there the last
    // one counts.
    if (space != std::string_view::npos && equalsIgnoreCase(auth.substr(0, space), "bearer")) {
        given = std::string(trim(auth.substr(space + 1)));
    } else if (const auto form = parseForm(query)) {
        for (const auto &[name, value] : *form)
            if (name == "token")
                given = value;
    }
    // No token is 401 with a challenge, a wrong one is 403. A query that cannot be parsed also
    // ends here, as nothing was taken from it.
    if (given.empty()) {
        Response r = error(401, "a token is needed: ?token= or Authorization: Bearer", shard);
        r.extraHeaders = "WWW-Authenticate: Bearer\r\n";
        return r;
    }
    // An ordinary == may stop at the first difference, and its timing could then tell how much of
    // a guess was right.
    if (!constantTimeEquals(given, config_.dashboardToken))
        return error(403, "wrong token", shard);
    return std::nullopt;
}

Response Service::metricsPage(const Request &req, std::string_view query, unsigned shard)
{
    // An engaged result is the refusal itself and is passed on as it is; only an empty one lets
    // the page be rendered.
    if (auto refused = unauthorized(req, query, shard))
        return std::move(*refused);
    Response r;
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = metrics_.render();
    r.extraHeaders = "Cache-Control: no-store\r\n";
    return r;
}

Response Service::dashboard(const Request &req, std::string_view query, bool json, unsigned shard)
{
    if (auto refused = unauthorized(req, query, shard))
        return std::move(*refused);
    const int64_t now = unixSeconds();
    SeriesRange range;
    // The range is parsed now and not on the reader thread, so a bad query gets its 400 without
    // waiting for the store. The HTML page takes no range and leaves the default.
    if (json) {
        std::string why;
        const auto asked = seriesRange(query, now, config_, why);
        if (!asked)
            return error(400, why, shard);
        range = *asked;
    }
    // Read on the reader thread: a slow or locked store holds up this answer only.
    Response later;
    // Everything but this is captured by value, since the call has returned by the time the
    // function runs. req and query are left out on purpose: they must not be used from in there,
    // and the Service must still exist.
    later.later = [this, json, shard, now, range] {
        Response r;
        try {
            // Inside the try, so a failure to catch up is answered with 503 just like a failed
            // read.
            counts_.catchUp();
            if (json) {
                r.body = dashboardJson(counts_, now, range);
            } else {
                r.contentType = "text/html; charset=utf-8";
                r.body = dashboardHtml(counts_, docs_, config_, now);
            }
        } catch (const std::exception &e) {
            // The exception ends here and becomes an answer with a retry hint. error() counts it
            // under the shard captured above, though it runs on another thread.
            Response failed = error(503, std::string("the store cannot be read: ") + e.what(), shard);
            failed.extraHeaders = "Retry-After: 10\r\n";
            return failed;
        }
        // The page carries no script and loads nothing; its address holds the token, which must
        // not travel on in a Referer.
        r.extraHeaders = "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:\r\n"
                         "X-Content-Type-Options: nosniff\r\n";
        return r;
    };
    // Only later is filled in at this point; status and body come from the Response it produces.
    // handle() sets the endpoint on this outer Response, not on the inner one.
    return later;
}

} // namespace zs
