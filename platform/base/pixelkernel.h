// Marks a pixel loop for a second build with AVX2, chosen once when the
// library loads. Frames of three-byte pixels need byte shuffles and wide
// lanes to vectorise well, which the baseline x86-64 instruction set lacks.
#pragma once

#if defined(__x86_64__) && !defined(__clang__)
#define ZEL_PIXEL_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZEL_PIXEL_KERNEL
#endif
