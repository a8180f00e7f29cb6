// automusic ("built-in sounds"): the built-in sound list's state.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class PagePlayer;

// One packaged sound of the built-in list.
struct BuiltinSound {
    QString label;  // as the row shows it
    QString value;  // stored under "selectmusic": "audio/" + stem + ".mp3"
    bool preview;   // whether choosing it plays it
};

// The built-in sound list: choosing a row stores it at once and plays it on the page's own
// player at normal speed.
class MyHomePageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // The marked row's stored value; a value of no row marks none.
    Q_PROPERTY(QString currentSound READ currentSound NOTIFY currentSoundChanged)
    // The rows, in order: {label, value, rowName, radioName}.
    Q_PROPERTY(QVariantList sounds READ sounds CONSTANT)
public:
    explicit MyHomePageState(QObject *parent = nullptr);
    // A preview that is still playing plays on to its end.
    ~MyHomePageState() override;

    static const QList<BuiltinSound> &builtinSounds();

    Q_INVOKABLE void loadSelectedMusic();
    void saveSelectedMusic(const QString &value);
    // A row was tapped (or its radio button pressed).
    Q_INVOKABLE void choose(const QString &value);

    QString currentSound() const { return m_currentSound; }
    QVariantList sounds() const;

signals:
    void currentSoundChanged();

private:
    QString m_currentSound = QStringLiteral("audio/muyu.mp3");
    PagePlayer *m_player = nullptr;
};
