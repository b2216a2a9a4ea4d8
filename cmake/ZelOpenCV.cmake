# OpenCV without its CMake package (which needs the heavy meta package): the
# headers under include/opencv4 and the component libraries, as one imported
# target zel::opencv. Components: the ZEL_OPENCV_COMPONENTS list.
if(TARGET zel::opencv)
  return()
endif()
if(NOT ZEL_OPENCV_COMPONENTS)
  set(ZEL_OPENCV_COMPONENTS core imgproc)
endif()
find_path(ZEL_OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(zel_opencv INTERFACE)
add_library(zel::opencv ALIAS zel_opencv)
target_include_directories(zel_opencv SYSTEM INTERFACE ${ZEL_OPENCV_INCLUDE_DIR})
foreach(component IN LISTS ZEL_OPENCV_COMPONENTS)
  find_library(ZEL_OPENCV_${component}_LIBRARY opencv_${component} REQUIRED)
  target_link_libraries(zel_opencv INTERFACE ${ZEL_OPENCV_${component}_LIBRARY})
endforeach()
