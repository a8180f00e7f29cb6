// zanzhu ("sponsor"): the sponsor page's state and its network picture.
#pragma once

#include "core/http.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The sponsor page's network picture: the site's QR code, then the fallback picture once the QR
// code has failed, then nothing (the page shows a broken-picture placeholder). Each is fetched
// through the program's HTTP client, with its cap on the answer and its time-out for the whole
// transfer, and decoded off the window thread.
class ZhzuListPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The picture to show, empty while it loads.
    Q_PROPERTY(QString siteSource READ siteSource NOTIFY siteSourceChanged)
    Q_PROPERTY(bool broken READ broken NOTIFY siteSourceChanged)
    // Where the picture being fetched or shown comes from.
    Q_PROPERTY(QString siteAddress READ siteAddress NOTIFY siteSourceChanged)
public:
    // A QR code is a few kilobytes; a photo as wide as the page a few hundred.
    static constexpr qint64 kMaxPictureBytes = 2 * 1024 * 1024;
    // Larger pictures are refused before they are decoded; wider ones are decoded smaller.
    static constexpr int kMaxPictureSide = 8192;
    static constexpr int kDecodedWidth = 1024;

    explicit ZhzuListPageState(QObject *parent = nullptr);
    ~ZhzuListPageState() override;

    QString siteSource() const { return m_source; }
    bool broken() const { return m_attempt >= 2; }
    QString siteAddress() const;

    // The picture now shown could not be loaded: go on to the next one.
    Q_INVOKABLE void pictureFailed();

    // The picture in an answer, or nothing when the answer is no picture the page would show.
    static std::optional<QImage> decode(http::Answer &&answer);

signals:
    void siteSourceChanged();

private:
    void fetch();

    int m_attempt = 0; // 0: site QR code, 1: fallback picture, 2: both failed
    QString m_source;
};
