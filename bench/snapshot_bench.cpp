// Writing a photo: CSampleGrabberCB::BmpToJpeg against a plain libjpeg-turbo
// compression of the same bottom-up B G R pixels (quality 80, chroma halved
// both ways, rows fed upright) into a file, at the preview size and at the
// largest photo size. Both sides write a real file in the same folder.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "utility/samplegrabbercb.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  int width, height, stride;
  std::vector<BYTE> bits;
};

// Smooth colour with mild noise, about as hard to compress as a camera frame.
Picture MakePicture(int w, int h) {
  Picture p{w, h, (w * 3 + 3) & ~3, {}};
  p.bits.resize(static_cast<std::size_t>(p.stride) * h);
  unsigned seed = 2024;
  for (int y = 0; y < h; ++y) {
    BYTE* row = &p.bits[static_cast<std::size_t>(y) * p.stride];
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      row[3 * x] = static_cast<BYTE>(std::clamp(x * 255 / w + noise, 0, 255));
      row[3 * x + 1] = static_cast<BYTE>(std::clamp(y * 255 / h + noise, 0, 255));
      row[3 * x + 2] = static_cast<BYTE>(std::clamp((x + y) * 255 / (w + h) + noise, 0, 255));
    }
  }
  return p;
}

// Made once per size: the large one is 90 MB.
const Picture& PictureOf(int w, int h) {
  static std::map<std::pair<int, int>, Picture> made;
  auto it = made.find({w, h});
  if (it == made.end()) it = made.emplace(std::pair{w, h}, MakePicture(w, h)).first;
  return it->second;
}

std::string OutputPath(const char* side) {
  return (fs::temp_directory_path() / ("zel_snapshot_bench_" + std::to_string(::getpid()) + "_" + side + ".jpg"))
      .string();
}

void Ours(benchmark::State& state, int w, int h) {
  const Picture& p = PictureOf(w, h);
  PIC_PARAM param{p.width, p.height, p.width * p.height * 3, const_cast<BYTE*>(p.bits.data())};
  const std::string path = OutputPath("ours");
  CSampleGrabberCB cb;
  for (auto _ : state) benchmark::DoNotOptimize(cb.BmpToJpeg(path.c_str(), &param));
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  fs::remove(path);
  state.SetItemsProcessed(state.iterations() * p.width * p.height);
}

void Peer(benchmark::State& state, int w, int h) {
  const Picture& p = PictureOf(w, h);
  const std::string path = OutputPath("peer");
  std::vector<JSAMPROW> rows(p.height);
  for (int y = 0; y < p.height; ++y)  // upright: the last stored row first
    rows[y] = const_cast<JSAMPROW>(&p.bits[static_cast<std::size_t>(p.height - 1 - y) * p.stride]);
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);  // Y Cb Cr, luma 2x2 against one chroma block each
    jpeg_set_quality(&c, 80, TRUE);
    jpeg_start_compress(&c, TRUE);
    jpeg_write_scanlines(&c, rows.data(), static_cast<JDIMENSION>(p.height));
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  fs::remove(path);
  state.SetItemsProcessed(state.iterations() * p.width * p.height);
}

const bool kRegistered = [] {
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{6324, 4742}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    benchmark::RegisterBenchmark(("BmpToJpeg/" + size + "/ours").c_str(), Ours, w, h)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BmpToJpeg/" + size + "/peer").c_str(), Peer, w, h)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
