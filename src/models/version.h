// version: the version page's state, the release or beta document it loads.
#pragma once

#include "core/http.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The version page: fetches the release or the beta version document and shows its members.
class DataListPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // true: release document, false: beta document.
    Q_PROPERTY(bool switchValue READ switchValue NOTIFY switchValueChanged)
    Q_PROPERTY(QString switchSubtitle READ switchSubtitle NOTIFY switchValueChanged)
    Q_PROPERTY(QString documentUrl READ documentUrl NOTIFY documentUrlChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY documentChanged)
    // The four information rows: maps with "title", "subtitle", "trailing", "objectName".
    Q_PROPERTY(QVariantList infoRows READ infoRows NOTIFY documentChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY documentChanged)
    Q_PROPERTY(QString downloadHost READ downloadHost NOTIFY documentChanged)

public:
    explicit DataListPageState(QObject *parent = nullptr);

    bool switchValue() const { return m_switchValue; }
    QString switchSubtitle() const;
    QString documentUrl() const { return m_documentUrl; }
    bool loaded() const { return !m_documents.isEmpty(); }
    QVariantList infoRows() const;
    QString downloadUrl() const;
    QString downloadHost() const;
    QJsonObject document() const { return m_documents.value(0); }

    // A version document is a few short texts; a larger answer fails the load.
    static constexpr qint64 kMaxDocumentBytes = 16 * 1024;

    static QString releaseDocumentUrl();
    static QString betaDocumentUrl();
    // Only web addresses with a host go to the system's opener: the address comes from a server
    // over plain HTTP and must not be able to start a local file or another program.
    static bool isOpenableAddress(const QString &address);

    Q_INVOKABLE void loadData();
    // The user flipped the switch.
    Q_INVOKABLE void setSwitchOn(bool on);
    Q_INVOKABLE void openurl(const QString &address);
    Q_INVOKABLE void launchUrl(const QString &address);

signals:
    void switchValueChanged();
    void documentUrlChanged();
    void documentChanged();
    // A load ended; `shown` tells whether its document now fills the rows.
    void loadFinished(bool shown);

private:
    // A load's outcome, made on the network thread.
    struct Loaded
    {
        std::optional<QJsonObject> document;
        QString encoded; // the document as stored under "data"
        QString failure; // for the console
    };
    static Loaded decode(http::Answer &&answer);
    // `release`: the switch value the load was made for.
    void onLoaded(const Loaded &loaded, bool release);
    QString member(const char *name) const;

    QList<QJsonObject> m_documents; // empty, or the one document shown
    bool m_switchValue = false;
    QString m_documentUrl;
};
