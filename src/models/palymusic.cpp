// palymusic ("play music", a local file): the local sound file page's state.
#include "models/palymusic.h"

#include "core/notices.h"
#include "core/pageplayer.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {
const QString kSaved = QStringLiteral("已保存音乐路径。");
const QString kNotSaved = QStringLiteral("无法保存此音乐路径。");
} // namespace

MyMusicPageState::MyMusicPageState(QObject *parent) : QObject(parent), m_player(new PagePlayer) {}

MyMusicPageState::~MyMusicPageState()
{
    m_player->release();
}

void MyMusicPageState::loadMusicPath()
{
    m_path = SettingsStore::instance()->getString(settingkeys::musicPath).valueOr(QString());
    emit pathChanged();
}

void MyMusicPageState::pickMusic(const QUrl &chosen)
{
    const QString file = chosen.toLocalFile();
    if (file.isEmpty())
        return;
    setPath(QDir::toNativeSeparators(file));
}

void MyMusicPageState::setPath(const QString &path)
{
    if (m_path && *m_path == path)
        return;
    m_path = path;
    emit pathChanged();
}

void MyMusicPageState::checkMusicPath(const QString &path, std::function<void(bool)> done)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        done(false);
        return;
    }
    m_player->playFile(path);
    // Not tied to the page: a check under way finishes even if the page is closed.
    QPointer<PagePlayer> player(m_player);
    QTimer::singleShot(kPreviewMs, [player, done = std::move(done)] {
        if (player)
            player->stop();
        // Any existing file passes, whether or not it could be played.
        done(true);
    });
}

void MyMusicPageState::saveMusicPath(const QString &path)
{
    SettingsStore::instance()->setString(settingkeys::musicPath, path);
}

void MyMusicPageState::save()
{
    if (!m_path) {
        Notices::instance()->show(kNotSaved);
        return;
    }
    const QString path = *m_path;
    checkMusicPath(path, [path](bool ok) {
        if (!ok) {
            Notices::instance()->show(kNotSaved);
            return;
        }
        saveMusicPath(path);
        SettingsStore::instance()->whenWritten(nullptr, [] { Notices::instance()->show(kSaved); });
    });
}

QString MyMusicPageState::filterLabel()
{
    return QStringLiteral("Audios (*.aac,*.midi,*.mp3,*.ogg,*.wav)");
}

QStringList MyMusicPageState::nameFilters()
{
    // The label with the patterns *.aac;*.midi;... after it: the native dialogs take the
    // patterns from the last parentheses and, with HideNameFilterDetails, show only the text
    // before them. Qt's own dialog shows the whole text, so the page gives it the label alone to
    // show (DialogHost.filterLabel); it reads the patterns from the first "(", and the space
    // after the last "(" keeps "*.aac" a clean pattern there.
    return {filterLabel() + QStringLiteral(" ( *.aac *.midi *.mp3 *.ogg *.wav)")};
}
