// config: the settings read from the configuration file and the environment, each checked.
#include "config.h"

#include "text.h"

#include <boost/asio/ip/address.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace zs {
namespace {

// Splits at commas and spaces and drops empty items. In "a, b" the comma ends "a", the space after
// it then ends an empty item, and "b" is what remains, so the result is "a" and "b". A value of
// separators alone gives an empty list, which callers that need an item must check for.
std::vector<std::string> splitList(std::string_view s)
{
    std::vector<std::string> out;
    while (!s.empty()) {
        const size_t comma = s.find_first_of(", ");
        const std::string_view item = trim(s.substr(0, comma));
        if (!item.empty())
            out.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

// Keeps the bounds in error messages short: 1e9 prints as "1e+09" and 0 as "0", where
// std::to_string would add six decimals.
std::string shortNumber(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Bounds are inclusive. A text that cannot be parsed, one outside double's range and one outside
// the bounds end in the same message, since the exceptions from std::stod are swallowed and fall
// through to the throw.
double number(const std::string &key, const std::string &v, double min, double max)
{
    try {
        size_t used = 0;
        const double d = std::stod(v, &used);
        // std::stod stops at the first character it cannot use, so "5x" gives 5 with used at 1 of
        // 2 characters and is refused here. "nan" parses, but fails both comparisons.
        if (used == v.size() && d >= min && d <= max)
            return d;
    } catch (const std::exception &) {
    }
    throw std::runtime_error(key + ": expected a number from " + shortNumber(min) + " to " + shortNumber(max)
                             + ", got \"" + v + "\"");
}

// Counts, sizes, ports and times: whole numbers only ("80.7" is not taken as 80).
int64_t integer(const std::string &key, const std::string &v, int64_t min, int64_t max)
{
    int64_t n = 0;
    bool ok = !v.empty() && v.size() <= 12;
    for (char c : v) {
        // One character that is not a digit makes ok false for good, so signs, points and spaces
        // are refused: "-1" fails here, not at the lower bound.
        ok = ok && c >= '0' && c <= '9';
        n = n * 10 + (c - '0');
    }
    if (ok && n >= min && n <= max)
        return n;
    throw std::runtime_error(key + ": expected a whole number from " + std::to_string(min) + " to " + std::to_string(max)
                             + ", got \"" + v + "\"");
}

// The words are matched exactly, in lower case: "On" is an error, not a yes.
bool yesNo(const std::string &key, const std::string &v)
{
    if (v == "on" || v == "yes" || v == "true" || v == "1")
        return true;
    if (v == "off" || v == "no" || v == "false" || v == "0")
        return false;
    throw std::runtime_error(key + ": expected on or off, got \"" + v + "\"");
}

using Setter = std::function<void(Config &, const std::string &key, const std::string &value)>;

// The one list of settings. set() looks keys up in it and loadConfig derives the environment
// variables' names from it, so a new entry can be set both ways at once. Keys must be in lower
// case: the check of the environment turns names into lower case before looking them up.
const std::map<std::string, Setter> &setters()
{
    static const std::map<std::string, Setter> s = {
        {"listen",
         [](Config &c, auto &k, auto &v) {
             // An address, not a name: a name may stand for several addresses, or none at start.
             boost::system::error_code ec;
             boost::asio::ip::make_address(v, ec);
             if (ec)
                 throw std::runtime_error(k + ": expected an IP address such as 0.0.0.0, 127.0.0.1 or ::, got \"" + v
                                          + "\" (names are not looked up)");
             c.listen = v;
         }},
        {"port", [](Config &c, auto &k, auto &v) { c.port = static_cast<uint16_t>(integer(k, v, 0, 65535)); }},
        {"reuse_port", [](Config &c, auto &k, auto &v) { c.reusePort = yesNo(k, v); }},
        {"data_dir", [](Config &c, auto &, auto &v) { c.dataDir = v; }},
        {"roles",
         [](Config &c, auto &k, auto &v) {
             // Cleared first, so a value replaces the roles set before it instead of adding to
             // them: "stats" in the environment undoes "report" in the file.
             c.stats = c.report = c.beta = false;
             for (const auto &r : splitList(v)) {
                 if (r == "stats")
                     c.stats = true;
                 else if (r == "report")
                     c.report = true;
                 else if (r == "beta")
                     c.beta = true;
                 else
                     throw std::runtime_error(k + ": unknown role \"" + r + "\" (stats, report, beta)");
             }
             // Reached with nothing set when the value is empty or holds only separators.
             if (!c.stats && !c.report && !c.beta)
                 throw std::runtime_error(k + ": no role given");
         }},
        {"app_keys",
         [](Config &c, auto &k, auto &v) {
             c.appKeys = splitList(v);
             if (c.appKeys.empty())
                 throw std::runtime_error(k + ": at least one application key is needed");
         }},
        {"trusted_proxies",
         [](Config &c, auto &k, auto &v) {
             c.trustedProxies.clear();
             for (const auto &item : splitList(v)) {
                 const size_t slash = item.find('/');
                 Network n;
                 n.bytes = addressBytes(std::string_view(item).substr(0, slash));
                 // Without a slash the whole address has to match: 32 bits for IPv4, 128 for IPv6.
                 n.bits = static_cast<unsigned>(n.bytes.size() * 8);
                 if (!n.bytes.empty() && slash != std::string::npos)
                     n.bits = static_cast<unsigned>(integer(k, item.substr(slash + 1), 0, static_cast<int64_t>(n.bits)));
                 if (n.bytes.empty())
                     throw std::runtime_error(k + ": expected IP addresses or networks such as 127.0.0.1, 10.0.0.0/8 or "
                                              "fd00::/8, got \"" + item + "\"");
                 c.trustedProxies.push_back(std::move(n));
             }
         }},
        {"client_versions", [](Config &c, auto &, auto &v) { c.clientVersions = splitList(v); }},
        {"database", [](Config &c, auto &, auto &v) { c.database = v; }},
        {"dashboard_token", [](Config &c, auto &, auto &v) { c.dashboardToken = v; }},
        {"threads", [](Config &c, auto &k, auto &v) { c.threads = static_cast<unsigned>(integer(k, v, 0, 256)); }},
        {"body_limit", [](Config &c, auto &k, auto &v) { c.bodyLimit = static_cast<size_t>(integer(k, v, 64, 1 << 20)); }},
        {"header_limit", [](Config &c, auto &k, auto &v) { c.headerLimit = static_cast<size_t>(integer(k, v, 512, 1 << 20)); }},
        {"request_timeout_ms", [](Config &c, auto &k, auto &v) { c.requestTimeoutMs = static_cast<unsigned>(integer(k, v, 10, 600000)); }},
        {"idle_timeout_ms", [](Config &c, auto &k, auto &v) { c.idleTimeoutMs = static_cast<unsigned>(integer(k, v, 10, 3600000)); }},
        {"rate_limit", [](Config &c, auto &k, auto &v) { c.rateLimit = number(k, v, 0, 1e9); }},
        {"rate_burst", [](Config &c, auto &k, auto &v) { c.rateBurst = number(k, v, 1, 1e9); }},
        {"count_rate_limit", [](Config &c, auto &k, auto &v) { c.countRateLimit = number(k, v, 0, 1e9); }},
        {"count_rate_burst", [](Config &c, auto &k, auto &v) { c.countRateBurst = number(k, v, 1, 1e9); }},
        {"flush_interval_ms", [](Config &c, auto &k, auto &v) { c.flushIntervalMs = static_cast<unsigned>(integer(k, v, 10, 1000)); }},
        {"store_timeout_ms", [](Config &c, auto &k, auto &v) { c.storeTimeoutMs = static_cast<unsigned>(integer(k, v, 100, 600000)); }},
        {"hold_limit_s", [](Config &c, auto &k, auto &v) { c.holdLimitS = static_cast<unsigned>(integer(k, v, 1, 86400)); }},
        {"max_connections", [](Config &c, auto &k, auto &v) { c.maxConnections = static_cast<size_t>(integer(k, v, 0, 1e7)); }},
        {"max_connections_per_address", [](Config &c, auto &k, auto &v) { c.maxConnectionsPerAddress = static_cast<size_t>(integer(k, v, 1, 1e7)); }},
        {"request_memory_mb", [](Config &c, auto &k, auto &v) { c.requestMemoryMb = static_cast<size_t>(integer(k, v, 1, 65536)); }},
        {"keep_minute_rows_days", [](Config &c, auto &k, auto &v) { c.keepMinuteDays = static_cast<unsigned>(integer(k, v, 1, 3650)); }},
        {"keep_hour_rows_days", [](Config &c, auto &k, auto &v) { c.keepHourDays = static_cast<unsigned>(integer(k, v, 1, 36500)); }},
        {"stop_timeout_ms", [](Config &c, auto &k, auto &v) { c.stopTimeoutMs = static_cast<unsigned>(integer(k, v, 1000, 600000)); }},
    };
    return s;
}

// Applies one setting, whether from the file or from the environment. The place is put before the
// setter's own message, which starts with the key, so the user reads where the value came from and
// then what is wrong with it.
void set(Config &c, const std::string &key, const std::string &value, const std::string &where)
{
    const auto it = setters().find(key);
    if (it == setters().end())
        throw std::runtime_error(where + ": unknown setting \"" + key + "\"");
    try {
        it->second(c, key, value);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(where + ": " + e.what());
    }
}

} // namespace

// Gives the address in network byte order, 4 bytes for IPv4 and 16 for IPv6, or an empty string
// when the text is not an address.
std::string addressBytes(std::string_view text)
{
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(std::string(text), ec);
    if (ec)
        return {};
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        const auto b = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_bytes();
        return std::string(b.begin(), b.end());
    }
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return std::string(b.begin(), b.end());
    }
    const auto b = a.to_v6().to_bytes();
    return std::string(b.begin(), b.end());
}

bool Network::contains(std::string_view address) const
{
    if (address.size() != bytes.size())
        return false;
    // Bits still to compare. With a prefix of 0 the loop does not run, and an address of the right
    // length matches.
    unsigned left = bits;
    for (size_t i = 0; i < bytes.size() && left > 0; ++i, left = left > 8 ? left - 8 : 0) {
        const unsigned mask = left >= 8 ? 0xff : (0xff << (8 - left)) & 0xff;
        if ((static_cast<unsigned char>(address[i]) & mask) != (static_cast<unsigned char>(bytes[i]) & mask))
            return false;
    }
    return true;
}

// An empty list holds no address.
bool inNetworks(const std::vector<Network> &networks, std::string_view address)
{
    for (const auto &n : networks)
        if (n.contains(address))
            return true;
    return false;
}

// Later sources win: the defaults, then the file if one is named, then the environment. The checks
// between settings come after all three, so they judge the final values whatever their order. A
// bad setting throws, and the caller gets no half-read Config.
Config loadConfig(const std::string &file)
{
    Config c;
    bool dataDirInFile = false;
    if (!file.empty()) {
        std::ifstream in(file);
        if (!in)
            throw std::runtime_error("cannot read the configuration file " + file);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            // Blank lines and comments are counted too, so the number in a message is the line's
            // place in the file.
            ++n;
            const std::string_view t = trim(line);
            // Only a # at the start makes a comment; later in the line it is part of the value.
            if (t.empty() || t[0] == '#')
                continue;
            // The first = divides the line, so a value may contain others: "database = a=b" sets
            // "a=b".
            const size_t eq = t.find('=');
            const std::string where = file + ":" + std::to_string(n);
            if (eq == std::string_view::npos)
                throw std::runtime_error(where + ": expected \"key = value\"");
            const std::string key(trim(t.substr(0, eq)));
            set(c, key, std::string(trim(t.substr(eq + 1))), where);
            // Remembered because only a folder named in the file is moved to the file's side; the
            // default is left as it is.
            dataDirInFile = dataDirInFile || key == "data_dir";
        }
    }
    // A relative data folder in the file is the file's neighbour, wherever the server is started.
    if (dataDirInFile && std::filesystem::path(c.dataDir).is_relative())
        c.dataDir = (std::filesystem::path(file).parent_path() / c.dataDir).lexically_normal().string();
    // The setting flush_interval_ms is read from ZANBO_SERVER_FLUSH_INTERVAL_MS. The value is
    // passed on untrimmed, unlike one from the file, and a variable that is set but empty still
    // counts as a value.
    for (const auto &[key, setter] : setters()) {
        std::string env = "ZANBO_SERVER_";
        for (char ch : key)
            env += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
        if (const char *v = std::getenv(env.c_str()))
            set(c, key, v, env);
    }
    // A misspelt variable is an unknown setting, as it is in the file.
    for (char **e = environ; *e; ++e) {
        const std::string_view var(*e);
        const std::string_view name = var.substr(0, var.find('='));
        // 13 is the length of the prefix. ZANBO_SERVER_CONFIG is passed over because it is not in
        // the table and would be refused as unknown.
        if (name.substr(0, 13) != "ZANBO_SERVER_" || name == "ZANBO_SERVER_CONFIG")
            continue;
        std::string key;
        for (char ch : name.substr(13))
            key += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        // ZANBO_SERVER_Port would turn into the known key "port", yet the loop above looked only
        // for ZANBO_SERVER_PORT. Without this test its value would be ignored in silence.
        bool upper = true;
        for (char ch : name.substr(13))
            upper = upper && !(ch >= 'a' && ch <= 'z');
        if (!upper || !setters().count(key))
            throw std::runtime_error(std::string(name) + ": unknown setting (the environment's ZANBO_SERVER_ variables "
                                     "are the settings' names in upper case)");
    }
    // Equal values pass. The defaults count as well, so raising only the minute rows' days can
    // fail here.
    if (c.keepHourDays < c.keepMinuteDays)
        throw std::runtime_error("keep_hour_rows_days (" + std::to_string(c.keepHourDays)
                                 + ") must not be below keep_minute_rows_days (" + std::to_string(c.keepMinuteDays) + ")");
    // A stop waits for the call on the store that is under way, which may run its whole time-out.
    if (c.storeTimeoutMs > c.stopTimeoutMs)
        throw std::runtime_error("store_timeout_ms (" + std::to_string(c.storeTimeoutMs) + ") must not be above stop_timeout_ms ("
                                 + std::to_string(c.stopTimeoutMs)
                                 + "): a stop waits for a call on the database that is under way");
    // 0 asks for one thread per hardware thread. The library may answer 0 when it cannot tell, and
    // then one thread is used, so the result never holds 0.
    if (c.threads == 0)
        c.threads = std::max(1u, std::thread::hardware_concurrency());
    return c;
}

} // namespace zs
