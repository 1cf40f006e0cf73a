#pragma once
// The user's own data about a picture (interest rating and comment) kept beside the picture
// file, in a user extended attribute, so that the picture's bytes stay untouched.
#include <string>

#include "picture/picture_metadata.h"

namespace qv {

class TQELMetaStream
{
public:
  explicit TQELMetaStream(std::string filename) : FFileName(std::move(filename)) {}

  // Writes the record's block beside the file. A file that cannot be reached, or a file
  // system without extended attributes, is left as it was; nothing is reported.
  void update(TQELMetaData& MetaData);
  // Reads the block into the record; without one the record stays as it was.
  void load(TQELMetaData& MetaData);

  // "user." and the stream name without its ":" frame, ":$DATA" and control characters.
  static std::string AttributeName(const std::string& stream_name);

  const std::string FFileName;
  const int FStreamHeadSize = 20;
};

} // namespace qv
