/*
 * Exercises a frame-grabbing callback and the two ways of writing pictures to disk. ShotOne arms
 * the object, the next valid BufferCB copies its frame into m_pBuffer, disarms and posts
 * WM_SNAPSHOT_READY to the window given to SetSize, and CopyBitmap then writes that buffer as a
 * BMP file. BmpToJpeg stands apart from this path and encodes the pixels its caller passes in a
 * PIC_PARAM. The tests replace the window by a message queue and record message boxes, and they
 * check the written files byte by byte or by decoding them.
 */
#include "utility/samplegrabbercb.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/media/moniker.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/messagebox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The object lives on the stack, so reference counting must never delete it. Two successful
// queries come before AddRef, which still answers 2, so a query leaves no count behind that a
// caller would have to release.
TEST(SampleGrabberCB, IsTheApplicationsObjectNotTheGraphs) {
  CSampleGrabberCB cb;
  EXPECT_EQ(cb.m_bOneShot, 0);
  EXPECT_EQ(cb.m_pBuffer, nullptr);
  EXPECT_EQ(cb.m_hWndNotify, nullptr);
  void* p = nullptr;
  for (const IID& iid : {IID_ISampleGrabberCB, IID_IUnknown}) {
    EXPECT_EQ(cb.QueryInterface(iid, &p), S_OK);
    EXPECT_EQ(p, static_cast<ISampleGrabberCB*>(&cb));
  }
  // A known non-null address is put in first, so that a refused query which cleared or changed the
  // pointer would be noticed.
  p = &cb.m_nWidth;
  EXPECT_EQ(cb.QueryInterface(IID_IMoniker, &p), E_NOINTERFACE);
  EXPECT_EQ(p, &cb.m_nWidth);  // untouched
  EXPECT_EQ(cb.AddRef(), 2u);
  EXPECT_EQ(cb.Release(), 1u);
  EXPECT_EQ(cb.SampleCB(0.0, nullptr), S_OK);
}

TEST(SampleGrabberCB, CatchesOnlyRequestedFramesAndReusesItsBuffer) {
  zel::MessageQueue window;
  CSampleGrabberCB cb;
  cb.SetSize(window.Handle(), 4, 2);
  std::vector<BYTE> big(24, 7), small(12, 9);

  // Not armed: nothing copied, nothing posted.
  EXPECT_EQ(cb.BufferCB(0.0, big.data(), 24), S_OK);
  EXPECT_EQ(cb.m_pBuffer, nullptr);
  EXPECT_EQ(window.Pending(), 0u);

  // Armed twice before a frame: one catch, one message.
  cb.ShotOne();
  cb.ShotOne();
  // Bad arguments are refused with an error and use up neither the request nor a message, so the
  // next good frame is still caught.
  EXPECT_EQ(cb.BufferCB(0.0, nullptr, 24), E_POINTER);
  EXPECT_EQ(cb.BufferCB(0.0, big.data(), 0), E_INVALIDARG);
  EXPECT_EQ(cb.m_bOneShot, 1);  // still armed after the refusals
  EXPECT_EQ(cb.BufferCB(0.0, big.data(), 24), S_OK);
  // This frame arrives after the request has been served. It is accepted with S_OK but ignored,
  // which is why the buffer below still holds the 24 bytes of the first.
  EXPECT_EQ(cb.BufferCB(0.0, small.data(), 12), S_OK);
  EXPECT_EQ(cb.m_bOneShot, 0);
  // An ASSERT, because the next line reads 24 bytes from the buffer.
  ASSERT_EQ(cb.m_lBufferSize, 24);
  EXPECT_EQ(std::vector<BYTE>(cb.m_pBuffer, cb.m_pBuffer + 24), big);
  const auto m = window.Peek();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, WM_SNAPSHOT_READY);
  EXPECT_EQ(m->wParam, 0u);
  EXPECT_EQ(m->lParam, 0);
  EXPECT_EQ(window.Pending(), 0u);

  // A smaller frame goes into the same buffer, which keeps its size.
  BYTE* const kept = cb.m_pBuffer;
  cb.ShotOne();
  EXPECT_EQ(cb.BufferCB(0.0, small.data(), 12), S_OK);
  EXPECT_EQ(cb.m_pBuffer, kept);
  EXPECT_EQ(cb.m_lBufferSize, 24);
  // Byte 11 is the last of the small frame and byte 12 is left over from the earlier one. The
  // buffer size therefore does not tell how long the latest frame was.
  EXPECT_EQ(cb.m_pBuffer[11], 9);
  EXPECT_EQ(cb.m_pBuffer[12], 7);

  // A larger one replaces it.
  std::vector<BYTE> bigger(48, 3);
  cb.ShotOne();
  EXPECT_EQ(cb.BufferCB(0.0, bigger.data(), 48), S_OK);
  EXPECT_EQ(cb.m_lBufferSize, 48);
  EXPECT_EQ(cb.m_pBuffer[47], 3);
  // One message each for the smaller and the larger frame, as neither has been taken from the
  // queue.
  EXPECT_EQ(window.Pending(), 2u);

  // No window: caught all the same, nothing posted.
  cb.SetSize(nullptr, 4, 2);
  cb.ShotOne();
  EXPECT_EQ(cb.BufferCB(0.0, small.data(), 12), S_OK);
  EXPECT_EQ(cb.m_bOneShot, 0);
  EXPECT_EQ(window.Pending(), 2u);
}

