/*
 * Finds the tracked region in a back-projection image and describes it as an upright rectangle and
 * a rotated box. WindowSearch moves the window by mean shift, grows it, clips it to the image and
 * takes its moments. ResultFromMoments turns those into centre, axis lengths and angle, or keeps
 * the shifted window when there is no mass.
 */
#include "kernel/facetracker/windowsearch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace zel::facetracker {
namespace {

constexpr int kTolerance = 10;

// Passes a negative value through, where a root would give NaN and spoil the rounding that
// follows.
double RootOrSelf(double v) { return v >= 0 ? std::sqrt(v) : v; }

}  // namespace

void ResultFromMoments(const cv::Moments& m, cv::Rect wide, cv::Rect w, cv::Size imageSize, TrackComp& comp,
                       cv::RotatedRect& box) {
  const int imageWidth = imageSize.width, imageHeight = imageSize.height;

  double length = 0, width = 0, angle = 0;
  cv::Rect rect;
  if (std::fabs(m.m00) < DBL_EPSILON) {
    rect = w;
  } else {
    // The moments are relative to the corner of `wide`, so its origin is added back.
    const int xc = cvRound(m.m10 / m.m00 + wide.x);
    const int yc = cvRound(m.m01 / m.m00 + wide.y);
    // The factors are 0.43 * 0.43, 2 * 0.43 * 0.34 and 0.34 * 0.34: second moments along one fixed
    // direction and the one across it.
    const double a = (0.1849 * m.mu20 + 0.2924 * m.mu11 + 0.1156 * m.mu02) / m.m00;
    const double b = (0.1156 * m.mu20 - 0.2924 * m.mu11 + 0.1849 * m.mu02) / m.m00;
    length = 4 * RootOrSelf(a);
    width = 4 * RootOrSelf(b);
    double c = 0.43, s = 0.34;
    if (width > length) {
      std::swap(length, width);
      c = 0.34;
      s = 0.43;
      angle = 1.5707963267948966;
    }
    int t = std::max(cvRound(std::fabs(c * length)), cvRound(std::fabs(s * width))) + 2;
    // Capped at twice the distance to the right edge: with xc = 630 in 640 pixels, at most 20.
    rect.width = std::min(t, (imageWidth - xc) * 2);
    t = std::max(cvRound(std::fabs(s * length)), cvRound(std::fabs(c * width))) + 2;
    rect.height = std::min(t, (imageHeight - yc) * 2);
    rect.x = std::max(0, xc - rect.width / 2);
    rect.y = std::max(0, yc - rect.height / 2);
    rect.width = std::min(imageWidth - rect.x, rect.width);
    rect.height = std::min(imageHeight - rect.y, rect.height);
  }
  comp.area = static_cast<float>(m.m00);
  comp.value = cv::Scalar();
  comp.rect = rect;
  comp.contour = nullptr;
  box.size.height = static_cast<float>(length);
  box.size.width = static_cast<float>(width);
  box.angle = static_cast<float>(angle * 180.0 / CV_PI);
  box.center = cv::Point2f(static_cast<float>(rect.x + rect.width * 0.5), static_cast<float>(rect.y + rect.height * 0.5));
}

int WindowSearch(const cv::Mat& backProject, cv::Rect window, const cv::TermCriteria& criteria, TrackComp& comp,
                 cv::RotatedRect& box) {
  const int imageWidth = backProject.cols, imageHeight = backProject.rows;
  // Mean shift refuses an empty window; such a window stays where it is.
  const int iterations = window.width > 0 && window.height > 0 ? cv::meanShift(backProject, window, criteria) : 0;
  // Mean shift has moved `window` in place by now.
  const cv::Rect w = window;

  cv::Rect wide = w;
  wide.x = std::max(0, wide.x - kTolerance);
  wide.y = std::max(0, wide.y - kTolerance);
  wide.width += 2 * kTolerance;
  if (wide.x + wide.width > imageWidth) wide.width = imageWidth - wide.x;
  wide.height += 2 * kTolerance;
  if (wide.y + wide.height > imageHeight) wide.height = imageHeight - wide.y;

  cv::Moments m;
  // If nothing is left after clipping, the moments stay zero and the result falls back to `w`.
  if (wide.width > 0 && wide.height > 0) m = cv::moments(backProject(wide), false);
  ResultFromMoments(m, wide, w, backProject.size(), comp, box);
  return iterations;
}

}  // namespace zel::facetracker
