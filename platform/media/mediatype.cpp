/*
 * Manages the memory of media type records and builds, compares and tags the types a pin
 * connection agrees on. The free functions copy and release a raw record and its format block
 * through the task allocator, and MediaType wraps them so that each object owns its block alone.
 * VideoType and PcmAudioType fill in a record and then attach their header through SetFormat.
 * RangeOf and SetRange read and write an optional record placed behind the video header, so the
 * length of the block is part of a type's meaning.
 */
#include "platform/media/mediatype.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/com/cocreate.h"

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0 || mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  // The plain assignment above also copied the source's pointers. They are cleared before the
  // allocation can fail, so freeing the target never frees the source's block or releases its
  // object.
  target->pUnk = nullptr;
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
  }
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  // CoTaskMemAlloc does not initialise memory, so the empty record has to be written out, or
  // DeleteMediaType would later act on stray pointers.
  if (!source) {
    *mt = AM_MEDIA_TYPE{};
    return mt;
  }
  if (FAILED(CopyMediaType(mt, source))) {
    CoTaskMemFree(mt);
    return nullptr;
  }
  return mt;
}

namespace zel::media {

MediaType::MediaType() : m_mt{} {}

MediaType::MediaType(const AM_MEDIA_TYPE& other) : m_mt{} {
  // A constructor has no result to return, so running out of memory shows as an empty type, for
  // which IsValid() is false. SetRange relies on this.
  if (FAILED(CopyMediaType(&m_mt, &other))) m_mt = AM_MEDIA_TYPE{};
}

MediaType::MediaType(const MediaType& other) : MediaType(other.m_mt) {}

MediaType::MediaType(MediaType&& other) noexcept : m_mt(std::exchange(other.m_mt, AM_MEDIA_TYPE{})) {}

MediaType& MediaType::operator=(const MediaType& other) {
  if (this != &other) {
    // The old block leaves with `copy` at the end of the scope. If the copy ran out of memory,
    // this object ends up empty rather than keeping its old value.
    MediaType copy(other);
    std::swap(m_mt, copy.m_mt);
  }
  return *this;
}

MediaType& MediaType::operator=(MediaType&& other) noexcept {
  if (this != &other) {
    Clear();
    m_mt = std::exchange(other.m_mt, AM_MEDIA_TYPE{});
  }
  return *this;
}

MediaType::~MediaType() { FreeMediaType(m_mt); }

void MediaType::Clear() {
  FreeMediaType(m_mt);
  m_mt = AM_MEDIA_TYPE{};
}

const VIDEOINFOHEADER* MediaType::VideoInfo() const {
  // A longer block is accepted, as a range record may follow the header. The pointer returned
  // leads into the block and dies with the next SetFormat, Clear or assignment.
  if (m_mt.formattype != FORMAT_VideoInfo || !m_mt.pbFormat || m_mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.pbFormat);
}

bool MediaType::SetFormat(const void* bytes, ULONG size) {
  // The old block goes first, so `bytes` must not point into it, and a failed allocation leaves
  // the type without a format block.
  FreeMediaType(m_mt);
  if (!size) return true;
  m_mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!m_mt.pbFormat) return false;
  std::memcpy(m_mt.pbFormat, bytes, size);
  m_mt.cbFormat = size;
  return true;
}

bool MediaType::Matches(const AM_MEDIA_TYPE& proposed) const {
  if (m_mt.majortype != GUID_NULL && m_mt.majortype != proposed.majortype) return false;
  if (m_mt.subtype != GUID_NULL && m_mt.subtype != proposed.subtype) return false;
  if (m_mt.formattype != GUID_NULL && m_mt.formattype != proposed.formattype) return false;
  if (m_mt.cbFormat == 0) return true;
  // Blocks must agree in length and in every byte, so a full-range type, longer by its record,
  // does not match a studio-range one.
  return m_mt.cbFormat == proposed.cbFormat && proposed.pbFormat &&
         std::memcmp(m_mt.pbFormat, proposed.pbFormat, m_mt.cbFormat) == 0;
}