TEST(SampleGrabberCB, StreamingThreadHandsOverWholeFrames) {
  // Frames of one repeated byte each, delivered without pause; every caught
  // frame must be whole when its message arrives.
  constexpr int kFrame = 64 * 1024, kShots = 40;
  zel::MessageQueue window;
  CSampleGrabberCB cb;
  // 128 x 170 pixels of three bytes make 65,280 bytes, but 65,536 are delivered. The copy goes by
  // the length given to BufferCB and not by this size.
  cb.SetSize(window.Handle(), 128, 170);
  std::atomic<bool> stop{false};
  std::thread streaming([&] {
    std::vector<BYTE> frame(kFrame);
    // The fill byte is the low eight bits of n, so neighbouring frames differ and a mixture of two
    // would show. Frames that come while nothing is armed are dropped.
    for (unsigned n = 1; !stop; ++n) {
      std::memset(frame.data(), static_cast<BYTE>(n), frame.size());
      cb.BufferCB(n, frame.data(), kFrame);
    }
  });
  int caught = 0;
  for (int shot = 0; shot < kShots; ++shot) {
    // Arm, wait for the message, then read: this order is what allows reading the buffer without a
    // lock. Once a frame is caught, the streaming thread leaves the buffer alone until the next
    // ShotOne.
    cb.ShotOne();
    const auto m = window.Get(10s);
    ASSERT_TRUE(m) << "shot " << shot;
    ASSERT_EQ(m->message, WM_SNAPSHOT_READY);
    const BYTE first = cb.m_pBuffer[0];
    EXPECT_EQ(std::count(cb.m_pBuffer, cb.m_pBuffer + kFrame, first), kFrame) << "torn frame at shot " << shot;
    ++caught;
  }
  // The flag must be set before the join, since the thread loops until it sees it.
  stop = true;
  streaming.join();
  EXPECT_EQ(caught, kShots);
  EXPECT_EQ(window.Pending(), 0u);
}

TEST(SampleGrabberCB, CopyBitmapWritesTheCaughtFrame) {
  zel::test::TempFolder dir;
  const std::u16string path = zel::PathToWide(dir.path() / "frame.bmp");
  CSampleGrabberCB cb;
  // Nothing has been caught yet, so the call fails before creating a file.
  EXPECT_FALSE(cb.CopyBitmap(path.c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / "frame.bmp"));

  std::vector<BYTE> frame(640 * 480 * 3);
  // A row has 1,920 bytes, which is no multiple of 251, so neighbouring rows differ and a shifted
  // or swapped row is found.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i % 251);
  cb.SetSize(nullptr, 640, 480);
  cb.ShotOne();
  ASSERT_EQ(cb.BufferCB(0.0, frame.data(), static_cast<long>(frame.size())), S_OK);
  // The old file is longer than the new picture. Without truncation its tail would remain and the
  // size check would fail.
  zel::test::WriteFile(dir.path() / "frame.bmp", std::string(2000000, 'x'));  // replaced
  ASSERT_TRUE(cb.CopyBitmap(path.c_str()));

  const std::string bmp = zel::test::ReadFile(dir.path() / "frame.bmp");
  // 640 x 480 x 3 gives 921,600 bytes of pixels, plus 54 bytes of headers.
  ASSERT_EQ(bmp.size(), 921654u);
  // Header fields need not be aligned in the string, so the value is copied out instead of read
  // through a cast pointer.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bmp.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(std::uint8_t(bmp[at]) | std::uint8_t(bmp[at + 1]) << 8); };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(u32(2), 921654u);
  EXPECT_EQ(u32(6), 0u);
  // The pixels begin behind the 14 bytes of the file header and the 40 bytes of the info header,
  // whose own size stands at offset 14.
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 640u);
  EXPECT_EQ(u32(22), 480u);  // positive: bottom-up, as the frame is
  EXPECT_EQ(u16(26), 1u);
  EXPECT_EQ(u16(28), 24u);
  for (std::size_t at = 30; at < 54; at += 4) EXPECT_EQ(u32(at), 0u) << at;
  // The frame is stored unchanged. A row of 1,920 bytes is already a multiple of four, so no
  // padding is needed.
  EXPECT_EQ(std::memcmp(bmp.data() + 54, frame.data(), frame.size()), 0);
}

