// zanbo-server: counts starts, online announcements and strike reports from the program, serves
// its release and beta version documents, and shows the counts on a dashboard.
#include "config.h"
#include "counters.h"
#include "docs.h"
#include "ratelimit.h"
#include "server.h"
#include "service.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace {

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
    if (const char *env = std::getenv("ZANBO_SERVER_CONFIG"))
        configFile = env;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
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
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const zs::Config config = zs::loadConfig(configFile);
        std::filesystem::create_directories(config.dataDir);
        zs::VersionDocs docs(config.dataDir, config.report, config.beta);
        docs.loadAll();
        std::unique_ptr<zs::Store> store = config.database.empty()
            ? zs::openSqlite(config.dataDir + "/zanbo.sqlite")
            : zs::openPostgres(config.database);
        if (checkOnly) {
            std::cout << "zanbo-server: the settings, the version documents and " << store->describe()
                      << " are good" << std::endl;
            return 0;
        }
        zs::Aggregator counts(std::move(store), config.threads, config.flushIntervalMs);
        zs::RateLimiter limiter(config.rateLimit, config.rateBurst);
        unsigned ticks = 0;
        counts.setTick([&] {
            docs.reloadChanged();
            if (++ticks % 60 == 0)
                limiter.prune();
        });
        zs::Service service(config, counts, docs, limiter);
        zs::Server server(config, service, [&] { docs.reloadChanged(); });
        server.listen();
        std::cout << "zanbo-server: listening on " << config.listen << ":" << server.port() << " with "
                  << config.threads << " threads, counts in " << counts.describe()
                  << (config.dashboardToken.empty() ? ", dashboard off" : ", dashboard at /dashboard") << std::endl;
        server.run();
        if (!counts.stop())
            return 1;
        std::cerr << "zanbo-server: stopped; every count is written" << std::endl;
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "zanbo-server: " << e.what() << std::endl;
        return 1;
    }
}
