#pragma once
// What a viewer sees of a finished disc's menus, read back by outside tools: FFmpeg decodes
// the first picture of a menu VOB, tesseract reads the texts on it.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// A part of the menu's frame, in the frame's pixels.
struct PictureRect
{
  int x = 0, y = 0, w = 0, h = 0;
};

// The menu VOB of the video manager (vts 0: the title menu) or of a title set (its root menu).
std::string MenuVobPath(const std::string& videoTs, int vts);

// The luma of a region of the menu's first picture; empty when FFmpeg cannot decode it.
struct GrayPicture
{
  int w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  bool empty() const { return pixels.empty(); }
};
GrayPicture DecodeMenuRegion(const std::string& vob, const PictureRect& r);

// How many rows the light text of a region spans, from its top ink to its bottom ink: the
// size the text was drawn at. 0 when no pixel is brighter than threshold.
int InkHeight(const GrayPicture& picture, int threshold = 160);

// The text tesseract reads in a region of the menu's first picture, lower-cased. The region is
// scaled up and turned into dark ink on a light ground first, as tesseract reads best. psm is
// tesseract's page segmentation mode (7 one line, 6 a block); scratch is a folder for the
// picture handed over.
std::string ReadMenuText(const std::string& vob, const PictureRect& r, const std::string& languages, int psm,
                         const std::string& scratch);

} // namespace qv::test
