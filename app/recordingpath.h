// The file a recording goes to, as the user picks it.
#pragma once

#include <optional>
#include <string>

class QWidget;

// The save-file dialog for AVI files, owned by `owner`: the chosen path, or
// nothing when the user cancelled.
std::optional<std::u16string> AskRecordingPath(QWidget* owner);
