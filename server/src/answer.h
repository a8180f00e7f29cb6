// answer: an answer's bytes on the wire: the status line, the headers and the body.
#pragma once

#include "service.h"

#include <string>

namespace zs {

// Writes the whole answer into out (cleared first), dated; the body is left out for HEAD.
// Connection says "close" when the connection ends after it, and "keep-alive" to an HTTP/1.0
// client that may keep it.
void writeAnswer(std::string &out, const Response &res, bool keepAlive, unsigned version, bool head);

// True when the answer is the one to nearly every request ({"ok":true} on a kept-alive HTTP/1.1
// connection), whose bytes okAnswer() holds ready (this thread's, dated this second).
bool isPlainOk(const Response &res, bool keepAlive, unsigned version, bool head);
const std::string &okAnswer();

} // namespace zs
