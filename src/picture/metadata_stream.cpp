/*
 * Stores a metadata record in a user extended attribute of the picture file and reads it back.
 * Both directions take the attribute's name from the record's stream name through the same
 * function, so they address the same attribute. EXIF goes through the record's own file methods,
 * written before the block and read after it. Exceptions end the step they occur in and go no
 * further.
 */
#include "picture/metadata_stream.h"

#include <sys/xattr.h>

#include <cerrno>
#include <vector>

#include "picture/checked_bytes.h"
#include "picture/image_loader.h"

namespace qv {

std::string TQELMetaStream::AttributeName(const std::string& stream_name)
{
  std::string name = stream_name;
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  // Cuts the suffix only at the very end: ":note:$DATA" gives "user.note".
  if (const size_t kind = name.rfind(":$DATA"); kind != std::string::npos && kind + 6 == name.size())
    name.resize(kind);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 32) clean.push_back(c);
  return "user." + clean;
}

void TQELMetaStream::update(TQELMetaData& MetaData)
{
  // Has its own try block, so an EXIF failure does not stop the attribute from being written.
  try {
    MetaData.WriteExifToFile(FFileName);
  } catch (...) {
  }
  try {
    TQELMemoryStream block;
    MetaData.WriteToStream(block);
    // The block is header, name and data; only the data lives in the attribute.
    const CheckedBytes bytes(block.Bytes, false);
    const auto data_size = bytes.U32(8);
    const auto data_high = bytes.U32(12);
    const auto name_size = bytes.U32(16);
    // A readable field at 16 implies one at 12, so data_high needs no test of its own.
    if (!data_size || !name_size || *data_high != 0) return;
    // With a 10-byte name the data starts at 30; the 64-bit sum cannot wrap.
    const auto data = bytes.Sub(uint64_t(FStreamHeadSize) + *name_size, *data_size);
    if (!data) return;
    // Only the attribute is ever written: never the picture's own bytes.
    ::setxattr(FFileName.c_str(), AttributeName(MetaData.NTFSStreamName).c_str(), data->data(), data->size(),
               0);
  } catch (...) {
  }
}

void TQELMetaStream::load(TQELMetaData& MetaData)
{
  try {
    const std::string name = AttributeName(MetaData.NTFSStreamName);
    const ssize_t size = ::getxattr(FFileName.c_str(), name.c_str(), nullptr, 0);
    if (size >= 0) {
      TQELMemoryStream stream;
      stream.Bytes.resize(size_t(size));
      const ssize_t got =
          ::getxattr(FFileName.c_str(), name.c_str(), stream.Bytes.data(), stream.Bytes.size());
      // The attribute can change between the two calls, so the second call's length is the one
      // that counts.
      if (got >= 0) {
        stream.Bytes.resize(size_t(got));
        MetaData.ReadFromStream(stream);
      }
    }
    MetaData.ReadExifFromFile(FFileName);
  } catch (...) {
  }
}

} // namespace qv
