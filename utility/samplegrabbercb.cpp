// CSampleGrabberCB: the frame catcher and the BMP and JPEG writers.
#include "utility/samplegrabbercb.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/media/bitmapinfo.h"
#include "platform/ui/messagebox.h"
#include "utility/zelds.h"

// After the C headers it needs.
#include <jpeglib.h>

namespace {

// The writer's messages, as the application shows them.
constexpr char16_t kCaption[] = u"ZelCamera";
constexpr char16_t kCreateFileFailed[] = u"Create File Failed!";
constexpr char16_t kJpegInitFailed[] = u"Can't initialize Intel(R) JPEG library\n";
constexpr char16_t kJpegWriteFailed[] = u"Can't write image\n";
// Releasing the encoder cannot fail with this encoder, so this one stays unshown.
[[maybe_unused]] constexpr char16_t kJpegFreeFailed[] = u"Can't free Intel(R) JPEG library\n";

constexpr int kJpegQuality = 80;
// The encoder's own limit on either side of a picture.
constexpr int kMaxJpegSide = 65535;

void Put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// File header and information header of a 24-bit bottom-up BMP, laid out as
// BITMAPFILEHEADER and BITMAPINFOHEADER are in the file.
void BmpHeaders(unsigned char (&h)[54], std::uint32_t pixelBytes, int width, int height) {
  std::memset(h, 0, sizeof h);
  Put16(h, kBitmapFileType);
  Put32(h + 2, pixelBytes + 54);
  Put32(h + 10, 54);
  Put32(h + 14, sizeof(BITMAPINFOHEADER));
  Put32(h + 18, static_cast<std::uint32_t>(width));
  Put32(h + 22, static_cast<std::uint32_t>(height));
  Put16(h + 26, 1);
  Put16(h + 28, 24);
  Put32(h + 30, BI_RGB);
}

// The encoder's state with what the error and output handlers need. Plain C
// data only: a fatal encoder error jumps out of the library straight back to
// Compress, past nothing that needs destroying.
struct JpegWriter {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_destination_mgr destination;
  std::jmp_buf failed;
  int fd;
  JOCTET buffer[64 * 1024];
};

[[noreturn]] void OnFatalError(j_common_ptr cinfo) { std::longjmp(static_cast<JpegWriter*>(cinfo->client_data)->failed, 1); }
void OnMessage(j_common_ptr) {}  // warnings of the encoder are not the user's business

void OnStart(j_compress_ptr cinfo) {
  JpegWriter* w = static_cast<JpegWriter*>(cinfo->client_data);
  w->destination.next_output_byte = w->buffer;
  w->destination.free_in_buffer = sizeof w->buffer;
}

void Flush(JpegWriter* w, std::size_t bytes) {
  if (!zel::WriteAll(w->fd, w->buffer, bytes)) std::longjmp(w->failed, 1);
}

boolean OnBufferFull(j_compress_ptr cinfo) {
  JpegWriter* w = static_cast<JpegWriter*>(cinfo->client_data);
  Flush(w, sizeof w->buffer);
  OnStart(cinfo);
  return TRUE;
}

void OnFinish(j_compress_ptr cinfo) {
  JpegWriter* w = static_cast<JpegWriter*>(cinfo->client_data);
  Flush(w, sizeof w->buffer - w->destination.free_in_buffer);
}

enum class JpegResult { kWritten, kInitFailed, kWriteFailed };

// Compresses the picture into `fd`, streaming, upright (the bottom-up rows fed
// last first), chroma sampled once per 2 x 2 luma pixels, quality 80.
JpegResult Compress(JpegWriter& w, int fd, const PIC_PARAM& p) {
  w.fd = fd;
  w.cinfo.client_data = &w;
  w.cinfo.err = jpeg_std_error(&w.errors);
  w.errors.error_exit = OnFatalError;
  w.errors.output_message = OnMessage;
  // Read again after a jump back, so it must not live in a register.
  volatile bool created = false;
  if (setjmp(w.failed)) {
    if (created) jpeg_destroy_compress(&w.cinfo);
    return created ? JpegResult::kWriteFailed : JpegResult::kInitFailed;
  }
  jpeg_create_compress(&w.cinfo);  // keeps client_data, so a failure in here finds its way back
  created = true;
  w.destination.init_destination = OnStart;
  w.destination.empty_output_buffer = OnBufferFull;
  w.destination.term_destination = OnFinish;
  w.cinfo.dest = &w.destination;
  w.cinfo.image_width = static_cast<JDIMENSION>(p.width);
  w.cinfo.image_height = static_cast<JDIMENSION>(p.height);
  w.cinfo.input_components = 3;
  w.cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&w.cinfo);  // Y Cb Cr, baseline, the accurate integer transform
  jpeg_set_quality(&w.cinfo, kJpegQuality, TRUE);
  // One Cb and one Cr block for every four luma blocks.
  w.cinfo.comp_info[0].h_samp_factor = w.cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) w.cinfo.comp_info[c].h_samp_factor = w.cinfo.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&w.cinfo, TRUE);
  // Rows start on 4-byte boundaries, as in a bitmap.
  const std::size_t stride = (static_cast<std::size_t>(p.width) * 3 + 3) & ~std::size_t{3};
  for (int y = p.height - 1; y >= 0; --y) {
    JSAMPROW row = p.bits + static_cast<std::size_t>(y) * stride;
    jpeg_write_scanlines(&w.cinfo, &row, 1);
  }
  jpeg_finish_compress(&w.cinfo);
  jpeg_destroy_compress(&w.cinfo);
  return JpegResult::kWritten;
}

