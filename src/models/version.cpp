// version: the version page's state, the release or beta document it loads.
#include "models/version.h"

#include "core/appconfig.h"
#include "core/console.h"
#include "core/http.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

namespace {

// Fetches one of two JSON documents, chosen by a stored switch, and turns it into rows and a
// download address for QML. loadData() reads the switch and sends the request, decode() checks the
// answer off the page's thread and packs it into a Loaded, and onLoaded() publishes it and stores
// its text. Each request carries the switch value it was made for, so an answer that no longer
// fits the switch is dropped. The row and download getters read the document on each call and keep
// no copies, so documentChanged is what makes QML ask again.
struct InfoRow {
    const char *titleMember;
    const char *subtitle;
    const char *trailingMember;
};

// Titles and trailing texts are member names looked up in the document, while the subtitles are
// fixed. The first row thus shows the value of "appName" as its title and that of "version" at its
// end. The order here also sets the object names, infoRow1 to infoRow4.
const InfoRow kInfoRows[] = {
    {"appName", "服务器版本号", "version"},
    {"packageName", "开发环境", "buildNumber"},
    {"buildSignature", "构建日期", "installerStore"},
    {"appbuild", "更新日志", "newlog"},
};
} // namespace

DataListPageState::DataListPageState(QObject *parent)
    : QObject(parent)
{
}

QString DataListPageState::releaseDocumentUrl()
{
    return AppConfig::get().reportUrl + QStringLiteral("/app/muyu/version.json");
}

QString DataListPageState::betaDocumentUrl()
{
    return AppConfig::get().betaUrl + QStringLiteral("/app/version.json");
}

QString DataListPageState::switchSubtitle() const
{
    return m_switchValue ? QStringLiteral("release") : QStringLiteral("beta");
}

QString DataListPageState::member(const char *name) const
{
    // A missing member or one that is not a string shows as an empty text.
    return document().value(QLatin1String(name)).toString();
}

QVariantList DataListPageState::infoRows() const
{
    QVariantList rows;
    // No rows before the first document. After that there is one for each table entry, even if its
    // members are missing.
    if (!loaded())
        return rows;
    int n = 0;
    for (const InfoRow &r : kInfoRows) {
        rows.append(QVariantMap{
            {QStringLiteral("title"), member(r.titleMember)},
            {QStringLiteral("subtitle"), QString::fromUtf8(r.subtitle)},
            {QStringLiteral("trailing"), member(r.trailingMember)},
            {QStringLiteral("objectName"), QStringLiteral("infoRow%1").arg(++n)},
        });
    }
    return rows;
}

QString DataListPageState::downloadUrl() const
{
    return member("download");
}

QString DataListPageState::downloadHost() const
{
    return QUrl(downloadUrl()).host();
}

void DataListPageState::loadData()
{
    SettingsStore *store = SettingsStore::instance();
    // A switch that was never stored counts as off, which selects the beta document.
    const bool on = store->getBool(settingkeys::switchValue).valueOr(false);
    const QString address = on ? releaseDocumentUrl() : betaDocumentUrl();
    // m_switchValue has to be current before the request goes out, because onLoaded() compares the
    // answer's switch value with it.
    if (on != m_switchValue) {
        m_switchValue = on;
        emit switchValueChanged();
    }
    if (address != m_documentUrl) {
        m_documentUrl = address;
        emit documentUrlChanged();
    }

    // Loads are not cancelled: each answer is handled when it arrives, so of the loads for the
    // document the switch still chooses, the one that completes last decides what the rows show.
    // The document is decoded on the network thread.
    http::Request request;
    request.request.setUrl(QUrl(address));
    request.maxBytes = kMaxDocumentBytes;
    http::send(std::move(request), this, &DataListPageState::decode,
               [this, on](const Loaded &loaded) { onLoaded(loaded, on); });
}

