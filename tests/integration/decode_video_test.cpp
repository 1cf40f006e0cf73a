// Every video packet of a source becomes a picture, also when the decoder holds several
// pictures at once.
#include "convert_support.h"
#include "input/av_input_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace qv {
namespace {

int CountedByFfprobe(const std::string& file)
{
  std::string out = test::Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                file + "'");
  return out.empty() ? -1 : std::stoi(out);
}

// Two VP9 frames in one packet, behind a superframe index (4-byte sizes, two frames). The
// decoder splits it and then holds two pictures for one packet.
AvPacketPtr Superframe(const AVPacket& a, const AVPacket& b)
{
  AvPacketPtr out(av_packet_alloc());
  const int index = 2 + 2 * 4;
  if (av_new_packet(out.get(), a.size + b.size + index) < 0) return nullptr;
  std::uint8_t* p = out->data;
  std::memcpy(p, a.data, std::size_t(a.size));
  std::memcpy(p + a.size, b.data, std::size_t(b.size));
  p += a.size + b.size;
  const std::uint8_t marker = 0xc0 | (3 << 3) | 1;
  *p++ = marker;
  for (int size : {a.size, b.size})
    for (int k = 0; k < 4; ++k)
      *p++ = std::uint8_t(size >> (8 * k));
  *p = marker;
  out->pts = a.pts;
  out->dts = a.dts;
  out->flags = a.flags;
  return out;
}

struct Counts
{
  int decoded = -1;   // by the input file, one call per packet
  int reference = -1; // by a plain decoder that takes every picture before resending
};

// Pictures decoded from the file's video packets; pairs merges every two packets into one.
Counts DecodedPictures(const std::string& file, bool pairs)
{
  Counts n;
  TAv_input_file f(nullptr);
  f.File_Cluster.AddFile(file, std::int64_t(std::filesystem::file_size(file)));
  if (!f.open() || !f.re_open() || !f.open_decoders()) return n;
  const AVCodecParameters* par = f.av_input_stream(f.video_stream_index())->st->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ref(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  if (!ref || avcodec_parameters_to_context(ref.get(), par) < 0 ||
      avcodec_open2(ref.get(), codec, nullptr) < 0)
    return n;
  n.decoded = n.reference = 0;
  AvPacketPtr pkt(av_packet_alloc()), held;
  AvFramePtr frame(av_frame_alloc());
  TAV_Input_Stream* s = nullptr;
  bool got = false, changed = false;
  auto decodeReference = [&](const AVPacket* p) {
    for (;;) {
      const int sent = avcodec_send_packet(ref.get(), p);
      while (avcodec_receive_frame(ref.get(), frame.get()) >= 0) {
        ++n.reference;
        av_frame_unref(frame.get());
      }
      if (sent != AVERROR(EAGAIN)) break;
    }
  };
  auto decode = [&](const AVPacket* p) {
    f.decode_video(p, frame.get(), got, changed);
    n.decoded += got;
    av_frame_unref(frame.get());
    decodeReference(p);
  };
  while (f.read_frame(pkt.get(), s)) {
    if (s && s->stream_index == f.video_stream_index()) {
      if (!pairs) {
        decode(pkt.get());
      } else if (!held) {
        held.reset(av_packet_clone(pkt.get()));
      } else {
        auto both = Superframe(*held, *pkt);
        if (!both) return n;
        decode(both.get());
        held.reset();
      }
    }
    av_packet_unref(pkt.get());
  }
  if (held) decode(held.get());
  decodeReference(nullptr);
  do {
    f.decode_video(nullptr, frame.get(), got, changed);
    n.decoded += got;
    av_frame_unref(frame.get());
  } while (got);
  return n;
}

TEST(DecodeVideo, EveryPacketBecomesAPicture)
{
  struct Source
  {
    const char* name;
    const char* args;
    bool pairs;
  } sources[] = {
      {"bframes_h264.mkv",
       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v libx264 -preset fast -bf 3 -b_strategy 2 -g 250 "
       "-pix_fmt yuv420p",
       false},
      {"bframes_mpeg4.avi", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v mpeg4 -bf 2 -g 50", false},
      // Every packet two pictures: the decoder refuses the next packet until both are taken.
      {"shown_vp9.webm",
       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v libvpx-vp9 -deadline realtime -auto-alt-ref 0 "
       "-lag-in-frames 0 -b:v 300k",
       true},
  };
  for (const Source& src : sources) {
    std::string file = test::MakeMedia(src.name, src.args);
    ASSERT_FALSE(file.empty()) << src.name;
    const Counts n = DecodedPictures(file, src.pairs);
    ASSERT_GT(n.reference, 0) << src.name;
    EXPECT_EQ(n.decoded, n.reference) << src.name;
    if (!src.pairs) {
      EXPECT_EQ(n.decoded, CountedByFfprobe(file)) << src.name;
    }
  }
}

} // namespace
} // namespace qv
