// request: reading a request off the wire (see request.h).
#include "request.h"

#include "text.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zs {

namespace http = boost::beast::http;

namespace {

// Narrower than what HTTP allows in a field name. In readPlain a name holding "_", for instance,
// ends the fast path and leaves the request to the full reader; validHost uses the same set and
// adds its own punctuation.
bool nameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Only `a` is folded, so `lower` must be given in lower case: "Host" matches "host", but "host"
// would not match "Host". The folding is ASCII arithmetic and does not depend on the locale.
bool sameName(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]) != lower[i])
            return false;
    return true;
}

bool hexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view view(boost::beast::string_view s)
{
    return {s.data(), s.size()};
}

} // namespace

bool validHost(std::string_view host)
{
    // uri-host [":" port]: an IP literal in brackets, or a name or IPv4 address of unreserved
    // characters, percent escapes and sub-delimiters (RFC 3986); the port digits only.
    size_t i = 0;
    // Both branches leave i at the first character after the host part, so the port check below
    // serves either form. An empty value skips the loop with i at 0, which equals its size, and
    // passes.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        // The bracket must close at index 3 or later, so at least two characters stand inside:
        // "[:]" closes at 2 and is refused, "[::]" closes at 3 and goes on.
        if (close == std::string_view::npos || close < 3)
            return false;
        for (char c : host.substr(1, close - 1))
            if (!hexDigit(c) && c != ':' && c != '.')
                return false;
        i = close + 1;
    } else {
        for (; i < host.size() && host[i] != ':'; ++i) {
            const char c = host[i];
            if (c == '%') {
                // Both digits must lie inside the value: in "a%4" i is 1 and i + 2 equals the size
                // 3, so it is refused before host[i + 2] is read.
                if (i + 2 >= host.size() || !hexDigit(host[i + 1]) || !hexDigit(host[i + 2]))
                    return false;
                // Steps over the two digits; the loop's own ++i then passes the last of them.
                i += 2;
            } else if (!nameChar(c) && !std::strchr("._~!$&'()*+,;=", c)) {
                return false;
            }
        }
    }
    if (i == host.size())
        return true;
    // Only the bracketed form can fail here, with something like "[::]x"; the other loop stops at
    // a colon or at the end.
    if (host[i] != ':')
        return false;
    // A colon with nothing after it passes, as the loop then has no characters to refuse.
    for (char c : host.substr(i + 1))
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool readPlain(std::string_view in, size_t headerLimit, size_t bodyLimit, ReadRequest &r)
{
    // Read in one pass; the header must end well inside the limit.
    const size_t last = std::min(in.size(), headerLimit > 12 ? headerLimit - 12 : 0);
    // Every read through d is checked against last, which is never beyond in.size(). With a
    // headerLimit of 12 or less last is 0 and the method check below fails at once.
    const char *const d = in.data();
    size_t p = 0;
    while (p < last && d[p] >= 'A' && d[p] <= 'Z')
        ++p;
    if (p == 0 || p >= last || d[p] != ' ')
        return false;
    // Fields of r are filled as the scan goes on, so after a false return r may hold part of a
    // request and must not be used.
    r.method = in.substr(0, p);
    const size_t t = ++p;
    while (p < last && d[p] > ' ' && d[p] < 0x7f)
        ++p;
    // An empty target is refused. The 11 is the space plus the ten characters of "HTTP/1.1" and
    // its line end, so the whole version is known to be there before it is compared.
    if (p == t || p + 11 > last || d[p] != ' ')
        return false;
    r.target = in.substr(t, p - t);
    const std::string_view version = in.substr(p + 1, 10);
    if (version == "HTTP/1.1\r\n")
        r.version = 11;
    else if (version == "HTTP/1.0\r\n")
        r.version = 10;
    else
        return false;
    // Moves past the space and the version's line end, onto the first header field.
    p += 11;
    // The caller may pass an r used before, and a header that is absent would otherwise leave the
    // earlier request's value in place.
    r.contentType = r.authorization = r.forwardedFor = {};
    std::string_view connection;
    bool haveType = false, haveAuth = false, haveConn = false, haveLength = false, haveForwarded = false;
    bool haveHost = false;
    size_t length = 0;
    for (;;) {
        // Room for two characters, so that d[p] and d[p + 1] can both be read for the empty line.
        if (p + 2 > last)
            return false;
        if (d[p] == '\r') {
            if (d[p + 1] != '\n')
                return false;
            // From here p is the first byte of the body.
            p += 2;
            break;
        }
        const size_t n = p;
        while (p < last && nameChar(d[p]))
            ++p;
        // No name at all (a line that starts with a blank, such as a folded one) and a blank
        // before the colon both end here, since nameChar takes neither.
        if (p == n || p >= last || d[p] != ':')
            return false;
        const std::string_view name = in.substr(n, p - n);
        ++p;
        while (p < last && (d[p] == ' ' || d[p] == '\t'))
            ++p;
        const size_t v = p;
        // vend trails p and stays just past the last character that is not a blank, so blanks at
        // the end of the line fall away. For "a b" and two spaces it stops after the b; a value of
        // blanks alone comes out empty.
        size_t vend = p;
        while (p < last && ((d[p] >= ' ' && d[p] < 0x7f) || d[p] == '\t')) {
            if (d[p] != ' ' && d[p] != '\t')
                vend = p + 1;
            ++p;
        }
        // A byte outside the accepted range stops the loop above and is caught here, as it is not
        // the expected line end.
        if (p + 2 > last || d[p] != '\r' || d[p + 1] != '\n')
            return false;
        p += 2;
        const std::string_view value = in.substr(v, vend - v);
        // Choosing by length first means a name is compared with one candidate at most. Each case
        // number must equal the length of its literal: "host" is 4, "transfer-encoding" 17. Names
        // not listed are passed over.
        switch (name.size()) {
        case 14:
            if (sameName(name, "content-length")) {
                // Nine digits give at most 999999999, so the sum below cannot overflow even a
                // 32-bit size_t. A repeated or longer length is left to the full reader.
                if (haveLength || value.empty() || value.size() > 9)
                    return false;
                for (char c : value) {
                    if (c < '0' || c > '9')
                        return false;
                    // "120" goes through 1 and 12 to 120.
                    length = length * 10 + static_cast<size_t>(c - '0');
                }
                haveLength = true;
            }
            break;
        case 12:
            if (sameName(name, "content-type")) {
                // exchange returns the old flag and sets it: false for the first such field, true
                // for a second, which ends the fast path.
                if (std::exchange(haveType, true))
                    return false;
                r.contentType = value;
            }
            break;
        case 13:
            if (sameName(name, "authorization")) {
                if (std::exchange(haveAuth, true))
                    return false;
                r.authorization = value;
            }
            break;
        case 10:
            if (sameName(name, "connection")) {
                if (std::exchange(haveConn, true))
                    return false;
                connection = value;
            }
            break;
        case 17:
            if (sameName(name, "transfer-encoding"))
                return false;
            break;
        case 15:
            if (sameName(name, "x-forwarded-for")) {
                if (std::exchange(haveForwarded, true))
                    return false;
                r.forwardedFor = value;
            }
            break;
        case 16:
            if (sameName(name, "proxy-connection"))
                return false;
            break;
        case 7:
            if (sameName(name, "upgrade"))
                return false;
            break;
        case 4:
            // The flag is set before the value is looked at, so a second Host field fails whatever
            // it holds, and haveHost is right for the HTTP/1.1 check after the loop.
            if (sameName(name, "host") && (std::exchange(haveHost, true) || !validHost(value)))
                return false;
            break;
        }
    }
    // p is at most in.size(), so the subtraction cannot wrap. A body that has not fully arrived
    // also gives false here; the body may run past last, which bounds the header only.
    if ((r.version == 11 && !haveHost) || length > bodyLimit || in.size() - p < length)
        return false;
    // Without a Connection field the version decides: 1.1 keeps the connection open, 1.0 does not.
    // Any value but the two single words, a list for instance, goes to the full reader.
    if (!haveConn)
        r.keepAlive = r.version == 11;
    else if (equalsIgnoreCase(connection, "close"))
        r.keepAlive = false;
    else if (equalsIgnoreCase(connection, "keep-alive"))
        r.keepAlive = true;
    else
        return false;
    r.body = in.substr(p, length);
    // Bytes of `in` beyond this size are not part of this request.
    r.size = p + length;
    return true;
}

