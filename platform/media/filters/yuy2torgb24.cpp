// The YUY2 to RGB24 converter that intelligent connection puts between a
// camera's YUY2 stream and filters that work on RGB24 pictures. The picture
// is BT.601 YUV in the range its media type says: studio range as cameras
// send YUYV, or full range for frames decoded from JPEG (a sample that
// carries a new type changes it from there on). It goes out as B G R with
// rows bottom-up (a YUY2 picture is top-down, so the first row out is the
// last row in). The output pin has an allocator of its own sized for the
// RGB24 picture, so an in-place filter downstream works in that buffer.
#include <cstdlib>
#include <vector>

#include "platform/media/filters/internal/create.h"
#include "platform/media/filters/internal/filterutil.h"
#include "platform/media/filters/internal/yuy2rows.h"

namespace zel::media::filters {
namespace {

bool IsYuy2(const CMediaType& type, Picture* picture) {
  if (type.Major() != MEDIATYPE_Video || type.Sub() != MEDIASUBTYPE_YUY2 || type.FormatType() != FORMAT_VideoInfo)
    return false;
  const auto p = PictureOf(type);
  // Two pixels share their chroma, so the width is even.
  if (!p || p->bitCount != 16 || p->width % 2 != 0) return false;
  if (picture) *picture = *p;
  return true;
}

class Converter final : public CTransformFilter {
 public:
  Converter(IUnknown* outer, HRESULT* result)
      : CTransformFilter(u"YUY2 to RGB24 Converter", outer, CLSID_Yuy2ToRgb24, result) {}

  HRESULT CheckInputType(const CMediaType* type) override {
    Picture picture;
    if (!IsYuy2(*type, &picture)) return VFW_E_TYPE_NOT_ACCEPTED;
    // A connected output keeps its picture size.
    if (m_pOutput->IsConnected()) {
      const auto out = PictureOf(m_pOutput->CurrentMediaType());
      if (!out || out->width != picture.width || out->height != std::abs(picture.height))
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }

  // The connection's type says the range of the pictures to come.
  HRESULT SetInputType(const CMediaType* type) override {
    CAutoLock busy(m_csReceive);
    m_range = RangeOf(type->Get());
    return S_OK;
  }

  HRESULT CheckOutputType(const CMediaType* type) override {
    Picture in;
    if (!InputPicture(&in)) return VFW_E_NOT_CONNECTED;
    if (type->Major() != MEDIATYPE_Video || type->Sub() != MEDIASUBTYPE_RGB24 ||
        type->FormatType() != FORMAT_VideoInfo)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto out = PictureOf(*type);
    if (!out || out->bitCount != 24 || type->VideoInfo()->bmiHeader.biCompression != BI_RGB)
      return VFW_E_TYPE_NOT_ACCEPTED;
    // Same size, rows bottom-up.
    return out->width == in.width && out->height == std::abs(in.height) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    Picture in;
    if (position > 0 || !InputPicture(&in)) return VFW_S_NO_MORE_ITEMS;
    *type = VideoType(MEDIASUBTYPE_RGB24, in.width, std::abs(in.height), InputFrameTime());
    return type->IsValid() ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const auto picture = PictureOf(m_pOutput->CurrentMediaType());
    if (!picture) return VFW_E_NO_ACCEPTABLE_TYPES;
    ALLOCATOR_PROPERTIES want = *request;
    if (want.cBuffers < 2) want.cBuffers = 2;
    if (want.cbBuffer < picture->frameBytes) want.cbBuffer = picture->frameBytes;
    if (want.cbAlign < 1) want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= picture->frameBytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
  }

  HRESULT Transform(IMediaSample* in) override {
    const HRESULT hr = ConvertAndDeliver(in);
    // A failure here is this filter's to report; one from downstream was
    // reported there, and a decommitted allocator only means Stop.
    if (FAILED(hr) && hr != VFW_E_NOT_COMMITTED && !m_delivered) NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }

 private:
  // The input's picture; false while it is not connected.
  bool InputPicture(Picture* picture) const {
    return m_pInput->IsConnected() && IsYuy2(m_pInput->CurrentMediaType(), picture);
  }
  REFERENCE_TIME InputFrameTime() const {
    const VIDEOINFOHEADER* vih = m_pInput->CurrentMediaType().VideoInfo();
    return vih ? vih->AvgTimePerFrame : 0;
  }

  HRESULT ConvertAndDeliver(IMediaSample* in) {
    m_delivered = false;
    Picture picture;
    if (!InputPicture(&picture)) return VFW_E_NOT_CONNECTED;
    // Nothing downstream takes the picture yet: nothing to do.
    if (!m_pOutput->IsConnected()) return S_OK;
    AM_MEDIA_TYPE* changed = nullptr;
    if (in->GetMediaType(&changed) == S_OK && changed) {
      // Another picture size needs a new connection downstream.
      const CMediaType type(*changed);
      DeleteMediaType(changed);
      Picture now;
      if (!IsYuy2(type, &now) || now.width != picture.width || std::abs(now.height) != std::abs(picture.height))
        return VFW_E_TYPE_NOT_ACCEPTED;
      m_range = RangeOf(type.Get());
    }
    const int width = picture.width;
    const int height = std::abs(picture.height);
    const int outStride = width * 3;
    const long outBytes = static_cast<long>(outStride) * height;
    BYTE* from = nullptr;
    if (FAILED(in->GetPointer(&from)) || !from) return E_POINTER;
    // A short frame is dropped; the stream goes on.
    if (in->GetActualDataLength() < picture.frameBytes) return S_FALSE;

    ComPtr<IMediaSample> out;
    const HRESULT hr = m_pOutput->GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* to = nullptr;
    if (FAILED(out->GetPointer(&to)) || !to) return E_POINTER;
    if (out->GetSize() < outBytes) return VFW_E_BUFFER_OVERFLOW;

    Yuy2ToRgb24BottomUp(from, picture.stride, to, outStride, width, height, m_range, m_scratch);

    out->SetActualDataLength(outBytes);
    REFERENCE_TIME start = 0, end = 0;
    if (SUCCEEDED(in->GetTime(&start, &end)))
      out->SetTime(&start, &end);
    else
      out->SetTime(nullptr, nullptr);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    m_delivered = true;
    return m_pOutput->Deliver(out.Get());
  }

  std::vector<BYTE> m_scratch;
  YuvRange m_range = YuvRange::Studio;
  bool m_delivered = false;  // the last sample reached Deliver
};

}  // namespace

HRESULT CreateYuy2ToRgb24(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<Converter>(outer, iid, object);
}

}  // namespace zel::media::filters
