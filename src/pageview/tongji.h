// tongji ("statistics"): the tap statistics page's state.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// State of the tap statistics page: the stored tap count, its level label, hand edits that are
// stored at once, the result text on the clipboard, and a fresh wooden fish view that adopts an
// edited count.
class TapCountPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 count READ count NOTIFY countChanged)
    // The count as decimal text: a QML number would lose precision beyond 2^53.
    Q_PROPERTY(QString countText READ countText NOTIFY countChanged)
    Q_PROPERTY(QString level READ level NOTIFY countChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY countChanged)
public:
    explicit TapCountPageState(QObject *parent = nullptr);

    Q_INVOKABLE void loadTapCount();
    Q_INVOKABLE void saveTapCount();
    Q_INVOKABLE void incrementTapCount();
    Q_INVOKABLE void decrementTapCount();
    Q_INVOKABLE void clearTapCount();
    Q_INVOKABLE void copyResultToClipboard();
    Q_INVOKABLE void navigateToSelectImageScreen();

    qint64 count() const { return m_count; }
    QString countText() const { return QString::number(m_count); }
    QString level() const { return levelFor(m_count); }
    // "120次,   厉害"
    QString summary() const;
    // "当前水平:厉害,敲击次数:120"
    QString resultText() const;

    static QString levelFor(qint64 count);

signals:
    void countChanged();

private:
    void setCount(qint64 count);

    qint64 m_count = 0;
};