std::string forwardedClient(std::string_view list, const std::vector<Network> &trusted)
{
    // Walks from the right, cutting off one item each round. For "a, b, t" with only t in a
    // trusted network, t is skipped and b is returned; a is never looked at. The result is what
    // addressBytes made of the item, not its text.
    while (!list.empty()) {
        const size_t comma = list.rfind(',');
        std::string_view item = trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(0, comma);
        // For "[a::b]:80" the closing bracket is at 5, so four characters, "a::b", are taken. In
        // the other branch exactly one colon means a port follows; a bare IPv6 address has at
        // least two and is left whole.
        if (item.size() > 2 && item.front() == '[') // [v6]:port
            item = item.substr(1, item.find(']') - 1);
        else if (item.find(':') == item.rfind(':') && item.find(':') != std::string_view::npos) // v4:port
            item = item.substr(0, item.find(':'));
        std::string bytes = addressBytes(item);
        // An item that yields no address ends the search with an empty result, rather than going
        // on to items further left.
        if (bytes.empty())
            return {};
        if (!inNetworks(trusted, bytes))
            return bytes;
    }
    return {};
}

std::string framingProblem(const http::request<http::string_body> &req)
{
    std::string codings;
    int fields = 0;
    // Repeated fields mean the same as one comma-separated list, so they are joined first: "gzip"
    // and "chunked" in two fields are judged as "gzip,chunked".
    for (auto [it, end] = req.base().equal_range(http::field::transfer_encoding); it != end; ++it) {
        codings += std::string(codings.empty() ? "" : ",") + std::string(it->value());
        ++fields;
    }
    // Without Transfer-Encoding there is nothing to object to here; Content-Length is then the
    // parser's matter.
    if (fields == 0)
        return {};
    if (req.version() < 11)
        return "Transfer-Encoding in an HTTP/1.0 request";
    if (req.base().count(http::field::content_length) > 0)
        return "Content-Length together with Transfer-Encoding";
    std::string_view rest = codings;
    int chunked = 0, others = 0;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view coding = trim(rest.substr(0, comma));
        if (equalsIgnoreCase(coding, "chunked"))
            ++chunked;
        else if (!coding.empty())
            ++others;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // Tested before the chunked count, so "gzip, chunked" is refused for the gzip although chunked
    // occurs just once.
    if (others > 0)
        return "a transfer coding other than chunked";
    if (chunked != 1)
        return "chunked applied more than once";
    return {};
}

