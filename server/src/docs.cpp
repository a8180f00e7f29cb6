// docs: the release and beta version documents: read, checked, and read again when edited.
#include "docs.h"

#include "json.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace zs {

namespace {
// Keeps up to two JSON documents in memory and replaces one only after its new text has been read
// whole and checked against these member names. loadAll() fetches the wanted ones and throws if
// one is unusable; reloadChanged() looks at the files again later and keeps the last good text
// when an edit is bad. Both go through load(), which swaps text and version under mutex_. Readers
// take a shared pointer under the same lock, so a text already handed out outlives its
// replacement.
const char *const kMembers[] = {"appName",        "version",        "packageName",
                                "buildNumber",    "buildSignature", "installerStore",
                                "appbuild",       "newlog",         "download"};
}

// Only sets the paths; no file is read until loadAll().
VersionDocs::VersionDocs(const std::string &dataDir, bool release, bool beta)
    : wantRelease_(release), wantBeta_(beta)
{
    release_.path = dataDir + "/release.json";
    beta_.path = dataDir + "/beta.json";
}

// Returns an empty string for a usable document, else the reason. It names all the missing members
// at once, and further members are accepted.
std::string VersionDocs::check(const std::string &text)
{
    std::string error;
    const auto obj = parseJsonObject(text, error);
    if (!obj)
        return "not a JSON object: " + error;
    std::string missing;
    for (const char *m : kMembers) {
        const auto it = obj->members.find(m);
        if (it == obj->members.end() || !it->second)
            missing += std::string(missing.empty() ? "" : ", ") + "\"" + m + "\"";
    }
    if (!missing.empty())
        return "these members are missing or not strings: " + missing;
    return {};
}

// Where the example documents are: beside an installed binary (the Debian package's in
// /usr/share/zanbo-server/examples), else in the source tree the server is built from.
static std::string examplesFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Two levels up from the program: /usr/bin/zanbo-server leads to
    // /usr/share/zanbo-server/examples.
    const auto installed = exe.parent_path().parent_path() / "share" / "zanbo-server" / "examples";
    // ec still holds the result of read_symlink here and must be tested before exists() overwrites
    // it.
    if (!ec && std::filesystem::exists(installed / "release.json", ec))
        return installed.string();
    return "server/examples";
}

// error is set only when the result is failed. seen is used without the lock, so two loads of one
// document must not run at the same time.
VersionDocs::Load VersionDocs::load(Doc &d, std::string &error)
{
    struct stat st {};
    if (stat(d.path.c_str(), &st) != 0) {
        error = d.path + ": missing (copy " + examplesFolder() + "/" + d.path.substr(d.path.rfind('/') + 1)
            + " there and edit it)";
        return Load::failed;
    }
    // The limit is 1048576 bytes. Storing the message in seen also means that a smaller file
    // differs from it and is read again, even if its text was served before.
    if (st.st_size > 1 << 20) {
        error = d.path + ": larger than 1 MB";
        if (d.seen == error)
            return Load::unchanged;
        d.seen = error; // told once
        return Load::failed;
    }
    std::ifstream in(d.path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) {
        error = d.path + ": cannot be read";
        return Load::failed;
    }
    std::string text = ss.str();
    if (text == d.seen)
        return Load::unchanged;
    // Remembered before the check, so a bad text is reported once and then counts as unchanged
    // until it is edited again.
    d.seen = text;
    const std::string why = check(text);
    if (!why.empty()) {
        error = d.path + ": " + why;
        return Load::failed;
    }
    std::string parseError;
    const auto obj = parseJsonObject(text, parseError);
    // The lock covers just the swap; reading and parsing are done, so readers hardly wait. The
    // generation rises after the new text is in place.
    std::lock_guard lock(mutex_);
    d.version = obj ? obj->members.at("version").value_or("") : "";
    d.body = std::make_shared<const std::string>(std::move(text));
    generation_.fetch_add(1, std::memory_order_release);
    return Load::taken;
}

// Tries both before throwing, so one message names both problems. Anything but taken counts as
// one, so a second call on unchanged files would throw.
void VersionDocs::loadAll()
{
    std::string problems, error;
    if (wantRelease_ && load(release_, error) != Load::taken)
        problems += "\n  " + error;
    if (wantBeta_ && load(beta_, error) != Load::taken)
        problems += "\n  " + error;
    if (!problems.empty())
        throw std::runtime_error("the version documents are not usable:" + problems
                                 + "\n  each must be a JSON object whose members appName, version, packageName, "
                                   "buildNumber, buildSignature, installerStore, appbuild, newlog and download are strings");
}

// Goes on to the second document whatever happened to the first, and does not throw for a bad
// edit.
void VersionDocs::reloadChanged()
{
    for (Doc *d : {wantRelease_ ? &release_ : nullptr, wantBeta_ ? &beta_ : nullptr}) {
        if (!d)
            continue;
        std::string error;
        struct stat st {};
        if (stat(d->path.c_str(), &st) != 0)
            continue; // gone for a moment (an editor replacing it): the last good one stays
        switch (load(*d, error)) {
        case Load::taken: std::cerr << "zanbo-server: serving the edited " << d->path << std::endl; break;
        case Load::failed:
            std::cerr << "zanbo-server: " << error << "; still serving the previous document" << std::endl;
            break;
        case Load::unchanged: break;
        }
    }
}

std::shared_ptr<const std::string> VersionDocs::release() const
{
    std::lock_guard lock(mutex_);
    return release_.body;
}

// One lock for both documents, release first. A document without text or with an empty version is
// left out.
std::vector<std::string> VersionDocs::versions() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> v;
    for (const Doc *d : {wantRelease_ ? &release_ : nullptr, wantBeta_ ? &beta_ : nullptr})
        if (d && d->body && !d->version.empty())
            v.push_back(d->version);
    return v;
}

// Null until a load has taken the document.
std::shared_ptr<const std::string> VersionDocs::beta() const
{
    std::lock_guard lock(mutex_);
    return beta_.body;
}

} // namespace zs
