// Code-page conversion of a language file's worth of text: our layer against
// plain iconv (open, convert, close per call, as a caller without the
// per-thread converter cache would do it).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "platform/base/codepage.h"
#include "platform/base/wtext.h"

namespace {

// Measures how fast text in code page 936 and in UTF-8 becomes UTF-16. Each case encodes the same
// sample text before its loop, then times only the conversion back, through the zel functions or
// through PeerConvert. A sample line is 35 UTF-16 units, so 200 lines give 7000 units, 7800 bytes
// in code page 936 and 8600 in UTF-8.
std::u16string SampleText() {
  std::u16string text;
  for (int i = 0; i < 200; ++i) text += u"<Item ID=\"1001\">\u62cd\u7167 \u5f55\u50cf Photo</Item>\n";
  return text;
}

std::string PeerConvert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  // Four output bytes per input byte is ample: an ASCII byte grows only to two in UTF-16.
  std::string out(in.size() * 4 + 16, '\0');
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // iconv lowers outLeft by what it wrote, so the difference is the converted length, 14000 bytes
  // for the sample.
  out.resize(out.size() - outLeft);
  return out;
}

void Gb2312ToWide_ours(benchmark::State& state) {
  std::string bytes;
  zel::WideToMultiByte(936, SampleText(), bytes);
  std::u16string out;
  for (auto _ : state) {
    zel::MultiByteToWide(936, bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, as the peer does, so both rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Gb2312ToWide_peer(benchmark::State& state) {
  std::string bytes;
  zel::WideToMultiByte(936, SampleText(), bytes);
  for (auto _ : state) {
    std::string out = PeerConvert("UTF-16LE", "CP936", bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Utf8ToWide_ours(benchmark::State& state) {
  const std::string bytes = zel::Utf16ToUtf8(SampleText());
  for (auto _ : state) {
    std::u16string out = zel::Utf8ToUtf16(bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Utf8ToWide_peer(benchmark::State& state) {
  const std::string bytes = zel::Utf16ToUtf8(SampleText());
  for (auto _ : state) {
    std::string out = PeerConvert("UTF-16LE", "UTF-8", bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

// The explicit name supplies the slash by which the summary pairs the two sides; the function name
// has none.
BENCHMARK(Gb2312ToWide_ours)->Name("Gb2312ToWide/ours");
BENCHMARK(Gb2312ToWide_peer)->Name("Gb2312ToWide/peer");
BENCHMARK(Utf8ToWide_ours)->Name("Utf8ToWide/ours");
BENCHMARK(Utf8ToWide_peer)->Name("Utf8ToWide/peer");
