#include "RePo.h"

#include "appconfig.h"
#include "console.h"
#include "http.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

#include <optional>

namespace {

const QByteArray kFormContentType = QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8");

// HTML form encoding of one name or value: UTF-8, space as "+", unreserved bytes kept, every
// other byte as %XX in upper case.
QByteArray formComponent(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    const QByteArray bytes = text.toUtf8();
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-'
            || b == '.' || b == '_' || b == '~') {
            out += char(b);
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0xf];
        }
    }
    return out;
}

// The HTTP status is not looked at: an answer with any status counts as answered, only a
// failed transfer does not.
bool answered(const QNetworkReply *reply)
{
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const int e = reply->error();
    const bool statusError = (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
                             || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
    return e == QNetworkReply::NoError || statusError;
}

// The body as strict UTF-8, then JSON; only an object is an answer.
std::optional<QJsonObject> decodeObject(const QByteArray &body, QString *why)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (utf8.hasError()) {
        *why = QStringLiteral("the answer is not UTF-8");
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        *why = QStringLiteral("the answer is not JSON (%1)").arg(error.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *why = QStringLiteral("the answer is not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

// Runs `done` once the reply has finished, then frees it.
void whenFinished(QNetworkReply *reply, std::function<void(QNetworkReply *)> done)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        done(reply);
        reply->deleteLater();
    });
}

void announce(const QString &type, const char *name)
{
    const AppConfig &config = AppConfig::get();
    const QUrl url(config.statsUrl + QStringLiteral("/api.php?type=") + type + QStringLiteral("&appkey=")
                   + config.appKey);
    QNetworkReply *reply = http::client()->get(QNetworkRequest(url));
    whenFinished(reply, [name](QNetworkReply *r) {
        if (!answered(r))
            console::warn(QStringLiteral("%1 failed: %2").arg(QLatin1String(name), r->errorString()));
    });
}

} // namespace

void Getadd::sendRequest()
{
    announce(QStringLiteral("add"), "Getadd");
}

void GetOnline::sendRequest()
{
    announce(QStringLiteral("addOnlineNumber"), "GetOnline");
}

QByteArray Masterpost::formBody(const QString &content, const QString &other, const QString &color)
{
    const std::pair<const char *, QString> fields[] = {
        {"version", QStringLiteral("1.4")},
        {"content", content},
        {"appkey", AppConfig::get().appKey},
        {"other", other},
        {"color", color},
    };
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += formComponent(QLatin1String(name)) + '=' + formComponent(value);
    }
    return body;
}

void Masterpost::sendRequest(const QString &content, const QString &other, const QString &color,
                             std::function<void(const QJsonObject &)> onObject)
{
    QNetworkRequest request(QUrl(AppConfig::get().reportUrl + QStringLiteral("/app/muyu/repo.php")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kFormContentType);
    QNetworkReply *reply = http::client()->post(request, formBody(content, other, color));
    whenFinished(reply, [onObject = std::move(onObject)](QNetworkReply *r) {
        if (!answered(r)) {
            console::warn(QStringLiteral("Masterpost failed: %1").arg(r->errorString()));
            return;
        }
        QString why;
        const auto object = decodeObject(r->readAll(), &why);
        if (!object) {
            console::warn(QStringLiteral("Masterpost failed: %1").arg(why));
            return;
        }
        if (onObject)
            onObject(*object);
    });
}
