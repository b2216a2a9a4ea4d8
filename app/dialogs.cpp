/*
 * Holds the layouts of three dialogs as constant tables and turns menu texts into window titles.
 * Each control table is wrapped in a template with its id, size, font and control count, and an
 * accessor hands that template out by reference. The templates have static storage, so the
 * references stay valid for the whole run. The title function works apart from the tables, in
 * three steps whose order matters: bracketed keys, then trailing ellipses and spaces, then the
 * remaining ampersands.
 */
#include "app/dialogs.h"

#include <initializer_list>

namespace {

using zel::ControlKind;
using zel::DialogControl;

constexpr DWORD kTab = zel::WS_TABSTOP;
// By the Win32 convention a group runs from one WS_GROUP control to the next, so only the first
// radio button of a set carries this and the others have 0. Giving it to a later button would
// split the set.
constexpr DWORD kGroup = zel::WS_GROUP | zel::WS_TABSTOP;
// The resources' dialog font: their dialog units are its average character cell.
constexpr char16_t kFont[] = u"宋体";
constexpr int kPoints = 9;

// The four numbers are x, y, width and height: the folder box starts at 5 and is 194 wide, so it
// ends at 199, and the browse button follows at 204.
constexpr DialogControl kBasicConfig[] = {
    {ControlKind::Static, 1044, u"输出大小", 5, 6, 105, 8, 0},
    {ControlKind::ComboBox, IDC_DISPLAY_SIZE, u"", 5, 16, 61, 123, kTab},
    {ControlKind::Static, 1045, u"拍照尺寸", 5, 34, 105, 8, 0},
    {ControlKind::ComboBox, IDC_PHOTO_SIZE, u"", 5, 44, 61, 121, kTab},
    {ControlKind::GroupBox, 1046, u"翻转", 113, 16, 59, 41, 0},
    {ControlKind::CheckBox, IDC_REVERSAL_H, u"水平翻转", 119, 28, 48, 10, kTab},
    {ControlKind::CheckBox, IDC_REVERSAL_V, u"垂直翻转", 119, 42, 48, 10, kTab},
    {ControlKind::GroupBox, 1047, u"抗闪烁", 184, 16, 59, 41, 0},
    {ControlKind::RadioButton, IDC_FLICKER_50, u"50 Hz", 190, 28, 36, 10, kGroup},
    {ControlKind::RadioButton, IDC_FLICKER_60, u"60 Hz", 190, 42, 36, 10, 0},
    {ControlKind::GroupBox, 1048, u"放大", 113, 65, 59, 41, 0},
    {ControlKind::RadioButton, 1040, u"1x", 119, 77, 24, 10, kGroup},
    {ControlKind::RadioButton, 1041, u"2x", 147, 77, 24, 10, 0},
    {ControlKind::RadioButton, 1042, u"3x", 119, 91, 24, 10, 0},
    {ControlKind::RadioButton, 1043, u"4x", 147, 91, 24, 10, 0},
    {ControlKind::Static, 1049, u"相册位置", 7, 110, 108, 8, 0},
    {ControlKind::Edit, IDC_FOLDER, u"", 5, 121, 194, 13, zel::WS_BORDER | zel::ES_READONLY | zel::ES_AUTOHSCROLL | kTab},
    {ControlKind::PushButton, IDC_BROWSE, u"...", 204, 121, 20, 13, kTab},
};

constexpr DialogControl kBasicEffect[] = {
    {ControlKind::Static, 1050, u"相框类型", 4, 7, 73, 8, 0},
    {ControlKind::ComboBox, IDC_FRAME_LIST, u"", 10, 16, 61, 121, kTab},
    {ControlKind::Static, 1051, u"马赛克设置", 6, 40, 73, 8, 0},
    {ControlKind::Slider, IDC_MOSAIC, u"", 16, 48, 28, 89, zel::TBS_VERT | zel::TBS_BOTH | zel::TBS_TOOLTIPS | kTab},
    {ControlKind::Static, 1052, u"文字输出", 102, 6, 89, 8, 0},
    {ControlKind::RichEdit, IDC_TEXT, u"", 90, 18, 188, 86,
     zel::ES_MULTILINE | zel::WS_VSCROLL | zel::WS_BORDER | kTab},
    {ControlKind::PushButton, IDC_FONT, u"设置字体", 89, 112, 104, 17, kTab},
    {ControlKind::PushButton, IDC_APPLY_TEXT, u"应用特效", 200, 111, 78, 17, kTab},
};

// Only the first button opens a group, so both columns form a single choice. The ids must agree
// with kEffectButtons, through which an effect number finds its button.
constexpr DialogControl kSpecialEffect[] = {
    {ControlKind::RadioButton, 1053, u"无特效", 38, 26, 98, 10, kGroup},
    {ControlKind::RadioButton, 1054, u"底片", 38, 40, 97, 10, 0},
    {ControlKind::RadioButton, 1055, u"闪烁", 38, 54, 98, 10, 0},
    {ControlKind::RadioButton, 1056, u"绿镜", 38, 69, 99, 10, 0},
    {ControlKind::RadioButton, 1058, u"黑白", 38, 83, 104, 10, 0},
    {ControlKind::RadioButton, 1059, u"颠覆", 155, 26, 76, 10, 0},
    {ControlKind::RadioButton, 1060, u"怀旧", 155, 40, 79, 10, 0},
    {ControlKind::RadioButton, 1061, u"模糊", 155, 54, 79, 10, 0},
    {ControlKind::RadioButton, 1062, u"浮雕", 155, 69, 79, 10, 0},
    {ControlKind::RadioButton, 1063, u"蓝镜", 155, 83, 79, 10, 0},
};

// The array length is deduced from the argument, so a control added to a table is counted without
// a number to keep up.
template <std::size_t N>
constexpr int Count(const DialogControl (&)[N]) {
  return static_cast<int>(N);
}

constexpr zel::DialogTemplate kBasicConfigDialog = {IDD_BASIC_CONFIG, u"", 248, 143, kFont, kPoints, kBasicConfig,
                                                    Count(kBasicConfig)};
constexpr zel::DialogTemplate kBasicEffectDialog = {IDD_BASIC_EFFECT, u"", 283, 154, kFont, kPoints, kBasicEffect,
                                                    Count(kBasicEffect)};
constexpr zel::DialogTemplate kSpecialEffectDialog = {IDD_SPECIAL_EFFECT, u"", 248, 154, kFont, kPoints,
                                                      kSpecialEffect, Count(kSpecialEffect)};

}  // namespace

