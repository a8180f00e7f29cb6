#pragma once

class QNetworkAccessManager;

namespace http {
// The process's HTTP client. Every request is asynchronous and has a transfer time-out, so
// nothing waits forever on a silent server.
QNetworkAccessManager *client();
constexpr int kTransferTimeoutMs = 15000;
constexpr int kMaxRedirects = 5;

// Replies of the client not yet deleted, and all it has made (the benchmark counts leaks).
int liveReplies();
long long totalReplies();
} // namespace http
