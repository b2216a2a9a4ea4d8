# OpenCV without its CMake package (which needs the heavy meta package): the
# headers under include/opencv4 and the component libraries. zel::opencv is
# core and imgproc; zel::opencv_video adds the video module (mean shift).
if(TARGET zel::opencv)
  return()
endif()
find_path(ZEL_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(component core imgproc video)
  find_library(ZEL_OPENCV_${component}_LIBRARY opencv_${component} REQUIRED)
endforeach()
add_library(zel_opencv INTERFACE)
add_library(zel::opencv ALIAS zel_opencv)
target_include_directories(zel_opencv SYSTEM INTERFACE ${ZEL_OPENCV_INCLUDE_DIR})
target_link_libraries(zel_opencv INTERFACE ${ZEL_OPENCV_imgproc_LIBRARY} ${ZEL_OPENCV_core_LIBRARY})
add_library(zel_opencv_video INTERFACE)
add_library(zel::opencv_video ALIAS zel_opencv_video)
target_link_libraries(zel_opencv_video INTERFACE ${ZEL_OPENCV_video_LIBRARY} zel_opencv)
