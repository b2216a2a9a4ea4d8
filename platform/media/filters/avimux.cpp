// The recording chain's AVI multiplexer (libavformat's AVI muxer), which
// writes through the file writer (filewriter.cpp).
//
// Time: the first video frame is time zero of the file. Video goes into the
// file's fixed frame rate by its timestamps: a frame whose slot is already
// taken is dropped, a slot that no frame reached gets an empty chunk, which
// players show as the previous frame. Audio (the master stream) is written
// sample by sample from time zero: what came before is cut, a late start is
// filled with silence, so picture and sound start together.
//
// A full disk: before each chunk the multiplexer has the writer take the
// disk's room for that chunk and for everything the end of the file will
// still need (what its buffer holds, the index of every chunk). The writer
// takes room in whole steps while the disk gives them and to the byte once it
// does not, so the last steps of a disk are used too. When the disk refuses
// even that, the chunk is not written: the multiplexer ends the file at once
// (index and header go into the room taken before), tells the graph
// EC_ERRORABORT with ERROR_DISK_FULL and takes no more samples: what was
// recorded stays playable. A device that leaves ends the recording through
// the graph's stop, which finishes the file the same way.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/media/baseclasses.h"
#include "platform/media/filters/internal/create.h"
#include "platform/media/filters/internal/filestream.h"
#include "platform/media/filters/internal/filterutil.h"

namespace zel::media::filters {
namespace {

class AviMux;

class MuxInput final : public CBaseInputPin {
 public:
  MuxInput(AviMux* mux, CCritSec* lock, HRESULT* hr, const char16_t* name);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT CompleteConnect(IPin* receiver) override;
  HRESULT Receive(IMediaSample* sample) override;

  int stream = -1;  // in the open file

 private:
  AviMux* m_mux;
};

class MuxOutput final : public CBaseOutputPin {
 public:
  MuxOutput(CBaseFilter* mux, CCritSec* lock, HRESULT* hr) : CBaseOutputPin(u"AVI Out", mux, lock, hr, u"AVI Out") {}
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Stream;
    mt.subtype = MEDIASUBTYPE_Avi;
    mt.formattype = FORMAT_None;
    *type = CMediaType(mt);
    return S_OK;
  }
  // The file is written through the writer's stream, not in samples.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{1, 16, 1, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  ComPtr<IFileWriterStream> Stream() {
    ComPtr<IFileWriterStream> stream;
    if (IPin* peer = GetConnected()) peer->QueryInterface(IID_IFileWriterStream, stream.GetVoidAddressOf());
    return stream;
  }
};

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

class AviMux final : public CBaseFilter, public IConfigAviMux {
 public:
  static constexpr std::size_t kMaxInputs = 8;
  static constexpr int kIoBufferBytes = 1 << 16;
  // Audio held while the first video frame is awaited, in buffers.
  static constexpr std::size_t kMaxPendingAudio = 64;

