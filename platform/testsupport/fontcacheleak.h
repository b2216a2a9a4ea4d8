// For test programs that draw text, included by one file of each: the font
// matcher keeps its configuration cache for the life of the process and Qt
// never hands it back, which the leak checker would report as ours.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_ASAN 1
#endif
#endif
#ifdef ZEL_TEST_ASAN
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif
