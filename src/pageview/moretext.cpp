// moretext ("more texts"): the word list editor's state.
#include "pageview/moretext.h"

#include "core/console.h"
#include "core/notices.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "core/wordlist.h"
#include "platform/ui/clipboardreader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {
// Edits a list of short words: a list model holds the rows, while the page state checks input,
// changes the model and writes the whole list back to the settings store. Words come from the
// store, the sheet or the clipboard; the last two pass checkWord(), while stored words are taken
// as decoded. An edit notes whether the list was empty, changes the model, calls changed() and
// then saves. The sheet and the removal question each work in two steps, with the row in question
// kept in a member between them.
constexpr int kNoticeMs = 1000;
} // namespace

// ---- WordListModel ----

int WordListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(m_words.size());
}

QVariant WordListModel::data(const QModelIndex &index, int role) const
{
    // Refuses invalid, foreign and out-of-range indexes, which keeps the at() below within the
    // list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole)
        return {};
    return m_words.at(index.row());
}

QHash<int, QByteArray> WordListModel::roleNames() const
{
    return {{Qt::DisplayRole, "word"}};
}

void WordListModel::setWords(const QStringList &words)
{
    beginResetModel();
    m_words = words;
    endResetModel();
}

void WordListModel::append(const QStringList &words)
{
    // An empty insertion would give a last row before the first, a range beginInsertRows() does
    // not accept.
    if (words.isEmpty())
        return;
    // The last row is inclusive: adding 2 words to 5 announces rows 5 to 6.
    beginInsertRows({}, int(m_words.size()), int(m_words.size() + words.size() - 1));
    m_words.append(words);
    endInsertRows();
}

