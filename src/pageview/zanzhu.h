#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The sponsor page's network picture: the site's QR code, then the fallback picture once the QR
// code has failed, then nothing (the page shows a broken-picture placeholder).
class ZhzuListPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString siteSource READ siteSource NOTIFY siteSourceChanged)
    Q_PROPERTY(bool broken READ broken NOTIFY siteSourceChanged)
public:
    explicit ZhzuListPageState(QObject *parent = nullptr);

    QString siteSource() const;
    bool broken() const { return m_attempt >= 2; }

    // The picture now shown could not be loaded: go on to the next one.
    Q_INVOKABLE void pictureFailed();

signals:
    void siteSourceChanged();

private:
    int m_attempt = 0; // 0: site QR code, 1: fallback picture, 2: both failed
};
