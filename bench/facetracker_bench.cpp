// The face tracker per frame: each effect command through the YUY2 entry
// (conversions, HSV, back projection, search, decoration) against copies of
// the frame; its window search against the library's CamShift on the same
// back projection; the YUY2 scaler against a bilinear resize; its colour
// conversions against libyuv's (which writes four-byte pixels where ours
// writes three, the same BT.601 studio-range formulas).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <random>
#include <string>
#include <vector>

#include "kernel/facetracker/colorconvert.h"
#include "kernel/facetracker/facetracker.h"
#include "kernel/facetracker/windowsearch.h"

namespace {


// YUY2 frames of a textured scene with a skin-coloured disc moving from the centre.
std::vector<std::vector<unsigned char>> Scenes(int w, int h, int count) {
  std::vector<std::vector<unsigned char>> out;
  std::mt19937 rng(1);
  for (int f = 0; f < count; ++f) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int n = static_cast<int>(rng() % 40);
        m.at<cv::Vec3b>(y, x) = ((x / 8 + y / 8) % 2) ? cv::Vec3b(180 + n / 2, 120 + n, 40) : cv::Vec3b(120 + n, 160, 60 + n);
      }
    const cv::Point c(w / 2 + f * w / 160, h / 2 + f * h / 240);
    cv::circle(m, c, w / 9, cv::Scalar(110, 150, 210), cv::FILLED);
    std::vector<unsigned char> yuy2(static_cast<std::size_t>(w) * h * 2);
    zel::facetracker::BgrToYuy2(m.data, yuy2.data(), w, h);
    out.push_back(std::move(yuy2));
  }
  return out;
}

void Memcpy(benchmark::State& state, int w, int h) {
  std::vector<unsigned char> a(static_cast<std::size_t>(w) * h * 2, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}

void Effect(benchmark::State& state, int w, int h, int command) {
  DllInitialize(u"");
  const auto scenes = Scenes(w, h, 8);
  std::vector<unsigned char> frame(scenes[0].size());
  std::size_t f = 0;
  for (auto _ : state) {
    std::memcpy(frame.data(), scenes[f++ % scenes.size()].data(), frame.size());
    FaceTracker(frame.data(), frame.data(), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w),
                static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(command));
    benchmark::DoNotOptimize(frame.data());
  }
  DllUnload();
}

// A back projection of the first scene and the centre window.
cv::Mat BackProjection(int w, int h) {
  const auto scene = Scenes(w, h, 1)[0];
  cv::Mat bgr(h, w, CV_8UC3), hsv, hue, back, hist;
  zel::facetracker::Yuy2ToBgr(scene.data(), bgr.data, w, h);
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  cv::extractChannel(hsv, hue, 0);
  const int channel = 0, bins = 16;
  const float range[] = {0, 180};
  const float* ranges[] = {range};
  cv::Mat roi = hue(cv::Rect(w / 2 - 25, h / 2 - 25, 50, 50));
  cv::calcHist(&roi, 1, &channel, cv::Mat(), hist, 1, &bins, ranges);
  cv::calcBackProject(&hue, 1, &channel, hist, back, ranges);
  return back;
}

void Search(benchmark::State& state, int w, int h, bool peer) {
  const cv::Mat back = BackProjection(w, h);
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 1.0);
  const cv::Rect start(w / 2 - 25, h / 2 - 25, 50, 50);
  zel::facetracker::TrackComp comp;
  cv::RotatedRect box;
  for (auto _ : state) {
    cv::Rect window = start;
    if (peer) {
      box = cv::CamShift(back, window, criteria);
    } else {
      zel::facetracker::WindowSearch(back, window, criteria, comp, box);
    }
    benchmark::DoNotOptimize(box);
  }
}

void Scale(benchmark::State& state, int dw, int dh, bool peer) {
  const auto src = Scenes(640, 480, 1)[0];
  std::vector<unsigned char> dst(static_cast<std::size_t>(dw) * dh * 2);
  DllInitialize(u"");
  cv::Mat s(480, 640, CV_8UC2, const_cast<unsigned char*>(src.data())), d(dh, dw, CV_8UC2, dst.data());
  for (auto _ : state) {
    if (peer)
      cv::resize(s, d, d.size(), 0, 0, cv::INTER_LINEAR);
    else
      FaceTracker(const_cast<unsigned char*>(src.data()), dst.data(), 480, 640, static_cast<std::uint32_t>(dh),
                  static_cast<std::uint32_t>(dw), 10);
    benchmark::DoNotOptimize(dst.data());
  }
  DllUnload();
}

