#include "core/appconfig.h"

#include "core/console.h"
#include "core/regularfile.h"
#include "core/settingsstore.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <optional>

namespace {
std::optional<AppConfig> g_config;
constexpr qint64 kMaxConfigBytes = 64 * 1024;

struct Field {
    const char *jsonName;
    const char *envName;
    QString AppConfig::*member;
    bool address; // an http or https address
};

const Field kFields[] = {
    {"statsUrl", "ZANBO_STATS_URL", &AppConfig::statsUrl, true},
    {"reportUrl", "ZANBO_REPORT_URL", &AppConfig::reportUrl, true},
    {"betaUrl", "ZANBO_BETA_URL", &AppConfig::betaUrl, true},
    {"appKey", "ZANBO_APPKEY", &AppConfig::appKey, false},
    {"defaultSoundUrl", "ZANBO_SOUND_URL", &AppConfig::defaultSoundUrl, true},
    {"siteQrUrl", "ZANBO_SITE_QR_URL", &AppConfig::siteQrUrl, true},
    {"fallbackPictureUrl", "ZANBO_FALLBACK_PICTURE_URL", &AppConfig::fallbackPictureUrl, true},
};

// Servers and pictures are asked for over the web only, as sounds are: a file: or any other
// address would have the program read or send what it should not.
bool webAddress(const QString &text)
{
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Takes `value` for the field unless it is an address that is not a web address.
void take(AppConfig &c, const Field &f, const QString &value, const QString &from)
{
    if (f.address && !webAddress(value)) {
        console::warn(QStringLiteral("config: %1 in %2 is not an http or https address; it is not used")
                          .arg(QLatin1String(f.jsonName), from));
        return;
    }
    c.*(f.member) = value;
}

// Base addresses are joined with paths that start with "/".
QString trimBase(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}
} // namespace

AppConfig AppConfig::defaults()
{
    // Placeholder hosts under the reserved ".example" domain: they never resolve, so a build
    // that was not configured for real servers sends nothing anywhere.
    AppConfig c;
    c.statsUrl = QStringLiteral("http://stats.zanbo.example");
    c.reportUrl = QStringLiteral("http://report.zanbo.example");
    c.betaUrl = QStringLiteral("http://beta.zanbo.example");
    c.appKey = QStringLiteral("3c9e1a7d5b0f2e8c4a6d1b9f7e3c5a20");
    c.defaultSoundUrl = QStringLiteral("http://www.zanbo.example/ss.mp3");
    c.siteQrUrl = QStringLiteral("http://file.zanbo.example/0l9rfsPI");
    c.fallbackPictureUrl = QStringLiteral("http://www.zanbo.example/assets/img/about-01.jpg");
    return c;
}

QString AppConfig::defaultConfigFile()
{
    return QFileInfo(SettingsStore::defaultFilePath()).absolutePath() + QStringLiteral("/config.json");
}

AppConfig AppConfig::load(const QString &configFile)
{
    AppConfig c = defaults();
    // A few addresses and a key: anything longer, or anything but a regular file, is not one.
    const regularfile::Result file = regularfile::read(configFile, kMaxConfigBytes);
    if (file.outcome == regularfile::Outcome::NotRegular || file.outcome == regularfile::Outcome::TooLarge) {
        console::warn(QStringLiteral("config: %1 is %2; using defaults")
                          .arg(configFile, file.outcome == regularfile::Outcome::TooLarge
                                               ? QStringLiteral("larger than %1 bytes").arg(kMaxConfigBytes)
                                               : QStringLiteral("not a regular file")));
    } else if (file.outcome == regularfile::Outcome::Read) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.data);
        if (doc.isObject()) {
            const QJsonObject o = doc.object();
            for (const Field &f : kFields) {
                const QJsonValue v = o.value(QLatin1String(f.jsonName));
                if (v.isString())
                    take(c, f, v.toString(), configFile);
            }
        } else {
            console::warn(QStringLiteral("config: %1 is not a JSON object; using defaults").arg(configFile));
        }
    }
    for (const Field &f : kFields) {
        const QByteArray env = qgetenv(f.envName);
        if (!env.isEmpty())
            take(c, f, QString::fromUtf8(env), QLatin1String(f.envName));
    }
    c.statsUrl = trimBase(c.statsUrl);
    c.reportUrl = trimBase(c.reportUrl);
    c.betaUrl = trimBase(c.betaUrl);
    static const QRegularExpression keyForm(QStringLiteral("^[0-9a-f]{32}$"));
    if (!keyForm.match(c.appKey).hasMatch())
        console::warn(QStringLiteral("config: the application key is not 32 lower-case hex digits"));
    return c;
}

const AppConfig &AppConfig::get()
{
    if (!g_config)
        g_config = load(defaultConfigFile());
    return *g_config;
}

void AppConfig::reload()
{
    g_config = load(defaultConfigFile());
}