TEST(SampleGrabberCB, CopyBitmapThatCannotCreateItsFileSaysWhy) {
  zel::MessageBoxRecorder boxes;
  zel::test::TempFolder dir;
  CSampleGrabberCB cb;
  BYTE frame[12] = {};
  cb.ShotOne();
  ASSERT_EQ(cb.BufferCB(0.0, frame, 12), S_OK);
  // The folder missing is never created, so opening the file has to fail although a frame is there
  // to write.
  const std::u16string path = zel::PathToWide(dir.path() / "missing" / "frame.bmp");
  EXPECT_FALSE(cb.CopyBitmap(path.c_str()));
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, u"Create File Failed!");
  EXPECT_TRUE(shown[0].text.starts_with(u"Error Reason 2: ")) << zel::Utf16ToUtf8(shown[0].text);
}

// A bottom-up B G R picture whose rows are padded to 4 bytes; blue follows the
// column, green the row from the top, so a misplaced or flipped row shows.
struct Picture {
  int width, height, stride;
  std::vector<BYTE> bits;

  // The stride rounds three bytes per pixel up to a multiple of four: 33 pixels give 99 bytes and
  // a stride of 100. The fill value 0xEE stays in the padding, where an encoder that ignored the
  // stride would pick it up as colour.
  Picture(int w, int h) : width(w), height(h), stride((w * 3 + 3) & ~3), bits(static_cast<std::size_t>(stride) * h, 0xEE) {
    for (int y = 0; y < h; ++y) {      // y counts from the top of the picture
      BYTE* row = &bits[static_cast<std::size_t>(h - 1 - y) * stride];
      for (int x = 0; x < w; ++x) {
        // The divisor is at least 1, so a picture one pixel wide or high does not divide by zero.
        row[3 * x] = static_cast<BYTE>(x * 255 / std::max(1, w - 1));
        row[3 * x + 1] = static_cast<BYTE>(y * 255 / std::max(1, h - 1));
        row[3 * x + 2] = 100;
      }
    }
  }
  // The size passed leaves out the padding: 1,683 for 33 x 17, where 1,700 bytes are stored. The
  // pixel pointer is borrowed, so the Picture must outlive the parameter.
  PIC_PARAM Param() { return {width, height, width * height * 3, bits.data()}; }
};

struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<BYTE> bgr;       // top-down, packed
  std::vector<int> sampling;   // horizontal, vertical factor per component
};

// Decodes with TurboJPEG to check what was written. A decoding error is not reported here but
// leaves bgr empty, which the caller's size check then catches.
DecodedJpeg DecodeJpeg(const std::string& jpeg) {
  DecodedJpeg d;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  // Sampling factors straight from the frame header (SOF0, baseline).
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    // Behind the two marker bytes come the length, precision, height and width, which puts the
    // component count at offset 9. Each component takes three bytes, and the second packs both
    // factors: 0x22 means 2 and 2.
    if (data[i] == 0xFF && data[i + 1] == 0xC0) {
      const int components = data[i + 9];
      for (int c = 0; c < components && i + 12 + 3 * c < jpeg.size(); ++c) {
        d.sampling.push_back(data[i + 11 + 3 * c] >> 4);
        d.sampling.push_back(data[i + 11 + 3 * c] & 15);
      }
      break;
    }
  }
  tjhandle tj = tjInitDecompress();
  int subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, data, jpeg.size(), &d.width, &d.height, &subsamp, &colorspace) == 0) {
    d.bgr.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    // A pitch of 0 stands for tightly packed rows, and without the bottom-up flag the first row is
    // the top one.
    if (tjDecompress2(tj, data, jpeg.size(), d.bgr.data(), d.width, 0, d.height, TJPF_BGR, 0) != 0) d.bgr.clear();
  }
  tjDestroy(tj);
  return d;
}

