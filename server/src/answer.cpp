// answer: an answer's bytes on the wire (see answer.h).
#include "answer.h"

#include <cstring>

namespace zs {

void writeAnswer(std::string &out, const Response &res, bool keepAlive, unsigned version, bool head)
{
    out.clear();
    out += "HTTP/1.1 ";
    out += std::to_string(res.status);
    out += ' ';
    out += Service::reason(res.status);
    out += "\r\nServer: zanbo-server\r\nContent-Type: ";
    out += res.contentType;
    out += "\r\nContent-Length: ";
    out += std::to_string(res.body.size());
    out += "\r\n";
    out += res.extraHeaders;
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
    return res.status == 200 && keepAlive && version == 11 && !head && res.extraHeaders.empty() && res.body == kOkBody
        && res.contentType == kJson;
}

const std::string &okAnswer()
{
    // Built once.
    static const std::string ok = std::string("HTTP/1.1 200 OK\r\nServer: zanbo-server\r\nContent-Type: ") + kJson
        + "\r\nContent-Length: " + std::to_string(std::strlen(kOkBody)) + "\r\n\r\n" + kOkBody;
    return ok;
}

} // namespace zs
