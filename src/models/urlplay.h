// urlplay: the network sound page's state.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class PagePlayer;

// The network sound page: an address is stored under "musicurl" once it answers HEAD with 200
// and starts playing. Only http and https addresses are fetched or played.
class UrlMusicPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // What the text field shows; empty while the page holds no address.
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
public:
    // How long a check player may take to start playing.
    static constexpr int kStartTimeoutMs = 30000;
    // Tests: a shorter wait than kStartTimeoutMs.
    static void setStartTimeoutMs(int ms) { s_startTimeoutMs = ms; }

    explicit UrlMusicPageState(QObject *parent = nullptr);
    // Stops the page player; check players play on.
    ~UrlMusicPageState() override;

    Q_INVOKABLE void load_musicurl();
    // Calls `done` with whether `address` answers HEAD with 200 and a fresh check player starts
    // playing it. That player plays on to the end and is then released. Works without a page.
    static void checkAndPlayMusic(const QString &address, std::function<void(bool)> done);
    static void savemusicurl(const QString &address);
    // The buttons "保存" and "播放".
    Q_INVOKABLE void save();
    Q_INVOKABLE void play();

    QString address() const { return m_address.value_or(QString()); }
    bool hasAddress() const { return m_address.has_value(); }
    void setAddress(const QString &address);
    // Whether the address may be fetched at all: an http or https URI with a host.
    static bool isPlayableAddress(const QString &address);

signals:
    void addressChanged();

private:
    static inline int s_startTimeoutMs = kStartTimeoutMs;
    std::optional<QString> m_address; // none until the store has answered
    PagePlayer *m_player = nullptr;
};
