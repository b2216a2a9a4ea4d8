// One FramePictures call per command on both frame sizes, against a plain
// copy of a YUY2 frame of the same size ("ours/memcpy" in the summary).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/framepictures/internal/compositor.h"

namespace {

namespace fp = zel::framepictures;

std::vector<std::uint8_t> RandomFrame(int w, int h) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 2);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

std::string SizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void Memcpy(benchmark::State& state, int w, int h) {
  const auto src = RandomFrame(w, h);
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
}

void Command(benchmark::State& state, unsigned command, int w, int h) {
  auto frame = RandomFrame(w, h);
  fp::AnimationState animation;
  for (auto _ : state) {
    fp::Compose(animation, command, frame.data(), w);
    benchmark::DoNotOptimize(frame.data());
  }
}

int Register() {
  for (const int w : {640, 320}) {
    const int h = w * 3 / 4;
    const std::string size = SizeName(w, h);
    benchmark::RegisterBenchmark(("Memcpy/" + size + "/ours").c_str(), [=](auto& st) { Memcpy(st, w, h); });
    for (unsigned command = 3; command <= fp::kLastCommand; ++command) {
      if (command == 10) continue;
      char name[48];
      std::snprintf(name, sizeof name, "FramePictures/cmd%02u/%s/ours", command, size.c_str());
      benchmark::RegisterBenchmark(name, [=](auto& st) { Command(st, command, w, h); });
    }
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace
