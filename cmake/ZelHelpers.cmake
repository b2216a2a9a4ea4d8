# Build helpers shared by every module: common settings, tests, fuzzers and
# embedded resources.

# Settings every target of the package links: warnings, language level and the
# camera's USB identifiers.
add_library(zel_build_settings INTERFACE)
add_library(zel::build_settings ALIAS zel_build_settings)
target_compile_features(zel_build_settings INTERFACE cxx_std_20)
target_compile_options(zel_build_settings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wno-missing-field-initializers>
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<COMPILE_LANGUAGE:CXX>>:-Wshadow=local>
  $<$<AND:$<BOOL:${ZEL_WERROR}>,$<COMPILE_LANGUAGE:CXX,C>>:-Werror>)
# Vector paths exist only for x86-64; elsewhere (and with ZEL_SIMD off) the
# plain C++ paths are the whole build.
if(ZEL_SIMD AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(ZEL_SIMD_X86 ON)
else()
  set(ZEL_SIMD_X86 OFF)
endif()
target_compile_definitions(zel_build_settings INTERFACE
  ZEL_SIMD_X86=$<BOOL:${ZEL_SIMD_X86}>
  CAMERA_VENDOR_ID="${CAMERA_VENDOR_ID}"
  CAMERA_PRODUCT_ID_A="${CAMERA_PRODUCT_ID_A}"
  CAMERA_PRODUCT_ID_B="${CAMERA_PRODUCT_ID_B}")
target_include_directories(zel_build_settings INTERFACE ${CMAKE_SOURCE_DIR})

if(ZEL_SANITIZE)
  # One sanitised world: a library built without it would hide faults of its callers.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# A sanitiser's report needs the file and line of each frame, not the
# variables: GCC's line tables alone keep those and take a quarter less time.
# -O1 is the sanitisers' own recommendation (full checks, readable stacks)
# and compiles a third faster than -O2.
if(ZEL_SANITIZE)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1> $<$<CONFIG:RelWithDebInfo>:-O1>)
endif()

