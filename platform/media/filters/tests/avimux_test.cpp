// The AVI multiplexer and file writer, fed samples with chosen timestamps:
// how video lands in the file's fixed frame rate (dropped, repeated) and how
// sound is lined up with the first frame; the file read back by libavformat.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/base/paths.h"
#include "platform/media/filters/tests/testfilters.h"
#include "platform/testsupport/testsupport.h"

namespace filtertest {
namespace {

constexpr int kWidth = 32, kHeight = 16;
constexpr int kRate = 8000;

struct Packet {
  int stream;
  int size;
  std::int64_t pts;
  std::vector<BYTE> bytes;
};

// The file's packets (empty chunks are not handed out: their slots show as
// gaps in the times); `frames` gets the video stream's length in frames.
std::vector<Packet> ReadPackets(const std::filesystem::path& file, std::vector<AVMediaType>* types,
                                std::int64_t* frames = nullptr) {
  std::vector<Packet> packets;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return packets;
  avformat_find_stream_info(ctx, nullptr);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) types->push_back(ctx->streams[i]->codecpar->codec_type);
  if (frames) *frames = ctx->streams[0]->nb_frames;
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(ctx, p) >= 0) {
    packets.push_back({p->stream_index, p->size, p->pts, std::vector<BYTE>(p->data, p->data + p->size)});
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&ctx);
  return packets;
}

class AviMuxTest : public testing::Test {
 protected:
  void SetUp() override {
    mux = Create(CLSID_AviDest);
    writer = Create(CLSID_FileWriter);
    ASSERT_TRUE(mux && writer);
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, sink.GetVoidAddressOf()), S_OK);
    file = folder.path() / "timing.avi";
    const std::u16string name = zel::PathToWide(file);
    ASSERT_EQ(sink->SetFileName(name.c_str(), nullptr), S_OK);
    ASSERT_EQ(Connect(PinOf(mux.Get(), u"AVI Out").Get(), PinOf(writer.Get(), u"in").Get()), S_OK);
    ASSERT_EQ(Connect(video.Out(), PinOf(mux.Get(), u"Input 1").Get()), S_OK);
    ASSERT_EQ(Connect(audio.Out(), PinOf(mux.Get(), u"Input 2").Get()), S_OK);
    ASSERT_EQ(CMemAllocator::Create(allocator.GetAddressOf()), S_OK);
    ALLOCATOR_PROPERTIES want{1, 64 * 1024, 1, 0}, actual{};
    ASSERT_EQ(allocator->SetProperties(&want, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    RunFilters({mux.Get(), writer.Get()});
  }
  // Connected pins hold each other's filters: only disconnecting ends them.
  void TearDown() override {
    if (allocator) allocator->Decommit();
    if (mux && writer) StopAndDisconnect({mux.Get(), writer.Get()});
  }

  HRESULT Send(const char16_t* pin, REFERENCE_TIME start, const std::vector<BYTE>& bytes) {
    ComPtr<IMemInputPin> input;
    PinOf(mux.Get(), pin)->QueryInterface(IID_IMemInputPin, input.GetVoidAddressOf());
    ComPtr<IMediaSample> sample;
    allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<long>(bytes.size()));
    const REFERENCE_TIME end = start + 1;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    return input->Receive(sample.Get());
  }
  // A frame whose every byte is `mark`.
  HRESULT Frame(REFERENCE_TIME start, BYTE mark) {
    return Send(u"Input 1", start, std::vector<BYTE>(kWidth * kHeight * 2, mark));
  }
  // 100 ms of sound whose samples count up from `first`.
  HRESULT Sound(REFERENCE_TIME start, std::int16_t first) {
    std::vector<BYTE> bytes(kRate / 10 * 2);
    for (int i = 0; i < kRate / 10; ++i) {
      const auto v = static_cast<std::int16_t>(first + i);
      std::memcpy(&bytes[static_cast<std::size_t>(i) * 2], &v, 2);
    }
    return Send(u"Input 2", start, bytes);
  }

  zel::test::TempFolder folder;
  std::filesystem::path file;
  PushSource video{Video(MEDIASUBTYPE_YUY2, kWidth, kHeight)};
  PushSource audio{zel::media::PcmAudioType(kRate, 1)};
  ComPtr<IBaseFilter> mux, writer;
  ComPtr<IMemAllocator> allocator;
};

