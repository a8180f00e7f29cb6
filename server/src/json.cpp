// json: a strict JSON reader, enough to check the version documents.
#include "json.h"

#include "text.h"

namespace zs {
namespace {

// Reads a JSON text by recursive descent and keeps the names of the top-level members, with their
// values where those are strings. parseJsonObject() refuses text that is not UTF-8, then hands it
// to a Parser, whose document() calls object(); from there object(), array() and value() call one
// another for whatever is nested. They share one position, pos, which moves only forward, and
// object(), array() and string() expect it to stand on their opening character. A failure sets the
// error and returns false through every caller, so no parsing goes on after it.
class Parser {
public:
    Parser(std::string_view t, std::string &e) : text(t), error(e) {}

    std::optional<JsonObject> document()
    {
        skipSpace();
        if (!peek('{'))
            return fail("the top level is not a JSON object");
        JsonObject obj;
        if (!object(&obj, 0))
            return std::nullopt;
        skipSpace();
        // The object must be the whole text: white space may follow it, but a second value or a
        // stray brace is refused.
        if (pos != text.size())
            return fail("text after the end of the object");
        return obj;
    }

private:
    std::string_view text;
    std::string &error;
    size_t pos = 0;

    std::nullopt_t fail(const std::string &what)
    {
        if (error.empty())
            error = what + " (at byte " + std::to_string(pos) + ")";
        return std::nullopt;
    }
    bool bad(const std::string &what)
    {
        fail(what);
        return false;
    }
    void skipSpace()
    {
        while (pos < text.size()
               && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }
    bool peek(char c) const { return pos < text.size() && text[pos] == c; }

    // Leaves pos just behind the value. asString is filled for a string and left untouched for
    // every other kind, which is how a member ends up with no value; it may be null when the
    // caller has no use for the text.
    bool value(std::optional<std::string> *asString, int depth)
    {
        // Bounds the recursion, so that a text of many opening brackets cannot exhaust the stack.
        // A member of the top object has depth 0 and each array or object around it adds one: a
        // value inside 64 of them is read, one inside 65 is refused.
        if (depth > 64)
            return bad("nesting too deep");
        skipSpace();
        if (pos >= text.size())
            return bad("unexpected end");
        const char c = text[pos];
        if (c == '{')
            return object(nullptr, depth + 1);
        if (c == '[')
            return array(depth + 1);
        if (c == '"') {
            std::string s;
            if (!string(s))
                return false;
            if (asString)
                *asString = std::move(s);
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        for (std::string_view word : {"true", "false", "null"}) {
            // Only the word's own length is compared, so "nullx" passes here and fails in the
            // caller, which finds x where a comma or a closing bracket must stand.
            if (text.substr(pos, word.size()) == word) {
                pos += word.size();
                return true;
            }
        }
        return bad("unexpected character");
    }

    // Nested objects come with a null out: their members are parsed and checked, then dropped.
    bool object(JsonObject *out, int depth)
    {
        ++pos; // {
        skipSpace();
        if (peek('}')) {
            ++pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!peek('"'))
                return bad("expected a member name");
            std::string name;
            if (!string(name))
                return false;
            skipSpace();
            if (!peek(':'))
                return bad("expected ':'");
            ++pos;
            std::optional<std::string> s;
            if (!value(&s, depth))
                return false;
            // A repeated name replaces the earlier entry, so the last one counts, even when it is
            // not a string and leaves the member without a value.
            if (out)
                out->members[name] = std::move(s);
            skipSpace();
            if (peek(',')) {
                // After a comma the loop demands another member, so {"a":1,} fails with "expected
                // a member name".
                ++pos;
                continue;
            }
            if (peek('}')) {
                ++pos;
                return true;
            }
            return bad("expected ',' or '}'");
        }
    }

    bool array(int depth)
    {
        ++pos; // [
        skipSpace();
        if (peek(']')) {
            ++pos;
            return true;
        }
        for (;;) {
            // A closing bracket straight after a comma reaches value(), which refuses it, so [1,]
            // is an error while [] was accepted above.
            if (!value(nullptr, depth))
                return false;
            skipSpace();
            if (peek(',')) {
                ++pos;
                continue;
            }
            if (peek(']')) {
                ++pos;
                return true;
            }
            return bad("expected ',' or ']'");
        }
    }

    bool number()
    {
        const size_t start = pos;
        if (peek('-'))
            ++pos;
        auto digits = [&] {
            const size_t s = pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
                ++pos;
            return pos - s;
        };
        // A leading zero stands alone. For 01 the number ends after the 0, and the caller then
        // refuses the 1.
        if (peek('0'))
            ++pos;
        else if (digits() == 0)
            return bad("bad number");
        if (peek('.')) {
            ++pos;
            if (digits() == 0)
                return bad("bad number");
        }
        if (peek('e') || peek('E')) {
            ++pos;
            if (peek('+') || peek('-'))
                ++pos;
            if (digits() == 0)
                return bad("bad number");
        }
        return pos > start;
    }

    // Writes a code point as one to four bytes, the lead byte carrying the highest bits and each
    // later byte six more. For 0xe9 that is 0xc0 | 3 and 0x80 | 0x29, the bytes c3 a9. Surrogates
    // must be paired or refused before this call, as they have no UTF-8 form.
    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }

    bool hex4(unsigned &v)
    {
        if (pos + 4 > text.size())
            return bad("bad \\u escape");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[pos++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return bad("bad \\u escape");
        }
        return true;
    }

    bool string(std::string &out)
    {
        ++pos; // "
        for (;;) {
            if (pos >= text.size())
                return bad("unterminated string");
            const auto c = static_cast<unsigned char>(text[pos]);
            if (c == '"') {
                ++pos;
                return true;
            }
            // The comparison needs the unsigned byte: as a signed char, the bytes of multi-byte
            // UTF-8 characters would be negative and count as control characters.
            if (c < 0x20)
                return bad("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos;
                continue;
            }
            ++pos;
            if (pos >= text.size())
                return bad("unterminated string");
            const char e = text[pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    unsigned lo;
                    if (text.substr(pos, 2) != "\\u")
                        return bad("lone surrogate");
                    pos += 2;
                    if (!hex4(lo) || lo < 0xdc00 || lo > 0xdfff)
                        return bad("lone surrogate");
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                } else if (cp >= 0xdc00 && cp <= 0xdfff) {
                    return bad("lone surrogate");
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return bad("bad escape");
            }
        }
    }
};

} // namespace

std::optional<JsonObject> parseJsonObject(std::string_view text, std::string &error)
{
    // fail() keeps a message that is already there, so one left from an earlier call would hide
    // this one's.
    error.clear();
    // Checked once for the whole text, which lets string() copy bytes from 0x80 up without looking
    // at them.
    if (!validUtf8(text)) {
        error = "not UTF-8";
        return std::nullopt;
    }
    Parser p(text, error);
    return p.document();
}

} // namespace zs