const zel::DialogTemplate& BasicConfigDialog() { return kBasicConfigDialog; }
const zel::DialogTemplate& BasicEffectDialog() { return kBasicEffectDialog; }
const zel::DialogTemplate& SpecialEffectDialog() { return kSpecialEffectDialog; }

namespace {

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "(&S)" or its full-width form "（&S）", whose marked key is any one character.
std::u16string WithoutBracketedKeys(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The length test comes first so that text[i + 3] exists. In "设置(&S)" the match is at i = 2;
    // the jump to 5 and the loop's own step then pass the closing bracket. A bracket that does not
    // match is kept as text.
    if ((c == u'(' || c == u'\uFF08') && i + 3 < text.size() && text[i + 1] == u'&' &&
        (text[i + 3] == u')' || text[i + 3] == u'\uFF09')) {
      i += 3;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::u16string MenuTextAsTitle(std::u16string_view menuText) {
  // The key has to go first because it can hide an ellipsis: "设置...(&S)" ends in a bracket until
  // the key is removed.
  std::u16string text = WithoutBracketedKeys(menuText);
  constexpr std::u16string_view kEnds[] = {u" ", u"\u2026", u"..."};
  // Passes repeat until one cuts nothing, since one ending can uncover another: "Effects ..."
  // loses its dots in the first pass and the space in the second.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::u16string_view end : kEnds)
      if (EndsWith(text, end)) {
        text.resize(text.size() - end.size());
        cut = true;
      }
  }
  std::u16string title;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      title += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == u'&') {
      // The second "&" of a pair is skipped here, while a lone one falls through both branches and
      // is dropped: "A&&B &C" becomes "A&B C".
      title += u'&';
      ++i;
    }
  }
  return title;
}