void FullReader::begin(size_t headerLimit, size_t bodyLimit)
{
    // Must run before read(), which uses the parser without checking that there is one. Replacing
    // it destroys the previous message, and with it what the views from request() pointed into.
    parser_.emplace();
    lineChecked_ = framingChecked_ = continueDue_ = false;
    headerTaken_ = scanned_ = 0;
    headerLimit_ = headerLimit;
    parser_->body_limit(bodyLimit);
    // The limit is kept here, on the whole header; Beast's own applies to the request line and
    // the fields apart, so it is set beyond reach.
    parser_->header_limit(static_cast<uint32_t>(headerLimit + 64));
}

// Before anything of the request is given to the parser: an HTTP/1 version past 1.1 is read as
// 1.1 (the bytes in the buffer are changed), another major version refused.
bool FullReader::vetRequestLine(char *data, size_t n)
{
    const std::string_view rest(data, n);
    // Starts one byte back, because a "\r" may have ended the last piece and its "\n" begin this
    // one.
    const size_t eol = rest.find("\r\n", scanned_ > 0 ? scanned_ - 1 : 0);
    if (eol == std::string_view::npos) {
        scanned_ = n;
        return true; // the parser takes nothing of the line before its end has come
    }
    lineChecked_ = true;
    // headerTooLarge uses the same counter for a different search, so it has to start again from
    // zero.
    scanned_ = 0;
    const size_t space = rest.substr(0, eol).rfind(' ');
    // In "GET /x HTTP/1.2" the last space is at 6 and the line ends at 15: a difference of 9, one
    // space and eight characters. Any other shape is left for the parser to judge.
    if (space == std::string_view::npos || eol - space != 9)
        return true;
    const std::string_view v = rest.substr(space + 1, 8);
    if (v.substr(0, 5) != "HTTP/" || v[5] < '0' || v[5] > '9' || v[6] != '.' || v[7] < '0' || v[7] > '9')
        return true;
    if (v[5] != '1') {
        refusal_ = {505, "HTTP/" + std::string(v.substr(5)) + " is not served here; HTTP/1.1 is"};
        return false;
    }
    // The minor digit is the eighth character after the space. 1.0 and 1.1 stay as they are.
    if (v[7] > '1')
        data[space + 8] = '1';
    return true;
}

