#pragma once

#include <QString>

// The tray item on a freedesktop session bus (StatusNotifierItem), under the program's name.
namespace tray {

// The Id and Title a desktop's tray shows for the item, in its settings list among others.
inline const QString kItemName = QStringLiteral("赞波电子木鱼");

// Gives the item that Qt has just registered the program's name. False when there is no such
// item (no tray on the session bus, or Qt's item is not what this expects): Qt's names stay.
bool nameItem();

} // namespace tray
