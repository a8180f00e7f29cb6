// viewdraw ("view drawing"): the image selection page's state and the stored picture name.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "core/settingsstore.h"

// The stored picture name, read through a kept store handle.
class SelectedImageName
{
public:
    static void init();
    // "selectedImageName", or no value when it is missing (or before init).
    static std::optional<QString> value();

private:
    // Forgotten with the store it names (a test's fresh root).
    static inline QPointer<SettingsStore> s_store;
};

// The packaged pictures, one row each, with the mark on the rows of the selection.
class PictureListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { NameRole = Qt::UserRole + 1, PictureRole, MarkedRole };

    explicit PictureListModel(QObject *parent = nullptr);

    // The 43 picture names in the order of the list ("muyu" stands twice).
    static const QStringList &names();
    // "qrc:/assets/images/<name>.png"
    static QString pictureSource(const QString &name);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setSelection(const std::optional<QString> &selection);

private:
    std::optional<QString> m_selection;
};

// The image selection page: a tap stores the picture at once; the check button closes the
// page and shows a new wooden fish view with it.
class MyImageSelectionPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractListModel *pictures READ pictures CONSTANT)
    Q_PROPERTY(QString selection READ selectionText NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
public:
    explicit MyImageSelectionPageState(QObject *parent = nullptr);

    // Reads the stored name: the rows with that name are marked.
    Q_INVOKABLE void loadSelection();
    // Stores the row's name, waits for the write, then moves the mark.
    Q_INVOKABLE void choose(int row);
    // Closes the page and shows a new wooden fish view.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void navigateToSelectImageScreen();

    QAbstractListModel *pictures() { return &m_model; }
    std::optional<QString> selection() const { return m_selection; }
    QString selectionText() const { return m_selection.value_or(QString()); }
    bool hasSelection() const { return m_selection.has_value(); }

signals:
    void selectionChanged();

private:
    void setSelection(const std::optional<QString> &selection);

    PictureListModel m_model;
    std::optional<QString> m_selection;
};
