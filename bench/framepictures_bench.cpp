// One FramePictures call per command on both frame sizes, against a plain
// copy of a YUY2 frame of the same size ("ours/memcpy" in the summary); and
// the overlay against libyuv's alpha blend of a plane (BlendPlane), run over
// the frame's bytes with the overlay's picture bytes as one plane and its
// mask spread to both bytes of each pixel as the alpha plane: for masks of 0
// and 255 (all our overlays have) it gives exactly our frame. libyuv has no
// colour-keyed copy, the stickers' operation, so they have no peer.
#include <benchmark/benchmark.h>
#include <libyuv.h>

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

// Overlay k on a w-pixel-wide frame: ours, or libyuv's blend of the same
// picture as planes (checked once to give our bytes).
void Overlay(benchmark::State& state, int k, int w, int h, bool peer) {
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  const std::uint8_t* overlay = fp::OverlayPicture(k, w);
  std::vector<std::uint8_t> picture(2 * pixels), alpha(2 * pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    picture[2 * i] = overlay[3 * i];
    picture[2 * i + 1] = overlay[3 * i + 1];
    alpha[2 * i] = alpha[2 * i + 1] = overlay[3 * i + 2] == 0xFF ? 255 : 0;
  }
  const auto blend = [&](std::uint8_t* frame) {
    if (peer)
      libyuv::BlendPlane(picture.data(), 2 * w, frame, 2 * w, alpha.data(), 2 * w, frame, 2 * w, 2 * w, h);
    else
      fp::DrawOverlayPicture(overlay, frame, static_cast<int>(pixels));
  };
  auto frame = RandomFrame(w, h), ours = frame;
  fp::DrawOverlayPicture(overlay, ours.data(), static_cast<int>(pixels));
  blend(frame.data());
  if (frame != ours) state.SkipWithError("the blend differs from our overlay");
  for (auto _ : state) {
    blend(frame.data());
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
    for (const int k : {0, 8}) {
      const std::string n = "Overlay" + std::to_string(k) + "_libyuv/" + size;
      benchmark::RegisterBenchmark((n + "/ours").c_str(), [=](auto& st) { Overlay(st, k, w, h, false); });
      benchmark::RegisterBenchmark((n + "/peer").c_str(), [=](auto& st) { Overlay(st, k, w, h, true); });
    }
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace
