/*
 * Makes synthetic RGB scenes, compresses them to JPEG, and reads JPEG bytes back as coefficients,
 * packed 4:2:2 samples or marker offsets. The pixels from RenderScene suit both encoders, whose
 * output can go to ToBaseline, ReadCoefficients, TurboYuy2 or FindMarker. Codec objects live for a
 * single call, so no state carries over between calls. The libjpeg functions keep the standard
 * fatal-error handler, which ends the process, whereas the TurboJPEG ones report failure as an
 * empty vector.
 */
#include "kernel/decoder/tests/testframes.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace zel::testframes {

// Paints in layers, each overwriting the one before: background, frame, disc, text band; noise is
// then added to every sample. The generator is seeded here and drawn from in a fixed order, so
// with one standard library the same size and seed give the same bytes.
Bytes RenderScene(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 3.0f);
  // The disc moves with seed % 7: seed 1 at width 640 puts its centre at about x = 228.6, and seed
  // 8 puts it there again.
  const float cx = width * (0.3f + 0.4f * (seed % 7) / 7.0f), cy = height * 0.45f;
  const float r = 0.25f * (width < height ? width : height);
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Lit background: a diagonal gradient with a soft vignette.
      const float u = static_cast<float>(x) / width, v = static_cast<float>(y) / height;
      const float light = 1.0f - 0.5f * ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
      float c[3] = {60 + 150 * u * light, 90 + 100 * v * light, 140 - 80 * u * v};
      // A window frame of hard vertical and horizontal edges.
      if ((x / 37) % 5 == 0 || (y / 29) % 6 == 0) c[0] = c[1] = c[2] = 230;
      // A round object with a striped, textured surface.
      const float dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < r * r) {
        const float stripe = std::sin(0.35f * x + 0.2f * y) > 0 ? 1.0f : 0.6f;
        c[0] = 200 * stripe;
        c[1] = 120 * stripe + 20 * std::sin(0.9f * x);
        c[2] = 70;
      }
      // Fine text-like detail in a band near the bottom.
      if (y > height * 3 / 4 && y < height * 3 / 4 + 12 && ((x * 7 + y * 3) % 11) < 4) c[0] = c[1] = c[2] = 20;
      for (int k = 0; k < 3; ++k) {
        const float value = c[k] + noise(rng);
        // The value is limited before the cast because converting an out-of-range float to an
        // 8-bit integer is undefined.
        rgb[(static_cast<std::size_t>(y) * width + x) * 3 + k] =
            static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  return rgb;
}

namespace {
// Coarse tables are meant here; libjpeg's caution about them is noise.
void Quiet(j_common_ptr) {}
}  // namespace

// Feeds rgb to libjpeg one row at a time, so it must hold width * height * 3 bytes. Settings are
// made between jpeg_set_defaults, which would overwrite them, and jpeg_start_compress, which fixes
// them for the frame.
Bytes Encode(const Bytes& rgb, int width, int height, const EncodeOptions& o) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jerr.output_message = Quiet;
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // With a null buffer and zero size the library allocates the memory and grows it as needed. The
  // pointer and size are final only after jpeg_finish_compress, and the caller must free the
  // buffer.
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Greyscale leaves a single component, so the sampling factors below are set for colour only.
  // This call resets component settings and therefore has to come before them.
  if (o.grey) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  jpeg_set_quality(&cinfo, o.quality, o.baseline ? TRUE : FALSE);
  if (!o.grey) {
    cinfo.comp_info[0].h_samp_factor = o.lumaH;
    cinfo.comp_info[0].v_samp_factor = o.lumaV;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
  }
  cinfo.restart_interval = static_cast<unsigned>(o.restartInterval);
  cinfo.optimize_coding = o.optimize ? TRUE : FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  // Builds its script from the component count and colour space, so it follows the colour setup. A
  // caller's own scans are assigned later and replace this script.
  if (o.progressive) jpeg_simple_progression(&cinfo);
  std::vector<jpeg_scan_info> script;
  for (const Scan& s : o.scans) {
    jpeg_scan_info info{};
    info.comps_in_scan = static_cast<int>(s.components.size());
    // component_index has four places, so a scan may list at most four components.
    for (std::size_t i = 0; i < s.components.size(); ++i) info.component_index[i] = s.components[i];
    info.Ss = s.ss;
    info.Se = s.se;
    info.Ah = s.ah;
    info.Al = s.al;
    script.push_back(info);
  }
  // The compressor keeps a pointer into script, so the vector is complete before data() is taken
  // and stays alive until compression ends.
  if (!script.empty()) {
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The API takes non-const rows, but the compressor only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes jpeg(out, out + outSize);
  std::free(out);
  return jpeg;
}

// Pitch 0 means tightly packed rows of width * 3 bytes. The library allocates the output, so it is
// released with tjFree on success and failure alike, after the copy.
Bytes EncodeTurboProgressive(const Bytes& rgb, int width, int height, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  Bytes jpeg;
  if (tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &outSize, TJSAMP_422, quality,
                  TJFLAG_PROGRESSIVE | TJFLAG_ACCURATEDCT) == 0)
    jpeg.assign(out, out + outSize);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// Transcodes without an inverse DCT or requantisation: the coefficient arrays read by the
