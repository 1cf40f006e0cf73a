/*
 * Runs one demuxer over a caller's byte array through a custom AVIOContext, whose callbacks share
 * a single read position. The constructor wires the context to the object, Run drives header,
 * packets and seek in that order, and the destructor takes it all down.
 */
#pragma once
// An own demuxer over bytes in memory, for the fuzz targets: reading and seeking stop at the
// bytes given.
#include "input/own_formats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace qv::fuzz {

class TMemoryDemux
{
public:
  TMemoryDemux(const std::uint8_t* data, std::size_t size, std::unique_ptr<IOwnDemuxer> demuxer)
      : data_(data), size_(size), demuxer_(std::move(demuxer))
  {
    auto* buf = static_cast<std::uint8_t*>(av_malloc(4096));
    // The callbacks get this object's address, so it must stay where it was built.
    pb_ = avio_alloc_context(buf, 4096, 0, this, &Read, nullptr, &Seek);
    ctx_ = avformat_alloc_context();
    ctx_->pb = pb_;
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  ~TMemoryDemux()
  {
    // The demuxer goes first, while the context it worked on still exists. The buffer is freed
    // through pb_ because avio may have replaced the one allocated here.
    demuxer_.reset();
    avformat_free_context(ctx_);
    av_freep(&pb_->buffer);
    avio_context_free(&pb_);
  }
  // Header, up to max_packets packets, a seek, and a few packets more.
  void Run(int max_packets, std::int64_t seek_to)
  {
    if (demuxer_->read_header(ctx_, nullptr) < 0) return;
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; i < max_packets && demuxer_->read_packet(ctx_, pkt) == 0; ++i)
      av_packet_unref(pkt);
    // Drops whatever a failing read_packet may have left in the packet.
    av_packet_unref(pkt);
    if (demuxer_->read_seek(ctx_, -1, seek_to, 0) >= 0)
      for (int i = 0; i < 8 && demuxer_->read_packet(ctx_, pkt) == 0; ++i)
        av_packet_unref(pkt);
    av_packet_free(&pkt);
  }

private:
  static int Read(void* opaque, std::uint8_t* buf, int size)
  {
    auto* self = static_cast<TMemoryDemux*>(opaque);
    // Seek may leave pos_ past the end; with size 10 and pos_ 12 the min gives 0 left, not an
    // unsigned wrap.
    const std::size_t left = self->size_ - std::min(self->pos_, self->size_);
    const std::size_t n = std::min<std::size_t>(std::size_t(size), left);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, self->data_ + self->pos_, n);
    self->pos_ += n;
    return int(n);
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
  {
    auto* self = static_cast<TMemoryDemux*>(opaque);
    if (whence & AVSEEK_SIZE) return std::int64_t(self->size_);
    const std::int64_t base = whence == SEEK_CUR   ? std::int64_t(self->pos_)
                              : whence == SEEK_END ? std::int64_t(self->size_)
                                                   : 0;
    const std::int64_t to = base + offset;
    if (to < 0) return -1;
    self->pos_ = std::size_t(to);
    return to;
  }
  // Borrowed, not copied: the bytes must outlive this object.
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  AVIOContext* pb_ = nullptr;
  AVFormatContext* ctx_ = nullptr;
  std::unique_ptr<IOwnDemuxer> demuxer_;
};

} // namespace qv::fuzz
