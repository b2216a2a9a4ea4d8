// The menu items the main window builds from the devices of the machine:
// one checkable item per capture device in the Device menu, and the device
// properties item of the Option menu. Each item carries its command id and
// is entered in the window's command map, where the commands are run from.
#pragma once

#include <map>
#include <string>

#include "platform/base/types.h"

class QAction;
class QMenu;
struct IMoniker;

using CommandMap = std::map<UINT, QAction*>;

// Empties the Device menu and forgets the commands of its device items.
void ClearDeviceItems(QMenu* deviceMenu, CommandMap& commands);

// One device's item, checked when it is the device in use.
void AddDeviceItem(QMenu* deviceMenu, CommandMap& commands, const std::u16string& name, UINT id, bool checked,
                   bool enabled);

// Checks the item of the listed device (entries[i] is command first + i)
// that is `current` and unchecks the others.
void CheckDeviceItems(const CommandMap& commands, IMoniker* const* entries, UINT first, IMoniker* current);

// The Option menu after its first two items: a separator, then, when
// `text` is not empty, the item of the device's property pages.
void SetPropertiesItem(QMenu* optionMenu, CommandMap& commands, const std::u16string& text);
