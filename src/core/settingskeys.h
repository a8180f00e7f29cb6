#pragma once

#include <QString>

// Every key of the settings store, named once here with its type and the value its readers take
// when it is missing (a reader that takes another value says so where it reads). The file keeps
// them under SettingsStore::kPrefix.
namespace settingkeys {
// integer: the tap count (0)
inline const QString tapCount = QStringLiteral("tapCount");
// floating-point: the strike sound's playback speed, 1.0 is normal (fallback::speed)
inline const QString speedMultiplier = QStringLiteral("speedMultiplier");
// text: the wooden fish picture, "assets/images/<name>.png" (fallback::imageName)
inline const QString selectedImageName = QStringLiteral("selectedImageName");
// text: which strike sound, one of the values in `soundkind` (soundkind::packaged)
inline const QString selectedOption = QStringLiteral("selectedOption");
// text: the packaged sound, an asset path such as "audio/muyu.mp3" (fallback::packagedSound)
inline const QString selectmusic = QStringLiteral("selectmusic");
// text: the local sound file (empty)
inline const QString musicPath = QStringLiteral("musicPath");
// text: the network sound's address (the configured default sound address)
inline const QString musicurl = QStringLiteral("musicurl");
// text: kept by the sound source page, read back by it only (empty)
inline const QString autofile = QStringLiteral("autofile");
// boolean: the automatic strike "帮我敲" (on)
inline const QString isHelpme = QStringLiteral("isHelpme");
// boolean: the fish's light flag after its last long press, the menu's "数据" switch
// (fallback::light)
inline const QString isLight = QStringLiteral("isLight");
// boolean: the menu page's sound switch (on)
inline const QString isSoundOn = QStringLiteral("_isSoundOno");
// text: the floating text below 100 strikes (fallback::autoText)
inline const QString autoText = QStringLiteral("autoText");
// text: a copy of autoText that nothing reads
inline const QString savenumber = QStringLiteral("savenumber");
// text: menu page text settings (fallback::moreText, empty, empty)
inline const QString moretext = QStringLiteral("moretext");
inline const QString aboutText = QStringLiteral("aboutText");
inline const QString isavedNumber = QStringLiteral("isavedNumber");
// text: the word list, a JSON array of texts (core/wordlist.h); missing: the word "Error"
inline const QString list = QStringLiteral("list");
// boolean: which version document the version page loads (off: release)
inline const QString switchValue = QStringLiteral("switchValue");
// text: the last version document loaded, JSON; nothing reads it
inline const QString data = QStringLiteral("data");
// boolean: the tray's "记住位置": start where the last drag left the window (off: at the corner)
inline const QString rememberPlace = QStringLiteral("rememberPlace");
// text: where the last drag left the window, "x,y" in logical pixels of the desktop; read only
// while rememberPlace is on (missing or malformed: the corner)
inline const QString windowPlace = QStringLiteral("windowPlace");

// The values of "selectedOption".
namespace soundkind {
inline const QString packaged = QStringLiteral("demusic");
inline const QString localFile = QStringLiteral("localmusic");
inline const QString network = QStringLiteral("urlmusic");
} // namespace soundkind

// What readers take for a missing key, where it is more than an empty text, 0 or off.
namespace fallback {
inline constexpr double speed = 1.0;
// No long press stored yet: the fish is drawn black.
inline constexpr bool light = true;
inline const QString imageName = QStringLiteral("muyu");
inline const QString packagedSound = QStringLiteral("audio/muyu.mp3");
inline const QString autoText = QStringLiteral("Bug");
inline const QString moreText = QStringLiteral("平安");
} // namespace fallback
} // namespace settingkeys
