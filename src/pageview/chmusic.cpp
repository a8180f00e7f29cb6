// chmusic ("choose music"): the sound source page's state.
#include "pageview/chmusic.h"

#include "core/navigator.h"
#include "core/notices.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QPointer>
#include <QRegularExpression>

// Keeps track of which kind of sound source is marked and leads to the page that picks the sound.
// loadSelectedOption() fills the cached values from the settings store; choose() moves the mark,
// saves it through two chained writes and only then opens the page. Loading has to come before a
// choice, since saving writes the cached autofile text back.
MySubPageState::MySubPageState(QObject *parent) : QObject(parent) {}

void MySubPageState::loadSelectedOption()
{
    const SettingsStore *store = SettingsStore::instance();
    const auto option = store->getString(settingkeys::selectedOption);
    const auto autofile = store->getString(settingkeys::autofile);
    const auto music = store->getString(settingkeys::selectmusic);
    m_currentSource = option.valueOr(QString());
    m_autofile = autofile.valueOr(QString());
    m_storedMusic = music.valueOr(QString());
    emit changed();
}

void MySubPageState::saveSelectedOption(const QString &kind, std::function<void()> done)
{
    SettingsStore::instance()->setString(settingkeys::selectedOption, kind);
    // The writes go on even if the page is closed meanwhile; only `done` belongs to the page.
    QPointer<MySubPageState> self(this);
    // Copied now because the callback may run after the page is destroyed.
    const QString autofile = m_autofile;
    SettingsStore::instance()->whenWritten(nullptr, [self, autofile, done = std::move(done)] {
        SettingsStore::instance()->setString(settingkeys::autofile, autofile);
        SettingsStore::instance()->whenWritten(nullptr, [self, done] {
            if (self)
                done();
        });
    });
}

QString MySubPageState::zhenze1() const
{
    // Every match is removed, so "audio/muyu.mp3" becomes "muyu"; the stored text stays whole
    // because a copy is edited.
    static const QRegularExpression folderAndSuffix(QStringLiteral("audio\\/|\\.mp3"));
    QString name = m_storedMusic;
    return name.remove(folderAndSuffix);
}

void MySubPageState::navigateToSelectImageScreen()
{
    Navigator::instance()->pushWoodenFish();
}

void MySubPageState::choose(const QString &kind)
{
    if (kind == m_currentSource)
        return;
    m_currentSource = kind;
    emit changed();
    // Capturing the bare `this` holds up because saveSelectedOption() calls `done` only while the
    // page exists.
    saveSelectedOption(kind, [this, kind] {
        // A later choice made while this one was being written wins.
        if (m_currentSource == kind)
            Navigator::instance()->push(pageFor(kind));
    });
}

void MySubPageState::openIfChosen(const QString &kind)
{
    // The mark may be any stored text, and a kind without a page must not be pushed.
    if (kind == m_currentSource && !pageFor(kind).isEmpty())
        Navigator::instance()->push(pageFor(kind));
}

void MySubPageState::remindToSave()
{
    Notices::instance()->show(QStringLiteral("记得保存"), 4000);
}

QString MySubPageState::pageFor(const QString &kind)
{
    if (kind == settingkeys::soundkind::packaged)
        return QStringLiteral("models/automusicPage.qml");
    if (kind == settingkeys::soundkind::localFile)
        return QStringLiteral("models/MyMusicPage.qml");
    if (kind == settingkeys::soundkind::network)
        return QStringLiteral("models/urlMusicPage.qml");
    return {};
}
