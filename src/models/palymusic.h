// palymusic ("play music", a local file): the local sound file page's state.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class PagePlayer;

// The local sound file page: a typed or picked path is stored under "musicPath" once the file
// exists and has played for a second on the page's own player.
class MyMusicPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // What the text field shows; empty while the page holds no path.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // The file dialog's one filter: the label shown, then the patterns it uses.
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    // The filter's label alone, for a dialog that would show the patterns with it.
    Q_PROPERTY(QString filterLabel READ filterLabel CONSTANT)
public:
    static constexpr int kPreviewMs = 1000;

    explicit MyMusicPageState(QObject *parent = nullptr);
    // A check under way keeps the player until its preview has been stopped.
    ~MyMusicPageState() override;

    Q_INVOKABLE void loadMusicPath();
    // The file dialog's result (it is opened by the page and never blocks the window).
    Q_INVOKABLE void pickMusic(const QUrl &chosen);
    // Calls `done` with whether `path` names an existing file, after playing it for a second.
    void checkMusicPath(const QString &path, std::function<void(bool)> done);
    static void saveMusicPath(const QString &path);
    // The button "保存".
    Q_INVOKABLE void save();

    QString path() const { return m_path.value_or(QString()); }
    bool hasPath() const { return m_path.has_value(); }
    void setPath(const QString &path);
    static QStringList nameFilters();
    static QString filterLabel();

signals:
    void pathChanged();

private:
    std::optional<QString> m_path; // none until the store has answered
    PagePlayer *m_player = nullptr;
};
