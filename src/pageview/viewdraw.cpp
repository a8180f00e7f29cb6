#include "viewdraw.h"

#include "settingsstore.h"

void SelectedImageName::init()
{
    s_store = SettingsStore::instance();
}

std::optional<QString> SelectedImageName::value()
{
    if (!s_store)
        return std::nullopt;
    return s_store->getString(QStringLiteral("selectedImageName")).value;
}
