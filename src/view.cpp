// view: the menu page's state and the floating text page's state.
#include "view.h"

#include "core/navigator.h"
#include "core/numbertext.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "pageview/viewdraw.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QRegularExpression>

#include <array>

namespace {
using Values = MenuPageState::Values;
using SaveStep = void (*)(SettingsStore &, const Values &);

// The save's writes, in the order they reach the disk.
constexpr std::array<SaveStep, 9> kSaveSteps = {
    [](SettingsStore &s, const Values &v) { s.setDouble(settingkeys::speedMultiplier, v.speed); },
    [](SettingsStore &s, const Values &v) { s.setBool(settingkeys::isLight, v.light); },
    [](SettingsStore &s, const Values &v) { s.setString(settingkeys::moretext, v.carriedC); },
    [](SettingsStore &s, const Values &v) { s.setBool(settingkeys::isHelpme, v.helpMe); },
    [](SettingsStore &s, const Values &v) { s.setString(settingkeys::autoText, v.customText); },
    [](SettingsStore &s, const Values &v) { s.setBool(settingkeys::isSoundOn, v.soundOn); },
    [](SettingsStore &s, const Values &v) { s.setString(settingkeys::savenumber, v.customText); },
    [](SettingsStore &s, const Values &v) { s.setString(settingkeys::aboutText, v.carriedB); },
    [](SettingsStore &s, const Values &v) { s.setString(settingkeys::isavedNumber, v.carriedA); },
};

// One write, then the next once it is on disk. Each write takes the value the page holds at
// that moment; the chain goes on if the page is closed meanwhile, so no key is left behind.
void runSaveStep(std::shared_ptr<Values> values, QPointer<MenuPageState> page, std::size_t step)
{
    if (step == kSaveSteps.size()) {
        if (page)
            page->redraw();
        return;
    }
    SettingsStore *store = SettingsStore::instance();
    kSaveSteps[step](*store, *values);
    store->whenWritten(store, [values, page, step] { runSaveStep(values, page, step + 1); });
}
} // namespace

// ---- MenuPageState ----

MenuPageState::MenuPageState(QObject *parent)
    : QObject(parent), m_values(std::make_shared<Values>())
{
    m_textCallback = new TextCallback([this](const QString &text) { setCustomText(text); }, this);
    QQmlEngine::setObjectOwnership(m_textCallback, QQmlEngine::CppOwnership);
}

MenuPageState::~MenuPageState() = default;

void MenuPageState::loadSettings()
{
    SettingsStore *store = SettingsStore::instance();
    const auto option = store->getString(settingkeys::selectedOption);
    const auto speed = store->getDouble(settingkeys::speedMultiplier);
    const auto moreText = store->getString(settingkeys::moretext);
    const auto soundOn = store->getBool(settingkeys::isSoundOn);
    const auto helpMe = store->getBool(settingkeys::isHelpme);
    const auto light = store->getBool(settingkeys::isLight);
    const auto aboutText = store->getString(settingkeys::aboutText);
    const auto autoText = store->getString(settingkeys::autoText);
    const auto savedNumber = store->getString(settingkeys::isavedNumber);
    const auto tapCount = store->getInt(settingkeys::tapCount);
    Values &v = *m_values;
    v.speed = speed.valueOr(1.0);
    v.carriedC = moreText.valueOr(settingkeys::fallback::moreText);
    v.soundOn = soundOn.valueOr(true);
    v.helpMe = helpMe.valueOr(true);
    // Missing, it is the colour the fish shows, so that a save of other settings keeps it.
    v.light = light.valueOr(settingkeys::fallback::light);
    v.carriedB = aboutText.valueOr(QString());
    v.customText = autoText.valueOr(settingkeys::fallback::autoText);
    v.carriedA = savedNumber.valueOr(QString());
    m_tapCount = tapCount.valueOr(0);
    m_sourceKind = option.valueOr(settingkeys::soundkind::packaged);
    redraw();
}

void MenuPageState::saveSettings()
{
    runSaveStep(m_values, this, 0);
}

void MenuPageState::navigateToSelectImageScreen()
{
    Navigator::instance()->pushWoodenFish();
}

