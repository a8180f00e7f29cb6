// request: reading a request off the wire (see request.h).
#include "request.h"

#include "text.h"

#include <algorithm>
#include <utility>

namespace zs {

namespace http = boost::beast::http;

namespace {

bool nameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool sameName(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]) != lower[i])
            return false;
    return true;
}

} // namespace

bool readPlain(std::string_view in, size_t headerLimit, size_t bodyLimit, ReadRequest &r)
{
    // Read in one pass; the header must end well inside the limit.
    const size_t last = std::min(in.size(), headerLimit > 12 ? headerLimit - 12 : 0);
    const char *const d = in.data();
    size_t p = 0;
    while (p < last && d[p] >= 'A' && d[p] <= 'Z')
        ++p;
    if (p == 0 || p >= last || d[p] != ' ')
        return false;
    r.method = in.substr(0, p);
    const size_t t = ++p;
    while (p < last && d[p] > ' ' && d[p] < 0x7f)
        ++p;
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
    p += 11;
    r.contentType = r.authorization = r.forwardedFor = {};
    std::string_view connection;
    bool haveType = false, haveAuth = false, haveConn = false, haveLength = false, haveForwarded = false;
    size_t length = 0;
    for (;;) {
        if (p + 2 > last)
            return false;
        if (d[p] == '\r') {
            if (d[p + 1] != '\n')
                return false;
            p += 2;
            break;
        }
        const size_t n = p;
        while (p < last && nameChar(d[p]))
            ++p;
        if (p == n || p >= last || d[p] != ':')
            return false;
        const std::string_view name = in.substr(n, p - n);
        ++p;
        while (p < last && (d[p] == ' ' || d[p] == '\t'))
            ++p;
        const size_t v = p;
        size_t vend = p;
        while (p < last && ((d[p] >= ' ' && d[p] < 0x7f) || d[p] == '\t')) {
            if (d[p] != ' ' && d[p] != '\t')
                vend = p + 1;
            ++p;
        }
        if (p + 2 > last || d[p] != '\r' || d[p + 1] != '\n')
            return false;
        p += 2;
        const std::string_view value = in.substr(v, vend - v);
        switch (name.size()) {
        case 14:
            if (sameName(name, "content-length")) {
                if (haveLength || value.empty() || value.size() > 9)
                    return false;
                for (char c : value) {
                    if (c < '0' || c > '9')
                        return false;
                    length = length * 10 + static_cast<size_t>(c - '0');
                }
                haveLength = true;
            }
            break;
        case 12:
            if (sameName(name, "content-type")) {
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
        }
    }
    if (length > bodyLimit || in.size() - p < length)
        return false;
    if (!haveConn)
        r.keepAlive = r.version == 11;
    else if (equalsIgnoreCase(connection, "close"))
        r.keepAlive = false;
    else if (equalsIgnoreCase(connection, "keep-alive"))
        r.keepAlive = true;
    else
        return false;
    r.body = in.substr(p, length);
    r.size = p + length;
    return true;
}

std::string forwardedClient(std::string_view list, const std::vector<Network> &trusted)
{
    while (!list.empty()) {
        const size_t comma = list.rfind(',');
        std::string_view item = trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(0, comma);
        if (item.size() > 2 && item.front() == '[') // [v6]:port
            item = item.substr(1, item.find(']') - 1);
        else if (item.find(':') == item.rfind(':') && item.find(':') != std::string_view::npos) // v4:port
            item = item.substr(0, item.find(':'));
        std::string bytes = addressBytes(item);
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
    for (auto [it, end] = req.base().equal_range(http::field::transfer_encoding); it != end; ++it) {
        codings += std::string(codings.empty() ? "" : ",") + std::string(it->value());
        ++fields;
    }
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
    if (others > 0)
        return "a transfer coding other than chunked";
    if (chunked != 1)
        return "chunked applied more than once";
    return {};
}

void FullReader::begin(size_t headerLimit, size_t bodyLimit)
{
    parser_.emplace();
    framingChecked_ = false;
    parser_->body_limit(bodyLimit);
    parser_->header_limit(static_cast<uint32_t>(headerLimit));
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
    if (headerDone())
        return {413, "the body is larger than the limit"};
    return {431, "the request line and headers are larger than the limit"};
}

ReadRequest FullReader::request()
{
    const auto &req = parser_->get();
    ReadRequest r;
    r.method = std::string_view(req.method_string().data(), req.method_string().size());
    r.target = std::string_view(req.target().data(), req.target().size());
    const auto ct = req[http::field::content_type];
    r.contentType = std::string_view(ct.data(), ct.size());
    const auto auth = req[http::field::authorization];
    r.authorization = std::string_view(auth.data(), auth.size());
    r.body = req.body();
    forwarded_.clear();
    for (auto [it, end] = req.base().equal_range("X-Forwarded-For"); it != end; ++it)
        forwarded_ += std::string(forwarded_.empty() ? "" : ",") + std::string(it->value());
    r.forwardedFor = forwarded_;
    r.keepAlive = req.keep_alive();
    r.version = req.version();
    return r;
}

} // namespace zs
