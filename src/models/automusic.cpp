// automusic ("built-in sounds"): the built-in sound list's state.
#include "models/automusic.h"

#include "core/pageplayer.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

#include <QVariantMap>

// Keeps the choice among the packaged sounds in step with the settings store and previews it. One
// static table, built on first use, feeds both the rows handed to QML and the check in choose(),
// so a tapped value outside the table changes nothing. loadSelectedMusic() takes the stored value
// unchecked; until it is called, the mark stays on the value set in the header. choose() moves the
// mark first, then stores the value, then turns to the player.
MyHomePageState::MyHomePageState(QObject *parent)
    : QObject(parent), m_player(new PagePlayer)
{
}

MyHomePageState::~MyHomePageState()
{
    m_player->release();
}

const QList<BuiltinSound> &MyHomePageState::builtinSounds()
{
    static const QList<BuiltinSound> sounds = [] {
        const struct {
            const char *label;
            const char *stem;
            bool preview;
        } table[] = {
            {"清脆", "qingcui", true},   {"低沉(默认)", "muyu", true}, {"水滴", "shuidi", true},
            {"okay", "okay", true},      {"~~叮~", "ding", false},     {"咚~", "dong", false},
            {"你干嘛", "ngm", true},     {"卡带", "error", true},      {"飞盘", "feipan", true},
            {"放屁", "fenpi", true},     {"只因", "gee", true},        {"娇喘", "jiaochuan", true},
            {"喵~~", "miao", true},      {"哞~~", "mou", true},        {"气泡", "qipao", true},
            {"惊讶", "jingya", true},    {"解压", "jieya", true},      {"叮咚", "dingdong", true},
            {"打鼾", "hang", true},      {"wow", "wow", true},         {"咩~~", "yang", true},
            {"啊哈", "ah", true},        {"驴叫", "lu", true},
        };
        QList<BuiltinSound> out;
        for (const auto &row : table)
            out.append({QString::fromUtf8(row.label),
                        QStringLiteral("audio/%1.mp3").arg(QLatin1String(row.stem)), row.preview});
        return out;
    }();
    return sounds;
}

QVariantList MyHomePageState::sounds() const
{
    QVariantList rows;
    for (const BuiltinSound &sound : builtinSounds()) {
        // For "audio/qingcui.mp3", mid(6) gives "qingcui.mp3" and chopped(4) gives "qingcui". Both
        // counts depend on the prefix and suffix built in builtinSounds(), so a change there has
        // to be made here too.
        const QString stem = sound.value.mid(6).chopped(4); // between "audio/" and ".mp3"
        rows.append(QVariantMap{{QStringLiteral("label"), sound.label},
                                {QStringLiteral("value"), sound.value},
                                {QStringLiteral("rowName"), QStringLiteral("soundRow_") + stem},
                                {QStringLiteral("radioName"), QStringLiteral("soundRadio_") + stem}});
    }
    return rows;
}

void MyHomePageState::loadSelectedMusic()
{
    // With nothing stored this becomes an empty string, which matches no row.
    m_currentSound = SettingsStore::instance()->getString(settingkeys::selectmusic).valueOr(QString());
    emit currentSoundChanged();
}

void MyHomePageState::saveSelectedMusic(const QString &value)
{
    SettingsStore::instance()->setString(settingkeys::selectmusic, value);
}

void MyHomePageState::choose(const QString &value)
{
    // Choosing the marked row again neither writes the setting nor repeats the preview.
    if (value == m_currentSound)
        return;
    const auto &all = builtinSounds();
    const auto sound = std::find_if(all.begin(), all.end(),
                                    [&](const BuiltinSound &s) { return s.value == value; });
    if (sound == all.end())
        return;
    m_currentSound = value;
    emit currentSoundChanged();
    saveSelectedMusic(value);
    // "ding" and "dong" end here: they are marked and stored, but not played, and an earlier
    // preview is left running.
    if (!sound->preview)
        return;
    // One preview at a time: the new one replaces the one still playing.
    if (m_player->sounding())
        m_player->stop();
    m_player->playAsset(value);
}
