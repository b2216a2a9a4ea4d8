/*
 * Keeps menu actions and the window's command map in step: map entries are dropped before the
 * actions they point to are deleted, so a command cannot reach a deleted action.
 */
#include "app/devicemenu.h"

#include <QAction>
#include <QMenu>

#include <iterator>

#include "app/resource.h"
#include "platform/ui/qtext.h"

void ClearDeviceItems(QMenu* deviceMenu, CommandMap& commands) {
  // One sweep from the first video id to the end of the audio range covers both kinds; erasing an
  // absent id does nothing.
  for (UINT id = ID_VIDEO_DEVICE_FIRST; id < ID_AUDIO_DEVICE_FIRST + kMaxDevicesPerKind; ++id) commands.erase(id);
  deviceMenu->clear();
}

void AddDeviceItem(QMenu* deviceMenu, CommandMap& commands, const std::u16string& name, UINT id, bool checked,
                   bool enabled) {
  QAction* item = deviceMenu->addAction(zel::ToQString(name));
  item->setData(id);
  item->setCheckable(true);
  item->setChecked(checked);
  item->setEnabled(enabled);
  commands[id] = item;
}

void CheckDeviceItems(const CommandMap& commands, IMoniker* const* entries, UINT first, IMoniker* current) {
  // The list ends at its first null entry, and devices are compared by pointer, not by name.
  for (int i = 0; i < kMaxDevicesPerKind && entries[i]; ++i) {
    const auto it = commands.find(first + static_cast<UINT>(i));
    if (it != commands.end() && it->second) it->second->setChecked(entries[i] == current);
  }
}

void SetPropertiesItem(QMenu* optionMenu, CommandMap& commands, const std::u16string& text) {
  for (int i = 0; i < 10; ++i) {
    const auto actions = optionMenu->actions();
    if (actions.size() <= 2) break;
    // Later actions move down after each removal, so index 2 is taken every round: four actions
    // need two rounds.
    QAction* item = actions[2];
    for (auto it = commands.begin(); it != commands.end();)
      it = it->second == item ? commands.erase(it) : std::next(it);
    optionMenu->removeAction(item);
    delete item;
  }
  optionMenu->addSeparator();
  if (text.empty()) return;
  QAction* item = optionMenu->addAction(zel::ToQString(text));
  item->setData(ID_DEVICE_PROPERTIES);
  commands[ID_DEVICE_PROPERTIES] = item;
}
