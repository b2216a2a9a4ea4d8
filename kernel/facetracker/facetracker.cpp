// The library's entries, its process-wide state and the tracking state
// machine, and the YUY2 <-> BGR conversions around the image entry.
#include "kernel/facetracker/facetracker.h"

#include <algorithm>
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
// The largest YUY2 frame taken (a 2160-line picture); larger ones pass through.
constexpr std::uint64_t kMaxPixels = 3840ull * 2160;
// The picture the window search and the decorations are made for. A larger
// frame is tracked on a copy scaled down to fit it, since the search's
// window settles at a size in pixels, not in parts of the picture: on the
// frame itself the effect would shrink to a patch of the face.
constexpr int kTrackWidth = 320, kTrackHeight = 240;
constexpr int kHueBins = 16;
constexpr int kMaskValue = 205;  // any non-zero value lets every pixel count

// One tracker per library; calls must not overlap.
struct Tracker {
  unsigned char* frameBuffer = nullptr;
  IplImage* header = nullptr;
  // For YUY2 frames the frame buffer cannot hold: got from the pool with the
  // first such frame, kept until a larger one or the unload.
  unsigned char* largeBuffer = nullptr;
  std::size_t largeBytes = 0;
  // Working images, made on the first image-entry call with that frame's
  // size: the work image has the frame's, the tracking images the tracked
  // picture's, `scale` times smaller (1: the frame is tracked as it is).
  bool created = false;
  double scale = 1.0;
  cv::Mat work, small, hsv, hue, mask, backProject, hist;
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

// The size a frame is tracked at, one factor smaller on both sides so that
// it fits kTrackWidth x kTrackHeight; a frame that fits is tracked as it is.
cv::Size TrackedSize(int width, int height, double& scale) {
  scale = std::max(static_cast<double>(width) / kTrackWidth, static_cast<double>(height) / kTrackHeight);
  if (scale <= 1.0) {
    scale = 1.0;
    return {width, height};
  }
  return {std::max(1, static_cast<int>(width / scale + 0.5)), std::max(1, static_cast<int>(height / scale + 0.5))};
}

// Made afresh for a frame of another size than the working images have: the
// tracker then starts over as on its first call.
void CreateWorkingImages(int width, int height) {
  Tracker& t = g_tracker;
  const cv::Size tracked = TrackedSize(width, height, t.scale);
  t.work.create(height, width, CV_8UC3);
  if (t.scale > 1.0)
    t.small.create(tracked, CV_8UC3);
  else
    t.small.release();
  t.hsv.create(tracked, CV_8UC3);
  t.hue.create(tracked, CV_8UC1);
  t.mask.create(tracked, CV_8UC1);
  t.mask.setTo(cv::Scalar(kMaskValue));
  t.backProject.create(tracked, CV_8UC1);
  t.hist = cv::Mat::zeros(kHueBins, 1, CV_32F);
  t.created = true;
  CentreSelection(tracked.width, tracked.height);
  t.trackState = -1;
  t.aimBoxShown = 0;
  t.trackWindow = cv::Rect();
  t.trackComp = TrackComp();
  t.trackBox = cv::RotatedRect();
}

void ReleaseWorkingImages() {
  Tracker& t = g_tracker;
  for (cv::Mat* m : {&t.work, &t.small, &t.hsv, &t.hue, &t.mask, &t.backProject, &t.hist}) m->release();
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

// The HSV image of the work image, of its scaled-down copy when the frame
// is tracked at a smaller size (area averaging: every frame pixel counts once).
void ConvertForTracking() {
  Tracker& t = g_tracker;
  if (t.scale > 1.0) {
    cv::resize(t.work, t.small, t.small.size(), 0, 0, cv::INTER_AREA);
    cv::cvtColor(t.small, t.hsv, cv::COLOR_BGR2HSV);
  } else {
    cv::cvtColor(t.work, t.hsv, cv::COLOR_BGR2HSV);
  }
}

void DrawEffect(int command) {
  Tracker& t = g_tracker;
  if (command == 34) {
    DrawFaceEllipse(t.work, t.trackBox, t.scale);
  } else if (command == 35) {
    DrawMosaic(t.work.data, t.work.cols, t.work.rows, t.trackBox, t.scale);
  } else {
    DrawMask(t.work.data, t.work.cols, t.work.rows, t.trackBox, command, t.scale);
  }
}

// The BGR buffer for a YUY2 frame of `pixels`: the frame buffer when it
// holds them, else the large buffer, got or grown from the pool; null
// without a frame buffer, above kMaxPixels or when the pool has no room.
unsigned char* FrameBufferFor(std::uint64_t pixels) {
  Tracker& t = g_tracker;
  if (!t.frameBuffer || pixels > kMaxPixels) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(pixels) * 3;
  if (bytes <= kFrameBufferBytes) return t.frameBuffer;
  if (bytes > t.largeBytes) {
    if (t.largeBuffer) ExFreePoolWithTag(t.largeBuffer, kTag);
    t.largeBuffer = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kTag));
    t.largeBytes = t.largeBuffer ? bytes : 0;
  }
  return t.largeBuffer;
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
  if (t.largeBuffer) ExFreePoolWithTag(t.largeBuffer, kTag);
  t.frameBuffer = nullptr;
  t.header = nullptr;
  t.largeBuffer = nullptr;
  t.largeBytes = 0;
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
      CentreSelection(t.hsv.cols, t.hsv.rows);
      image.copyTo(t.work);
      ConvertForTracking();
      DrawAimSquare(t.work, t.scale);
      t.work.copyTo(image);
    } else if (c == kCommandLock) {
      if (t.aimBoxShown) {
        t.trackState = -1;
        t.aimBoxShown = 0;
      }
    } else if (c >= kCommandEllipse && c <= kCommandMaskLast) {
      image.copyTo(t.work);
      ConvertForTracking();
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
  if (!src || !dst) return;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
  // Frames without a buffer to hold them (and odd widths, which YUY2 cannot
  // carry) pass through unchanged.
  unsigned char* buffer = pixels > 0 && width % 2 == 0 ? FrameBufferFor(pixels) : nullptr;
  if (!buffer) {
    if (dst != src) std::memmove(dst, src, static_cast<std::size_t>(pixels * 2));
    return;
  }
  Tracker& t = g_tracker;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  Yuy2ToBgr(src, buffer, w, h);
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
  hd.imageData = reinterpret_cast<char*>(buffer);
  hd.widthStep = w * 3;
  hd.imageDataOrigin = hd.imageData;
  FaceTracker(&hd, static_cast<int>(command));
  BgrToYuy2(buffer, dst, w, h);
}