// YUY2 to BGR (ours) against libyuv's YUY2 to ARGB.
void ToBgr(benchmark::State& state, int w, int h, bool peer) {
  const auto src = Scenes(w, h, 1)[0];
  std::vector<unsigned char> dst(static_cast<std::size_t>(w) * h * 4);
  for (auto _ : state) {
    if (peer)
      libyuv::YUY2ToARGB(src.data(), 2 * w, dst.data(), 4 * w, w, h);
    else
      zel::facetracker::Yuy2ToBgr(src.data(), dst.data(), w, h);
    benchmark::DoNotOptimize(dst.data());
  }
}

// BGR to YUY2 (ours) against libyuv's ARGB to YUY2.
void ToYuy2(benchmark::State& state, int w, int h, bool peer) {
  const auto scene = Scenes(w, h, 1)[0];
  std::vector<unsigned char> bgr(static_cast<std::size_t>(w) * h * 3), argb(static_cast<std::size_t>(w) * h * 4);
  zel::facetracker::Yuy2ToBgr(scene.data(), bgr.data(), w, h);
  libyuv::YUY2ToARGB(scene.data(), 2 * w, argb.data(), 4 * w, w, h);
  std::vector<unsigned char> dst(static_cast<std::size_t>(w) * h * 2);
  for (auto _ : state) {
    if (peer)
      libyuv::ARGBToYUY2(argb.data(), 4 * w, dst.data(), 2 * w, w, h);
    else
      zel::facetracker::BgrToYuy2(bgr.data(), dst.data(), w, h);
    benchmark::DoNotOptimize(dst.data());
  }
}

int Register() {
  cv::setNumThreads(1);  // one core, as the minidriver calls on one thread
  for (const auto& size : {std::pair{320, 240}, std::pair{640, 480}}) {
    const int w = size.first, h = size.second;  // named, so clang 14 lets the lambdas capture them
    const std::string n = std::to_string(w) + "x" + std::to_string(h);
    benchmark::RegisterBenchmark(("Memcpy/" + n + "/ours").c_str(), [=](auto& st) { Memcpy(st, w, h); });
    for (int command = 34; command <= 39; ++command)
      benchmark::RegisterBenchmark(("Command" + std::to_string(command) + "/" + n + "/ours").c_str(),
                                   [=](auto& st) { Effect(st, w, h, command); });
    benchmark::RegisterBenchmark(("WindowSearch/" + n + "/ours").c_str(), [=](auto& st) { Search(st, w, h, false); });
    benchmark::RegisterBenchmark(("WindowSearch/" + n + "/peer").c_str(), [=](auto& st) { Search(st, w, h, true); });
    // libyuv as the peer of the conversions of every effect command.
    benchmark::RegisterBenchmark(("Yuy2ToBgr_libyuv/" + n + "/ours").c_str(), [=](auto& st) { ToBgr(st, w, h, false); });
    benchmark::RegisterBenchmark(("Yuy2ToBgr_libyuv/" + n + "/peer").c_str(), [=](auto& st) { ToBgr(st, w, h, true); });
    benchmark::RegisterBenchmark(("BgrToYuy2_libyuv/" + n + "/ours").c_str(), [=](auto& st) { ToYuy2(st, w, h, false); });
    benchmark::RegisterBenchmark(("BgrToYuy2_libyuv/" + n + "/peer").c_str(), [=](auto& st) { ToYuy2(st, w, h, true); });
  }
  for (const auto& size : {std::pair{1280, 960}, std::pair{800, 600}}) {
    const int w = size.first, h = size.second;
    const std::string n = "ScaleFrom640x480To" + std::to_string(w) + "x" + std::to_string(h);
    benchmark::RegisterBenchmark((n + "/ours").c_str(), [=](auto& st) { Scale(st, w, h, false); });
    benchmark::RegisterBenchmark((n + "/peer").c_str(), [=](auto& st) { Scale(st, w, h, true); });
  }
  return 0;
}

const int kRegistered = Register();

}  // namespace
