// request: reading a request off the wire: the fast reader, the full reader (Beast), framing rules.
#pragma once

#include "config.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

// A request as either reader read it: views into the bytes received (the full reader's into its
// own copy), except for the X-Forwarded-For fields, which the full reader joins.
struct ReadRequest {
    std::string_view method, target, contentType, authorization, body;
    std::string_view forwardedFor;
    unsigned version = 11;
    bool keepAlive = true;
    size_t size = 0; // its bytes in the buffer (the fast reader only)
};

// True when `in` starts with a whole request in the plainest form: a method in capitals, a
// target of visible ASCII, HTTP/1.0 or 1.1, header names of letters, digits and "-", values of
// printable ASCII, at most one Content-Length and no Transfer-Encoding, Connection absent or
// "close" or "keep-alive", well within the limits. Everything else (a request not yet whole, a
// rarer form, anything to refuse) is left to the full reader; on what this takes both agree
// (tests/parsers_agree.cpp holds them to it).
bool readPlain(std::string_view in, size_t headerLimit, size_t bodyLimit, ReadRequest &r);

// Why the body of a request cannot be delimited safely, or empty when it can. Only a body sent
// whole (Content-Length) or in chunks alone can be found; any other framing could let bytes of a
// body be read as a request of their own, so the connection is closed after the refusal.
std::string framingProblem(const boost::beast::http::request<boost::beast::http::string_body> &req);

// True when a Host field's value is a host name or address with an optional port (uri-host
// [":" port]); an empty one is, for a target without a host.
bool validHost(std::string_view host);

// The client a trusted proxy names: the last address in X-Forwarded-For that is not itself a
// trusted proxy (those before it may be made up by the client). Empty when there is none.
std::string forwardedClient(std::string_view list, const std::vector<Network> &trusted);

// A request the full reader refuses: the status and the reason the answer gives.
struct Refusal {
    int status = 400;
    std::string why;
};

// The full reader: Beast's parser, fed as bytes arrive, for every request the fast reader leaves.
// The bytes it takes in are held (and charged by the caller) until the request is answered.
class FullReader {
public:
    enum class Step { more, whole, refused, overloaded };

    bool reading() const { return parser_.has_value(); }
    void begin(size_t headerLimit, size_t bodyLimit);
    void end() { parser_.reset(); }
    bool headerDone() const { return parser_ && parser_->is_header_done(); }

    // Reads [data, data + n) as far as it goes; used: the bytes taken. charge(bytes) is asked for
    // every byte taken in and may refuse it (overloaded). On refused, refusal() says why. The
    // request line's version may be rewritten in place (HTTP/1.2 is read as 1.1).
    template <class Charge> Step read(char *data, size_t n, size_t &used, Charge &&charge);
    const Refusal &refusal() const { return refusal_; }
    // True, once, when the header asked for "100 Continue" and the body has not come yet.
    bool continueDue();
    // The refusal of a request that outgrew the buffer before it was whole.
    Refusal overflow() const;

    // The request, once read whole (valid until end()).
    ReadRequest request();

private:
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    bool lineChecked_ = false;    // the request line's version has been vetted
    bool framingChecked_ = false; // the header has been vetted
    bool continueDue_ = false;
    size_t headerTaken_ = 0; // header bytes the parser has taken so far
    size_t scanned_ = 0;     // bytes past those searched already for the end of a line or header
    size_t headerLimit_ = 0; // the request line and fields with their line ends and the empty line
    std::string forwarded_;  // the X-Forwarded-For fields, joined
    Refusal refusal_;

    void refuse(boost::beast::error_code ec);
    bool vetRequestLine(char *data, size_t n);
    bool vetHeader();
    bool headerTooLarge(std::string_view rest);
};

template <class Charge>
FullReader::Step FullReader::read(char *data, size_t n, size_t &used, Charge &&charge)
{
    namespace http = boost::beast::http;
    used = 0;
    boost::beast::error_code ec;
    for (;;) {
        if (used == n)
            return Step::more;
        const bool inHeader = !parser_->is_header_done();
        if (inHeader) {
            if (!lineChecked_ && !vetRequestLine(data + used, n - used))
                return Step::refused;
            // Until the request line has ended, what has come is all of the header there is.
            if (lineChecked_ ? headerTooLarge({data + used, n - used}) : n - used > headerLimit_) {
                refusal_ = {431, "the request line and headers are larger than the limit"};
                return Step::refused;
            }
        }
        const size_t took = parser_->put(boost::asio::buffer(data + used, n - used), ec);
        used += took;
        if (inHeader && took > 0) {
            headerTaken_ += took;
            scanned_ = 0; // what is left starts elsewhere now
        }
        if (took > 0 && !charge(took))
            return Step::overloaded;
        if (!ec && !framingChecked_ && parser_->is_header_done()) {
            framingChecked_ = true;
            if (!vetHeader())
                return Step::refused;
        }
        if (ec == http::error::need_more)
            return Step::more;
        if (ec) {
            refuse(ec);
            return Step::refused;
        }
        if (parser_->is_done())
            return Step::whole;
    }
}

} // namespace zs
