// The library frame: load, unload, and the life of one DecodeDll call.
#include "kernel/decoder/streamdecoder.h"

#include <cstring>

#include "kernel/decoder/internal/decoderstate.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kStateTag = PoolTag("KCNw");

zel::decoder::DecoderState* g_state = nullptr;

ULONG DecodeFrame(zel::decoder::DecoderState& s, const BYTE* src, BYTE* dst, ULONG srcLength, ULONG dstSize) {
  using namespace zel::decoder;
  if (StartFrame(s, src, srcLength) < 0 || BeginDecoding(s) < 0) return 0;
  const std::size_t lineBytes = static_cast<std::size_t>(s.width) * 2;
  if (static_cast<std::size_t>(dstSize) != lineBytes * static_cast<std::size_t>(s.height)) return 0;
  std::size_t written = 0;
  for (;;) {
    // Each line is packed straight into its row of dst.
    const int r = NextLineInto(s, dst + written, lineBytes);
    if (r < 0) return 0;
    if (r == 1) break;
    // Layouts other than 4:2:2 produce no line; nothing is written for them.
    if (r == 2) continue;
    written += lineBytes;
  }
  return written == dstSize ? static_cast<ULONG>(written) : 0;
}

}  // namespace

extern "C" {

NTSTATUS DriverEntry(void*, void*) { return STATUS_SUCCESS; }

NTSTATUS DllInitialize(LPCWSTR) {
  if (g_state) return STATUS_SUCCESS;
  void* p = ExAllocatePoolWithTag(NonPagedPool, sizeof(zel::decoder::DecoderState), kStateTag);
  if (p) {
    std::memset(p, 0, sizeof(zel::decoder::DecoderState));
    g_state = static_cast<zel::decoder::DecoderState*>(p);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DllUnload() {
  if (g_state) {
    zel::decoder::ReleaseFrameBlocks(*g_state);
    ExFreePool(g_state);
    g_state = nullptr;
  }
  return STATUS_SUCCESS;
}

ULONG DecodeDll(const unsigned char* src, unsigned char* dst, ULONG srcLength, ULONG dstSize) {
  if (!g_state) return 0;
  ULONG result = 0;
  // The first two bytes are looked at only when the caller says they exist.
  if (src && srcLength >= 2 && src[0] == 0xFF && src[1] == 0xD8)
    result = DecodeFrame(*g_state, src, dst, srcLength, dstSize);
  zel::decoder::ReleaseFrameBlocks(*g_state);
  return result;
}

}  // extern "C"