// decompressor are handed straight to the compressor, so no rounding loss occurs.
Bytes ToBaseline(const Bytes& jpeg) {
  jpeg_decompress_struct in;
  jpeg_compress_struct out;
  jpeg_error_mgr inErr, outErr;
  in.err = jpeg_std_error(&inErr);
  out.err = jpeg_std_error(&outErr);
  outErr.output_message = Quiet;
  jpeg_create_decompress(&in);
  jpeg_create_compress(&out);
  jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  // Copies size, sampling and quantisation tables but no scan script, so a progressive input comes
  // out sequential. It also resets the other settings to defaults, which is why optimize_coding is
  // set after it.
  jpeg_copy_critical_parameters(&in, &out);
  out.optimize_coding = FALSE;
  jpeg_write_coefficients(&out, coefficients);
  jpeg_finish_compress(&out);
  // The coefficient arrays belong to the decompressor, so it may be finished and destroyed only
  // once the compressor has written them.
  jpeg_destroy_compress(&out);
  jpeg_finish_decompress(&in);
  jpeg_destroy_decompress(&in);
  Bytes result(buffer, buffer + size);
  std::free(buffer);
  return result;
}

// Entropy-decodes all scans, then copies the blocks into vectors, because the library's arrays
// vanish when the decompressor is destroyed.
Coefficients ReadCoefficients(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  Coefficients result;
  result.width = static_cast<int>(cinfo.image_width);
  result.height = static_cast<int>(cinfo.image_height);
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    jpeg_component_info& comp = cinfo.comp_info[ci];
    ComponentCoefficients c;
    c.h = comp.h_samp_factor;
    c.v = comp.v_samp_factor;
    // The arrays hold whole MCUs, padding blocks included.
    c.widthBlocks = static_cast<int>((comp.width_in_blocks + c.h - 1) / c.h * c.h);
    // With v = 2, a 24-row luma plane has 3 block rows and is stored as (3 + 1) / 2 * 2 = 4.
    c.heightBlocks = static_cast<int>((comp.height_in_blocks + c.v - 1) / c.v * c.v);
    c.blocks.resize(static_cast<std::size_t>(c.widthBlocks) * c.heightBlocks * 64);
    for (int y = 0; y < c.heightBlocks; ++y) {
      // Requests one block row, read-only. The pointer is good only until the next access to this
      // array, so the row is copied at once.
      JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[ci],
                                                         static_cast<JDIMENSION>(y), 1, FALSE);
      for (int x = 0; x < c.widthBlocks; ++x)
        for (int k = 0; k < 64; ++k) c.blocks[(static_cast<std::size_t>(y) * c.widthBlocks + x) * 64 + k] = row[0][x][k];
    }
    for (int k = 0; k < 64; ++k) c.quant[k] = comp.quant_table->quantval[k];
    result.components.push_back(std::move(c));
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return result;
}

// Gives an empty result for any subsampling other than 4:2:2, as well as for a header or decode
// error.
Bytes TurboYuy2(const Bytes& jpeg, int flags) {
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  Bytes out;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsamp, &colorspace) == 0 &&
      subsamp == TJSAMP_422) {
    // Planes as libjpeg-turbo lays them out (luma rounded up to whole pairs).
    const int yw = tjPlaneWidth(0, width, subsamp), cw = tjPlaneWidth(1, width, subsamp);
    // Plane widths can exceed the picture's: width 5 gives 6 luma and 3 chroma columns. Rows are
    // therefore read with yw and cw, but written with the true width.
    const int yh = tjPlaneHeight(0, height, subsamp), ch = tjPlaneHeight(1, height, subsamp);
    Bytes y(static_cast<std::size_t>(yw) * yh), u(static_cast<std::size_t>(cw) * ch), v(u.size());
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {yw, cw, cw};
    if (tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, width, strides, height, flags) == 0) {
      out.resize(static_cast<std::size_t>(width) * 2 * height);
      for (int row = 0; row < height; ++row) {
        std::uint8_t* o = out.data() + static_cast<std::size_t>(row) * width * 2;
        for (int x = 0; x < width; ++x) {
          o[2 * x] = y[static_cast<std::size_t>(row) * yw + x];
          // Even pixels carry U and odd ones V, both from column x / 2: pixels 6 and 7 take u[3]
          // and v[3]. An odd width ends on a U.
          o[2 * x + 1] = (x & 1 ? v : u)[static_cast<std::size_t>(row) * cw + x / 2];
        }
      }
    }
  }
  tjDestroy(tj);
  return out;
}

// Returns the offset of the marker's 0xFF byte. The countdown in n runs on from the segment walk
// into the byte search, so matches in both count together.
long FindMarker(const Bytes& jpeg, std::uint8_t code, int n) {
  std::size_t i = 2;
  while (i + 3 < jpeg.size() && jpeg[i] == 0xFF) {
    const std::uint8_t m = jpeg[i + 1];
    // Extra 0xFF bytes may pad the space before a marker code, so move on by one and look again.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    if (m == code && n-- == 0) return static_cast<long>(i);
    // The big-endian length counts its own two bytes but not the marker: a length of 17 moves i by
    // 19. Jumping over payloads keeps their bytes from being taken for markers.
    i += 2 + (static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    // Entropy-coded data follows the scan header and has no length to jump by. Leaving after the
    // step above puts i on its first byte.
    if (m == 0xDA) break;
  }
  for (; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code && n-- == 0) return static_cast<long>(i);
  return -1;
}

}  // namespace zel::testframes
