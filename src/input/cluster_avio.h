#pragma once
// An FFmpeg I/O context over one of the program's streams (normally a file cluster's read
// stream), so that every source is read through the cluster whatever its parts.
#include "foundation/file_stream.h"

#include <memory>

struct AVIOContext;

namespace qv {

class TStreamAvio
{
public:
  // Null when the buffer or the context cannot be had.
  static std::unique_ptr<TStreamAvio> Create(std::unique_ptr<TStream> stream, bool write,
                                             int buffer_size = 32768);
  ~TStreamAvio();
  TStreamAvio(const TStreamAvio&) = delete;
  TStreamAvio& operator=(const TStreamAvio&) = delete;

  AVIOContext* context() const { return ctx_; }
  TStream* stream() const { return stream_.get(); }
  // Byte position of the reader (what FFmpeg has consumed).
  std::int64_t position() const;

private:
  TStreamAvio() = default;
  static int ReadPacket(void* opaque, std::uint8_t* buf, int size);
  static int WritePacket(void* opaque, std::uint8_t* buf, int size);
  static std::int64_t SeekStream(void* opaque, std::int64_t offset, int whence);

  std::unique_ptr<TStream> stream_;
  AVIOContext* ctx_ = nullptr;
};

} // namespace qv
