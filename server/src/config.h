// config: every setting the operator can make, its default, and the networks of trusted proxies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// An address or a network ("10.0.0.0/8", "::1"), as the raw bytes of its address (4 or 16).
struct Network {
    std::string bytes;
    unsigned bits = 0;
    bool contains(std::string_view address) const;
};
bool inNetworks(const std::vector<Network> &networks, std::string_view address);
// The raw bytes (4 for IPv4, also for an IPv4-mapped IPv6 address, else 16) of an address in
// text, or empty when it is none.
std::string addressBytes(std::string_view text);

// Everything the operator can set. Read from a "key = value" file, then from the environment
// (ZANBO_SERVER_ + the key in upper case), each later source overriding the earlier.
struct Config {
    std::string listen = "0.0.0.0";
    uint16_t port = 8080;
    bool reusePort = false; // other processes may listen on the same port (SO_REUSEPORT)
    std::string dataDir = "data";
    // Which endpoints this process serves: any of stats, report, beta.
    bool stats = true, report = true, beta = true;
    std::vector<std::string> appKeys{"3c9e1a7d5b0f2e8c4a6d1b9f7e3c5a20"};
    // Client versions counted apart, besides those the served documents name; any other counts
    // as "other". The program sends "1.4" whatever its own version.
    std::vector<std::string> clientVersions{"1.4"};
    // Empty: SQLite in the data folder. Otherwise a libpq connection string.
    std::string database;
    // Empty: no dashboard.
    std::string dashboardToken;
    unsigned threads = 0; // 0: one per core
    size_t bodyLimit = 4096;
    size_t headerLimit = 8192;
    unsigned requestTimeoutMs = 10000; // a whole request, from its first byte
    unsigned idleTimeoutMs = 30000;    // a kept-alive connection waiting for its next request
    double rateLimit = 50;             // requests per second per address, but for counted ones; 0: off
    double rateBurst = 200;
    // Reports and announcements per second per address: room for some 2,500 users striking
    // automatically behind one address; 0 turns it off.
    double countRateLimit = 5000;
    double countRateBurst = 10000;
    unsigned flushIntervalMs = 500;
    unsigned storeTimeoutMs = 5000; // every call on the store ends by then
    unsigned holdLimitS = 300;      // counts wait in memory this long for a store that does not take them
    unsigned stopTimeoutMs = 10000; // SIGTERM to exit, below the service manager's stop time-out
    size_t maxConnections = 0;             // 0: as many as the descriptor limit allows
    size_t maxConnectionsPerAddress = 256;
    size_t requestMemoryMb = 64;           // all requests not yet whole, together
    unsigned keepMinuteDays = 3;           // per-minute strike rows, then per hour
    unsigned keepHourDays = 90;            // per-hour strike rows, then per day (kept)
    // Proxies whose X-Forwarded-For names the client; empty: the connection's peer is the client.
    std::vector<Network> trustedProxies;
};

// Loads the file (when the path is not empty) and the environment. Throws std::runtime_error
// with a message for the operator when a value is unusable.
Config loadConfig(const std::string &file);

} // namespace zs
