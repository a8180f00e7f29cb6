#pragma once

// The tray item on a freedesktop session bus (StatusNotifierItem), under the program's name.
namespace tray {

// Gives the item that Qt has just registered the program's name (kProgramName) as the Id and
// Title that a desktop's tray shows for it, in its settings list among others. False when there is no such
// item (no tray on the session bus, or Qt's item is not what this expects): Qt's names stay.
bool nameItem();

} // namespace tray
