#pragma once
// Codec ids as project files keep them (the numbering of the old library generation) and
// the AVCodecID symbols the model uses. Only the file boundary translates.
#include <cstdint>

namespace qv {

// Model value (an AVCodecID) of a stored id. An id that names no codec of the library
// raises a StorageError: the model never holds a value outside the enumeration.
int CodecIdFromStored(std::uint32_t stored);
// Stored id of a model value.
std::uint32_t CodecIdToStored(int codec_id);

} // namespace qv
