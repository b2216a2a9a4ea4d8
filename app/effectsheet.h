// The effect sheet: "General Effect" (dialog 313: picture frame, caption
// text and its font, mosaic) and "Special Effect" (dialog 316: one of ten
// colour effects). Every choice shows at once in the running preview; OK
// stores it in CameraSettings and the settings document, Cancel puts the
// preview back to the stored values.
#pragma once

#include <string>
#include <string_view>

#include "app/settings.h"
#include "platform/ui/propertysheet.h"

// The picture frames; index 0 is no frame, 1..16 are also the file names
// (without ".bmp") in the program's folder "Effects".
inline constexpr const char16_t* FrameNameTable[17] = {
    u"NoPhotoFrame", u"birthday", u"bloom", u"childhood", u"contracted", u"demon",
    u"dormouse",     u"flower",   u"happy", u"heart",     u"longing",    u"love",
    u"mirror",       u"monochrome", u"romantic", u"shoes", u"sunflower",
};

class CBasicEftPage final : public zel::PropertyPage {
 public:
  // Takes its values from CameraSettings.
  CBasicEftPage();

  std::u16string m_strFrameName;  // list 1005; empty: no frame
  std::u16string m_strText;       // rich-text box 1034
  zel::TextFormat m_textFormat;   // default character format of box 1034
  int m_nMosaic;                  // slider 1037

 protected:
  void OnInitDialog() override;
  void OnCommand(int id, WORD code, HWND control) override;
  void OnScroll(int id, HWND control, int position) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void FillFrameList();
  void SelectCurrentFrame();
  void OnFrameChosen();
  void OnFont();
  std::u16string BoxText() const;
};

class CMytestDlg final : public zel::PropertyPage {
 public:
  CMytestDlg();

  int m_nEffect;  // the place of the ticked button among the ten

 protected:
  void OnInitDialog() override;
  void OnCommand(int id, WORD code, HWND control) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  int Choice() const;
};

class CEffectSheet final : public zel::PropertySheet {
 public:
  CEffectSheet(std::u16string_view caption, void* parent);

  CBasicEftPage m_basicPage;
  CMytestDlg m_specialPage;
};
