// moretext ("more texts"): the word list editor's state.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace clipboard {
struct Read;
}

// The words shown by the word list editor, one row each. Appends and removals are announced
// row by row, so a list view keeps its place and only builds the rows it shows.
class WordListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QStringList &words() const { return m_words; }
    void setWords(const QStringList &words);
    void append(const QStringList &words);
    void replace(int position, const QString &word);
    void remove(int position);

private:
    QStringList m_words;
};

// State of the word list editor: the floating text's word list, stored under "list" as a compact
// JSON array of strings after every change; the add/edit sheet with its shared text field and
// the word rule; the confirmation before a row is removed; export to and import from the
// clipboard.
class MyTableLayoutPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *model READ model CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    // The sheet's text field, kept from one sheet to the next.
    Q_PROPERTY(QString fieldText READ fieldText WRITE setFieldText NOTIFY fieldTextChanged)
    // Why the word in the text field was refused; empty when it was not.
    Q_PROPERTY(QString fieldError READ fieldError NOTIFY fieldErrorChanged)
    // The sheet's button: "添加" for a new word, "保存" for an edited one.
    Q_PROPERTY(QString sheetAction READ sheetAction NOTIFY sheetActionChanged)
public:
    // Clipboard texts longer than this (UTF-16 code units) are refused as not being a word list:
    // the largest list written out, even with every character escaped, stays well below it.
    static constexpr qsizetype kMaxImportChars = 64 * 1024;
    // The most words the list takes by adding or importing: the list is stored in the settings
    // file, which every strike rewrites whole.
    static constexpr qsizetype kMaxWords = 1000;

    explicit MyTableLayoutPageState(QObject *parent = nullptr);

    Q_INVOKABLE void loadList();
    Q_INVOKABLE void saveList();
    // Opens the add sheet.
    Q_INVOKABLE void addToList();
    // Loads the word into the text field and opens the edit sheet for its position.
    Q_INVOKABLE void editListItem(int position);
    Q_INVOKABLE void removeFromList(int position);
    Q_INVOKABLE void copyListToClipboard();
    Q_INVOKABLE void pasteFromClipboard();

    // The sheet's button: checks the word rule, then adds or saves and closes the sheet.
    Q_INVOKABLE void submitSheet();
    // A row was swiped away: ask before removing it.
    Q_INVOKABLE void requestRemoval(int position);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();

    QAbstractItemModel *model() { return &m_model; }
    const QStringList &words() const { return m_model.words(); }
    bool empty() const { return m_model.words().isEmpty(); }
    QString fieldText() const { return m_fieldText; }
    void setFieldText(const QString &text);
    QString fieldError() const { return m_fieldError; }
    QString sheetAction() const;
    int pendingRemoval() const { return m_pendingRemoval; }

    // The refusal text for a typed word, or an empty text when the word is accepted.
    static QString checkWord(const QString &word);
    // The words of a clipboard text, when it is a JSON array of words that each pass the word
    // rule and that the list still has room for; nothing otherwise, and `why` for the console.
    std::optional<QStringList> importable(const QString &text, QString *why = nullptr) const;

signals:
    void emptyChanged();
    void fieldTextChanged();
    void fieldErrorChanged();
    void sheetActionChanged();
    void openSheet();
    void closeSheet();
    void askRemoval();

private:
    void pasted(const clipboard::Read &read);
    void setFieldError(const QString &error);
    void setEditPosition(int position);
    void changed(bool wasEmpty);

    WordListModel m_model;
    QString m_fieldText;
    QString m_fieldError;
    int m_editPosition = -1; // -1: the sheet adds a word
    int m_pendingRemoval = -1;
};
