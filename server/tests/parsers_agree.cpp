// parsers_agree: the fast reader and the full reader fed the same byte streams and many mutations
// of each; wherever the fast reader takes a request, the full reader must read the same request.
//   parsers_agree FILE   (FILE: the streams, each as a 4-byte little-endian length and its bytes)
#include "request.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Limits {
    size_t header, body;
};

std::string shown(std::string_view s)
{
    std::string out;
    for (unsigned char c : s.substr(0, 400)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out + (s.size() > 400 ? "..." : "");
}

std::string described(const zs::ReadRequest &r)
{
    return "method=" + shown(r.method) + " target=" + shown(r.target) + " type=" + shown(r.contentType)
        + " auth=" + shown(r.authorization) + " forwarded=" + shown(r.forwardedFor) + " body=" + shown(r.body)
        + " version=" + std::to_string(r.version) + " keepAlive=" + std::to_string(r.keepAlive);
}

struct Tally {
    size_t variants = 0, taken = 0, disagreements = 0;
};

// Empty when both readers agree on the stream (or the fast one leaves it), else what differs.
std::string compare(const std::string &in, Limits limits, Tally &tally)
{
    ++tally.variants;
    zs::ReadRequest fast;
    if (!zs::readPlain(in, limits.header, limits.body, fast))
        return {};
    ++tally.taken;
    zs::FullReader full;
    full.begin(limits.header, limits.body);
    size_t used = 0;
    // The full reader may rewrite the request line's version in place (of a copy: the fast reader's
    // views are into `in` as it was).
    std::string bytes = in;
    const auto step = full.read(bytes.data(), bytes.size(), used, [](size_t) { return true; });
    if (step != zs::FullReader::Step::whole)
        return "the fast reader took " + described(fast) + "; the full reader "
            + (step == zs::FullReader::Step::more ? std::string("needs more bytes")
                                                  : "refuses it: " + std::to_string(full.refusal().status) + " "
                       + full.refusal().why);
    const zs::ReadRequest slow = full.request();
    const bool same = fast.method == slow.method && fast.target == slow.target && fast.contentType == slow.contentType
        && fast.authorization == slow.authorization && fast.forwardedFor == slow.forwardedFor
        && fast.body == slow.body && fast.version == slow.version && fast.keepAlive == slow.keepAlive
        && fast.size == used;
    if (same)
        return {};
    return "fast: " + described(fast) + " size=" + std::to_string(fast.size) + "\n    full: " + described(slow)
        + " size=" + std::to_string(used);
}

// The stream itself, every prefix, every byte replaced by, or preceded by, one of a set of bytes
// that matter to HTTP's grammar, every byte removed, every letter in the other case, every line
// doubled or left out, and the stream followed by more. In a long stream (a header or body near
// the limits) the bytes of its start and end are all tried, and every 61st between.
template <class Each> void variants(const std::string &s, Each &&each)
{
    static const char kBytes[] = {' ', '\t', '\r', '\n', ':', ',', ';', '=', '"', '/', '?', '-', '0', '9', 'a', 'A',
                                  '\x7f', '\x80', '\xff', '\0'};
    for (const std::string &v : {s, s + s, s + "GET / HTTP/1.1\r\n", s + "\r\n"})
        each(v);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.size() > 1024 && i >= 512 && i + 256 < s.size() && i % 61 != 0)
            continue;
        each(s.substr(0, i));
        each(s.substr(0, i) + s.substr(i + 1));
        for (char b : kBytes) {
            if (b != s[i])
                each(s.substr(0, i) + b + s.substr(i + 1));
            each(s.substr(0, i) + b + s.substr(i));
        }
        const char c = s[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            each(s.substr(0, i) + static_cast<char>(c ^ 0x20) + s.substr(i + 1));
    }
    // Whole lines of the header: each doubled, each left out.
    const size_t headerEnd = s.find("\r\n\r\n");
    for (size_t at = 0; headerEnd != std::string::npos && at < headerEnd;) {
        const size_t next = s.find("\r\n", at) + 2;
        each(s.substr(0, next) + s.substr(at, next - at) + s.substr(next));
        each(s.substr(0, at) + s.substr(next));
        at = next;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: parsers_agree FILE\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> streams;
    for (size_t at = 0; at + 4 <= all.size();) {
        const auto *p = reinterpret_cast<const unsigned char *>(all.data() + at);
        const size_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<size_t>(p[3]) << 24);
        streams.push_back(all.substr(at + 4, n));
        at += 4 + n;
    }
    // The default limits, and small ones, so that requests near the limits are tried too.
    const Limits kLimits[] = {{8192, 4096}, {512, 64}};
    Tally tally;
    size_t baseTaken = 0;
    for (const std::string &s : streams) {
        for (const Limits &limits : kLimits) {
            zs::ReadRequest r;
            baseTaken += zs::readPlain(s, limits.header, limits.body, r);
            variants(s, [&](const std::string &v) {
                const std::string problem = compare(v, limits, tally);
                if (!problem.empty() && ++tally.disagreements <= 10)
                    std::cout << "DISAGREE (limits " << limits.header << "/" << limits.body << ") on " << shown(v)
                              << "\n    " << problem << "\n";
            });
        }
    }
    std::cout << "streams " << streams.size() << ", variants " << tally.variants << ", taken by the fast reader "
              << tally.taken << " (of the streams as given, under both limits: " << baseTaken << "), disagreements "
              << tally.disagreements << "\n";
    return tally.disagreements == 0 ? 0 : 1;
}
