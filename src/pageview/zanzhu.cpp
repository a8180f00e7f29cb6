// zanzhu ("sponsor"): the sponsor page's state and its network picture.
#include "pageview/zanzhu.h"

#include "core/appconfig.h"
#include "core/console.h"
#include "core/fetchedpictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

// Loads the page's picture on construction and works through two addresses, with the attempt
// number deciding which one is current. A successful fetch puts the decoded image into
// FetchedPictures and publishes the source it returns; a failed fetch, or a failure reported by
// the page, moves to the next attempt until none is left. This object owns the stored picture and
// drops it on replacement, failure and destruction.
ZhzuListPageState::ZhzuListPageState(QObject *parent)
    : QObject(parent)
{
    fetch();
}

ZhzuListPageState::~ZhzuListPageState()
{
    FetchedPictures::drop(m_source);
}

QString ZhzuListPageState::siteAddress() const
{
    switch (m_attempt) {
    case 0: return AppConfig::get().siteQrUrl;
    case 1: return AppConfig::get().fallbackPictureUrl;
    default: return {};
    }
}

std::optional<QImage> ZhzuListPageState::decode(http::Answer &&answer)
{
    if (!answer.answered() || answer.status != 200)
        return std::nullopt;
    // The buffer reads the answer's body in place, so the body must outlive the reader.
    QBuffer buffer(&answer.body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return std::nullopt;
    // Keeps the proportions: 2048 x 4096 is decoded as 1024 x 2048.
    if (size.width() > kDecodedWidth)
        reader.setScaledSize(size.scaled(kDecodedWidth, kMaxPictureSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

void ZhzuListPageState::fetch()
{
    http::Request request;
    request.request.setUrl(QUrl(siteAddress()));
    request.maxBytes = kMaxPictureBytes;
    http::send(std::move(request), this, &ZhzuListPageState::decode, [this](std::optional<QImage> image) {
        if (!image)
            return pictureFailed();
        FetchedPictures::drop(m_source);
        m_source = FetchedPictures::put(*image);
        emit siteSourceChanged();
    });
}

void ZhzuListPageState::pictureFailed()
{
    if (broken())
        return;
    // Logged before the attempt number moves on, since siteAddress() depends on it.
    console::warn(QStringLiteral("sponsor page: could not load ") + siteAddress());
    FetchedPictures::drop(std::exchange(m_source, QString()));
    ++m_attempt;
    emit siteSourceChanged();
    if (!broken())
        fetch();
}