// A fresh file beside `path`, to be renamed over it once complete, so a
// failure at any point leaves no partial picture behind. -1 when none can be made.
int CreateSibling(const std::string& path, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

JpegResult WriteJpeg(const char* path, const PIC_PARAM& p) {
  if (!path || !*path) return JpegResult::kWriteFailed;
  if (p.width <= 0 || p.height <= 0 || p.width > kMaxJpegSide || p.height > kMaxJpegSide)
    return JpegResult::kWriteFailed;
  std::string temp;
  const int fd = CreateSibling(path, temp);
  if (fd < 0) return JpegResult::kWriteFailed;
  auto writer = std::unique_ptr<JpegWriter>(new (std::nothrow) JpegWriter);
  JpegResult result = writer ? Compress(*writer, fd, p) : JpegResult::kInitFailed;
  if (::close(fd) != 0 && result == JpegResult::kWritten) result = JpegResult::kWriteFailed;
  if (result != JpegResult::kWritten || ::rename(temp.c_str(), path) != 0) {
    ::unlink(temp.c_str());
    if (result == JpegResult::kWritten) result = JpegResult::kWriteFailed;
  }
  return result;
}

void Show(const char16_t* text) { zel::MessageBox(text, kCaption, zel::MB_OK); }

}  // namespace

CSampleGrabberCB::CSampleGrabberCB()
    : m_bOneShot(0), m_pBuffer(nullptr), m_lBufferSize(0), m_nWidth(0), m_nHeight(0), m_hWndNotify(nullptr) {}

CSampleGrabberCB::~CSampleGrabberCB() { delete[] m_pBuffer; }

HRESULT CSampleGrabberCB::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_ISampleGrabberCB && riid != IID_IUnknown) return E_NOINTERFACE;
  *ppv = static_cast<ISampleGrabberCB*>(this);
  return S_OK;
}

ULONG CSampleGrabberCB::AddRef() { return 2; }
ULONG CSampleGrabberCB::Release() { return 1; }

HRESULT CSampleGrabberCB::SampleCB(double, IMediaSample*) { return S_OK; }

HRESULT CSampleGrabberCB::BufferCB(double, BYTE* buffer, long length) {
  if (m_bOneShot.load(std::memory_order_acquire) == 0) return S_OK;
  if (!buffer) return E_POINTER;
  if (length <= 0 || length > INT_MAX) return E_INVALIDARG;
  if (m_lBufferSize < length) {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_lBufferSize = 0;
  }
  if (!m_pBuffer) {
    m_pBuffer = new (std::nothrow) BYTE[static_cast<std::size_t>(length)];
    if (!m_pBuffer) return E_OUTOFMEMORY;
    m_lBufferSize = static_cast<int>(length);
  }
  std::memcpy(m_pBuffer, buffer, static_cast<std::size_t>(length));
  // The copy is complete before the request is cleared and before the window
  // hears of it; the window reads the buffer only after the message.
  m_bOneShot.store(0, std::memory_order_release);
  if (m_hWndNotify) zel::PostMessage(m_hWndNotify, WM_SNAPSHOT_READY, 0, 0);
  return S_OK;
}

void CSampleGrabberCB::SetSize(HWND notify, int width, int height) {
  m_hWndNotify = notify;
  m_nWidth = width;
  m_nHeight = height;
}

void CSampleGrabberCB::ShotOne() { m_bOneShot.store(1, std::memory_order_release); }

BOOL CSampleGrabberCB::CopyBitmap(const char16_t* path) {
  if (!m_pBuffer) return FALSE;
  const std::string file = path ? zel::WideToPath(path).string() : std::string();
  const int fd = file.empty() ? -1 : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (file.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    else zel::SetLastErrorFromErrno();
    ZelDS::ShowLastErrorText(kCreateFileFailed);
    return FALSE;
  }
  unsigned char headers[54];
  BmpHeaders(headers, static_cast<std::uint32_t>(m_lBufferSize), m_nWidth, m_nHeight);
  const bool written = zel::WriteAll(fd, headers, sizeof headers) &&
                       zel::WriteAll(fd, m_pBuffer, static_cast<std::size_t>(m_lBufferSize));
  const bool closed = ::close(fd) == 0;
  if (written && closed) return TRUE;
  // A cut-off bitmap would open as a damaged picture; better none at all.
  ::unlink(file.c_str());
  return FALSE;
}

int CSampleGrabberCB::BmpToJpeg(const char* path, PIC_PARAM* param) {
  m_lastJpegWritten = false;
  if (!param || !param->bits) return 0;
  const JpegResult result = WriteJpeg(path, *param);
  m_lastJpegWritten = result == JpegResult::kWritten;
  switch (result) {
    case JpegResult::kWritten: break;
    case JpegResult::kInitFailed:
      Show(kJpegInitFailed);
      Show(kJpegWriteFailed);  // nothing could be written either
      break;
    case JpegResult::kWriteFailed: Show(kJpegWriteFailed); break;
  }
  return 1;
}
