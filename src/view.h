// view: the menu page's state and the floating text page's state.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QValidator>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

// A callback taking one text, handed by a page to the page it opens.
class TextCallback : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the page that opens the text page")
public:
    explicit TextCallback(std::function<void(const QString &)> function, QObject *parent = nullptr)
        : QObject(parent), m_function(std::move(function)) {}

    Q_INVOKABLE void call(const QString &text) { if (m_function) m_function(text); }

private:
    std::function<void(const QString &)> m_function;
};

// The menu: a copy of the settings taken when the page is first shown, the two values it edits
// itself (custom text, auto-strike flag), the switch that stores everything, and the exits.
class MenuPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool soundOn READ soundOn NOTIFY changed)
    Q_PROPERTY(bool helpMe READ helpMe NOTIFY changed)
    Q_PROPERTY(bool light READ light NOTIFY changed)
    Q_PROPERTY(QString customText READ customText NOTIFY changed)
    Q_PROPERTY(double speed READ speed NOTIFY changed)
    Q_PROPERTY(QString sourceKind READ sourceKind NOTIFY changed)
    Q_PROPERTY(qint64 tapCount READ tapCount NOTIFY changed)
    Q_PROPERTY(QString imageName READ imageName NOTIFY changed)
    // Texts of the rows.
    Q_PROPERTY(QString wordListTitle READ wordListTitle NOTIFY changed)
    Q_PROPERTY(QString lightSubtitle READ lightSubtitle NOTIFY changed)
    Q_PROPERTY(QString soundTitle READ soundTitle NOTIFY changed)
    Q_PROPERTY(QString helpMeTitle READ helpMeTitle NOTIFY changed)
    Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
public:
    explicit MenuPageState(QObject *parent = nullptr);
    ~MenuPageState() override;

    // Reads every value from the store in one redraw.
    Q_INVOKABLE void loadSettings();
    // Writes the nine keys one after another, each after the previous reached the disk.
    Q_INVOKABLE void saveSettings();
    Q_INVOKABLE void navigateToSelectImageScreen();
    // Re-reads the picture name and redraws.
    Q_INVOKABLE void redraw();

    // The switches.
    Q_INVOKABLE void lightSwitchToggled(bool position);
    Q_INVOKABLE void helpMeSwitchToggled(bool position);
    // Ends the program at once, after the store has finished the writes already made.
    Q_INVOKABLE void exitProgram();

    // Rows that open pages.
    Q_INVOKABLE void openTextPage();
    Q_INVOKABLE void openImagePage();

    // The floating text page's callback.
    void setCustomText(const QString &text);

    bool soundOn() const { return m_values->soundOn; }
    bool helpMe() const { return m_values->helpMe; }
    bool light() const { return m_values->light; }
    QString customText() const { return m_values->customText; }
    double speed() const { return m_values->speed; }
    QString sourceKind() const { return m_sourceKind; }
    qint64 tapCount() const { return m_tapCount; }
    QString imageName() const { return m_imageName; }

    QString wordListTitle() const;
    QString lightSubtitle() const;
    QString soundTitle() const;
    QString helpMeTitle() const;
    QString speedText() const;
    QString countText() const;

    // Values the save writes back; shared with a save in progress so it can finish after the
    // page has gone.
    struct Values {
        bool soundOn = true;
        bool helpMe = false;
        bool light = true; // the fish's colour while none is stored (black)
        QString customText = QStringLiteral("Bug");
        QString carriedA;   // "isavedNumber"
        QString carriedB;   // "aboutText"
        QString carriedC;   // "moretext"
        double speed = 1.0;
    };

signals:
    void changed();

private:
    std::shared_ptr<Values> m_values;
    QString m_sourceKind = QStringLiteral("demusic");
    qint64 m_tapCount = 0;
    QString m_imageName;
    TextCallback *m_textCallback = nullptr;
};

// The field's input rules: at most 20 characters, and only Chinese characters, ASCII letters,
// the ASCII comma and the space, or else the whole text is emptied.
class TextRules
{
public:
    static constexpr int kMaxLength = 20;
    // The content after an edit that turned `before` into `after`.
    static QString apply(const QString &before, const QString &after);
};

// Applies TextRules to every edit of the text field before it is shown.
class TextRulesValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    void setCurrent(const QString &text) { m_current = text; }
    State validate(QString &input, int &pos) const override;

private:
    QString m_current;
};

// The floating text page: edits the custom text and hands every change to its opener.
class TextPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString initialText READ initialText WRITE setInitialText NOTIFY initialTextChanged)
    Q_PROPERTY(QObject *callback READ callback WRITE setCallback NOTIFY callbackChanged)
    Q_PROPERTY(QValidator *validator READ validator CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
public:
    explicit TextPageState(QObject *parent = nullptr);

    QString initialText() const { return m_initialText; }
    void setInitialText(const QString &text);
    QObject *callback() const { return m_callback; }
    void setCallback(QObject *callback);
    QValidator *validator() const { return m_validator; }
    QString text() const { return m_text; }

    // The field's content after an edit (the rules have already been applied).
    Q_INVOKABLE void contentChanged(const QString &text);
    // "保存": hands the current content to the opener and closes the page.
    Q_INVOKABLE void save();

signals:
    void initialTextChanged();
    void callbackChanged();
    void textChanged();

private:
    void callBack(const QString &text);

    QString m_initialText;
    QString m_text;
    QPointer<QObject> m_callback;
    TextRulesValidator *m_validator;
};