// A header once whole, before its body: how the body is framed, the Host field, an expectation.
bool FullReader::vetHeader()
{
    const auto &req = parser_->get();
    // The first problem found is the one reported, framing before Host. read() sets its flag
    // before calling this, so a header is vetted once.
    std::string problem = framingProblem(req);
    const size_t hosts = req.base().count(http::field::host);
    if (problem.empty() && hosts > 1)
        problem = "more than one Host field";
    else if (problem.empty() && hosts == 0 && req.version() >= 11)
        problem = "no Host field";
    else if (problem.empty() && hosts == 1 && !validHost(view(req[http::field::host])))
        problem = "the Host field is not a host name or address with an optional port";
    if (!problem.empty()) {
        refusal_ = {400, "malformed HTTP request: " + problem};
        return false;
    }
    // A client that waits to be told to send its body is told at once, unless it is here already.
    continueDue_ = req.version() >= 11 && equalsIgnoreCase(trim(view(req[http::field::expect])), "100-continue")
        && !parser_->is_done();
    return true;
}

bool FullReader::continueDue()
{
    // Reading the flag clears it, so the interim answer is not asked for twice.
    return std::exchange(continueDue_, false);
}

// The header's bytes, counted from its first byte to the end of its empty line, beyond the limit.
// rest: what the parser has not taken yet, all of it header until the empty line (the parser takes
// whole lines); what has been searched already is not searched again as bytes trickle in.
bool FullReader::headerTooLarge(std::string_view rest)
{
    // The offset in rest just past the empty line, or npos while that line has not come.
    size_t end = std::string_view::npos;
    // Once the parser has taken the lines before it, the empty line may stand alone at the front,
    // where a search for two line ends in a row would miss it.
    if (headerTaken_ > 0 && rest.substr(0, 2) == "\r\n") {
        end = 2;
    } else {
        // Up to three of the four bytes may have ended the part already searched, hence the step
        // back.
        const size_t at = rest.find("\r\n\r\n", scanned_ > 3 ? scanned_ - 3 : 0);
        if (at != std::string_view::npos)
            end = at + 4;
        else
            scanned_ = rest.size();
    }
    // With a limit of 100 and 60 bytes taken, 50 more whose header ends at 30 make 90 and pass,
    // the other 20 being past the header. With no end in sight all 50 count, and 110 is too large.
    return headerTaken_ + (end == std::string_view::npos ? rest.size() : end) > headerLimit_;
}

void FullReader::refuse(boost::beast::error_code ec)
{
    if (ec == http::error::body_limit)
        refusal_ = {413, "the body is larger than the limit"};
    else if (ec == http::error::header_limit)
        refusal_ = {431, "the request line and headers are larger than the limit"};
    else
        refusal_ = {400, std::string("malformed HTTP request: ") + ec.message()};
}

Refusal FullReader::overflow() const
{
    // The same outgrown buffer is blamed on the body once the header is complete, and on the
    // header before that.
    if (headerDone())
        return {413, "the body is larger than the limit"};
    return {431, "the request line and headers are larger than the limit"};
}

ReadRequest FullReader::request()
{
    // The views returned point into the parser's message and into forwarded_, so begin() voids
    // them as end() does. size keeps its 0, as read() reports the bytes used instead.
    const auto &req = parser_->get();
    ReadRequest r;
    r.method = std::string_view(req.method_string().data(), req.method_string().size());
    r.target = std::string_view(req.target().data(), req.target().size());
    const auto ct = req[http::field::content_type];
    r.contentType = std::string_view(ct.data(), ct.size());
    const auto auth = req[http::field::authorization];
    r.authorization = std::string_view(auth.data(), auth.size());
    r.body = req.body();
    // A member and not a local, since the returned forwardedFor points into it. Joining in field
    // order keeps the last field rightmost, where forwardedClient begins.
    forwarded_.clear();
    for (auto [it, end] = req.base().equal_range("X-Forwarded-For"); it != end; ++it)
        forwarded_ += std::string(forwarded_.empty() ? "" : ",") + std::string(it->value());
    r.forwardedFor = forwarded_;
    r.keepAlive = req.keep_alive();
    r.version = req.version();
    return r;
}

} // namespace zs
