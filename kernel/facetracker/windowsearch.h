// The tracker's window search: mean shift, then the box from the moments of
// a window 10 pixels larger on each side.
#pragma once

#include <opencv2/core.hpp>

namespace zel::facetracker {

// The connected-component result of a search.
struct TrackComp {
  double area = 0;
  cv::Scalar value;
  cv::Rect rect;
  void* contour = nullptr;
};

// The result from the moments of `wide` (the mean-shift window `window`
// grown by 10 pixels a side) in an image of `imageSize`.
void ResultFromMoments(const cv::Moments& m, cv::Rect wide, cv::Rect window, cv::Size imageSize, TrackComp& comp,
                       cv::RotatedRect& box);

// Searches `backProject` from `window`; answers the mean-shift iterations.
int WindowSearch(const cv::Mat& backProject, cv::Rect window, const cv::TermCriteria& criteria, TrackComp& comp,
                 cv::RotatedRect& box);

}  // namespace zel::facetracker
