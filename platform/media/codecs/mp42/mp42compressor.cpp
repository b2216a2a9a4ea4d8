/*
 * Turns YUY2 pictures into MP42 samples. Pause from the stopped state opens the encoder for the
 * connected input type; Transform then passes each sample to Encode, which picks its slot,
 * converts it to planar 4:2:0 and feeds libavcodec, and Deliver copies each resulting packet
 * downstream. The slot number is the link between both ends: it goes in as the frame's pts and
 * comes back on the packet, where it is turned into a time again. StreamStopped drops the encoder,
 * so each run from stopped begins with fresh slots.
 */
#include "platform/media/codecs/mp42/mp42compressor.h"

#include <libyuv.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/frame.h>
}

#include "platform/media/baseclasses.h"

namespace zel::mp42 {
namespace {

inline constexpr CLSID CLSID_Mp42Compressor = MEDIASUBTYPE_MP42;
inline constexpr int kMaxSide = 4096;
// Frames between key frames: a player can start anywhere within two seconds.
inline constexpr int kKeyFrameSeconds = 2;

// Full-range samples (0-255) moved to studio range, luma 16-235 and chroma
// 16-240 around 128: MPEG-4 video has no way to say its range, and players
// show it as studio range.
struct StudioTables {
  std::array<std::uint8_t, 256> luma{}, chroma{};
  StudioTables() {
    for (int v = 0; v < 256; ++v) {
      // Adding 127 before the division rounds to nearest: 0 gives 16, 128 gives 126 and 255 gives
      // 235.
      luma[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(16 + (v * 219 + 127) / 255);
      const int c = (v - 128) * 224;
      // Integer division truncates toward zero, so the rounding term takes the sign of c to treat
      // both sides of 128 alike: 0 gives 16, 128 stays 128 and 255 gives 240.
      chroma[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(128 + (c >= 0 ? c + 127 : c - 127) / 255);
    }
  }
};

// Rewrites the plane in place. Rows are stepped by stride, not width, because the encoder's frame
// may pad them.
void ToStudioRange(std::uint8_t* plane, int stride, int width, int height,
                   const std::array<std::uint8_t, 256>& table) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) row[x] = table[row[x]];
  }
}

// The libav free functions want the address of a pointer so they can null it; here they null the
// deleter's own copy.
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

class Compressor final : public CTransformFilter {
 public:
  Compressor(IUnknown* outer, HRESULT* hr) : CTransformFilter(u"MPEG-4 V2 Compressor", outer, CLSID_Mp42Compressor, hr) {}

  // Packed YUY2 with even sides: what the camera's capture pin delivers.
  HRESULT CheckInputType(const CMediaType* type) override {
    if (type->Major() != MEDIATYPE_Video || type->Sub() != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = type->VideoInfo();
    if (!vih) return VFW_E_TYPE_NOT_ACCEPTED;
    // biHeight is negative for a top-down picture, so its magnitude is what counts, here and
    // wherever the size is read.
    const int w = vih->bmiHeader.biWidth, h = std::abs(vih->bmiHeader.biHeight);
    if (w < 16 || h < 16 || w > kMaxSide || h > kMaxSide || w % 2 || h % 2) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT CheckOutputType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_MP42 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    return OutputType(type) ? S_OK : VFW_E_NOT_CONNECTED;
  }
  // The output's size comes from the input: connect that first.
  HRESULT CheckOutputConnect(IPin*) override {
    CMediaType type;
    return OutputType(&type) ? S_OK : VFW_E_NOT_CONNECTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    const VIDEOINFOHEADER* vih = m_pOutput->CurrentMediaType().VideoInfo();
    if (!vih) return VFW_E_INVALIDMEDIATYPE;
    ALLOCATOR_PROPERTIES want{2, MaxFrameBytes(vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight)), 16, 0};
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&want, &actual);
  }
  HRESULT Transform(IMediaSample* sample) override {
    const HRESULT encoded = Encode(sample);
    // These three codes arise when the graph is stopping or a pin is not connected, so they are
    // returned without an event. Any other failure also tells the graph that streaming has to end.
    if (FAILED(encoded) && encoded != VFW_E_NOT_CONNECTED && encoded != VFW_E_WRONG_STATE &&
        encoded != VFW_E_NOT_COMMITTED)
      NotifyEvent(EC_ERRORABORT, encoded, 0);
    return encoded;
  }

