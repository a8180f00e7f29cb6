// RePo ("reports"): the requests to the statistics server: announcements and the strike report.
#include "RePo.h"

#include "core/appconfig.h"
#include "core/console.h"
#include "core/http.h"

#include <QJsonDocument>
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
    // Worst case, every byte becomes "%XX", so the buffer need not grow.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Unsigned, so that the shift below gives a table index from 0 to 15: byte e6 is written
        // as "%E6".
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

// The body as strict UTF-8, then JSON; only an object is an answer.
std::optional<QJsonObject> decodeObject(const QByteArray &body, QString *why)
{
    // Stateless makes a sequence cut off at the end of the body an error instead of being held
    // back for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing into a QString runs the conversion; decode() alone returns a lazy object, and
    // hasError() would have nothing to report yet.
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

void announce(const QString &type, const char *name)
{
    const AppConfig &config = AppConfig::get();
    http::Request request;
    request.request.setUrl(QUrl(config.statsUrl + QStringLiteral("/api.php?type=") + type
                                + QStringLiteral("&appkey=") + config.appKey));
    // The HTTP status is not looked at: an answer with any status counts as answered, only a
    // failed transfer does not.
    http::send(std::move(request), nullptr, [name](const http::Answer &answer) {
        // A dropped request was said once by the client, not once per request.
        if (!answer.answered() && !answer.dropped)
            console::warn(QStringLiteral("%1 failed: %2").arg(QLatin1String(name), answer.failure()));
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
    // The array order is the order in the body. Empty texts are still sent, as in "other=".
    const std::pair<const char *, QString> fields[] = {
        {"version", QStringLiteral("1.4")},
        {"content", content},
        {"appkey", AppConfig::get().appKey},
        {"other", other},
        {"color", color},
    };
    QByteArray body;
    for (const auto &[name, value] : fields) {
        // The separator goes before each field except the first, giving
        // "version=1.4&content=a+b&appkey=..." for the content "a b".
        if (!body.isEmpty())
            body += '&';
        body += formComponent(QLatin1String(name)) + '=' + formComponent(value);
    }
    return body;
}

void Masterpost::sendRequest(const QString &content, const QString &other, const QString &color,
                             std::function<void(const QJsonObject &)> onObject)
{
    http::Request request;
    request.method = http::Method::Post;
    request.request.setUrl(QUrl(AppConfig::get().reportUrl + QStringLiteral("/app/muyu/repo.php")));
    request.request.setHeader(QNetworkRequest::ContentTypeHeader, kFormContentType);
    request.body = formBody(content, other, color);
    struct Outcome {
        std::optional<QJsonObject> object;
        QString why;
        bool dropped = false;
    };
    // Decoded on the network thread; the window thread only sees the object or the reason.
    http::send(
        std::move(request), nullptr,
        [](http::Answer &&answer) {
            Outcome out;
            out.dropped = answer.dropped;
            if (!answer.answered())
                out.why = answer.failure();
            else
                out.object = decodeObject(answer.body, &out.why);
            return out;
        },
        [onObject = std::move(onObject)](Outcome out) {
            if (!out.object) {
                if (!out.dropped)
                    console::warn(QStringLiteral("Masterpost failed: %1").arg(out.why));
                return;
            }
            if (onObject)
                onObject(*out.object);
        });
}
