// zanbo-server: counts starts, online announcements and strike reports from the program, serves
// its release and beta version documents, and shows the counts on a dashboard.
#include "config.h"
#include "counters.h"
#include "docs.h"
#include "metrics.h"
#include "ratelimit.h"
#include "server.h"
#include "service.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <sys/resource.h>

namespace {

// Runs the server from its command line: reads the arguments and the settings, then either checks
// everything and exits or serves until it is stopped. For serving, it loads the documents, opens
// the store and builds the metrics, the counter, the limiter, the service and the server in that
// order, since later ones hold references to earlier ones and are destroyed first. The hooks and
// gauge callbacks tie these objects together by reference. When run() returns, the counts still
// held are flushed, and the exit status tells whether any were lost.
void usage()
{
    std::cout << "usage: zanbo-server [--config FILE] [--check]\n"
                 "  --config FILE  settings as \"key = value\" lines (also ZANBO_SERVER_CONFIG);\n"
                 "                 ZANBO_SERVER_<KEY> variables override the file\n"
                 "  --check        check the settings, the version documents and the database, then exit\n";
}

} // namespace

int main(int argc, char **argv)
{
    std::string configFile;
    // Read before the arguments, so that --config overrides the variable.
    if (const char *env = std::getenv("ZANBO_SERVER_CONFIG"))
        configFile = env;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        // A --config with no file after it fails this test and ends in the usage text with status
        // 2.
        if (!std::strcmp(argv[i], "--config") && i + 1 < argc) {
            configFile = argv[++i];
        } else if (!std::strcmp(argv[i], "--check")) {
            checkOnly = true;
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    // Writing to a connection the client has closed would otherwise end the process; with the
    // signal ignored the write just returns an error.
    std::signal(SIGPIPE, SIG_IGN);
    // Every descriptor the system lets this process have: connections are capped below it.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        // A system may refuse its own hard limit as the soft one, for example when it is given as
        // unlimited. The second try asks for 1048576; if that fails too, the process goes on with
        // the limit it had.
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
            files.rlim_cur = 1 << 20;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }

    // Errors thrown by the settings, the documents, the store or the server end up in the one
    // handler below, as a message and status 1.
    try {
        const zs::Config config = zs::loadConfig(configFile);
        const std::string sqlitePath = config.dataDir + "/zanbo.sqlite";
        const std::string keepFile = config.dataDir + "/unwritten-counts";
        // An empty database setting selects the SQLite file in the data folder. The counter calls
        // this again for its reading connection, so the lambda and the settings it refers to must
        // outlive it.
        auto open = [&](zs::OpenMode mode) {
            return config.database.empty() ? zs::openSqlite(sqlitePath, mode, config.storeTimeoutMs)
                                           : zs::openPostgres(config.database, mode, config.storeTimeoutMs);
        };
        if (checkOnly) {
            // Reads everything, changes nothing: no folder, database or table is made.
            zs::VersionDocs docs(config.dataDir, config.report, config.beta);
            docs.loadAll();
            const auto store = open(zs::OpenMode::check);
            std::cout << "zanbo-server: the settings, the version documents and " << store->describe()
                      << " are good" << std::endl;
            // Leftover counts are worth a notice but do not fail the check.
            if (std::filesystem::exists(keepFile))
                std::cout << "zanbo-server: " << keepFile
                          << " holds counts an earlier stop could not write; the next start writes them" << std::endl;
            return 0;
        }
        std::filesystem::create_directories(config.dataDir);
        zs::VersionDocs docs(config.dataDir, config.report, config.beta);
        // Throws on a bad document, so a start with one ends before the store is opened for
        // writing.
        docs.loadAll();
        std::unique_ptr<zs::Store> store = open(zs::OpenMode::write);
        // Declared before the counter, which is given its address, and so destroyed after it.
        zs::Metrics metrics(config.threads);
        zs::Aggregator::Options options;
        options.shards = config.threads;
        options.intervalMs = config.flushIntervalMs;
        options.storeTimeoutMs = config.storeTimeoutMs;
        options.holdLimitS = config.holdLimitS;
        options.keepFile = keepFile;
        options.metrics = &metrics;
        options.keepMinuteDays = config.keepMinuteDays;
        options.keepHourDays = config.keepHourDays;
        zs::Aggregator counts(std::move(store), [&] { return open(zs::OpenMode::read); }, options);
        zs::RateLimiter limiter({config.countRateLimit, config.countRateBurst}, {config.rateLimit, config.rateBurst});
        unsigned ticks = 0;
        zs::Service service(config, counts, docs, limiter, metrics);
        zs::Server::Hooks hooks;
        // On a hangup the documents are read again without a restart, and the counter is asked for
        // its maintenance.
        hooks.hangup = [&] {
            docs.reloadChanged();
            counts.maintainSoon();
        };
        hooks.tick = [&] {
            docs.reloadChanged();
            // The documents are looked at on every tick, the limiter's addresses on every
            // sixtieth, as pruning locks and walks each part of its table.
            if (++ticks % 60 == 0)
                limiter.prune();
        };
        hooks.stopping = [&] {
            // The time allowed for stopping runs from this moment, not from the later
            // counts.stop(). The steady clock keeps a change of the system time from moving the
            // deadline.
            counts.beginStop(std::chrono::steady_clock::now() + std::chrono::milliseconds(config.stopTimeoutMs));
        };
        zs::Server server(config, service, hooks);
        // The gauges refer to the server and the counter, so they are set once both exist and
        // before the server listens.
        metrics.connectionsOpen = [&] { return static_cast<int64_t>(server.limits().connections()); };
        metrics.unfinishedBytes = [&] { return server.limits().held(); };
        metrics.countsHeld = [&] { return counts.held(); };
        metrics.accepting = [&] { return counts.accepting() ? 1 : 0; };
        server.listen();
        std::cout << "zanbo-server: listening on " << config.listen << ":" << server.port() << " with "
                  << config.threads << " threads, up to " << server.limits().maxConnections() << " connections ("
                  << server.limits().maxPerAddress() << " per address), counts in " << counts.describe()
                  << (config.dashboardToken.empty() ? ", dashboard off" : ", dashboard at /dashboard") << std::endl;
        server.run();
        // Called after run() has returned, to learn what became of the counts still held.
        const zs::StopOutcome out = counts.stop();
        if (out.allWritten()) {
            std::cerr << "zanbo-server: stopped; every count is written" << std::endl;
            return 0;
        }
        std::cerr << "zanbo-server: stopped; the store did not take the counts of " << out.reports << " reports, "
                  << out.starts << " starts and " << out.online << " online announcements (and " << out.other
                  << " colour, tap-count, version and refusal counts) before the stop deadline; ";
        if (!out.keptIn.empty()) {
            std::cerr << "they are kept in " << out.keptIn << " and written at the next start" << std::endl;
            // Counts kept in the file are not lost, so this is still a success; status 1 is left
            // for counts that are gone.
            return 0;
        }
        std::cerr << "they are lost (" << out.keepError << ")" << std::endl;
        return 1;
    } catch (const std::exception &e) {
        std::cerr << "zanbo-server: " << e.what() << std::endl;
        return 1;
    }
}
