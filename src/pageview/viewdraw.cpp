// viewdraw ("view drawing"): the image selection page's state and the stored picture name.
#include "pageview/viewdraw.h"

#include "core/navigator.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"

// Lets the user pick one of a fixed list of packaged pictures and keeps the pick in the settings
// store by name, not by row. The page state reads the name through the static handle, holds it as
// an optional and passes it to its list model, which works out each row's mark from it. A tap
// travels the other way: row to name, name to store, and only after the write back into page and
// model. The handle must be set by init() before value() can return anything.
void SelectedImageName::init()
{
    s_store = SettingsStore::instance();
}

std::optional<QString> SelectedImageName::value()
{
    // The guarded pointer turns null when the store is destroyed, so this covers that case as well
    // as a call before init().
    if (!s_store)
        return std::nullopt;
    return s_store->getString(settingkeys::selectedImageName).value;
}

// ---- PictureListModel ----

PictureListModel::PictureListModel(QObject *parent) : QAbstractListModel(parent) {}

const QStringList &PictureListModel::names()
{
    // Built on the first call and kept for the whole run, so references to the list and its names
    // stay valid. Row numbers passed to choose() index this order.
    static const QStringList list = {
        QStringLiteral("muyu"),    QStringLiteral("bagua"),     QStringLiteral("bug"),
        QStringLiteral("car"),     QStringLiteral("code"),      QStringLiteral("ddog"),
        QStringLiteral("def"),     QStringLiteral("eat"),       QStringLiteral("fang"),
        QStringLiteral("fish"),    QStringLiteral("fishs"),     QStringLiteral("game"),
        QStringLiteral("good"),    QStringLiteral("goods"),     QStringLiteral("hearts"),
        QStringLiteral("herat"),   QStringLiteral("hhh"),       QStringLiteral("home"),
        QStringLiteral("hongbao"), QStringLiteral("idea"),      QStringLiteral("jing"),
        QStringLiteral("love"),    QStringLiteral("mb"),        QStringLiteral("mooy"),
        QStringLiteral("moyu"),    QStringLiteral("music"),     QStringLiteral("muyu"),
        QStringLiteral("no"),      QStringLiteral("pass"),      QStringLiteral("phone"),
        QStringLiteral("qianbao"), QStringLiteral("qing"),      QStringLiteral("qq"),
        QStringLiteral("rigthfish"), QStringLiteral("school"),  QStringLiteral("shop"),
        QStringLiteral("sleep"),   QStringLiteral("sui"),       QStringLiteral("wechat"),
        QStringLiteral("wh"),      QStringLiteral("xiao"),      QStringLiteral("xiaochou"),
        QStringLiteral("zbad"),
    };
    return list;
}

QString PictureListModel::pictureSource(const QString &name)
{
    return QStringLiteral("qrc:/assets/images/") + name + QStringLiteral(".png");
}

int PictureListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(names().size());
}

QVariant PictureListModel::data(const QModelIndex &index, int role) const
{
    // A valid index never has a negative row, so only the upper end needs a test.
    if (!index.isValid() || index.row() >= names().size())
        return {};
    const QString &name = names().at(index.row());
    switch (role) {
    case NameRole: return name;
    case PictureRole: return pictureSource(name);
    // An empty optional equals no name, so nothing is marked without a selection. With "muyu"
    // selected, rows 0 and 26 are both marked.
    case MarkedRole: return m_selection == name;
    default: return {};
    }
}

QHash<int, QByteArray> PictureListModel::roleNames() const
{
    return {{NameRole, "name"}, {PictureRole, "picture"}, {MarkedRole, "marked"}};
}

void PictureListModel::setSelection(const std::optional<QString> &selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    // Both the old and the new selection may cover several rows, so the whole range, rows 0 to 42,
    // is announced, limited to the mark's role.
    emit dataChanged(index(0), index(rowCount() - 1), {MarkedRole});
}

// ---- MyImageSelectionPageState ----

MyImageSelectionPageState::MyImageSelectionPageState(QObject *parent) : QObject(parent) {}

void MyImageSelectionPageState::loadSelection()
{
    // The menu keeps the handle set; setting it here too lets the page stand on its own.
    SelectedImageName::init();
    setSelection(SelectedImageName::value());
}

void MyImageSelectionPageState::choose(int row)
{
    if (row < 0 || row >= PictureListModel::names().size())
        return;
    const QString name = PictureListModel::names().at(row);
    SettingsStore *store = SettingsStore::instance();
    store->setString(settingkeys::selectedImageName, name);
    // The name is captured by value because the callback may run after this method has returned.
    store->whenWritten(this, [this, name] { setSelection(name); });
}

void MyImageSelectionPageState::confirm()
{
    // Pop before pushing, so that the page being closed is this one and not the new view.
    Navigator::instance()->pop();
    navigateToSelectImageScreen();
}

void MyImageSelectionPageState::navigateToSelectImageScreen()
{
    Navigator::instance()->pushWoodenFish();
}

void MyImageSelectionPageState::setSelection(const std::optional<QString> &selection)
{
    // Compared as optionals: a missing name and a stored empty name differ, though selectionText()
    // is empty for both.
    if (selection == m_selection)
        return;
    m_selection = selection;
    m_model.setSelection(selection);
    emit selectionChanged();
}
