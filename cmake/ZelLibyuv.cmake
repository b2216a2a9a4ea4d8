# libyuv, the library made for pixel-format conversions: the converter filter
# runs on it and the benchmarks compare with it. It ships no CMake or
# pkg-config file.
if(TARGET zel::libyuv)
  return()
endif()
find_path(ZEL_LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(ZEL_LIBYUV_LIBRARY yuv REQUIRED)
add_library(zel_libyuv INTERFACE)
add_library(zel::libyuv ALIAS zel_libyuv)
target_include_directories(zel_libyuv SYSTEM INTERFACE ${ZEL_LIBYUV_INCLUDE_DIR})
target_link_libraries(zel_libyuv INTERFACE ${ZEL_LIBYUV_LIBRARY})
