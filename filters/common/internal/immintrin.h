// <immintrin.h> for the vector files. GCC 12 reports the deliberately
// undefined sources of its own AVX-512 intrinsics as uninitialised where they
// are inlined; the report points into the header's text, so the warning is
// off for that text alone and stays on for ours.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
