// The operations that carry the user's picture settings into the running
// preview graph. Each asks its filter for the interface every time and lets
// it go afterwards; the filters copy what they are given under their locks.
#include <vector>

#include "app/framebitmap.h"
#include "app/mainframe.h"
#include "app/resizepixels.h"
#include "app/resource.h"
#include "app/textmask.h"
#include "app/zelcameraapp.h"
#include "filters/interfaces/izelfilter.h"
#include "filters/interfaces/izelreversal.h"
#include "platform/base/paths.h"
#include "platform/ui/messagebox.h"

using zel::ComPtr;

namespace {

template <typename I>
ComPtr<I> Ask(IBaseFilter* filter) {
  ComPtr<I> out;
  if (filter) filter->QueryInterface(I::kIid, out.GetVoidAddressOf());
  return out;
}

}  // namespace

ComPtr<IZelReversal> CMainFrame::ReversalOrSay() {
  ComPtr<IZelReversal> reversal = Ask<IZelReversal>(m_pReversal.Get());
  if (!reversal) ShowMessage(msg::kNoZelReversal);
  return reversal;
}

bool CMainFrame::ApplyReversal(int vertical, int horizontal, int mosaicWidth) {
  ComPtr<IZelReversal> reversal = ReversalOrSay();
  if (!reversal) return false;
  reversal->SetVideoSize(m_nVideoWidth, m_nVideoHeight);
  reversal->SetReversalV(vertical);
  reversal->SetReversalH(horizontal);
  reversal->SetMosaicWidth(mosaicWidth);
  return true;
}

void CMainFrame::ApplyZoom(int zoomIndex) {
  ComPtr<IZelReversal> reversal = ReversalOrSay();
  if (!reversal) return;
  reversal->SetZoom(zoomIndex + 1);
}

void CMainFrame::ApplyEffect(int effect) {
  ComPtr<IZelReversal> reversal = ReversalOrSay();
  if (!reversal) return;
  reversal->SetEffectNumber(effect);
}

bool CMainFrame::ApplyPhotoFrame(const std::u16string& name) {
  std::u16string path;
  if (!name.empty()) {
    path = CZelCameraApp::ProgramFolder();
    path += u"Effects/";
    path += name;
    path += u".bmp";
  }
  ComPtr<IZelFilter> overlay = Ask<IZelFilter>(m_pOverlay.Get());
  if (!overlay) {
    ShowMessage(msg::kNoZelFilterFrame);
    return false;
  }
  if (path.empty()) {
    overlay->SetPhotoFrame(nullptr, 0, 0);
    return true;
  }
  // A frame that cannot be read leaves the previous one in the filter.
  const std::optional<zel::FrameBitmap> picture = zel::ReadFrameBitmap(zel::WideToPath(path));
  if (!picture) return false;
  if (picture->width == m_nVideoWidth && picture->height == m_nVideoHeight) {
    overlay->SetPhotoFrame(picture->pixels.data(), picture->width, picture->height);
    return true;
  }
  std::vector<BYTE> scaled(static_cast<std::size_t>(m_nVideoWidth) * m_nVideoHeight * 4);
  zel::ResizePixels(picture->pixels.data(), picture->width, picture->height, scaled.data(), m_nVideoWidth, m_nVideoHeight,
               4);
  overlay->SetPhotoFrame(scaled.data(), m_nVideoWidth, m_nVideoHeight);
  return true;
}

bool CMainFrame::ApplyText(const std::u16string& text, const zel::TextFormat& format) {
  ComPtr<IZelFilter> overlay = Ask<IZelFilter>(m_pOverlay.Get());
  if (!overlay) {
    ShowMessage(msg::kNoZelFilter);
    return false;
  }
  if (text.empty()) {
    overlay->SetTextMask(nullptr, 0, 0, 0);
    return true;
  }
  const std::optional<zel::TextMask> mask = zel::RenderTextMask(text, format);
  if (!mask) return false;
  overlay->SetTextMask(mask->mask.data(), mask->width, mask->height, format.color);
  return true;
}

void CMainFrame::ApplyAntiFlicker(int index) {
  ComPtr<IAMVideoProcAmp> amplifier = Ask<IAMVideoProcAmp>(m_pVideoCapture.Get());
  if (!amplifier) return;
  amplifier->Set(VideoProcAmp_PowerLineFrequency, index + 1, VideoProcAmp_Flags_Manual);
  amplifier.Reset();
  // Other programs learn the mains frequency from here, whether or not the camera took it.
  if (std::int32_t* word = AntiFlickerWord()) *word = index + 1;
}
