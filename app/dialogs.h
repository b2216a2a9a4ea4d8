// The dialogs of the settings and effect sheets, as their resources lay them
// out, with the built-in (Chinese) captions that the language file replaces.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/dialogtemplate.h"

inline constexpr int IDD_BASIC_CONFIG = 310;
inline constexpr int IDD_BASIC_EFFECT = 313;
inline constexpr int IDD_SPECIAL_EFFECT = 316;

// Dialog 310.
inline constexpr int IDC_DISPLAY_SIZE = 1007;
inline constexpr int IDC_PHOTO_SIZE = 1003;
inline constexpr int IDC_FOLDER = 1004;
inline constexpr int IDC_BROWSE = 1006;
inline constexpr int IDC_REVERSAL_H = 1032;
inline constexpr int IDC_REVERSAL_V = 1033;
inline constexpr int IDC_FLICKER_50 = 1038;
inline constexpr int IDC_FLICKER_60 = 1039;
inline constexpr int IDC_ZOOM_1 = 1040;
inline constexpr int IDC_ZOOM_4 = 1043;
// Dialog 313.
inline constexpr int IDC_FRAME_LIST = 1005;
inline constexpr int IDC_TEXT = 1034;
inline constexpr int IDC_FONT = 1035;
inline constexpr int IDC_APPLY_TEXT = 1036;
inline constexpr int IDC_MOSAIC = 1037;
// Dialog 316: the ten effect buttons in choice order (1057 is not one of them).
inline constexpr int kEffectButtons[10] = {1053, 1054, 1055, 1056, 1058, 1059, 1060, 1061, 1062, 1063};

const zel::DialogTemplate& BasicConfigDialog();
const zel::DialogTemplate& BasicEffectDialog();
const zel::DialogTemplate& SpecialEffectDialog();

// A menu item's text as a window title: without its mnemonic marker ("&S", or
// the "(&S)" that Chinese texts append), without a trailing ellipsis ("…" or
// "...") and the spaces before it; "&&" stands for one "&".
std::u16string MenuTextAsTitle(std::u16string_view menuText);