ULONG FrameBytes(const GUID& subtype, int width, int height) {
  // A negative height counts by its size: YUY2 at 640 x -480 gives 640 * 2 * 480 = 614400 bytes.
  const auto w = static_cast<ULONG>(width < 0 ? -width : width);
  const auto h = static_cast<ULONG>(height < 0 ? -height : height);
  if (subtype == MEDIASUBTYPE_RGB24) return w * 3 * h;  // rows of a multiple of 4 bytes only when w * 3 is
  if (subtype == MEDIASUBTYPE_RGB32) return w * 4 * h;
  if (subtype == MEDIASUBTYPE_YUY2) return w * 2 * h;
  return 0;
}

namespace {
WORD BitCount(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_YUY2) return 16;
  return 24;  // compressed frames: what they decode to
}

DWORD Compression(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) return BI_RGB;
  return subtype.Data1;  // the four-character code
}
}  // namespace

MediaType VideoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime) {
  MediaType type;
  AM_MEDIA_TYPE& mt = *type.Ptr();
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  const ULONG bytes = FrameBytes(subtype, width, height);
  mt.bFixedSizeSamples = bytes != 0;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = bytes;
  mt.formattype = FORMAT_VideoInfo;
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = frameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = BitCount(subtype);
  vih.bmiHeader.biCompression = Compression(subtype);
  // Compressed frames have no fixed size, so `bytes` is 0 and three bytes per pixel stand in:
  // 921600 for 640 x 480.
  vih.bmiHeader.biSizeImage = bytes ? bytes : static_cast<DWORD>(width) * static_cast<DWORD>(height) * 3;
  if (frameTime > 0) {
    // Frame time is in units of 100 ns. For 614400 bytes every 333333 units this gives 147456147
    // bits per second; the product before the division needs 64 bits.
    vih.dwBitRate = static_cast<DWORD>(static_cast<std::uint64_t>(vih.bmiHeader.biSizeImage) * 8 *
                                       10'000'000ull / static_cast<std::uint64_t>(frameTime));
  }
  type.SetFormat(&vih, sizeof vih);
  return type;
}

YuvRange RangeOf(const AM_MEDIA_TYPE& type) {
  constexpr ULONG kWithRecord = sizeof(VIDEOINFOHEADER) + sizeof(VIDEORANGEINFO);
  if (type.formattype != FORMAT_VideoInfo || !type.pbFormat || type.cbFormat < kWithRecord) return YuvRange::Studio;
  VIDEORANGEINFO record;
  std::memcpy(&record, type.pbFormat + sizeof(VIDEOINFOHEADER), sizeof record);
  return record.tag == kVideoRangeTag && record.range == static_cast<DWORD>(YuvRange::Full) ? YuvRange::Full
                                                                                          : YuvRange::Studio;
}

bool SetRange(MediaType& type, YuvRange range) {
  const VIDEOINFOHEADER* vih = type.VideoInfo();
  if (!vih) return false;
  // The header is copied to the stack because `vih` points into the block that the final move
  // frees.
  BYTE block[sizeof(VIDEOINFOHEADER) + sizeof(VIDEORANGEINFO)];
  std::memcpy(block, vih, sizeof(VIDEOINFOHEADER));
  const VIDEORANGEINFO record{kVideoRangeTag, static_cast<DWORD>(range)};
  std::memcpy(block + sizeof(VIDEOINFOHEADER), &record, sizeof record);
  const ULONG size = range == YuvRange::Full ? sizeof block : sizeof(VIDEOINFOHEADER);
  // Work happens on a copy, so a failure leaves `type` as it was; IsValid() catches a copy that
  // ran out of memory.
  MediaType changed = type;
  if (!changed.IsValid() || !changed.SetFormat(block, size)) return false;
  type = std::move(changed);
  return true;
}

MediaType PcmAudioType(int sampleRate, int channels) {
  MediaType type;
  AM_MEDIA_TYPE& mt = *type.Ptr();
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.bFixedSizeSamples = TRUE;
  mt.formattype = FORMAT_WaveFormatEx;
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<WORD>(channels);
  wf.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  wf.wBitsPerSample = 16;
  // One block is a 16-bit sample for each channel: stereo at 44100 Hz gives 4 bytes a block and
  // 176400 bytes a second.
  wf.nBlockAlign = static_cast<WORD>(channels * 2);
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  mt.lSampleSize = wf.nBlockAlign;
  type.SetFormat(&wf, sizeof wf);
  return type;
}

}  // namespace zel::media