void WordListModel::replace(int position, const QString &word)
{
    // The position is not checked here; submitSheet() makes sure that it lies within the list.
    m_words[position] = word;
    const QModelIndex at = index(position);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

void WordListModel::remove(int position)
{
    beginRemoveRows({}, position, position);
    m_words.removeAt(position);
    endRemoveRows();
}

// ---- MyTableLayoutPageState ----

MyTableLayoutPageState::MyTableLayoutPageState(QObject *parent) : QObject(parent) {}

// Returns the refusal to show, or an empty string when the word is accepted. Length is tested
// before content: "abcd" is refused for its length, "ab1" for its digit.
QString MyTableLayoutPageState::checkWord(const QString &word)
{
    // Chinese characters of the basic block and ASCII letters; anchored at the very end, so a
    // trailing line break is refused too.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[\\x{4e00}-\\x{9fa5}a-zA-Z]+")));
    if (word.isEmpty())
        return QStringLiteral("请输入内容");
    // Length in UTF-16 code units: a character outside the basic plane counts twice.
    if (word.size() < 1 || word.size() > 3)
        return QStringLiteral("请输入 1-3 个字符");
    if (!allowed.match(word).hasMatch())
        return QStringLiteral("请输入中英文字符");
    return {};
}

void MyTableLayoutPageState::changed(bool wasEmpty)
{
    // `wasEmpty` must be read before the model changes; going from 2 words to 1 emits nothing,
    // from 1 to 0 does.
    if (wasEmpty != empty())
        emit emptyChanged();
}

void MyTableLayoutPageState::loadList()
{
    const auto stored = SettingsStore::instance()->getString(settingkeys::list);
    if (!stored.has())
        return;
    const auto words = wordlist::decode(*stored.value);
    if (!words) {
        console::warn(QStringLiteral("word list: \"list\" is not a JSON array of strings; not loaded"));
        return;
    }
    // Nothing is saved after loading, since the words have just come from the store.
    const bool wasEmpty = empty();
    m_model.setWords(*words);
    changed(wasEmpty);
}

void MyTableLayoutPageState::saveList()
{
    SettingsStore::instance()->setString(settingkeys::list, wordlist::encode(words()));
}

void MyTableLayoutPageState::setFieldText(const QString &text)
{
    if (text == m_fieldText)
        return;
    m_fieldText = text;
    emit fieldTextChanged();
}

void MyTableLayoutPageState::setFieldError(const QString &error)
{
    if (error == m_fieldError)
        return;
    m_fieldError = error;
    emit fieldErrorChanged();
}

void MyTableLayoutPageState::setEditPosition(int position)
{
    // The label depends only on the sign of the position: going from -1 to 2 emits the signal,
    // from 2 to 5 does not.
    const QString before = sheetAction();
    m_editPosition = position;
    if (sheetAction() != before)
        emit sheetActionChanged();
}

QString MyTableLayoutPageState::sheetAction() const
{
    return m_editPosition < 0 ? QStringLiteral("添加") : QStringLiteral("保存");
}

void MyTableLayoutPageState::addToList()
{
    setEditPosition(-1);
    setFieldError({});
    emit openSheet();
}

void MyTableLayoutPageState::editListItem(int position)
{
    if (position < 0 || position >= words().size())
        return;
    // Text, position and error are set before the signal, so the sheet opens with its final
    // values.
    setFieldText(words().at(position));
    setEditPosition(position);
    setFieldError({});
    emit openSheet();
}

void MyTableLayoutPageState::submitSheet()
{
    QString refusal = checkWord(m_fieldText);
    // The limit applies to additions only; replacing a word in a full list keeps the count.
    if (refusal.isEmpty() && m_editPosition < 0 && words().size() >= kMaxWords)
        refusal = QStringLiteral("列表已满");
    // Set on success too, which clears the message of an earlier refusal.
    setFieldError(refusal);
    if (!refusal.isEmpty())
        return;
    // The upper bound tested below matters if the list shrank while the sheet was open, as
    // replace() indexes directly.
    const bool wasEmpty = empty();
    if (m_editPosition < 0)
        m_model.append({m_fieldText});
    else if (m_editPosition < words().size())
        m_model.replace(m_editPosition, m_fieldText);
    changed(wasEmpty);
    saveList();
    emit closeSheet();
}

void MyTableLayoutPageState::removeFromList(int position)
{
    if (position < 0 || position >= words().size())
        return;
    const bool wasEmpty = empty();
    m_model.remove(position);
    changed(wasEmpty);
    saveList();
}

void MyTableLayoutPageState::requestRemoval(int position)
{
    m_pendingRemoval = position;
    emit askRemoval();
}

void MyTableLayoutPageState::confirmRemoval()
{
    // The position is cleared before the removal, so a second confirmation passes -1, which
    // removeFromList() ignores.
    const int position = m_pendingRemoval;
    m_pendingRemoval = -1;
    removeFromList(position);
}

void MyTableLayoutPageState::cancelRemoval()
{
    m_pendingRemoval = -1;
}

void MyTableLayoutPageState::copyListToClipboard()
{
    if (empty())
        return;
    // The same encoding as the stored list, which importable() decodes again when it is pasted.
    QGuiApplication::clipboard()->setText(wordlist::encode(words()));
    Notices::instance()->show(QStringLiteral("已复制"), kNoticeMs);
}

// Returns all the words or none, and changes nothing itself; `why` may be null when the reason is
// not wanted.
std::optional<QStringList> MyTableLayoutPageState::importable(const QString &text, QString *why) const
{
    const auto refuse = [&](const QString &because) -> std::optional<QStringList> {
        if (why)
            *why = because;
        return std::nullopt;
    };
    // Tested before decoding, so an overlong text is never parsed.
    if (text.size() > kMaxImportChars)
        return refuse(QStringLiteral("the text is longer than %1 characters").arg(kMaxImportChars));
    const auto imported = wordlist::decode(text);
    if (!imported)
        return refuse(QStringLiteral("the text is not a JSON array of texts"));
    // Counts the words already present: with a full list only an empty array gets through.
    if (imported->size() > kMaxWords - words().size())
        return refuse(QStringLiteral("its %1 words and the list's %2 are more than the %3 the list takes")
                          .arg(imported->size())
                          .arg(words().size())
                          .arg(kMaxWords));
    // The same words the add sheet takes: a text that was not UTF-8 arrives with U+FFFD in it.
    for (qsizetype i = 0; i < imported->size(); ++i)
        if (const QString refusal = checkWord(imported->at(i)); !refusal.isEmpty())
            return refuse(QStringLiteral("word %1 is refused (%2)").arg(i + 1).arg(refusal));
    return imported;
}

void MyTableLayoutPageState::pasteFromClipboard()
{
    // The clipboard's owner may never answer: the page waits for it, the window does not.
    clipboard::readText(this, kMaxImportChars, [this](const clipboard::Read &read) { pasted(read); });
}

void MyTableLayoutPageState::pasted(const clipboard::Read &read)
{
    // A clipboard without text ends quietly, with neither notice nor console line.
    if (read.outcome == clipboard::Outcome::NoText)
        return;
    // Nothing changes unless the whole text is an array of words; no answer is no word list.
    // The notice is the same for every refusal; the console says which it was.
    QString why;
    std::optional<QStringList> imported;
    if (read.outcome == clipboard::Outcome::Text)
        imported = importable(read.text, &why);
    else if (read.outcome == clipboard::Outcome::TooLarge)
        why = QStringLiteral("the clipboard holds more than %1 characters").arg(kMaxImportChars);
    else
        why = QStringLiteral("the clipboard's owner did not answer within %1 ms").arg(clipboard::kAnswerMs);
    if (!imported) {
        console::warn(QStringLiteral("word list: nothing imported: %1").arg(why));
        Notices::instance()->show(QStringLiteral("无json"), kNoticeMs);
        return;
    }
    // Imported words go after the existing ones, and duplicates are kept.
    const bool wasEmpty = empty();
    m_model.append(*imported);
    changed(wasEmpty);
    // Saving precedes whenWritten(), so that the notice waits for this write.
    saveList();
    // The notice belongs to the window: it still tells the user once this page is gone.
    SettingsStore::instance()->whenWritten(Notices::instance(), [] {
        Notices::instance()->show(QStringLiteral("已写入"), kNoticeMs);
    });
}
