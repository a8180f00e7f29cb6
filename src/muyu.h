// muyu ("wooden fish"): the wooden fish view's state, the strike and the tap counter.
#pragma once

#include "core/processwide.h"
#include "core/settingsstore.h"

#include <QAbstractAnimation>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class AudioPlayer;
class WoodenFishState;

// A linear run of the shrink value from one number to another, applied straight to the view:
// cheaper per strike than a QVariantAnimation, which goes through QVariant and key values.
class ShrinkAnimation : public QAbstractAnimation
{
public:
    ShrinkAnimation(QObject *parent, std::function<void(double)> apply);
    // Stops what runs and starts from `from` to `to` in `durationMs`.
    void run(double from, double to, int durationMs);
    int duration() const override { return m_duration; }

protected:
    void updateCurrentTime(int currentTime) override;

private:
    std::function<void(double)> m_apply;
    double m_from = 0.0;
    double m_to = 0.0;
    int m_duration = 0;
};

// The persistent tap count: a cached copy in memory, written to "tapCount" at every increment.
class TapCounter
{
public:
    // Reloads the cached count from the store (0 when missing).
    static void initialize();
    // The cached count; 0 until initialize() has read the store (and once that store is gone).
    static qint64 getTapCount() { return s_store ? s_count : 0; }
    // Adds one and writes the new count without waiting for the file.
    static void increment();

private:
    static inline QPointer<SettingsStore> s_store;
    static inline qint64 s_count = 0;
};

// The stored picture name, or "muyu" when none is stored.
QString getSelectedImageName();

// A periodic one-second action, idle until started.
class TimerExecutor
{
public:
    static constexpr int kIntervalMs = 1000;
    // Starts the timer if it is idle; does nothing while it runs.
    void start(std::function<void()> action);
    void stop();
    bool running() const { return m_timer != nullptr; }

private:
    std::unique_ptr<QTimer> m_timer;
};

// Values shared by every wooden fish view.
class MuyuShared : public QObject, public ProcessWide<MuyuShared>
{
    Q_OBJECT
public:
    std::optional<QString> currentImageName() const { return m_imageName; }
    void setCurrentImageName(const QString &name);
    double currentSpeed = 1.0;
    QString localSoundPath;
    // The strike's player, created by the first strike and kept for the life of the process.
    AudioPlayer *player();

    // The views alive are kept oldest first: each new view is pushed above the ones before it.
    WoodenFishState *frontView() const { return m_views.isEmpty() ? nullptr : m_views.last(); }
    void addView(WoodenFishState *view);
    void removeView(WoodenFishState *view);
    // The automatic strike is one for the whole program and runs in the view in front: a view
    // covered by another one would strike unseen, where no click can stop it.
    void startAutoStrike();
    void stopAutoStrike();

signals:
    void currentImageNameChanged();

private:
    // Made by the root only.
    friend class AppRoot;
    MuyuShared() = default;

    std::optional<QString> m_imageName;
    AudioPlayer *m_player = nullptr;
    QList<WoodenFishState *> m_views;
};

// State of one wooden fish view: the picture, its shrink animation, the gestures, the strike
// and the view's own automatic strike.
class WoodenFishState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(QString imageSource READ imageSource NOTIFY imageChanged)
    Q_PROPERTY(bool light READ light NOTIFY lightChanged)
    Q_PROPERTY(double baseSize READ baseSize CONSTANT)
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(double boxSize READ boxSize NOTIFY scaleChanged)
    Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY coveredChanged)
    // The picture as drawn: with its edge, `edgeMargin` pixels round the box on every side.
    Q_PROPERTY(QString pictureSource READ pictureSource NOTIFY imageChanged)
    Q_PROPERTY(int edgeMargin READ edgeMargin CONSTANT)
    // Whether the view is the page in front: the window then takes the pointer only within the
    // picture's outline.
    Q_PROPERTY(bool inFront READ inFront WRITE setInFront NOTIFY inFrontChanged)
public:
    static constexpr double kShrunkScale = 0.9;
    static constexpr int kAnimationMs = 100;

    explicit WoodenFishState(QObject *parent = nullptr);
    ~WoodenFishState() override;

    // Load steps, run when the view is first shown.
    Q_INVOKABLE void loadSelectedImageName();

    // Gestures on the picture.
    Q_INVOKABLE void primaryClick();
    Q_INVOKABLE void secondaryClick();
    Q_INVOKABLE void longPress();
    Q_INVOKABLE void pointerPressed();
    Q_INVOKABLE void pointerMoved();
    Q_INVOKABLE void pointerReleased();

    // Strike now and keep striking every second.
    void onTap();
    // One strike.
    void qiaoji();
    // The floating text of one strike, in the view's colour.
    void addOverLay();

    bool hasImage() const;
    QString imageSource() const;
    QString pictureSource() const;
    int edgeMargin() const;
    bool inFront() const { return m_inFront; }
    void setInFront(bool inFront);
    // The picture's box at rest in the window, which the view fills: centred across, three
    // quarters of the free height above it.
    QRectF restBox() const;
    // The outline of the picture at rest and at every step of its shrink, holes filled, in the
    // window's coordinates; the whole box while there is no picture.
    QRegion pictureOutline() const;
    bool light() const { return m_light; }
    double baseSize() const;
    double scale() const { return 1.0 - (1.0 - kShrunkScale) * m_progress; }
    double boxSize() const { return baseSize() * scale(); }
    double animationValue() const { return m_progress; }
    bool springingBack() const;
    bool covered() const { return m_covered; }
    void setCovered(bool covered);
    bool autoStrikeRunning() const { return m_autoStrike.running(); }
    void startOwnAutoStrike();
    void stopOwnAutoStrike() { m_autoStrike.stop(); }

    // Texts sent with the strike report.
    static QString countText(qint64 count);
    static QString shortCountText(qint64 count);
    static QString colorText(bool light);

signals:
    void imageChanged();
    void lightChanged();
    void scaleChanged();
    void coveredChanged();
    void inFrontChanged();
    // After each strike's synchronous part (tests and the benchmark listen).
    void struck();

private:
    void runShrink();
    void updateOutline();

    TimerExecutor m_autoStrike;
    ShrinkAnimation *m_animation = nullptr;
    double m_progress = 0.0;
    bool m_forward = false;
    bool m_light = true;
    bool m_covered = false;
    bool m_inFront = false;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressPos;
};