DataListPageState::Loaded DataListPageState::decode(http::Answer &&answer)
{
    Loaded out;
    // Each early return leaves out.document empty, and onLoaded() takes that as the failure. An
    // answer over the limit of 16384 bytes gets a message of its own.
    if (answer.status != 200 || !answer.answered()) {
        out.failure = answer.tooLarge ? QStringLiteral("version page: the document is larger than %1 bytes")
                                            .arg(kMaxDocumentBytes)
                                      : QStringLiteral("Failed to load data");
        return out;
    }
    // Decoded as UTF-8 whatever the answer declares; a byte that is not UTF-8 fails the load.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(answer.body);
    if (utf8.hasError()) {
        out.failure = QStringLiteral("version page: the document is not UTF-8");
        return out;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON with an array at the top, such as [1], is refused as well, since members are
    // looked up by name.
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        out.failure = QStringLiteral("version page: the document is not a JSON object");
        return out;
    }
    out.document = json.object();
    // The text to store is written anew from the parsed object, so the server's spacing does not
    // reach the settings.
    out.encoded = QString::fromUtf8(QJsonDocument(*out.document).toJson(QJsonDocument::Compact));
    return out;
}

void DataListPageState::onLoaded(const Loaded &loaded, bool release)
{
    // If a release load is under way and the switch goes to beta, release is true and
    // m_switchValue false, so the answer is dropped. If the switch has gone back to release by
    // then, the answer is used.
    if (release != m_switchValue) {
        // The switch has moved since: this answer would show and keep the other document.
        console::log(QStringLiteral("version page: dropped the %1 document, the switch now says %2")
                         .arg(release ? QStringLiteral("release") : QStringLiteral("beta"), switchSubtitle()));
        emit loadFinished(false);
        return;
    }
    // m_documents is not touched here, so a failed reload leaves the earlier document in the rows.
    if (!loaded.document) {
        // This compares with the literal set in decode(). Changing the wording in one place only
        // would turn the plain log entry into a warning.
        if (loaded.failure == QLatin1String("Failed to load data"))
            console::log(loaded.failure);
        else
            console::warn(loaded.failure);
        emit loadFinished(false);
        return;
    }

    const QJsonObject &doc = *loaded.document;
    // Replaces the list instead of appending, because document() reads the first entry.
    m_documents = {doc};
    emit documentChanged();

    // The document is already shown at this point, so loadFinished still reports true. Only the
    // stored copy under "data" is left as it was.
    if (!doc.value(QLatin1String("download")).isString()) {
        console::warn(QStringLiteral("version page: \"download\" is not a string; the document is not kept"));
        emit loadFinished(true);
        return;
    }
    SettingsStore::instance()->setString(settingkeys::data, loaded.encoded);
    emit loadFinished(true);
}

void DataListPageState::setSwitchOn(bool on)
{
    // Written first because loadData() takes the switch from the store, not from the member.
    // Setting the value it already has still starts a new load.
    SettingsStore::instance()->setBool(settingkeys::switchValue, on);
    if (on != m_switchValue) {
        m_switchValue = on;
        emit switchValueChanged();
    }
    loadData();
}

bool DataListPageState::isOpenableAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme(); // QUrl keeps schemes in lower case
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void DataListPageState::openurl(const QString &address)
{
    // The launch is deferred, so the address logged below comes before a possible "Could not
    // launch" line.
    launchUrl(address);
    console::log(address);
}

void DataListPageState::launchUrl(const QString &address)
{
    // Logged before the address is checked or opened, so this line alone does not show that the
    // launch worked.
    console::log(QStringLiteral("Opened URL: ") + address);
    // The opener answers later, after the caller has gone on.
    QTimer::singleShot(0, this, [address] {
        // The check comes first, so a refused address never reaches the desktop's opener and is
        // logged like a failed launch.
        if (!isOpenableAddress(address) || !QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode)))
            console::log(QStringLiteral("Could not launch ") + address);
    });
}
