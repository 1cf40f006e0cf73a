/*
 * Each deleter passes the address of its own pointer copy to the library's free function, which
 * releases the object with what it holds and nulls that copy. The handles can therefore be moved
 * but not copied, and each object is freed once.
 */
#pragma once
// Owning handles of the codec library's encoder objects.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace qv {

struct EncoderContextFree
{
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using TEncoderContextPtr = std::unique_ptr<AVCodecContext, EncoderContextFree>;

struct EncoderDictionaryFree
{
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using TEncoderDictionaryPtr = std::unique_ptr<AVDictionary, EncoderDictionaryFree>;

struct EncoderFrameFree
{
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using TEncoderFramePtr = std::unique_ptr<AVFrame, EncoderFrameFree>;

struct EncoderPacketFree
{
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using TEncoderPacketPtr = std::unique_ptr<AVPacket, EncoderPacketFree>;

} // namespace qv
