// The library's entries, its process-wide state and the tracking state
// machine, and the YUY2 <-> BGR conversions around the image entry.
#include "kernel/facetracker/facetracker.h"

#include <cstring>
#include <new>
#include <opencv2/imgproc.hpp>

#include "kernel/facetracker/colorconvert.h"
#include "kernel/facetracker/decorations.h"
#include "kernel/facetracker/scaleframe.h"
#include "kernel/facetracker/windowsearch.h"
#include "platform/kernel/pool.h"

namespace zel::facetracker {
namespace {

constexpr ULONG kTag = PoolTag("Wdm ");
constexpr int kMaxWidth = 640, kMaxHeight = 480;
constexpr std::size_t kFrameBufferBytes = static_cast<std::size_t>(kMaxWidth) * kMaxHeight * 3;
constexpr int kHueBins = 16;
constexpr int kMaskValue = 205;  // any non-zero value lets every pixel count

// One tracker per library; calls must not overlap.
struct Tracker {
  unsigned char* frameBuffer = nullptr;
  IplImage* header = nullptr;
  // Working images, made on the first image-entry call with that frame's size.
  bool created = false;
  cv::Mat work, hsv, hue, mask, backProject, hist;
  cv::Rect selection;
  int trackState = -1;  // -1 sample at the next effect call, 0 paused, 1 tracking
  unsigned char aimBoxShown = 0;
  cv::Rect trackWindow;
  TrackComp trackComp;
  cv::RotatedRect trackBox;
};

Tracker g_tracker;
// Built at load; the conversions clamp, which equals looking values up in it
// over every index they can produce (the tests compare against it).
SaturationTable g_saturation;

void CentreSelection(int width, int height) { g_tracker.selection = cv::Rect(width / 2 - 25, height / 2 - 25, 50, 50); }

// Made afresh for a frame of another size than the working images have: the
// tracker then starts over as on its first call.
void CreateWorkingImages(int width, int height) {
  Tracker& t = g_tracker;
  t.work.create(height, width, CV_8UC3);
  t.hsv.create(height, width, CV_8UC3);
  t.hue.create(height, width, CV_8UC1);
  t.mask.create(height, width, CV_8UC1);
  t.mask.setTo(cv::Scalar(kMaskValue));
  t.backProject.create(height, width, CV_8UC1);
  t.hist = cv::Mat::zeros(kHueBins, 1, CV_32F);
  t.created = true;
  CentreSelection(width, height);
  t.trackState = -1;
  t.aimBoxShown = 0;
  t.trackWindow = cv::Rect();
  t.trackComp = TrackComp();
  t.trackBox = cv::RotatedRect();
}

void ReleaseWorkingImages() {
  Tracker& t = g_tracker;
  for (cv::Mat* m : {&t.work, &t.hsv, &t.hue, &t.mask, &t.backProject, &t.hist}) m->release();
  t.created = false;
  t.trackState = -1;
  t.aimBoxShown = 0;
}

const float kHueRange[] = {0, 180};
const float* kHueRanges[] = {kHueRange};

void TrackingStep() {
  Tracker& t = g_tracker;
  cv::extractChannel(t.hsv, t.hue, 0);
  if (t.trackState < 0) {
    // Raw counts of the hues inside the selection, not normalised.
    const cv::Rect r = t.selection & cv::Rect(0, 0, t.hue.cols, t.hue.rows);
    t.hist.setTo(cv::Scalar(0));
    if (!r.empty()) {
      const cv::Mat hueRoi = t.hue(r), maskRoi = t.mask(r);
      const int channel = 0, bins = kHueBins;
      cv::calcHist(&hueRoi, 1, &channel, maskRoi, t.hist, 1, &bins, kHueRanges, true, false);
    }
    t.trackWindow = t.selection;
    t.trackState = 1;
  }
  const int channel = 0;
  cv::calcBackProject(&t.hue, 1, &channel, t.hist, t.backProject, kHueRanges, 1.0, true);
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 1.0);
  WindowSearch(t.backProject, t.trackWindow, criteria, t.trackComp, t.trackBox);
  t.trackWindow = t.trackComp.rect;
}

void DrawEffect(int command) {
  Tracker& t = g_tracker;
  if (command == 34) {
    DrawFaceEllipse(t.work, t.trackBox);
  } else if (command == 35) {
    DrawMosaic(t.work.data, t.work.cols, t.work.rows, t.trackBox);
  } else {
    DrawMask(t.work.data, t.work.cols, t.work.rows, t.trackBox, command);
  }
}

bool Usable(const IplImage* frame) {
  return frame && frame->imageData && frame->nChannels == 3 && frame->depth == kIplDepth8U && frame->width > 0 &&
         frame->height > 0 && frame->widthStep >= frame->width * 3;
}

}  // namespace

}  // namespace zel::facetracker

