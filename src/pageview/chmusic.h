// chmusic ("choose music"): the sound source page's state.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The sound source page: where the strike sound comes from (built-in sound, local file or
// network address). A choice is stored at once and opens the page that picks the actual sound.
class MySubPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The marked row's kind: "demusic", "localmusic" or "urlmusic"; anything else marks none.
    Q_PROPERTY(QString currentSource READ currentSource NOTIFY changed)
    // Subtitle of the row "内置".
    Q_PROPERTY(QString builtinName READ zhenze1 NOTIFY changed)
public:
    explicit MySubPageState(QObject *parent = nullptr);

    Q_INVOKABLE void loadSelectedOption();
    // Writes "selectedOption", waits for the file, then writes "autofile" back and waits again.
    void saveSelectedOption(const QString &kind, std::function<void()> done);
    Q_INVOKABLE QString zhenze1() const;
    Q_INVOKABLE void navigateToSelectImageScreen();

    // The radio button of a row was pressed.
    Q_INVOKABLE void choose(const QString &kind);
    // The row was tapped outside its radio button: opens the row's page if it is the marked one.
    Q_INVOKABLE void openIfChosen(const QString &kind);
    // The back row was tapped (it pops the page itself).
    Q_INVOKABLE void remindToSave();

    QString currentSource() const { return m_currentSource; }
    // The page that picks a source of this kind, relative to the QML module.
    static QString pageFor(const QString &kind);

signals:
    void changed();

private:
    QString m_currentSource;                       // null until the store says otherwise
    QString m_autofile;                            // written back unchanged on every choice
    QString m_storedMusic = QStringLiteral("muyu");
};