  AviMux(IUnknown* outer, HRESULT* hr) : CBaseFilter(u"AVI Mux", outer, &m_lock, CLSID_AviDest) {
    m_output = std::make_unique<MuxOutput>(this, &m_lock, hr);
    AddInput(hr);
  }
  ~AviMux() override {
    CloseFile(false);
    m_inputs.clear();
    m_output.reset();
  }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IConfigAviMux) return GetInterface(static_cast<IConfigAviMux*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  int GetPinCount() override { return static_cast<int>(m_inputs.size()) + 1; }
  CBasePin* GetPin(int n) override {
    if (n < 0) return nullptr;
    if (static_cast<std::size_t>(n) < m_inputs.size()) return m_inputs[static_cast<std::size_t>(n)].get();
    return static_cast<std::size_t>(n) == m_inputs.size() ? m_output.get() : nullptr;
  }

  HRESULT SetMasterStream(long stream) override {
    if (stream < -1) return E_INVALIDARG;
    m_master = stream;
    return S_OK;
  }
  HRESULT GetMasterStream(long* stream) override {
    if (!stream) return E_POINTER;
    *stream = m_master;
    return S_OK;
  }
  // The old-style index (idx1) is always written beside the extended one.
  HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) override {
    m_compatibilityIndex = oldIndex != FALSE;
    return S_OK;
  }
  HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) override {
    if (!oldIndex) return E_POINTER;
    *oldIndex = m_compatibilityIndex;
    return S_OK;
  }

  // A connected input gets a free one beside it, as streams are added one by one.
  void InputConnected() {
    if (m_inputs.back()->IsConnected() && m_inputs.size() < kMaxInputs) {
      HRESULT hr = S_OK;
      AddInput(&hr);
    }
  }

  HRESULT Pause() override {
    CAutoLock lock(m_lock);
    const bool starting = IsStopped();
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && starting) {
      hr = OpenFile();
      if (FAILED(hr)) CBaseFilter::Stop();
    }
    return hr;
  }
  HRESULT Stop() override {
    {
      CAutoLock lock(m_lock);
      if (!IsStopped()) CloseFile(true);
    }
    return CBaseFilter::Stop();
  }

  HRESULT Receive(MuxInput* input, IMediaSample* sample) {
    std::lock_guard lock(m_muxLock);
    if (!m_ctx) return m_finished ? m_finishResult : VFW_E_WRONG_STATE;
    const AVStream* st = m_ctx->streams[input->stream];
    const HRESULT hr = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? WriteVideo(input, sample)
                                                                      : WriteAudio(input, sample);
    if (FAILED(hr) && !m_finished) {
      // The file is ended with what it holds; the graph is told once.
      FinishLocked();
      m_finishResult = hr;
      NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
  }

 private:
  struct Timing {
    AVRational unit{1, 1};  // of our packet times: a frame, or a sample
    REFERENCE_TIME frameTime = 0;
  };

  void AddInput(HRESULT* hr) {
    char16_t name[16];
    const std::u16string text = u"Input " + Utf8ToUtf16(std::to_string(m_inputs.size() + 1));
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = 0;
    m_inputs.push_back(std::make_unique<MuxInput>(this, &m_lock, hr, name));
  }

  static int WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<AviMux*>(opaque);
    if (!self->m_stream) return AVERROR(EIO);
    const HRESULT hr = self->m_stream->WriteAt(self->m_position, data, static_cast<ULONG>(size));
    if (FAILED(hr)) {
      self->m_ioResult = hr;
      return AVERROR(ENOSPC);
    }
    self->m_position += static_cast<std::uint64_t>(size);
    self->m_end = std::max(self->m_end, self->m_position);
    return size;
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<AviMux*>(opaque);
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return static_cast<std::int64_t>(self->m_end);
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<std::int64_t>(self->m_position); break;
      case SEEK_END: base = static_cast<std::int64_t>(self->m_end); break;
      default: return AVERROR(EINVAL);
    }
    if (base + offset < 0) return AVERROR(EINVAL);
    self->m_position = static_cast<std::uint64_t>(base + offset);
    return static_cast<std::int64_t>(self->m_position);
  }

  // A frame time of 333333 units is 30 frames a second, not 10000000/333333.
  static AVRational FrameRateOf(REFERENCE_TIME frameTime) {
    if (frameTime <= 0) return {30, 1};
    const double fps = 1e7 / static_cast<double>(frameTime);
    if (std::fabs(fps - std::round(fps)) < 0.01) return {static_cast<int>(std::round(fps)), 1};
    return av_d2q(fps, 100000);
  }

  HRESULT AddStream(MuxInput* input) {
    const CMediaType& mt = input->CurrentMediaType();
    AVStream* st = avformat_new_stream(m_ctx, nullptr);
    if (!st) return E_OUTOFMEMORY;
    AVCodecParameters* par = st->codecpar;
    Timing timing;
    if (mt.Major() == MEDIATYPE_Video) {
      const VIDEOINFOHEADER* vih = mt.VideoInfo();
      if (!vih) return VFW_E_INVALIDMEDIATYPE;
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->width = vih->bmiHeader.biWidth;
      par->height = std::abs(vih->bmiHeader.biHeight);
      if (mt.Sub() == MEDIASUBTYPE_MP42) {
        par->codec_id = AV_CODEC_ID_MSMPEG4V2;
        par->codec_tag = MKTAG('M', 'P', '4', '2');
      } else if (mt.Sub() == MEDIASUBTYPE_YUY2) {
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = MKTAG('Y', 'U', 'Y', '2');
        par->format = AV_PIX_FMT_YUYV422;
        par->bits_per_coded_sample = 16;
      } else if (mt.Sub() == MEDIASUBTYPE_RGB24) {
        // Rows bottom-up, as an AVI stores uncompressed RGB.
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;
        par->format = AV_PIX_FMT_BGR24;
        par->bits_per_coded_sample = 24;
      } else {
        return VFW_E_TYPE_NOT_ACCEPTED;
      }
      const AVRational rate = FrameRateOf(vih->AvgTimePerFrame);
      st->time_base = av_inv_q(rate);
      st->avg_frame_rate = rate;
      timing.unit = st->time_base;
      timing.frameTime = av_rescale(kUnitsPerSecond, rate.den, rate.num);
      if (m_video < 0) m_video = input->stream = st->index;
    } else {
      const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.Get().pbFormat);
      if (mt.FormatType() != FORMAT_WaveFormatEx || !wave || mt.Get().cbFormat < sizeof(WAVEFORMATEX) ||
          wave->wFormatTag != WAVE_FORMAT_PCM || wave->nChannels == 0 || wave->nSamplesPerSec == 0 ||
          (wave->wBitsPerSample != 8 && wave->wBitsPerSample != 16))
        return VFW_E_TYPE_NOT_ACCEPTED;
      par->codec_type = AVMEDIA_TYPE_AUDIO;
      par->codec_id = wave->wBitsPerSample == 16 ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8;
      par->codec_tag = 1;
      par->sample_rate = static_cast<int>(wave->nSamplesPerSec);
      av_channel_layout_default(&par->ch_layout, wave->nChannels);
      par->bits_per_coded_sample = wave->wBitsPerSample;
      par->block_align = wave->nChannels * wave->wBitsPerSample / 8;
      par->bit_rate = static_cast<std::int64_t>(par->block_align) * 8 * par->sample_rate;
      timing.unit = {1, par->sample_rate};
      m_audioBlock = par->block_align;
      m_audioRate = par->sample_rate;
    }
    input->stream = st->index;
    m_timing.push_back(timing);
    return S_OK;
  }

  HRESULT OpenFile() {
    std::lock_guard lock(m_muxLock);
    CloseLocked();
    m_stream = m_output->Stream();
    if (!m_stream) return VFW_E_NOT_CONNECTED;
    if (avformat_alloc_output_context2(&m_ctx, nullptr, "avi", nullptr) < 0 || !m_ctx) return E_OUTOFMEMORY;
    m_timing.clear();
    m_video = -1;
    for (auto& input : m_inputs) {
      input->stream = -1;
      if (!input->IsConnected()) continue;
      const HRESULT hr = AddStream(input.get());
      if (FAILED(hr)) {
        CloseLocked();
        return hr;
      }
    }
    if (m_ctx->nb_streams == 0) {
      CloseLocked();
      return VFW_E_NOT_CONNECTED;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    m_ctx->pb = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, WritePacket, Seek) : nullptr;
    if (!m_ctx->pb) {
      av_free(buffer);
      CloseLocked();
      return E_OUTOFMEMORY;
    }
    m_ctx->pb->seekable = AVIO_SEEKABLE_NORMAL;
    m_position = m_end = 0;
    m_ioResult = S_OK;
    m_finished = false;
    m_finishResult = S_OK;
    m_haveOrigin = false;
    m_lastSlot = -1;
    m_audioSamples = 0;
    m_audioStarted = false;
    m_audioStream = -1;
    m_pending.clear();
    m_chunks = m_videoChunks = 0;
    m_diskFull = false;
    if (avformat_write_header(m_ctx, nullptr) < 0) {
      const HRESULT hr = FAILED(m_ioResult) ? m_ioResult : E_FAIL;
      CloseLocked();
      return hr;
    }
    return S_OK;
  }

  // Where the file would end with this chunk in it, once finished: what is
  // written and buffered, the chunk with its header and the empty chunks of
  // the slots before it, the index of every chunk (16 bytes in the old
  // index, 8 in the new one) and the index's own headers. The header's
  // counts are filled in where they already are.
  std::uint64_t EndWith(const AVPacket* packet, int stream, std::int64_t* chunks) const {
    static constexpr std::uint64_t kChunkHeaderBytes = 8, kIndexEntryBytes = 24, kTailBytes = 4096;
    *chunks = stream == m_video ? std::max<std::int64_t>(packet->dts + 1 - m_videoChunks, 1) : 1;
    const auto buffered = static_cast<std::uint64_t>(std::max<std::int64_t>(avio_tell(m_ctx->pb), 0));
    const auto added = static_cast<std::uint64_t>(*chunks);
    return std::max(m_end, buffered) + static_cast<std::uint64_t>(packet->size) + 1 + added * kChunkHeaderBytes +
           (static_cast<std::uint64_t>(m_chunks) + added) * kIndexEntryBytes + kTailBytes;
  }

  HRESULT Write(AVPacket* packet, int stream) {
    packet->stream_index = stream;
    std::int64_t chunks = 0;
    const std::uint64_t end = EndWith(packet, stream, &chunks);
    if (const HRESULT room = m_stream ? m_stream->Reserve(end) : S_OK; FAILED(room)) {
      m_diskFull = true;
      return room;
    }
    if (stream == m_video) m_videoChunks = std::max(m_videoChunks, packet->dts + 1);
    m_chunks += chunks;
    av_packet_rescale_ts(packet, m_timing[static_cast<std::size_t>(stream)].unit, m_ctx->streams[stream]->time_base);
    // In the order the samples come, which interleaves the streams by their
    // buffers; nothing waits in the muxer, so the room kept for the index
    // is all the end of the file needs.
    if (av_write_frame(m_ctx, packet) < 0) return FAILED(m_ioResult) ? m_ioResult : E_FAIL;
    return S_OK;
  }

  static Packet Copy(const BYTE* data, int size) {
    Packet packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0) return {};
    if (size) std::memcpy(packet->data, data, static_cast<std::size_t>(size));
    return packet;
  }

  HRESULT WriteVideo(MuxInput* input, IMediaSample* sample) {
    const Timing& timing = m_timing[static_cast<std::size_t>(input->stream)];
    REFERENCE_TIME start = 0, end = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    if (!m_haveOrigin) {
      m_origin = timed ? start : 0;
      m_haveOrigin = true;
    }
    const std::int64_t slot = timed ? static_cast<std::int64_t>(std::llround(
                                          static_cast<double>(start - m_origin) / static_cast<double>(timing.frameTime)))
                                    : m_lastSlot + 1;
    // Came faster than the file's frame rate: the slot is taken.
    if (slot <= m_lastSlot) return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    Packet packet = Copy(data, sample->GetActualDataLength());
    if (!packet) return E_OUTOFMEMORY;
    packet->pts = packet->dts = slot;
    packet->duration = 1;
    if (sample->IsSyncPoint() == S_OK) packet->flags |= AV_PKT_FLAG_KEY;
    m_lastSlot = slot;
    HRESULT hr = Write(packet.get(), input->stream);
    if (FAILED(hr)) return hr;
    // Sound that waited for the first frame.
    while (SUCCEEDED(hr) && !m_pending.empty()) {
      Pending p = std::move(m_pending.front());
      m_pending.pop_front();
      hr = PlaceAudio(p.stream, p.start, p.bytes.data(), static_cast<int>(p.bytes.size()));
    }
    return hr;
  }

  HRESULT WriteAudio(MuxInput* input, IMediaSample* sample) {
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end))) start = m_origin;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const int size = sample->GetActualDataLength();
    if (!m_haveOrigin && m_video >= 0) {
      // Time zero is the first frame, which has not come yet.
      if (m_pending.size() >= kMaxPendingAudio) m_pending.pop_front();
      m_pending.push_back({input->stream, start, std::vector<BYTE>(data, data + size)});
      return S_OK;
    }
    if (!m_haveOrigin) {
      m_origin = start;
      m_haveOrigin = true;
    }
    return PlaceAudio(input->stream, start, data, size);
  }

  // Sound after time zero, sample by sample: the first buffer is cut or led
  // by silence so that it lands where its timestamp says.
  HRESULT PlaceAudio(int stream, REFERENCE_TIME start, const BYTE* data, int size) {
    if (m_audioBlock <= 0) return E_UNEXPECTED;
    size -= size % m_audioBlock;
    if (!m_audioStarted) {
      const std::int64_t offset = av_rescale(start - m_origin, m_audioRate, kUnitsPerSecond);
      if (offset < 0) {
        const std::int64_t cut = std::min<std::int64_t>(-offset * m_audioBlock, size);
        data += cut;
        size -= static_cast<int>(cut);
        if (size <= 0) return S_OK;
      } else if (offset > 0) {
        Packet silence = Copy(nullptr, 0);
        const std::int64_t bytes = std::min<std::int64_t>(offset, m_audioRate * 10) * m_audioBlock;
        if (!silence || av_grow_packet(silence.get(), static_cast<int>(bytes)) < 0) return E_OUTOFMEMORY;
        std::memset(silence->data, m_audioBlock == 1 ? 0x80 : 0, static_cast<std::size_t>(bytes));
        silence->pts = silence->dts = 0;
        silence->duration = bytes / m_audioBlock;
        silence->flags |= AV_PKT_FLAG_KEY;
        m_audioSamples = bytes / m_audioBlock;
        const HRESULT hr = Write(silence.get(), stream);
        if (FAILED(hr)) return hr;
      }
      m_audioStarted = true;
    }
    if (size <= 0) return S_OK;
    m_audioStream = stream;
    Packet packet = Copy(data, size);
    if (!packet) return E_OUTOFMEMORY;
    packet->pts = packet->dts = m_audioSamples;
    packet->duration = size / m_audioBlock;
    packet->flags |= AV_PKT_FLAG_KEY;
    m_audioSamples += size / m_audioBlock;
    return Write(packet.get(), stream);
  }

  // The sound of the last moments was still in the microphone's buffer when
  // the recording stopped: up to a quarter second of silence lets both
  // streams end together.
  void PadAudioToVideoEnd() {
    if (!m_audioStarted || m_audioStream < 0 || m_video < 0 || m_lastSlot < 0) return;
    const REFERENCE_TIME videoEnd = (m_lastSlot + 1) * m_timing[static_cast<std::size_t>(m_video)].frameTime;
    const std::int64_t missing = av_rescale(videoEnd, m_audioRate, kUnitsPerSecond) - m_audioSamples;
    if (missing <= 0 || missing > m_audioRate / 4) return;
    Packet silence = Copy(nullptr, 0);
    if (!silence || av_grow_packet(silence.get(), static_cast<int>(missing * m_audioBlock)) < 0) return;
    std::memset(silence->data, m_audioBlock == 1 ? 0x80 : 0, static_cast<std::size_t>(missing * m_audioBlock));
    silence->pts = silence->dts = m_audioSamples;
    silence->duration = missing;
    silence->flags |= AV_PKT_FLAG_KEY;
    m_audioSamples += missing;
    Write(silence.get(), m_audioStream);
  }

  // Ends the file: waiting sound, the index, the header's counts. On a full
  // disk only what the room taken holds: the index and the counts.
  void FinishLocked() {
    if (!m_ctx || m_finished) return;
    if (!m_haveOrigin && !m_pending.empty()) {
      m_origin = m_pending.front().start;
      m_haveOrigin = true;
    }
    if (m_haveOrigin && !m_diskFull) {
      for (auto& p : m_pending) PlaceAudio(p.stream, p.start, p.bytes.data(), static_cast<int>(p.bytes.size()));
    }
    m_pending.clear();
    if (!m_diskFull) PadAudioToVideoEnd();
    av_write_trailer(m_ctx);
    avio_flush(m_ctx->pb);
    if (m_stream) m_stream->Finish(m_end);
    m_finished = true;
    CloseLocked();
  }

  void CloseLocked() {
    if (m_ctx) {
      if (m_ctx->pb) {
        av_freep(&m_ctx->pb->buffer);
        avio_context_free(&m_ctx->pb);
      }
      avformat_free_context(m_ctx);
      m_ctx = nullptr;
    }
  }

  void CloseFile(bool finish) {
    std::lock_guard lock(m_muxLock);
    if (finish) FinishLocked();
    CloseLocked();
    m_stream.Reset();
  }

  struct Pending {
    int stream;
    REFERENCE_TIME start;
    std::vector<BYTE> bytes;
  };

  CCritSec m_lock;
  std::vector<std::unique_ptr<MuxInput>> m_inputs;
  std::unique_ptr<MuxOutput> m_output;
  long m_master = -1;
  bool m_compatibilityIndex = true;

  // The open file; taken from the streaming threads of every input.
  std::mutex m_muxLock;
  AVFormatContext* m_ctx = nullptr;
  ComPtr<IFileWriterStream> m_stream;
  std::vector<Timing> m_timing;
  std::uint64_t m_position = 0, m_end = 0;
  HRESULT m_ioResult = S_OK;
  bool m_finished = false;
  HRESULT m_finishResult = S_OK;
  int m_video = -1;
  bool m_haveOrigin = false;
  REFERENCE_TIME m_origin = 0;
  std::int64_t m_lastSlot = -1;
  int m_audioBlock = 0, m_audioRate = 0;
  bool m_audioStarted = false;
  int m_audioStream = -1;
  std::int64_t m_audioSamples = 0;
  std::deque<Pending> m_pending;
  // Chunks in the file (empty ones too) and video slots taken, for the room
  // the index needs; set once the writer could not take room.
  std::int64_t m_chunks = 0, m_videoChunks = 0;
  bool m_diskFull = false;
};

