// Media types: what flows over a pin connection (major type, subtype, format
// block), the identifiers the package uses, and an owning copy.
//
// A format block is allocated with CoTaskMemAlloc, as a type handed out by a
// pin is freed by its receiver with FreeMediaType/DeleteMediaType.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/com/unknown.h"
#include "platform/media/bitmapinfo.h"

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;  // never used; kept null
  ULONG cbFormat;
  BYTE* pbFormat;
};

// Major types.
inline constexpr GUID MEDIATYPE_Video = zel::MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Audio = zel::MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Interleaved = zel::MakeGuid("{73766169-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Stream = zel::MakeGuid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");

// Subtypes. Four-character codes read as the first word of their GUID.
inline constexpr GUID MEDIASUBTYPE_RGB24 = zel::MakeGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB32 = zel::MakeGuid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_YUY2 = zel::MakeGuid("{32595559-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MJPG = zel::MakeGuid("{47504A4D-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MP42 = zel::MakeGuid("{3234504D-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_PCM = zel::MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_Avi = zel::MakeGuid("{E436EB88-524F-11CE-9F53-0020AF0BA770}");

// Format types.
inline constexpr GUID FORMAT_None = zel::MakeGuid("{0F6417D6-C318-11D0-A43F-00A0C9223196}");
inline constexpr GUID FORMAT_VideoInfo = zel::MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_WaveFormatEx = zel::MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");

inline constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 2)
// The format block of an audio type.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// What a YUV picture's sample values span. Cameras send YUYV in studio range
// (ITU-R BT.601: luma 16-235, chroma 16-240); JPEG carries full range (0-255),
// and so does every frame decoded from it.
enum class YuvRange : DWORD { Studio = 0, Full = 1 };

// A record after the video-info header of a YUV type's format block, there
// only for full-range pictures: readers of the header see the header they
// know, and a studio-range type is the plain header, byte for byte.
struct VIDEORANGEINFO {
  DWORD tag;    // kVideoRangeTag
  DWORD range;  // a YuvRange
};
static_assert(sizeof(VIDEORANGEINFO) == 8);
inline constexpr DWORD kVideoRangeTag = 0x474E5259;  // "YRNG" read as a little-endian word

// Frees the format block and clears it; the record itself stays.
ZEL_PLATFORM_API void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the format block and the record (from CreateMediaType); null is ignored.
ZEL_PLATFORM_API void DeleteMediaType(AM_MEDIA_TYPE* mt);
// A copy on the task allocator; null when memory runs out.
ZEL_PLATFORM_API AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep copy into `target` (whose own block is not freed); E_OUTOFMEMORY leaves it without a block.
ZEL_PLATFORM_API HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

namespace zel::media {

// An owning media type: copies its format block, frees it when it goes.
class ZEL_PLATFORM_API MediaType {
 public:
  MediaType();
  MediaType(const AM_MEDIA_TYPE& other);  // NOLINT: a copy of a plain record is the point
  MediaType(const MediaType& other);
  MediaType(MediaType&& other) noexcept;
  MediaType& operator=(const MediaType& other);
  MediaType& operator=(MediaType&& other) noexcept;
  ~MediaType();

  const AM_MEDIA_TYPE& Get() const { return m_mt; }
  AM_MEDIA_TYPE* Ptr() { return &m_mt; }
  const AM_MEDIA_TYPE* Ptr() const { return &m_mt; }
  const GUID& Major() const { return m_mt.majortype; }
  const GUID& Sub() const { return m_mt.subtype; }
  const GUID& FormatType() const { return m_mt.formattype; }
  bool IsValid() const { return m_mt.majortype != GUID_NULL; }
  // The video-info header when the format block holds one, else null.
  const VIDEOINFOHEADER* VideoInfo() const;
  // Replaces the format block with a copy of `bytes`; false when memory runs out.
  bool SetFormat(const void* bytes, ULONG size);
  // Whether a type proposed by a peer fits this one: GUID_NULL fields and an
  // empty format block of this type match anything.
  bool Matches(const AM_MEDIA_TYPE& proposed) const;
  void Clear();

 private:
  AM_MEDIA_TYPE m_mt;
};

// A video type with a video-info block: rows bottom-up for RGB (positive
// height), the size of one frame as sample size.
ZEL_PLATFORM_API MediaType VideoType(const GUID& subtype, int width, int height, REFERENCE_TIME frameTime);
// 16-bit PCM.
ZEL_PLATFORM_API MediaType PcmAudioType(int sampleRate, int channels);
// The range of a video type's samples: full only when its format block has a
// video-info header followed by a full-range record; studio otherwise.
ZEL_PLATFORM_API YuvRange RangeOf(const AM_MEDIA_TYPE& type);
// Marks a type with a video-info block as `range` (adds or drops the record);
// false, with the type unchanged, when it has no such block or memory runs out.
ZEL_PLATFORM_API bool SetRange(MediaType& type, YuvRange range);
// Bytes of one frame of `subtype` at width x |height| (0 for compressed types).
ZEL_PLATFORM_API ULONG FrameBytes(const GUID& subtype, int width, int height);

}  // namespace zel::media
