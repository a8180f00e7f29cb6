// beisu ("speed multiplier"): the speed page's state.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The speed page: the playback speed of the strike sound, 0.5 to 2.0 in steps of 0.25.
class SpeedSettingPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY speedChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY speedChanged)
    Q_PROPERTY(QString label READ label NOTIFY speedChanged)
    Q_PROPERTY(double minimum READ minimum CONSTANT)
    Q_PROPERTY(double maximum READ maximum CONSTANT)
    Q_PROPERTY(double step READ step CONSTANT)
public:
    static constexpr double kMinimum = 0.5;
    static constexpr double kMaximum = 2.0;
    static constexpr int kDivisions = 6;

    explicit SpeedSettingPageState(QObject *parent = nullptr);

    // Reads "speedMultiplier" (1.0 when missing).
    Q_INVOKABLE void loadSpeedMultiplier();
    // Stores the speed, waits for the write, shows the notice, closes the page and shows a new
    // wooden fish view, which picks the speed up.
    Q_INVOKABLE void saveSpeedMultiplier();
    Q_INVOKABLE void navigateToSelectImageScreen();

    double speed() const { return m_speed; }
    // Moves to the nearest of the seven stops.
    void setSpeed(double speed);
    QString speedText() const;
    // "<speed> x \n 敲击速度 "
    QString label() const;
    double minimum() const { return kMinimum; }
    double maximum() const { return kMaximum; }
    double step() const { return (kMaximum - kMinimum) / kDivisions; }

    // The stop nearest to `value`: min + (max - min) * k / 6, exact for every k.
    static double nearestStop(double value);

signals:
    void speedChanged();

private:
    double m_speed = 1.0;
    bool m_saving = false;
};
