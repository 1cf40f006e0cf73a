#pragma once
// Pictures filled from picture files (menu backgrounds, button pictures) through the loaders.
#include <string>

#include "picture/image_loader.h"
#include "picture/picture.h"

namespace qv {

// Reads filename through the registered loaders and fills pic in pix_fmt at the file's size.
// Without copy_Alpha the picture is drawn over black and comes out opaque; with it the
// file's own alpha is kept. Any result but LOAD_SUCCESS leaves pic as it was.
E_LOAD_RESULT AssignPictureFile(TQelPicture& pic, const std::string& filename, EPixelFormat pix_fmt,
                                bool copy_Alpha);

} // namespace qv
