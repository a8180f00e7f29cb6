// session: one client connection: reading its requests, answering them, its time-outs and closing.
#pragma once

#include "request.h"
#include "service.h"
#include "worker.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zs {

// Lives on its worker's thread only. Every request already whole in the buffer is answered as
// soon as its bytes are read; one in the plainest form straight from the bytes, any other through
// the full reader.
class Session {
public:
    using Clock = Worker::Clock;

    Session(Worker &w, int fd, std::string address);
    ~Session();

    // Watches the socket; false when it cannot be (the session is then to be deleted).
    bool start();
    bool closed() const { return mode_ == Mode::closed; }
    void onEvent(uint32_t events);
    // Shutting down: an idle connection closes now, one being answered after its answer.
    void drain();
    // The answer read from the store for the request this connection waits on.
    void deliver(Response res);
    // Called by the worker's sweep a few times a second: cheaper than a timer per request.
    void expireIfDue(Clock::time_point now);

private:
    enum class Mode { reading, writing, waiting, lingering, closed };
    Worker &w_;
    const Config &cfg_;
    int fd_;
    const uint64_t id_;
    std::string address_; // the peer's address bytes
    // A trusted proxy's connection counts against the connection cap of the client of its latest
    // request (slot_), not of the proxy; a direct one against its peer.
    const bool viaProxy_;
    std::string slot_;
    std::string client_; // the client a proxy named for the current request
    Mode mode_ = Mode::reading;
    // A kept-alive connection may wait long for its next request; once bytes come, the whole
    // request must arrive within the shorter request time.
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point requestDeadline_; // of the request the full reader reads
    bool skippedEmptyLine_ = false;     // since the last request
    std::string target_;                // a target rewritten from absolute form, when it must be
    // Received bytes not yet read as requests: [begin_, end_) of data_. Bytes are read into the
    // worker's buffer; only a request left unfinished is copied into own_, which grows up to max_
    // and is charged, with what the full reader holds, to the limit on such memory.
    char *data_ = nullptr;
    std::unique_ptr<char[]> own_;
    size_t cap_ = 0, begin_ = 0, end_ = 0, max_;
    size_t parserHeld_ = 0; // bytes taken in by the full reader for the request it reads
    FullReader full_;       // a request in a rarer form
    std::string out_;       // an answer being written
    size_t sent_ = 0;
    bool keepAfter_ = false;
    bool closeAtOnce_ = false; // after the answer being written: close without lingering
    size_t dropped_ = 0;
    bool waitKeepAlive_ = false, waitHead_ = false; // how to answer the request waiting on the store
    unsigned waitVersion_ = 11;

    unsigned index() const { return w_.index; }
    void setEvents(uint32_t events);
    void readable();
    void keepRest();
    bool reserve(size_t need);
    const std::string *clientOf(std::string_view forwardedFor);
    void endParser();
    void release();
    void overloaded();
    void serve();
    bool answerRead(const ReadRequest &req);
    std::string_view originForm(std::string_view target);
    void answer(Response res, bool keepAlive, bool head);
    bool respond(Response res, bool keepAlive, bool head, unsigned version = 11);
    bool send(const std::string &bytes, bool keepAlive);
    void writable();
    void finish();
    void linger();
    void drop();
    void close();
};

} // namespace zs