using namespace zel::facetracker;

NTSTATUS DriverEntry(void*, void*) { return STATUS_SUCCESS; }

NTSTATUS DllInitialize(const char16_t*) {
  Tracker& t = g_tracker;
  DllUnload();
  t.frameBuffer = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, kFrameBufferBytes, kTag));
  t.header = static_cast<zel::IplImage*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(zel::IplImage), kTag));
  if (!t.frameBuffer || !t.header) {
    DllUnload();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::memset(t.header, 0, sizeof(zel::IplImage));
  g_saturation = MakeSaturationTable();
  return STATUS_SUCCESS;
}

NTSTATUS DllUnload() {
  Tracker& t = g_tracker;
  if (t.frameBuffer) ExFreePoolWithTag(t.frameBuffer, kTag);
  if (t.header) ExFreePoolWithTag(t.header, kTag);
  t.frameBuffer = nullptr;
  t.header = nullptr;
  ReleaseWorkingImages();
  return STATUS_SUCCESS;
}

std::int64_t FaceTracker(zel::IplImage* frame, int command) {
  if (!Usable(frame)) return 0;
  Tracker& t = g_tracker;
  cv::Mat image(frame->height, frame->width, CV_8UC3, frame->imageData, static_cast<std::size_t>(frame->widthStep));
  try {
    if (!t.created || t.work.cols != image.cols || t.work.rows != image.rows) CreateWorkingImages(image.cols, image.rows);
    const int c = static_cast<signed char>(command & 0xFF);
    if (c == kCommandAim) {
      t.trackState = 0;
      t.aimBoxShown = 1;
      CentreSelection(image.cols, image.rows);
      image.copyTo(t.work);
      cv::cvtColor(t.work, t.hsv, cv::COLOR_BGR2HSV);
      DrawAimSquare(t.work);
      t.work.copyTo(image);
    } else if (c == kCommandLock) {
      if (t.aimBoxShown) {
        t.trackState = -1;
        t.aimBoxShown = 0;
      }
    } else if (c >= kCommandEllipse && c <= kCommandMaskLast) {
      image.copyTo(t.work);
      cv::cvtColor(t.work, t.hsv, cv::COLOR_BGR2HSV);
      if (t.trackState != 0) {
        TrackingStep();
        DrawEffect(c);
      }
      t.work.copyTo(image);
    }
  } catch (const cv::Exception&) {
    // Nothing is reported at run time; the frame goes on as it is.
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

void FaceTracker(unsigned char* src, unsigned char* dst, std::uint32_t height, std::uint32_t width,
                 std::uint32_t dstHeight, std::uint32_t dstWidth, std::uint32_t command) {
  if (command == kCommandScale) {
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || dstWidth > 0x7FFFFFFF || dstHeight > 0x7FFFFFFF) return;
    ScaleFrame(src, dst, static_cast<int>(width), static_cast<int>(height), static_cast<int>(dstWidth),
               static_cast<int>(dstHeight));
    return;
  }
  Tracker& t = g_tracker;
  if (!src || !dst) return;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // Frames the frame buffer cannot hold (and odd widths, which YUY2 cannot
  // carry) pass through unchanged.
  if (!t.frameBuffer || pixels == 0 || width % 2 != 0 || pixels * 3 > kFrameBufferBytes) {
    if (dst != src) std::memmove(dst, src, static_cast<std::size_t>(pixels * 2));
    return;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  Yuy2ToBgr(src, t.frameBuffer, w, h);
  zel::IplImage& hd = *t.header;
  std::memset(&hd, 0, sizeof hd);
  hd.nSize = sizeof(zel::IplImage);
  hd.nChannels = 3;
  hd.depth = zel::kIplDepth8U;
  std::memcpy(hd.colorModel, "RGB", 4);
  std::memcpy(hd.channelSeq, "BGR", 4);
  hd.origin = zel::kIplOriginBottomLeft;
  hd.align = 4;
  hd.width = w;
  hd.height = h;
  hd.imageSize = w * h * 3;
  hd.imageData = reinterpret_cast<char*>(t.frameBuffer);
  hd.widthStep = w * 3;
  hd.imageDataOrigin = hd.imageData;
  FaceTracker(&hd, static_cast<int>(command));
  BgrToYuy2(t.frameBuffer, dst, w, h);
}
