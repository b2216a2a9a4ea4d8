// The settings sheet: one page, "Basic Config" (dialog 310), with the display
// and photo sizes, the flips, the anti-flicker frequency, the zoom and the
// album folder. Flips, anti-flicker and zoom reach the running preview at
// once; everything reaches CameraSettings and the settings document only on
// OK. Cancel turns flips and zoom back; the frequency already sent to the
// camera stays.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/propertysheet.h"

class CBasicCfgPage final : public zel::PropertyPage {
 public:
  // Takes its values from CameraSettings (and the shared anti-flicker word).
  CBasicCfgPage();

  int m_nDisplaySize;         // list 1007
  int m_nPhotoSize;           // list 1003
  std::u16string m_strFolder; // edit 1004, ends in the separator
  int m_nFlicker;             // radios 1038, 1039; -1 none
  int m_nZoom;                // radios 1040..1043
  int m_bHorizontal;          // check box 1032
  int m_bVertical;            // check box 1033

  // Controls into the values (true) or values into the controls (false).
  void UpdateData(bool save);

 protected:
  void OnInitDialog() override;
  void OnCommand(int id, WORD code, HWND control) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void OnBrowse();
};

class CConfigSheet final : public zel::PropertySheet {
 public:
  CConfigSheet(std::u16string_view caption, void* parent);

  CBasicCfgPage m_basicPage;
};
