// text: forms, percent escapes, UTF-8, integers, escaping for HTML and JSON, comparisons.
#include "text.h"

#include <cstring>

namespace zs {

// Checks one sequence per round: the lead byte sets how many continuation bytes (n) must follow,
// their payload bits are gathered into cp, and the finished value is range-checked. Empty input is
// valid.
bool validUtf8(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        // Mostly ASCII: eight bytes at a time while no high bit is set.
        while (end - p >= 8) {
            uint64_t w;
            // Copying into w avoids an unaligned or wrongly typed read, as p may stand at any
            // address.
            __builtin_memcpy(&w, p, 8);
            // The mask picks the top bit of all eight bytes. On a hit p stays put, and the code
            // below steps bytewise up to the non-ASCII one.
            if (w & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        unsigned cp;
        // 0xc0 and 0xc1 are left out because they could only encode values below 0x80; so the
        // overlong check further down needs no case for n == 1.
        if (c >= 0xc2 && c <= 0xdf) {
            n = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // end - p counts the lead byte too, so a sequence cut off by the end stops here, before
        // p[i] is read: e2 82 at the end gives 2 <= 2.
        if (end - p <= n)
            return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        // For example, e0 80 80 yields 0 (overlong), ed a0 80 yields 0xd800 (surrogate) and f4 90
        // 80 80 yields 0x110000 (too large).
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff
            || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        p += n + 1;
    }
    return true;
}

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes into out, reusing its storage; false when a "%" is not followed by two hex digits.
bool decodeComponent(std::string_view s, std::string &out)
{
    size_t i = 0;
    while (i < s.size() && s[i] != '%' && s[i] != '+')
        ++i;
    if (i == s.size()) {
        out.assign(s);
        return true;
    }
    // Decoded text is never longer than its form: write in place, then cut to size.
    out.resize(s.size());
    char *o = out.data();
    std::memcpy(o, s.data(), i);
    o += i;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            *o++ = ' ';
        } else if (c == '%') {
            // Both digits must lie inside s: "%4" has i + 2 == 2 and size 2, so it fails.
            if (i + 2 >= s.size())
                return false;
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            *o++ = static_cast<char>(hi * 16 + lo);
            // Skips the two digits; the loop's own ++i skips the "%".
            i += 2;
        } else {
            *o++ = c;
        }
    }
    // "a%20b" was given five bytes and ends with three.
    out.resize(static_cast<size_t>(o - out.data()));
    return true;
}
} // namespace

// Pairs keep their order and duplicate names stay separate entries. Empty input succeeds with an
// empty list.
bool parseForm(std::string_view s, Form &form)
{
    // Counts the entries filled by this call: they overwrite old ones first, the list grows only
    // when those run out, and leftovers are cut at the end.
    size_t used = 0;
    while (!s.empty()) {
        const size_t amp = s.find('&');
        const std::string_view pair = s.substr(0, amp);
        s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
        if (pair.empty())
            continue;
        // Only the first "=" splits, so "a=b=c" has the value "b=c". An empty value is accepted,
        // an empty name is not.
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return false;
        if (used == form.size())
            form.emplace_back();
        auto &[name, value] = form[used++];
        if (!decodeComponent(pair.substr(0, eq), name) || !decodeComponent(pair.substr(eq + 1), value))
            return false;
    }
    form.resize(used);
    return true;
}

std::optional<Form> parseForm(std::string_view s)
{
    Form form;
    if (!parseForm(s, form))
        return std::nullopt;
    return form;
}

// Leading zeros and "-0" are accepted; a "+", blanks or a lone "-" are not.
std::optional<int64_t> parseInteger(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    // Nineteen digits reach at most 9999999999999999999, which fits in uint64_t, so the loop below
    // cannot wrap.
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // The negative side reaches one further: 9223372036854775808 passes only with a "-".
    if (v > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0))
        return std::nullopt;
    // Negated while unsigned, because the smallest int64_t has no positive counterpart to negate.
    if (negative)
        return static_cast<int64_t>(0 - v);
    return static_cast<int64_t>(v);
}

// Works in one pass over the input, so the "&" of an entity it has just written is not escaped
// again.
std::string htmlEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string jsonEscape(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 8);
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test;
        // as unsigned they are copied unchanged, keeping UTF-8 intact.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths are recorded up front: the shorter view is padded with zeros below, so "a"
    // and "a" plus a NUL byte would otherwise match.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly. It returns at the
// first difference, unlike constantTimeEquals.
bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The result points into the caller's storage, which must outlive it; input of blanks alone gives
// an empty view.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

} // namespace zs