TEST(BmpToJpeg, WritesAnUprightYCbCrPictureWithQuarterChroma) {
  zel::MessageBoxRecorder boxes;
  zel::test::TempFolder dir;
  // 642: rows of 1,926 bytes padded by 2; 33 x 17: odd sizes, padding 1.
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{642, 20}, std::pair{33, 17}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Picture picture(w, h);
    PIC_PARAM param = picture.Param();
    // All three sizes use the same path, so the second and third pictures must also replace an
    // existing file.
    const fs::path file = dir.path() / "photo.jpg";
    CSampleGrabberCB cb;
    ASSERT_EQ(cb.BmpToJpeg(file.c_str(), &param), 1);

    const DecodedJpeg d = DecodeJpeg(zel::test::ReadFile(file));
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    // Brightness has factors 2 and 2, both colour components 1 and 1, so one colour sample covers
    // four pixels.
    EXPECT_EQ(d.sampling, (std::vector<int>{2, 2, 1, 1, 1, 1}));
    ASSERT_EQ(d.bgr.size(), static_cast<std::size_t>(w) * h * 3);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) {
        // Row y of the decoded picture is compared with stored row h - 1 - y, the one stepping by
        // packed width and the other by stride. The limits below leave room for lossy coding, but
        // not for a flipped picture, whose green would be off by up to 255.
        const int diff = std::abs(d.bgr[static_cast<std::size_t>(y) * w * 3 + x] -
                                  picture.bits[static_cast<std::size_t>(h - 1 - y) * picture.stride + x]);
        sum += diff;
        worst = std::max(worst, diff);
      }
    EXPECT_LT(sum / (w * h * 3.0), 2.0);
    EXPECT_LT(worst, 24);
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST(BmpToJpeg, NoPixelsMeansNoFile) {
  zel::MessageBoxRecorder boxes;
  zel::test::TempFolder dir;
  const fs::path file = dir.path() / "photo.jpg";
  PIC_PARAM param{640, 480, 640 * 480 * 3, nullptr};
  CSampleGrabberCB cb;
  // Without a parameter or pixels the result is 0 and no message appears, as nothing was
  // attempted.
  EXPECT_EQ(cb.BmpToJpeg(file.c_str(), &param), 0);
  EXPECT_EQ(cb.BmpToJpeg(file.c_str(), nullptr), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(boxes.Shown().empty());
}

TEST(BmpToJpeg, FailedWriteIsReportedAndLeavesNothingBehind) {
  zel::MessageBoxRecorder boxes;
  zel::test::TempFolder dir;
  Picture picture(64, 48);
  PIC_PARAM good = picture.Param();
  PIC_PARAM noWidth = good;
  noWidth.width = 0;
  PIC_PARAM tooTall = good;
  // JPEG keeps the height in 16 bits, at most 65,535. The buffer holds just 48 rows, so the height
  // must be refused before rows are read.
  tooTall.height = 70000;
  fs::create_directory(dir.path() / "album");
  struct Case {
    fs::path path;
    PIC_PARAM* param;
  };
  const Case cases[] = {
      {dir.path() / "missing" / "photo.jpg", &good},
      {dir.path() / "album", &good},  // a folder stands where the file should go
      {dir.path() / "zero.jpg", &noWidth},
      {dir.path() / "tall.jpg", &tooTall},
  };
  CSampleGrabberCB cb;
  // The result is 1 although none of these files is written. It cannot serve as a sign of success,
  // and the failure shows only in the message box.
  for (const Case& c : cases) EXPECT_EQ(cb.BmpToJpeg(c.path.c_str(), c.param), 1) << c.path;
  EXPECT_EQ(cb.BmpToJpeg(nullptr, &good), 1);

  const auto shown = boxes.Shown();
  // Four boxes for the table and one for the null path.
  ASSERT_EQ(shown.size(), 5u);
  for (const auto& box : shown) {
    EXPECT_EQ(box.text, u"Can't write image\n");
    EXPECT_EQ(box.caption, u"ZelCamera");
    EXPECT_EQ(box.type, zel::MB_OK);
  }
  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) left.push_back(e.path());
  // The folder standing in the way must survive, and no partly written file may remain.
  EXPECT_EQ(left, std::vector<fs::path>{dir.path() / "album"});
}

}  // namespace
