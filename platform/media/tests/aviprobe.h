// Reading a recording back as a player does, with libavformat and libavcodec:
// its streams, every packet, and every video frame decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zel::test {

// What was learned of one stream: the fields up to sampleRate come from the container's
// parameters, the rest are counted or worked out while reading.
struct AviStream {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::uint32_t tag = 0;
  int width = 0, height = 0;
  int sampleRate = 0;
  std::int64_t packets = 0;       // chunks in the file, empty ones (repeats) too
  std::int64_t decoded = 0;       // video frames the decoder gave
  std::int64_t decodeErrors = 0;  // packets the decoder refused
  std::int64_t samples = 0;       // audio sample frames
  double seconds = 0;             // by the stream's own clock
};

// Streams stand in the container's order, so a packet's stream_index is also the index here. When
// `opened` is false the other fields are empty.
struct AviProbe {
  bool opened = false;
  std::string format;
  std::vector<AviStream> streams;
  // Gives the first stream of the type, or null. The pointer is into `streams` and lasts only as
  // long as the probe is neither changed nor destroyed.
  const AviStream* Find(AVMediaType type) const {
    for (const AviStream& s : streams)
      if (s.type == type) return &s;
    return nullptr;
  }
};

// Works in three passes: describe the streams and open video decoders, read and count every
// packet, then flush the decoders and work out the durations.
inline AviProbe ProbeAvi(const std::filesystem::path& file) {
  AviProbe probe;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return probe;
  // A failed avformat_open_input leaves nothing to close, but from here on the context is open and
  // each way out must close it.
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return probe;
  }
  probe.opened = true;
  probe.format = ctx->iformat->name;
  // One slot per stream. A null slot means the packets are counted but not decoded, as for audio
  // or a codec without a decoder.
  std::vector<AVCodecContext*> decoders(ctx->nb_streams, nullptr);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    AviStream s;
    s.type = par->codec_type;
    s.codec = par->codec_id;
    s.tag = par->codec_tag;
    s.width = par->width;
    s.height = par->height;
    s.sampleRate = par->sample_rate;
    probe.streams.push_back(s);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (const AVCodec* codec = avcodec_find_decoder(par->codec_id)) {
        decoders[i] = avcodec_alloc_context3(codec);
        // avcodec_free_context also nulls the slot, so a decoder that would not open counts as
        // none: decoded and decodeErrors both stay 0.
        if (avcodec_parameters_to_context(decoders[i], par) < 0 || avcodec_open2(decoders[i], codec, nullptr) < 0)
          avcodec_free_context(&decoders[i]);
      }
    }
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Takes frames until the decoder has no more to give for now, or has ended; one packet may yield
  // none or several.
  auto drain = [&](AVCodecContext* dec, AviStream& s) {
    while (avcodec_receive_frame(dec, frame) == 0) ++s.decoded;
  };
  while (av_read_frame(ctx, packet) >= 0) {
    AviStream& s = probe.streams[static_cast<std::size_t>(packet->stream_index)];
    ++s.packets;
    const AVCodecParameters* par = ctx->streams[packet->stream_index]->codecpar;
    // Bytes divided by the size of one sample frame: 4410 bytes of 16-bit mono, with block_align
    // 2, are 2205 samples.
    if (s.type == AVMEDIA_TYPE_AUDIO && par->block_align > 0) s.samples += packet->size / par->block_align;
    // An empty packet is counted but not sent, since a decoder can take it as the end of the
    // stream.
    if (AVCodecContext* dec = decoders[static_cast<std::size_t>(packet->stream_index)]; dec && packet->size > 0) {
      if (avcodec_send_packet(dec, packet) < 0) ++s.decodeErrors;
      drain(dec, s);
    }
    av_packet_unref(packet);
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AviStream& s = probe.streams[i];
    if (decoders[i]) {
      // A null packet tells the decoder that the stream has ended, so it gives up the frames it
      // was still holding back.
      avcodec_send_packet(decoders[i], nullptr);
      drain(decoders[i], s);
      avcodec_free_context(&decoders[i]);
    }
    const AVStream* st = ctx->streams[i];
    // The demuxer passes over empty chunks (a frame shown again); the
    // header's frame count has them.
    if (s.type == AVMEDIA_TYPE_VIDEO && st->nb_frames > s.packets) s.packets = st->nb_frames;
    if (s.type == AVMEDIA_TYPE_AUDIO && s.sampleRate > 0) s.seconds = static_cast<double>(s.samples) / s.sampleRate;
    // Uses the packet count after the correction above, so repeated frames count towards the time:
    // 30 packets at 15 frames a second make 2 seconds.
    if (s.type == AVMEDIA_TYPE_VIDEO && st->avg_frame_rate.num > 0)
      s.seconds = static_cast<double>(s.packets) / av_q2d(st->avg_frame_rate);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&ctx);
  return probe;
}

}  // namespace zel::test
