// JPEG files through libjpeg: decoded whole or scaled down, the frame header read alone, and
// encoded at a given quality.
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "picture/picture_codecs.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Every 8x8 block costs at least one bit in the DC scan: 512 pixels a byte, with room.
constexpr int64_t kJpegPixelsPerByte = 1024;

// The handlers receive only cinfo->err back from libjpeg and cast it to this type, so mgr has to
// stay the first member.
struct JpegErrors
{
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool truncated = false;
  char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that error_exit does not return. The message is formatted first, then control
// jumps to the setjmp of the running call, which takes its else branch.
void JpegErrorExit(j_common_ptr cinfo)
{
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings are not printed; the one that matters is running out of data, which libjpeg
// would otherwise paper over with grey.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  // Warnings come with a negative level. When the memory source runs dry, libjpeg raises this one
  // and goes on with an end marker of its own, so the decoding loop has to look at the flag.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

void InitErrors(JpegErrors& e)
{
  // jpeg_std_error fills in the whole handler table, so the two replacements have to follow it.
  jpeg_std_error(&e.mgr);
  e.mgr.error_exit = JpegErrorExit;
  e.mgr.emit_message = JpegEmitMessage;
}

// a * b / 255 rounded to the nearest, for factors of 0 to 255. For 100 and 200, t is 20128, t >> 8
// is 78 and 20206 >> 8 gives 78, where the exact quotient is 78.4.
inline uint8_t Mul255(unsigned a, unsigned b)
{
  const unsigned t = a * b + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

} // namespace

namespace {

// fit_w x fit_h > 0 picks the scale from the box; else scale_denom (1, 2, 4 or 8) holds.
std::string DecodeJpegWith(std::span<const uint8_t> data, Bitmap32& out, int32_t fit_w, int32_t fit_h,
                           unsigned scale_denom, bool upright)
{
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  InitErrors(errors);
  cinfo.err = &errors.mgr;
  // These objects are built before setjmp, so a jump out of libjpeg passes over none of their
  // destructors.
  Bitmap32 bmp;
  std::vector<uint8_t> cmyk;
  std::string error;
  int orientation = 1;
  jpeg_create_decompress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    // Markers are kept only when asked for before the header is read. APP1 is the one that carries
    // EXIF.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // The sides come from the file, so they are checked against its length before a bitmap of that
    // size is allocated.
    error = CheckPictureSize(cinfo.image_width, cinfo.image_height, data.size(), kJpegPixelsPerByte);
    if (error.empty()) {
      for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && orientation == 1)
          orientation = ExifOrientation({m->data, m->data_length});
      // libjpeg converts YCCK to CMYK but neither of them to BGRA, so these pictures pass through
      // a line buffer and are mixed to RGB below.
      const bool is_cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
      cinfo.out_color_space = is_cmyk ? JCS_CMYK : JCS_EXT_BGRA;
      if (fit_w > 0 && fit_h > 0) {
        // Takes the strongest reduction whose sides, rounded up, still cover the box. For
        // 4000x3000 and a box of 800x600, 1/8 gives 500x375, which is too small, and 1/4 gives
        // 1000x750, which is taken. A picture smaller than the box ends at 1/1.
        unsigned denom = 8;
        while (denom > 1 && ((cinfo.image_width + denom - 1) / denom < unsigned(fit_w) ||
                             (cinfo.image_height + denom - 1) / denom < unsigned(fit_h)))
          denom /= 2;
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
      } else {
        cinfo.scale_num = 1;
        cinfo.scale_denom = scale_denom;
      }
      jpeg_start_decompress(&cinfo);
      // The output sides are final only after jpeg_start_decompress has applied the scale.
      bmp.SetSize(int32_t(cinfo.output_width), int32_t(cinfo.output_height));
      if (is_cmyk) cmyk.resize(size_t(cinfo.output_width) * 4);
      while (cinfo.output_scanline < cinfo.output_height && !errors.truncated) {
        uint32_t* row = bmp.ScanLine(int32_t(cinfo.output_scanline));
        JSAMPROW line = is_cmyk ? cmyk.data() : reinterpret_cast<JSAMPROW>(row);
        jpeg_read_scanlines(&cinfo, &line, 1);
        if (is_cmyk) {
          // Adobe writers store the inks inverted, which most CMYK JPEGs are.
          const bool inverted = cinfo.saw_Adobe_marker;
          for (uint32_t x = 0; x < cinfo.output_width; ++x) {
            const uint8_t* p = &cmyk[size_t(x) * 4];
            // The mixing below wants inverted inks, where 255 means no ink; plain ones are turned
            // round first. An inverted c of 255 with k of 128 gives a red of 128.
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted) {
              c = 255 - c;
              m = 255 - m;
              y = 255 - y;
              k = 255 - k;
            }
            row[x] = Color32(Mul255(c, k), Mul255(m, k), Mul255(y, k));
          }
        }
      }
      // jpeg_finish_decompress raises an error while lines are still unread, so it is left out
      // after an early stop; destroying the object releases everything either way.
      if (errors.truncated)
        error = LocalisedText("JPEG file is truncated");
      else
        jpeg_finish_decompress(&cinfo); // a missing end marker alone does not spoil the picture
    }
  } else {
    error = errors.message[0] ? std::string(errors.message) : LocalisedText("JPEG decoding failed");
  }
  jpeg_destroy_decompress(&cinfo);
  if (!error.empty()) return error;
  // Reached only without an error, so out keeps its old content on failure.
  if (upright) ApplyExifOrientation(bmp, orientation);
  out = std::move(bmp);
  return {};
}

} // namespace

