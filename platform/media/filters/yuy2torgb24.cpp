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

class Converter;

bool IsYuy2(const CMediaType& type, Picture* picture) {
  if (type.Major() != MEDIATYPE_Video || type.Sub() != MEDIASUBTYPE_YUY2 || type.FormatType() != FORMAT_VideoInfo)
    return false;
  const auto p = PictureOf(type);
  // Two pixels share their chroma, so the width is even.
  if (!p || p->bitCount != 16 || p->width % 2 != 0) return false;
  if (picture) *picture = *p;
  return true;
}

class ConverterInputPin final : public CBaseInputPin {
 public:
  ConverterInputPin(Converter* converter, CCritSec* lock, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

 private:
  Converter* m_converter;
};

class ConverterOutputPin final : public CBaseOutputPin {
 public:
  ConverterOutputPin(Converter* converter, CCritSec* lock, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator) override;

 private:
  Converter* m_converter;
};

class Converter final : public CBaseFilter {
 public:
  Converter(IUnknown* outer, HRESULT* result)
      : CBaseFilter(u"YUY2 to RGB24 Converter", outer, &m_lock, CLSID_Yuy2ToRgb24),
        m_input(this, &m_lock, result),
        m_output(this, &m_lock, result) {}

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &m_input;
    if (n == 1) return &m_output;
    return nullptr;
  }

  HRESULT Stop() override {
    const HRESULT hr = CBaseFilter::Stop();
    CAutoLock wait(m_receiveLock);
    return hr;
  }

  // The input's picture; false while it is not connected.
  bool InputPicture(Picture* picture) const {
    return m_input.IsConnected() && IsYuy2(m_input.CurrentMediaType(), picture);
  }
  REFERENCE_TIME InputFrameTime() const {
    const VIDEOINFOHEADER* vih = m_input.CurrentMediaType().VideoInfo();
    return vih ? vih->AvgTimePerFrame : 0;
  }
  const ConverterOutputPin& Output() const { return m_output; }
  // The range of the pictures that come from now on.
  void TakeRange(YuvRange range) {
    CAutoLock busy(m_receiveLock);
    m_range = range;
  }

  HRESULT Convert(IMediaSample* in) {
    CAutoLock busy(m_receiveLock);
    const HRESULT hr = ConvertAndDeliver(in);
    // A failure here is this filter's to report; one from downstream was
    // reported there, and a decommitted allocator only means Stop.
    if (FAILED(hr) && hr != VFW_E_NOT_COMMITTED && !m_delivered) NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }

 private:
  HRESULT ConvertAndDeliver(IMediaSample* in) {
    m_delivered = false;
    Picture picture;
    if (!InputPicture(&picture)) return VFW_E_NOT_CONNECTED;
    // Nothing downstream takes the picture yet: nothing to do.
    if (!m_output.IsConnected()) return S_OK;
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
    const HRESULT hr = m_output.GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* to = nullptr;
    if (FAILED(out->GetPointer(&to)) || !to) return E_POINTER;
    if (out->GetSize() < outBytes) return VFW_E_BUFFER_OVERFLOW;

    ConvertPicture(from, picture.stride, to, outStride, width, height);

    out->SetActualDataLength(outBytes);
    REFERENCE_TIME start = 0, end = 0;
    if (SUCCEEDED(in->GetTime(&start, &end)))
      out->SetTime(&start, &end);
    else
      out->SetTime(nullptr, nullptr);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    m_delivered = true;
    return m_output.Deliver(out.Get());
  }

  void ConvertPicture(const BYTE* yuy2, int yuy2Stride, BYTE* rgb, int rgbStride, int width, int height) {
    Yuy2ToRgb24BottomUp(yuy2, yuy2Stride, rgb, rgbStride, width, height, m_range, m_scratch);
  }

  CCritSec m_lock;
  CCritSec m_receiveLock;
  ConverterInputPin m_input;
  ConverterOutputPin m_output;
  std::vector<BYTE> m_scratch;
  YuvRange m_range = YuvRange::Studio;
  bool m_delivered = false;  // the last sample reached Deliver
};

ConverterInputPin::ConverterInputPin(Converter* converter, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(u"Input", converter, lock, result, u"Input"), m_converter(converter) {}

HRESULT ConverterInputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  Picture picture;
  if (!IsYuy2(*type, &picture)) return VFW_E_TYPE_NOT_ACCEPTED;
  // A connected output keeps its picture size.
  if (m_converter->Output().IsConnected()) {
    const auto out = PictureOf(m_converter->Output().CurrentMediaType());
    if (!out || out->width != picture.width || out->height != std::abs(picture.height))
      return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// The connection's type says the range of the pictures to come.
HRESULT ConverterInputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (SUCCEEDED(hr) && type) m_converter->TakeRange(RangeOf(type->Get()));
  return hr;
}

HRESULT ConverterInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_converter->Convert(sample);
}

ConverterOutputPin::ConverterOutputPin(Converter* converter, CCritSec* lock, HRESULT* result)
    : CBaseOutputPin(u"Output", converter, lock, result, u"Output"), m_converter(converter) {}

HRESULT ConverterOutputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  Picture in;
  if (!m_converter->InputPicture(&in)) return VFW_E_NOT_CONNECTED;
  if (type->Major() != MEDIATYPE_Video || type->Sub() != MEDIASUBTYPE_RGB24 || type->FormatType() != FORMAT_VideoInfo)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const auto out = PictureOf(*type);
  if (!out || out->bitCount != 24 || type->VideoInfo()->bmiHeader.biCompression != BI_RGB)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Same size, rows bottom-up.
  return out->width == in.width && out->height == std::abs(in.height) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT ConverterOutputPin::GetMediaType(int position, CMediaType* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  Picture in;
  if (position > 0 || !m_converter->InputPicture(&in)) return VFW_S_NO_MORE_ITEMS;
  *type = VideoType(MEDIASUBTYPE_RGB24, in.width, std::abs(in.height), m_converter->InputFrameTime());
  return type->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConverterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  const auto picture = PictureOf(CurrentMediaType());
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

// Always an allocator of its own: the peer's may be one of YUY2 pictures
// handed through an in-place filter, and the pictures here are larger.
HRESULT ConverterOutputPin::DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator) {
  if (!peer || !allocator) return E_POINTER;
  *allocator = nullptr;
  ComPtr<IMemAllocator> own;
  HRESULT hr = CMemAllocator::Create(own.GetAddressOf());
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request{};
  peer->GetAllocatorRequirements(&request);
  hr = DecideBufferSize(own.Get(), &request);
  if (FAILED(hr)) return hr;
  // The buffers are ours to write, and downstream may write into them too.
  hr = peer->NotifyAllocator(own.Get(), FALSE);
  if (FAILED(hr)) return hr;
  *allocator = own.Detach();
  return S_OK;
}

}  // namespace

HRESULT CreateYuy2ToRgb24(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<Converter>(outer, iid, object);
}

}  // namespace zel::media::filters
