#include "input/cluster_avio.h"

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace qv {

std::unique_ptr<TStreamAvio> TStreamAvio::Create(std::unique_ptr<TStream> stream, bool write, int buffer_size)
{
  if (!stream || buffer_size <= 0) return nullptr;
  std::unique_ptr<TStreamAvio> io(new TStreamAvio());
  io->stream_ = std::move(stream);
  auto* buffer = static_cast<unsigned char*>(av_malloc(std::size_t(buffer_size)));
  if (!buffer) return nullptr;
  io->ctx_ = avio_alloc_context(buffer, buffer_size, write ? 1 : 0, io.get(), write ? nullptr : &ReadPacket,
                                write ? &WritePacket : nullptr, &SeekStream);
  if (!io->ctx_) {
    av_free(buffer);
    return nullptr;
  }
  io->ctx_->seekable = AVIO_SEEKABLE_NORMAL;
  return io;
}

TStreamAvio::~TStreamAvio()
{
  if (ctx_) {
    if (ctx_->write_flag) avio_flush(ctx_);
    // FFmpeg may have replaced the buffer: free the one the context holds now.
    av_freep(&ctx_->buffer);
    avio_context_free(&ctx_);
  }
}

std::int64_t TStreamAvio::position() const
{
  return ctx_ ? avio_tell(ctx_) : 0;
}

int TStreamAvio::ReadPacket(void* opaque, std::uint8_t* buf, int size)
{
  auto* self = static_cast<TStreamAvio*>(opaque);
  try {
    const std::int64_t n = self->stream_->Read(buf, size);
    if (n <= 0) return AVERROR_EOF;
    return int(n);
  } catch (...) {
    return AVERROR(EIO);
  }
}

int TStreamAvio::WritePacket(void* opaque, std::uint8_t* buf, int size)
{
  auto* self = static_cast<TStreamAvio*>(opaque);
  try {
    const std::int64_t n = self->stream_->Write(buf, size);
    // A short write is a full disc or a lost file, never something to ignore.
    return n == size ? size : AVERROR(EIO);
  } catch (...) {
    return AVERROR(EIO);
  }
}

std::int64_t TStreamAvio::SeekStream(void* opaque, std::int64_t offset, int whence)
{
  auto* self = static_cast<TStreamAvio*>(opaque);
  try {
    whence &= ~AVSEEK_FORCE;
    switch (whence) {
    case AVSEEK_SIZE:
      return self->stream_->Size();
    case SEEK_SET:
      return self->stream_->Seek(offset, soBeginning);
    case SEEK_CUR:
      return self->stream_->Seek(offset, soCurrent);
    case SEEK_END:
      return self->stream_->Seek(offset, soEnd);
    default:
      return -1;
    }
  } catch (...) {
    return AVERROR(EIO);
  }
}

} // namespace qv
