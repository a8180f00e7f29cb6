#include "version.h"

#include "appconfig.h"
#include "console.h"
#include "http.h"
#include "settingsstore.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

namespace {
const char *const kSwitchKey = "switchValue";
const char *const kDataKey = "data";

struct InfoRow {
    const char *titleMember;
    const char *subtitle;
    const char *trailingMember;
};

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
    const SettingRead<bool> stored = store->getBool(QLatin1String(kSwitchKey));
    if (!stored.ok) {
        console::warn(QStringLiteral("version page: \"switchValue\" is not a boolean"));
        emit loadFinished(false);
        return;
    }
    const bool on = stored.valueOr(false);
    const QString address = on ? releaseDocumentUrl() : betaDocumentUrl();
    if (on != m_switchValue) {
        m_switchValue = on;
        emit switchValueChanged();
    }
    if (address != m_documentUrl) {
        m_documentUrl = address;
        emit documentUrlChanged();
    }

    // Loads are not cancelled: each answer is handled when it arrives, so the load that
    // completes last decides what the rows show.
    QNetworkReply *reply = http::client()->get(QNetworkRequest(QUrl(address)));
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReply(reply); });
}

void DataListPageState::onReply(QNetworkReply *reply)
{
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() != 200) {
        console::log(QStringLiteral("Failed to load data"));
        emit loadFinished(false);
        return;
    }

    // Decoded as UTF-8 whatever the answer declares; a byte that is not UTF-8 fails the load.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(reply->readAll());
    if (utf8.hasError()) {
        console::warn(QStringLiteral("version page: the document is not UTF-8"));
        emit loadFinished(false);
        return;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        console::warn(QStringLiteral("version page: the document is not a JSON object"));
        emit loadFinished(false);
        return;
    }

    const QJsonObject doc = json.object();
    m_documents = {doc};
    emit documentChanged();

    if (!doc.value(QLatin1String("download")).isString()) {
        console::warn(QStringLiteral("version page: \"download\" is not a string; the document is not kept"));
        emit loadFinished(true);
        return;
    }
    SettingsStore::instance()->setString(QLatin1String(kDataKey),
                                         QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)));
    emit loadFinished(true);
}

void DataListPageState::setSwitchOn(bool on)
{
    SettingsStore::instance()->setBool(QLatin1String(kSwitchKey), on);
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
    launchUrl(address);
    console::log(address);
}

void DataListPageState::launchUrl(const QString &address)
{
    console::log(QStringLiteral("Opened URL: ") + address);
    // The opener answers later, after the caller has gone on.
    QTimer::singleShot(0, this, [address] {
        if (!isOpenableAddress(address) || !QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode)))
            console::log(QStringLiteral("Could not launch ") + address);
    });
}
