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
target_compile_definitions(zel_build_settings INTERFACE
  CAMERA_VENDOR_ID="${CAMERA_VENDOR_ID}"
  CAMERA_PRODUCT_ID_A="${CAMERA_PRODUCT_ID_A}"
  CAMERA_PRODUCT_ID_B="${CAMERA_PRODUCT_ID_B}")
target_include_directories(zel_build_settings INTERFACE ${CMAKE_SOURCE_DIR})

if(ZEL_SANITIZE)
  # One sanitised world: a library built without it would hide faults of its callers.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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

# zel_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>])
# One GoogleTest executable registered test by test with CTest. Tests run under
# the offscreen Qt platform and never see the user's platform root.
function(zel_add_test name)
  if(NOT ZEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zel::build_settings zel::testsupport ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEL_ROOT=${CMAKE_BINARY_DIR}/test-root-unused;${T_ENV}"
               TIMEOUT 300)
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
