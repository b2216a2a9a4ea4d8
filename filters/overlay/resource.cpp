/*
 * Keeps the property page's layout as constant tables and hands out a reference to it, beside a
 * lookup for the title string.
 */
#include "filters/overlay/resource.h"

namespace {

// "文件名" labels the file-name field.
constexpr zel::DialogControl kPropControls[] = {
    {zel::ControlKind::Static, zel::IDC_STATIC, u"文件名", 6, 72, 25, 8, 0},
    {zel::ControlKind::Edit, IDC_FILENAME, u"", 35, 69, 177, 14, zel::WS_BORDER | zel::WS_TABSTOP | zel::ES_AUTOHSCROLL},
};

// The last number must equal the entries in kPropControls.
constexpr zel::DialogTemplate kPropDialog = {IDD_ZELOVERLAYPROP, u"", 236, 156, u"宋体", 9, kPropControls, 2};

}  // namespace

std::u16string LoadModuleString(int id) { return id == IDS_TITLE ? u"Zel Overlay" : u""; }

const zel::DialogTemplate& OverlayPropDialog() { return kPropDialog; }
