// urlplay: the network sound page's state.
#include "models/urlplay.h"

#include "core/audio/audio.h"
#include "core/http.h"
#include "core/notices.h"
#include "core/pageplayer.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {
const QString kSaved = QStringLiteral("已保存音乐路径。");
const QString kNotSaved = QStringLiteral("无法保存此音乐路径。");
const QString kNotPlayable = QStringLiteral("无法播放此音乐文件。");

// Plays `address` on a player of its own and reports once whether it started. The player is
// held by nobody: it plays to the end and is then deleted; one that never starts is stopped.
void startCheckPlayer(const QString &address, int timeoutMs, std::function<void(bool)> done)
{
    auto *player = new PagePlayer;
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](bool ok) {
        if (*answered)
            return;
        *answered = true;
        done(ok);
    };
    auto *giveUp = new QTimer(player);
    giveUp->setSingleShot(true);
    QObject::connect(player->audio(), &AudioPlayer::started, player, [answer, giveUp] {
        giveUp->stop();
        answer(true);
    });
    QObject::connect(player->audio(), &AudioPlayer::failed, player, [answer, giveUp] {
        giveUp->stop();
        answer(false);
    });
    QObject::connect(giveUp, &QTimer::timeout, player, [answer, player] {
        player->stop();
        answer(false);
    });
    player->playUrl(address);
    giveUp->start(timeoutMs);
    player->release();
}
} // namespace

UrlMusicPageState::UrlMusicPageState(QObject *parent) : QObject(parent), m_player(new PagePlayer) {}

UrlMusicPageState::~UrlMusicPageState()
{
    m_player->stop();
    m_player->release();
}

void UrlMusicPageState::load_musicurl()
{
    m_address = SettingsStore::instance()->getString(settingkeys::musicurl).valueOr(QString());
    emit addressChanged();
}

void UrlMusicPageState::setAddress(const QString &address)
{
    if (m_address && *m_address == address)
        return;
    m_address = address;
    emit addressChanged();
}

bool UrlMusicPageState::isPlayableAddress(const QString &address)
{
    const QUrl url(address);
    const QString scheme = url.scheme(); // QUrl gives it in lower case
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void UrlMusicPageState::checkAndPlayMusic(const QString &address, std::function<void(bool)> done)
{
    // Other schemes (file:, data:, ...) would let the address reach local files or other
    // handlers; this page is for web addresses only.
    if (!isPlayableAddress(address)) {
        done(false);
        return;
    }
    http::Request request;
    request.method = http::Method::Head;
    request.request.setUrl(QUrl(address));
    request.request.setMaximumRedirectsAllowed(http::kMaxRedirects);
    // The request's time-out bounds the wait for a silent server.
    const int startTimeoutMs = s_startTimeoutMs;
    http::send(std::move(request), nullptr, [address, startTimeoutMs, done = std::move(done)](const http::Answer &answer) {
        if (answer.error != QNetworkReply::NoError || answer.status != 200 || !answer.answered()) {
            done(false);
            return;
        }
        startCheckPlayer(address, startTimeoutMs, done);
    });
}

void UrlMusicPageState::savemusicurl(const QString &address)
{
    SettingsStore::instance()->setString(settingkeys::musicurl, address);
}

void UrlMusicPageState::save()
{
    if (!m_address) {
        Notices::instance()->show(kNotSaved);
        return;
    }
    const QString address = *m_address;
    checkAndPlayMusic(address, [address](bool ok) {
        if (!ok) {
            Notices::instance()->show(kNotSaved);
            return;
        }
        savemusicurl(address);
        SettingsStore::instance()->whenWritten(nullptr, [] { Notices::instance()->show(kSaved); });
    });
}

void UrlMusicPageState::play()
{
    if (!m_address) {
        Notices::instance()->show(kNotPlayable);
        return;
    }
    const QString address = *m_address;
    QPointer<UrlMusicPageState> self(this);
    checkAndPlayMusic(address, [self, address](bool ok) {
        if (!ok) {
            Notices::instance()->show(kNotPlayable);
            return;
        }
        // The page player goes with the page; a page closed meanwhile plays nothing more.
        if (self)
            self->m_player->playUrl(address);
    });
}
