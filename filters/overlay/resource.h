// The overlay filter module's resources: its strings and the property page's
// dialog, laid out in dialog units as the page was designed.
#pragma once

#include <string>

#include "platform/ui/dialogtemplate.h"

inline constexpr int IDS_TITLE = 101;
inline constexpr int IDD_ZELOVERLAYPROP = 107;
inline constexpr int IDC_FILENAME = 1001;

// The module's string `id`; empty when it has none.
std::u16string LoadModuleString(int id);
const zel::DialogTemplate& OverlayPropDialog();
