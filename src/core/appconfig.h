#pragma once

#include <QString>

// Built-in configuration: server addresses, the application key and the picture addresses.
// Compiled-in defaults, overridden by "config.json" beside the settings file, then by
// environment variables (ZANBO_STATS_URL, ZANBO_REPORT_URL, ...).
struct AppConfig {
    QString statsUrl;          // start and online announcements
    QString reportUrl;         // strike reports, release version document
    QString betaUrl;           // beta version document
    QString appKey;            // sent with the announcements and the report
    QString defaultSoundUrl;   // strike sound when "urlmusic" is chosen and no address is stored
    QString siteQrUrl;         // sponsor page: the site's QR picture
    QString fallbackPictureUrl;// sponsor page: shown when the QR picture cannot be loaded

    static AppConfig defaults();
    // The configuration of this process (loaded once).
    static const AppConfig &get();
    // Tests: reload from the file and the environment now.
    static void reload();
    // Load from an explicit file (may be missing) and the environment.
    static AppConfig load(const QString &configFile);
    static QString defaultConfigFile();
};