if(ZEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEL_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  # Instrument every library for coverage; only the fuzz executables link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zel_add_test(<name> [SERIAL] SOURCES <files...> [ALONE <files...>] [LIBS <targets...>] [ENV <VAR=value...>])
# One GoogleTest executable registered test by test with CTest. Tests run under
# the offscreen Qt platform and never see the user's platform root. The SOURCES
# are compiled as one file; ALONE files each on their own, for a file whose
# file-local helpers share a name with another file's.
function(zel_add_test name)
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;ALONE;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_ALONE})
  if(T_ALONE)
    set_source_files_properties(${T_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_link_libraries(${name} PRIVATE zel::build_settings zel::testsupport ${T_LIBS} GTest::gtest GTest::gtest_main)
  # Under the sanitizers a test program's own code is checked as fully
  # unoptimised and compiles in half the time; the code it tests keeps -O1.
  if(ZEL_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # A test program's files share GoogleTest, the headers of what they test and
  # the code all of that instantiates: compiled as one file, that work is done once.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  # The environment comes with the command that starts the tests: this CMake's
  # gtest_discover_tests splits a list-valued property into separate property
  # arguments, shifting every property after it.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;QT_QPA_PLATFORM=offscreen;ZEL_ROOT=${CMAKE_BINARY_DIR}/test-root-unused;${T_ENV}")
  # SERIAL: tests that stream in real time (a camera and a microphone paced
  # by the clock) run alone, so a test beside them cannot starve their
  # threads into losing samples.
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 LABELS ${name} RUN_SERIAL ${serial})
endfunction()

# zel_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>])
function(zel_add_fuzzer name)
  if(NOT ZEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE zel::build_settings ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ZEL_FUZZERS ${name})
endfunction()

# zel_embed_resources(<target> RESOURCE <name> <type> <file> [RESOURCE ...])
# Links the files into <target> as that module's own resources, found by name
# and type through platform/base/resources.h. A numeric name is an integer
# resource identifier. The data is pulled in by the assembler, so large
# pictures cost no compile time.
function(zel_embed_resources target)
  set(entries "")
  set(asm "")
  set(index 0)
  set(args ${ARGN})
  list(LENGTH args n)
  set(i 0)
  while(i LESS n)
    list(GET args ${i} keyword)
    if(NOT keyword STREQUAL "RESOURCE")
      message(FATAL_ERROR "zel_embed_resources: expected RESOURCE, got ${keyword}")
    endif()
    math(EXPR i1 "${i} + 1")
    math(EXPR i2 "${i} + 2")
    math(EXPR i3 "${i} + 3")
    list(GET args ${i1} rname)
    list(GET args ${i2} rtype)
    list(GET args ${i3} rfile)
    get_filename_component(rfile "${rfile}" ABSOLUTE)
    set(sym "zel_res_${target}_${index}")
    string(MAKE_C_IDENTIFIER "${sym}" sym)
    string(APPEND asm "    .section .rodata.${sym},\"a\",@progbits\n    .balign 16\n    .globl ${sym}_begin\n    .hidden ${sym}_begin\n${sym}_begin:\n    .incbin \"${rfile}\"\n    .globl ${sym}_end\n    .hidden ${sym}_end\n${sym}_end:\n    .byte 0\n")
    string(APPEND decls "extern \"C\" const unsigned char ${sym}_begin[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
    string(APPEND entries "    {u\"${rname}\", u\"${rtype}\", ${sym}_begin, ${sym}_end},\n")
    set_property(SOURCE "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S" APPEND PROPERTY OBJECT_DEPENDS "${rfile}")
    math(EXPR index "${index} + 1")
    math(EXPR i "${i} + 4")
  endwhile()
  string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S" CONTENT "${asm}")
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp" CONTENT
"// Generated: the embedded resources of module ${target}.
#include \"platform/base/resources.h\"
${decls}
namespace {
const zel::ResourceEntry kEntries[] = {
${entries}};
const zel::ResourceTableRegistration kRegistration(kEntries, sizeof kEntries / sizeof kEntries[0]);
}
")
  target_sources(${target} PRIVATE
    "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S"
    "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
endfunction()

# zel_simd_sources(<target> [SSE2 <files...>] [SSSE3 <files...>] [AVX2 <files...>]
#                  [AVX512BW <files...>] [AVX512VBMI <files...>])
# Adds the files of each instruction set to <target>, each compiled with that
# set's flags, when the build has vector paths. Code in them runs only after
# zel::cpu::Has() said yes, so they hold kernels only: helpers there are static
# or in an unnamed namespace, never inline functions or templates that another
# file also instantiates (the linker could keep the wide copy for everyone).
function(zel_simd_sources target)
  if(NOT ZEL_SIMD_X86)
    return()
  endif()
  cmake_parse_arguments(S "" "" "SSE2;SSSE3;AVX2;AVX512BW;AVX512VBMI" ${ARGN})
  set(flags_SSE2 -msse2)
  set(flags_SSSE3 -mssse3 -msse4.1)
  set(flags_AVX2 -mavx2 -mfma)
  set(flags_AVX512BW -mavx2 -mfma -mavx512f -mavx512bw -mavx512vl)
  set(flags_AVX512VBMI -mavx2 -mfma -mavx512f -mavx512bw -mavx512vl -mavx512vbmi)
  foreach(set SSE2 SSSE3 AVX2 AVX512BW AVX512VBMI)
    if(S_${set})
      target_sources(${target} PRIVATE ${S_${set}})
      set_source_files_properties(${S_${set}} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "${flags_${set}}")
    endif()
  endforeach()
endfunction()

# zel_kernel_library(<name> [STATIC] SOURCES <files...> [LIBS <targets...>] [PRIVATE_LIBS <targets...>])
# Code that runs per frame, built with -O3 and known as zel::<name> (without a
# zel_ prefix). A shared
# one is a module of the camera's driver folder: <name>.so (no lib prefix, the
# name the streaming driver loads) in package/Driver, installed there too, and
# named in ZEL_DRIVER_MODULES.
function(zel_kernel_library name)
  cmake_parse_arguments(K "STATIC" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(K_STATIC)
    add_library(${name} STATIC ${K_SOURCES})
  else()
    if(NOT name IN_LIST ZEL_DRIVER_MODULES)
      message(FATAL_ERROR "${name} goes into the driver folder: add it to ZEL_DRIVER_MODULES")
    endif()
    add_library(${name} SHARED ${K_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/package/Driver)
    install(TARGETS ${name} LIBRARY DESTINATION Driver)
  endif()
  string(REGEX REPLACE "^zel_" "" alias ${name})
  add_library(zel::${alias} ALIAS ${name})
  target_link_libraries(${name} PUBLIC zel::build_settings ${K_LIBS} PRIVATE ${K_PRIVATE_LIBS})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O3>)
endfunction()

# zel_filter_module(<name> SOURCES <files...> LIBS <targets...>)
# A filter's in-process server: "<name>.dll" (the module's name is a text of
# the system) in the camera application's folder of the package.
function(zel_filter_module name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${F_SOURCES})
  target_link_libraries(${name} PRIVATE zel::build_settings zel::com_server zel::zel_media zel::zel_ui ${F_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll" LIBRARY_OUTPUT_DIRECTORY ${ZEL_PACKAGE_APP_DIR})
  install(TARGETS ${name} LIBRARY DESTINATION ZelCamera)
endfunction()