TEST_F(AviMuxTest, FramesTakeTheirSlotsAndSoundStartsWithTheFirstFrame) {
  const REFERENCE_TIME t0 = 5'000'000;  // stream time of the first frame
  // Sound from 50 ms before the first frame: those 400 samples are cut.
  ASSERT_EQ(Sound(t0 - 500'000, 0), S_OK);
  ASSERT_EQ(Frame(t0, 1), S_OK);
  ASSERT_EQ(Frame(t0 + kFrameTime + 20'000, 2), S_OK);    // slot 1, a little late
  ASSERT_EQ(Frame(t0 + kFrameTime + 100'000, 3), S_OK);   // slot 1 again: dropped
  ASSERT_EQ(Frame(t0 + 4 * kFrameTime, 4), S_OK);         // slots 2 and 3 got nothing
  ASSERT_EQ(Sound(t0 + 500'000, 800), S_OK);
  StopFilters({mux.Get(), writer.Get()});

  std::vector<AVMediaType> types;
  std::int64_t frames = 0;
  const std::vector<Packet> packets = ReadPackets(file, &types, &frames);
  ASSERT_EQ(types, (std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}));
  std::vector<std::pair<std::int64_t, int>> slots;  // (frame slot, mark)
  std::vector<std::int16_t> sound;
  for (const Packet& p : packets) {
    if (p.stream == 0) slots.emplace_back(p.pts, p.bytes.at(0));
    for (int i = 0; p.stream == 1 && i + 1 < p.size; i += 2) {
      std::int16_t v;
      std::memcpy(&v, &p.bytes[static_cast<std::size_t>(i)], 2);
      sound.push_back(v);
    }
  }
  // The late frame keeps its slot, the third is dropped, and the two slots
  // nothing reached are empty chunks (the file holds five frames).
  EXPECT_EQ(slots, (std::vector<std::pair<std::int64_t, int>>{{0, 1}, {1, 2}, {4, 4}}));
  EXPECT_EQ(frames, 5);
  // 400 samples kept of the first buffer, then the second buffer right after,
  // then silence to the end of the fifth frame (1333 samples in all).
  ASSERT_EQ(sound.size(), 400u + 800u + 133u);
  EXPECT_EQ(sound.front(), 400);
  EXPECT_EQ(sound[399], 799);
  EXPECT_EQ(sound[400], 800);
  EXPECT_EQ(sound[1199], 1599);
  EXPECT_EQ(sound.back(), 0);
}

TEST_F(AviMuxTest, SoundThatStartsLateIsLedBySilence) {
  const REFERENCE_TIME t0 = 0;
  ASSERT_EQ(Frame(t0, 1), S_OK);
  ASSERT_EQ(Sound(t0 + 250'000, 1000), S_OK);  // 25 ms after the first frame: 200 samples of silence
  StopFilters({mux.Get(), writer.Get()});
  std::vector<AVMediaType> types;
  std::vector<std::int16_t> sound;
  for (const Packet& p : ReadPackets(file, &types)) {
    for (int i = 0; p.stream == 1 && i + 1 < p.size; i += 2) {
      std::int16_t v;
      std::memcpy(&v, &p.bytes[static_cast<std::size_t>(i)], 2);
      sound.push_back(v);
    }
  }
  ASSERT_EQ(sound.size(), 200u + 800u);
  EXPECT_EQ(sound[199], 0);
  EXPECT_EQ(sound[200], 1000);
}

// A small disk: the file takes every frame the disk has room for and ends
// playable within it, the index and the header's counts included.
TEST_F(AviMuxTest, AFullDiskEndsTheFileWithEveryFrameThatFitted) {
  constexpr std::uintmax_t kDisk = 300'000;
  constexpr std::uintmax_t kFrameBytes = kWidth * kHeight * 2;
  int accepted = 0;
  HRESULT refused = S_OK;
  {
    zel::test::FileSizeLimit disk(kDisk);
    for (; accepted < 1000; ++accepted) {
      refused = Frame(accepted * kFrameTime, static_cast<BYTE>(accepted % 250 + 1));
      if (refused != S_OK) break;
    }
    // The file has ended: later samples are refused the same way.
    EXPECT_EQ(Frame(accepted * kFrameTime, 1), refused);
    StopFilters({mux.Get(), writer.Get()});
  }
  EXPECT_EQ(refused, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  const std::uintmax_t size = std::filesystem::file_size(file);
  EXPECT_LE(size, kDisk);
  // What is left unused is less than the frame that did not fit, its chunk
  // header and index entry, the room kept for the index's own headers, and
  // the 8 bytes a chunk kept for the second index, which a file needs only
  // once it goes on past its first GiB.
  EXPECT_GT(size, kDisk - (kFrameBytes + 8 + 1 + 24 + 4096 + 8 * static_cast<std::uintmax_t>(accepted)));

  std::vector<AVMediaType> types;
  std::int64_t frames = 0;
  const std::vector<Packet> packets = ReadPackets(file, &types, &frames);
  EXPECT_EQ(frames, accepted);
  ASSERT_EQ(packets.size(), static_cast<std::size_t>(accepted));
  for (int i = 0; i < accepted; ++i) {
    SCOPED_TRACE(i);
    const Packet& p = packets[static_cast<std::size_t>(i)];
    EXPECT_EQ(p.pts, i);
    ASSERT_EQ(p.bytes.size(), kFrameBytes);
    EXPECT_EQ(p.bytes.back(), i % 250 + 1);
  }
}

}  // namespace
}  // namespace filtertest