  // The compressed type for the input's picture, at its frame rate.
  bool OutputType(CMediaType* type) const {
    if (!m_pInput->IsConnected()) return false;
    const VIDEOINFOHEADER* in = m_pInput->CurrentMediaType().VideoInfo();
    if (!in) return false;
    const int width = in->bmiHeader.biWidth, height = std::abs(in->bmiHeader.biHeight);
    *type = zel::media::VideoType(MEDIASUBTYPE_MP42, width, height, in->AvgTimePerFrame);
    AM_MEDIA_TYPE* mt = type->Ptr();
    // Frames depend on earlier ones and vary in length, so the type says both; a sample size of 0
    // goes with the variable length.
    mt->bTemporalCompression = TRUE;
    mt->bFixedSizeSamples = FALSE;
    mt->lSampleSize = 0;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(MaxFrameBytes(width, height));
    return true;
  }
  // Upper bound for one compressed frame: the size of the raw YUY2 picture plus 64 KiB, so 679936
  // bytes at 640 x 480. The advertised image size and the allocator both use it, and Deliver
  // refuses a packet larger than its buffer.
  static long MaxFrameBytes(int width, int height) { return static_cast<long>(width) * height * 2 + 65536; }

  HRESULT Pause() override {
    CAutoLock lock(m_csFilter);
    // Going from running to paused keeps the encoder, and with it the slot count and the reference
    // picture. The filter lock is taken before the receive lock that OpenEncoder needs; keep that
    // order.
    if (IsStopped()) {
      const HRESULT hr = OpenEncoder();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }

 private:
  // From here Encode answers VFW_E_WRONG_STATE until the next Pause opens an encoder.
  void StreamStopped() override { m_codec.reset(); }

  // On the streaming thread, under the receive lock: one frame in, its
  // compressed frame out.
  HRESULT Encode(IMediaSample* sample) {
    if (!m_codec) return VFW_E_WRONG_STATE;
    REFERENCE_TIME start = 0, end = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    if (!m_started) {
      m_origin = timed ? start : 0;
      m_started = true;
    }
    // Rounds to the nearest slot. With a frame time of 333333, a frame 700000 units after the
    // origin gets slot 2 (2.1); one at 800000 (2.4) gets slot 2 as well and is dropped. A frame
    // without a time takes the next slot.
    const std::int64_t slot =
        timed ? std::llround(static_cast<double>(start - m_origin) / static_cast<double>(m_frameTime)) : m_lastSlot + 1;
    if (slot <= m_lastSlot) return S_OK;  // the slot is taken: dropped before it is encoded
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long need = static_cast<long>(m_width) * m_height * 2;
    if (!data || sample->GetActualDataLength() < need) return S_OK;  // a short frame is dropped
    // The encoder may still hold a reference to the last picture's buffers; this gives the frame
    // its own copy before they are overwritten.
    if (av_frame_make_writable(m_frame.get()) < 0) return E_OUTOFMEMORY;
    libyuv::YUY2ToI420(data, m_width * 2, m_frame->data[0], m_frame->linesize[0], m_frame->data[1],
                       m_frame->linesize[1], m_frame->data[2], m_frame->linesize[2], m_width, m_height);
    if (m_fullRange) {
      static const StudioTables tables;
      ToStudioRange(m_frame->data[0], m_frame->linesize[0], m_width, m_height, tables.luma);
      ToStudioRange(m_frame->data[1], m_frame->linesize[1], m_width / 2, m_height / 2, tables.chroma);
      ToStudioRange(m_frame->data[2], m_frame->linesize[2], m_width / 2, m_height / 2, tables.chroma);
    }
    m_frame->pts = slot;
    // Set only once the picture is ready, so a short frame dropped above leaves its slot free for
    // the next one.
    m_lastSlot = slot;
    if (avcodec_send_frame(m_codec.get(), m_frame.get()) < 0) return E_FAIL;
    for (;;) {
      const int r = avcodec_receive_packet(m_codec.get(), m_packet.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      const HRESULT hr = Deliver(m_packet.get());
      // Released before the result is checked, so a failed delivery does not keep the packet's
      // data.
      av_packet_unref(m_packet.get());
      if (FAILED(hr)) return hr;
    }
  }

  HRESULT OpenEncoder() {
    // Keeps Encode out while the encoder and the picture size change. The old encoder goes first,
    // so a failure further down leaves none rather than one for the wrong size.
    CAutoLock busy(m_csReceive);
    m_codec.reset();
    const VIDEOINFOHEADER* in = m_pInput->CurrentMediaType().VideoInfo();
    if (!in) return VFW_E_NOT_CONNECTED;
    m_width = in->bmiHeader.biWidth;
    m_height = std::abs(in->bmiHeader.biHeight);
    m_frameTime = in->AvgTimePerFrame > 0 ? in->AvgTimePerFrame : kUnitsPerSecond / 30;
    m_fullRange = zel::media::RangeOf(m_pInput->CurrentMediaType().Get()) == YuvRange::Full;
    // The encoder notes every clipped coefficient on standard error, dozens
    // a second on a bright picture; a user running the program from a
    // terminal wants to hear of errors only.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MSMPEG4V2);
    if (!encoder) return E_FAIL;
    std::unique_ptr<AVCodecContext, CodecFree> codec(avcodec_alloc_context3(encoder));
    if (!codec) return E_OUTOFMEMORY;
    const double fps = 1e7 / static_cast<double>(m_frameTime);
    const int rounded = static_cast<int>(std::lround(fps));
    // One tick is one slot. A frame time of 333333 gives 30.00003 frames a second and becomes
    // 1/30; 333667 gives about 29.97, too far from 30, and becomes a fraction.
    codec->time_base = std::fabs(fps - rounded) < 0.01 && rounded > 0 ? AVRational{1, rounded}
                                                                     : av_inv_q(av_d2q(fps, 100000));
    codec->width = m_width;
    codec->height = m_height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->color_range = AVCOL_RANGE_MPEG;  // what Encode hands it, whatever the camera's range
    codec->codec_tag = MKTAG('M', 'P', '4', '2');
    // About 0.2 bits a pixel: 1.8 Mbit/s at 640 x 480 and 30 frames a second.
    codec->bit_rate = static_cast<std::int64_t>(static_cast<double>(m_width) * m_height * fps * 0.2);
    // About 60 frames at 30 a second; the lower limit of 1 matters below half a frame a second.
    codec->gop_size = std::max(1, static_cast<int>(fps * kKeyFrameSeconds));
    // Without B-frames packets leave in the order the frames went in, so the times Deliver sets
    // keep rising.
    codec->max_b_frames = 0;
    codec->thread_count = 1;
    if (avcodec_open2(codec.get(), encoder, nullptr) < 0) return E_FAIL;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!frame || !packet) return E_OUTOFMEMORY;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = m_width;
    frame->height = m_height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return E_OUTOFMEMORY;
    // The members are replaced only after everything has been allocated and opened.
    m_codec = std::move(codec);
    m_frame = std::move(frame);
    m_packet = std::move(packet);
    m_started = false;
    m_lastSlot = -1;
    return S_OK;
  }

  HRESULT Deliver(const AVPacket* packet) {
    zel::ComPtr<IMediaSample> out;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    if (packet->size > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    BYTE* target = nullptr;
    out->GetPointer(&target);
    std::memcpy(target, packet->data, static_cast<std::size_t>(packet->size));
    out->SetActualDataLength(packet->size);
    // Slot 3 at a frame time of 333333 starts 999999 units after the origin: the input's jitter is
    // gone, but gaps left by skipped slots remain.
    const REFERENCE_TIME start = m_origin + packet->pts * m_frameTime;
    const REFERENCE_TIME end = start + m_frameTime;
    out->SetTime(&start, &end);
    out->SetSyncPoint((packet->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
    return m_pOutput->Deliver(out.Get());
  }

  std::unique_ptr<AVCodecContext, CodecFree> m_codec;
  std::unique_ptr<AVFrame, FrameFree> m_frame;
  std::unique_ptr<AVPacket, PacketFree> m_packet;
  int m_width = 0, m_height = 0;
  bool m_fullRange = false;  // the input's samples span 0-255
  REFERENCE_TIME m_frameTime = 0;
  REFERENCE_TIME m_origin = 0;
  bool m_started = false;
  std::int64_t m_lastSlot = -1;
};

}  // namespace

// The constructor receives result too, so a caller has to check it even when the pointer is not
// null.
CUnknown* CreateCompressor(IUnknown* outer, HRESULT* result) {
  auto* filter = new (std::nothrow) Compressor(outer, result);
  if (!filter) *result = E_OUTOFMEMORY;
  return filter;
}

}  // namespace zel::mp42
