// docs: the release and beta version documents the program's version page shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zs {

// The release and beta version documents: files in the data folder that the operator edits.
// A document is served as its file's bytes once they are a JSON object with the nine string
// members the program shows; an edited file that fails the check leaves the last good one served.
class VersionDocs {
public:
    struct Doc {
        std::string path;
        std::shared_ptr<const std::string> body; // null until a good file was read
        std::string version;                     // its "version" member
        std::optional<std::string> seen;         // the bytes last read, served or not
    };

    VersionDocs(const std::string &dataDir, bool release, bool beta);
    // Reads both files; throws std::runtime_error with every problem found.
    void loadAll();
    // Takes files whose bytes changed since they were last read (a file's time and size can stay
    // the same across an edit); problems are written to the error stream.
    void reloadChanged();

    std::shared_ptr<const std::string> release() const;
    std::shared_ptr<const std::string> beta() const;
    // The "version" members of the documents served; generation() changes whenever they may have.
    std::vector<std::string> versions() const;
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // Empty when the text is a good document, else why not.
    static std::string check(const std::string &text);

private:
    mutable std::mutex mutex_;
    std::atomic<uint64_t> generation_{1};
    Doc release_, beta_;
    bool wantRelease_, wantBeta_;
    enum class Load { taken, unchanged, failed };
    Load load(Doc &d, std::string &error);
};

} // namespace zs