void MenuPageState::redraw()
{
    // The picture name is the one value read anew at every redraw.
    SelectedImageName::init();
    m_imageName = SelectedImageName::value().value_or(QString());
    emit changed();
}

void MenuPageState::lightSwitchToggled(bool position)
{
    // The flag takes the negation of the switch's new position, i.e. keeps its value: the
    // switch springs back and the flag only gets stored.
    m_values->light = !position;
    redraw();
    saveSettings();
    navigateToSelectImageScreen();
}

void MenuPageState::helpMeSwitchToggled(bool position)
{
    m_values->helpMe = position;
    redraw();
    saveSettings();
}

void MenuPageState::exitProgram()
{
    // Nothing of the menu is saved, but writes the user already made must not be lost.
    SettingsStore::instance()->flush();
    QCoreApplication::exit(0);
}

void MenuPageState::openTextPage()
{
    Navigator::instance()->push(QStringLiteral("textPage.qml"),
                                {{QStringLiteral("initialText"), m_values->customText},
                                 {QStringLiteral("callback"), QVariant::fromValue<QObject *>(m_textCallback)}});
}

void MenuPageState::openImagePage()
{
    Navigator::instance()->push(QStringLiteral("pageview/MyImageSelectionPage.qml"));
}

void MenuPageState::setCustomText(const QString &text)
{
    m_values->customText = text;
    redraw();
    saveSettings();
}

QString MenuPageState::wordListTitle() const
{
    return m_values->customText + QStringLiteral("/100");
}

QString MenuPageState::lightSubtitle() const
{
    return m_values->light ? QStringLiteral("挂载") : QStringLiteral("保存");
}

QString MenuPageState::soundTitle() const
{
    return m_values->soundOn ? QStringLiteral("开") : QStringLiteral("关");
}

QString MenuPageState::helpMeTitle() const
{
    return m_values->helpMe ? QStringLiteral("开") : QStringLiteral("关");
}

QString MenuPageState::speedText() const
{
    return doubleText(m_values->speed) + QStringLiteral(" x");
}

QString MenuPageState::countText() const
{
    return QString::number(m_tapCount) + QStringLiteral(" 次");
}

// ---- the text page ----

QString TextRules::apply(const QString &before, const QString &after)
{
    // Characters, not UTF-16 units.
    const auto length = [](const QString &s) { return s.toUcs4().size(); };
    QString text = after;
    if (length(text) > kMaxLength) {
        if (length(before) == kMaxLength) {
            text = before; // full: the insertion is refused
        } else {
            const QList<uint> characters = text.toUcs4();
            text = QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), kMaxLength);
        }
    }
    // Anchored at both ends of the text (a trailing line break must not slip through).
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[\\x{4e00}-\\x{9fa5}a-zA-Z, ]+")));
    if (!allowed.match(text).hasMatch())
        text.clear();
    return text;
}

QValidator::State TextRulesValidator::validate(QString &input, int &pos) const
{
    if (input == m_current)
        return Acceptable;
    const QString result = TextRules::apply(m_current, input);
    if (result == input)
        return Acceptable;
    if (result == m_current) // refused: the cursor goes back to where it was
        pos -= int(input.size() - m_current.size());
    input = result;
    pos = qBound(0, pos, int(result.size()));
    return Acceptable;
}

TextPageState::TextPageState(QObject *parent)
    : QObject(parent), m_validator(new TextRulesValidator(this))
{
}

void TextPageState::setInitialText(const QString &text)
{
    if (text == m_initialText && text == m_text)
        return;
    m_initialText = text;
    m_text = text;
    m_validator->setCurrent(text);
    emit initialTextChanged();
    emit textChanged();
}

void TextPageState::setCallback(QObject *callback)
{
    if (callback == m_callback)
        return;
    m_callback = callback;
    emit callbackChanged();
}

void TextPageState::contentChanged(const QString &text)
{
    if (text == m_text)
        return; // not a real change
    m_text = text;
    m_validator->setCurrent(text);
    emit textChanged();
    callBack(text);
}

void TextPageState::save()
{
    callBack(m_text);
    Navigator::instance()->pop();
}

void TextPageState::callBack(const QString &text)
{
    if (auto *callback = qobject_cast<TextCallback *>(m_callback.data()))
        callback->call(text);
}
