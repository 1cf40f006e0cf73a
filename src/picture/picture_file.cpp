/*
 * Loads a picture file into a 32-bit bitmap, flattens it over black unless alpha is wanted, then
 * allocates the target picture and converts the pixels into it.
 */
#include "picture/picture_file.h"

namespace qv {

E_LOAD_RESULT AssignPictureFile(TQelPicture& pic, const std::string& filename, EPixelFormat pix_fmt,
                                bool copy_Alpha)
{
  Bitmap32 graphic;
  const E_LOAD_RESULT result = LoadImageFromFile(&graphic, nullptr, filename, {}, LM_FULLVIEW);
  if (result != LOAD_SUCCESS) return result;
  if (!copy_Alpha) {
    uint32_t* p = graphic.Bits();
    for (size_t i = 0, n = size_t(graphic.Width()) * size_t(graphic.Height()); i < n; ++i) {
      const uint32_t a = p[i] >> 24;
      if (a == 255) continue;
      // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      auto over_black = [a](uint32_t c) { return (c * a + 127) / 255; };
      p[i] = Color32(uint8_t(over_black(RedComponent(p[i]))), uint8_t(over_black(GreenComponent(p[i]))),
                     uint8_t(over_black(BlueComponent(p[i]))));
    }
  }
  // Read before alloc, then set on the bitmap so that Assign meets pic's own value.
  const uint8_t keep_alpha = pic.main_alpha();
  pic.alloc(graphic.Width(), graphic.Height(), pix_fmt, copy_Alpha, false);
  graphic.SetMasterAlpha(keep_alpha);
  pic.Assign(&graphic, pix_fmt, copy_Alpha);
  return LOAD_SUCCESS;
}

} // namespace qv