MuxInput::MuxInput(AviMux* mux, CCritSec* lock, HRESULT* hr, const char16_t* name)
    : CBaseInputPin(u"AVI Mux input", mux, lock, hr, name), m_mux(mux) {}

HRESULT MuxInput::CheckMediaType(const CMediaType* type) {
  if (type->Major() == MEDIATYPE_Video) {
    const VIDEOINFOHEADER* vih = type->VideoInfo();
    if (!vih || vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biWidth > kMaxPictureSide ||
        vih->bmiHeader.biHeight == 0 || std::abs(vih->bmiHeader.biHeight) > kMaxPictureSide)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const GUID& sub = type->Sub();
    return sub == MEDIASUBTYPE_MP42 || sub == MEDIASUBTYPE_YUY2 || sub == MEDIASUBTYPE_RGB24 ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (type->Major() == MEDIATYPE_Audio && type->Sub() == MEDIASUBTYPE_PCM && type->FormatType() == FORMAT_WaveFormatEx &&
      type->Get().cbFormat >= sizeof(WAVEFORMATEX))
    return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT MuxInput::CompleteConnect(IPin* receiver) {
  const HRESULT hr = CBaseInputPin::CompleteConnect(receiver);
  if (SUCCEEDED(hr)) m_mux->InputConnected();
  return hr;
}

HRESULT MuxInput::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (FAILED(hr)) return hr;
  return m_mux->Receive(this, sample);
}

}  // namespace

HRESULT CreateAviMux(IUnknown* outer, REFIID iid, void** object) { return CreateFilter<AviMux>(outer, iid, object); }

}  // namespace zel::media::filters