std::string DecodeJpeg(std::span<const uint8_t> data, Bitmap32& out, int32_t fit_w, int32_t fit_h)
{
  return DecodeJpegWith(data, out, fit_w, fit_h, 1, true);
}

// Returns an empty string on success, else the reason. With upright false the pixels stay as
// stored and the EXIF orientation is ignored.
std::string DecodeJpegScaled(std::span<const uint8_t> data, Bitmap32& out, int scale_denom, bool upright)
{
  if (scale_denom != 1 && scale_denom != 2 && scale_denom != 4 && scale_denom != 8)
    return SafeFormat(LocalisedText("Unsupported JPEG scale 1/%d"), {scale_denom});
  return DecodeJpegWith(data, out, 0, 0, unsigned(scale_denom), upright);
}

// Stops after the header, so no pixels are decoded. info is written only once the header has been
// read; on failure it is unchanged and the reason is returned.
std::string ReadJpegInfo(std::span<const uint8_t> data, JpegInfo& info)
{
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  InitErrors(errors);
  cinfo.err = &errors.mgr;
  std::string error;
  jpeg_create_decompress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    info.width = int32_t(cinfo.image_width);
    info.height = int32_t(cinfo.image_height);
    info.channels = cinfo.num_components;
    info.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  } else {
    error = errors.message[0] ? std::string(errors.message) : LocalisedText("JPEG header not readable");
  }
  jpeg_destroy_decompress(&cinfo);
  return error;
}

// Returns false for an empty bitmap or a libjpeg error, and out is then left alone.
bool EncodeJpeg(const Bitmap32& bmp, int quality, std::vector<uint8_t>& out, double dpi)
{
  if (bmp.Empty()) return false;
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  InitErrors(errors);
  cinfo.err = &errors.mgr;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Set after setjmp and read after a possible longjmp, which keeps the value of a changed local
  // only if it is volatile.
  volatile bool ok = false;
  jpeg_create_compress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(bmp.Width());
    cinfo.image_height = JDIMENSION(bmp.Height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
    // Has to follow jpeg_set_defaults, which resets the density. The field has 16 bits and zero is
    // no density, so 0.3 becomes 1 and 70000 becomes 65535.
    if (dpi > -1) {
      const long density = std::clamp(std::lround(dpi), 1L, 65535L);
      cinfo.density_unit = 1; // dots per inch
      cinfo.X_density = UINT16(density);
      cinfo.Y_density = UINT16(density);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW line =
          reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(bmp.ScanLine(int32_t(cinfo.next_scanline))));
      jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    ok = true;
  }
  jpeg_destroy_compress(&cinfo);
  // libjpeg allocated the buffer with malloc and finishing the compression settled its size, so it
  // is copied first and then released with free, also after an error.
  if (ok) out.assign(buffer, buffer + size);
  std::free(buffer);
  return ok;
}

} // namespace qv
