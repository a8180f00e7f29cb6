// answer: an answer's bytes on the wire (see answer.h).
#include "answer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace zs {

namespace {

// This thread's "Date: ...\r\n" line and the usual answer with it, made again when the second
// changes.
struct Clocked {
    // The clock's ordinary readings are never -1, so a thread's first call finds a new second and
    // fills both strings.
    std::time_t second = -1;
    std::string date, ok;
};

// Each thread has its own copy, so no lock is needed. The reference stays good for that thread,
// but the strings behind it are rewritten by its first call in a later second.
const Clocked &clocked()
{
    thread_local Clocked c;
    const std::time_t now = std::time(nullptr);
    if (now != c.second) {
        c.second = now;
        // IMF-fixdate, in English whatever the locale.
        static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::tm tm{};
        gmtime_r(&now, &tm);
        char b[64];
        std::snprintf(b, sizeof b, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", days[tm.tm_wday], tm.tm_mday,
                      months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        c.date = b;
        // Must stay byte for byte what writeAnswer makes for a response that isPlainOk accepts:
        // the same headers in the same order.
        c.ok = std::string("HTTP/1.1 200 OK\r\nServer: zanbo-server\r\n") + c.date + "Content-Type: " + kJson
            + "\r\nContent-Length: " + std::to_string(std::strlen(kOkBody)) + "\r\n\r\n" + kOkBody;
    }
    return c;
}

} // namespace

void writeAnswer(std::string &out, const Response &res, bool keepAlive, unsigned version, bool head)
{
    out.clear();
    out += "HTTP/1.1 ";
    out += std::to_string(res.status);
    out += ' ';
    out += Service::reason(res.status);
    out += "\r\nServer: zanbo-server\r\n";
    out += clocked().date;
    out += "Content-Type: ";
    out += res.contentType;
    out += "\r\nContent-Length: ";
    // The length is the body's even for HEAD, where the body itself is left out below.
    out += std::to_string(res.body.size());
    out += "\r\n";
    // Copied in as it stands, so each header in it has to bring its own line end.
    out += res.extraHeaders;
    // HTTP/1.1 keeps a connection open unless told otherwise, so version 11 with keepAlive gets no
    // Connection line.
    if (!keepAlive)
        out += "Connection: close\r\n";
    else if (version == 10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head)
        out += res.body;
}

bool isPlainOk(const Response &res, bool keepAlive, unsigned version, bool head)
{
    // Each condition rules out a case in which writeAnswer would give other bytes than the ready
    // answer.
    return res.status == 200 && keepAlive && version == 11 && !head && res.extraHeaders.empty() && res.body == kOkBody
        && res.contentType == kJson;
}

const std::string &okAnswer()
{
    return clocked().ok;
}

} // namespace zs
