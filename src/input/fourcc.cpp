/*
 * Renders a 32-bit code as readable text and looks codes up in a fixed table of metadata keys.
 * Both rely on the byte order of MakeFourCC, where the first character sits in the low byte: the
 * table is built with it, and the text loop undoes it from the lowest byte up.
 */
#include "input/fourcc.h"

#include <cstdio>

namespace qv {

namespace {
// The codes are unique, but several share a key, such as CMNT and ICMT for "comment", so a key
// can't be mapped back to one code. The rows are sorted by their letters, not by numeric value,
// because the first letter is the lowest byte; a binary search on fcc would miss rows.
const Triff_metadata_entry kRiffInfo[] = {
    {MakeFourCC('A', 'G', 'E', 'S'), "rated"},
    {MakeFourCC('C', 'M', 'N', 'T'), "comment"},
    {MakeFourCC('C', 'O', 'D', 'E'), "encodedBy"},
    {MakeFourCC('C', 'O', 'M', 'M'), "comments"},
    {MakeFourCC('D', 'I', 'R', 'C'), "directory"},
    {MakeFourCC('D', 'I', 'S', 'P'), "soundSchemeTitle"},
    {MakeFourCC('D', 'T', 'I', 'M'), "dateTimeOriginal"},
    {MakeFourCC('G', 'E', 'N', 'R'), "genre"},
    {MakeFourCC('I', 'A', 'R', 'L'), "archivalLocation"},
    {MakeFourCC('I', 'A', 'R', 'T'), "artist"},
    {MakeFourCC('I', 'A', 'S', '1'), "firstLanguage"},
    {MakeFourCC('I', 'A', 'S', '2'), "secondLanguage"},
    {MakeFourCC('I', 'A', 'S', '3'), "thirdLanguage"},
    {MakeFourCC('I', 'A', 'S', '4'), "fourthLanguage"},
    {MakeFourCC('I', 'A', 'S', '5'), "fifthLanguage"},
    {MakeFourCC('I', 'A', 'S', '6'), "sixthLanguage"},
    {MakeFourCC('I', 'A', 'S', '7'), "seventhLanguage"},
    {MakeFourCC('I', 'A', 'S', '8'), "eighthLanguage"},
    {MakeFourCC('I', 'A', 'S', '9'), "ninthLanguage"},
    {MakeFourCC('I', 'B', 'S', 'U'), "baseURL"},
    {MakeFourCC('I', 'C', 'A', 'S'), "defaultAudioStream"},
    {MakeFourCC('I', 'C', 'D', 'S'), "costumeDesigner"},
    {MakeFourCC('I', 'C', 'M', 'S'), "commissioned"},
    {MakeFourCC('I', 'C', 'M', 'T'), "comment"},
    {MakeFourCC('I', 'C', 'N', 'M'), "cinematographer"},
    {MakeFourCC('I', 'C', 'N', 'T'), "country"},
    {MakeFourCC('I', 'C', 'O', 'P'), "copyright"},
    {MakeFourCC('I', 'C', 'R', 'D'), "dateCreated"},
    {MakeFourCC('I', 'C', 'R', 'P'), "cropped"},
    {MakeFourCC('I', 'D', 'I', 'M'), "dimensions"},
    {MakeFourCC('I', 'D', 'P', 'I'), "dotsPerInch"},
    {MakeFourCC('I', 'D', 'S', 'T'), "distributedBy"},
    {MakeFourCC('I', 'E', 'D', 'T'), "editedBy"},
    {MakeFourCC('I', 'E', 'N', 'C'), "encodedBy"},
    {MakeFourCC('I', 'E', 'N', 'G'), "engineer"},
    {MakeFourCC('I', 'G', 'N', 'R'), "genre"},
    {MakeFourCC('I', 'K', 'E', 'Y'), "keywords"},
    {MakeFourCC('I', 'L', 'G', 'T'), "lightness"},
    {MakeFourCC('I', 'L', 'G', 'U'), "logoURL"},
    {MakeFourCC('I', 'L', 'I', 'U'), "logoIconURL"},
    {MakeFourCC('I', 'L', 'N', 'G'), "language"},
    {MakeFourCC('I', 'M', 'B', 'I'), "moreInfoBannerImage"},
    {MakeFourCC('I', 'M', 'B', 'U'), "moreInfoBannerURL"},
    {MakeFourCC('I', 'M', 'E', 'D'), "medium"},
    {MakeFourCC('I', 'M', 'I', 'T'), "moreInfoText"},
    {MakeFourCC('I', 'M', 'I', 'U'), "moreInfoURL"},
    {MakeFourCC('I', 'M', 'U', 'S'), "musicBy"},
    {MakeFourCC('I', 'N', 'A', 'M'), "title"},
    {MakeFourCC('I', 'P', 'D', 'S'), "productionDesigner"},
    {MakeFourCC('I', 'P', 'L', 'T'), "numColors"},
    {MakeFourCC('I', 'P', 'R', 'D'), "product"},
    {MakeFourCC('I', 'P', 'R', 'O'), "producedBy"},
    {MakeFourCC('I', 'R', 'I', 'P'), "rippedBy"},
    {MakeFourCC('I', 'R', 'T', 'D'), "rating"},
    {MakeFourCC('I', 'S', 'B', 'J'), "subject"},
    {MakeFourCC('I', 'S', 'F', 'T'), "software"},
    {MakeFourCC('I', 'S', 'G', 'N'), "secondaryGenre"},
    {MakeFourCC('I', 'S', 'H', 'P'), "sharpness"},
    {MakeFourCC('I', 'S', 'R', 'C'), "source"},
    {MakeFourCC('I', 'S', 'R', 'F'), "sourceForm"},
    {MakeFourCC('I', 'S', 'T', 'D'), "productionStudio"},
    {MakeFourCC('I', 'S', 'T', 'R'), "starring"},
    {MakeFourCC('I', 'T', 'C', 'H'), "technician"},
    {MakeFourCC('I', 'W', 'M', 'U'), "watermarkURL"},
    {MakeFourCC('I', 'W', 'R', 'I'), "writtenBy"},
    {MakeFourCC('L', 'A', 'N', 'G'), "language"},
    {MakeFourCC('L', 'O', 'C', 'A'), "location"},
    {MakeFourCC('P', 'R', 'T', '1'), "part"},
    {MakeFourCC('P', 'R', 'T', '2'), "numberOfParts"},
    {MakeFourCC('R', 'A', 'T', 'E'), "rate"},
    {MakeFourCC('S', 'T', 'A', 'R'), "starring"},
    {MakeFourCC('S', 'T', 'A', 'T'), "statistics"},
    {MakeFourCC('T', 'A', 'P', 'E'), "tapeName"},
    {MakeFourCC('T', 'C', 'D', 'O'), "endTimecode"},
    {MakeFourCC('T', 'C', 'O', 'D'), "startTimecode"},
    {MakeFourCC('T', 'I', 'T', 'L'), "title"},
    {MakeFourCC('T', 'L', 'E', 'N'), "length"},
    {MakeFourCC('T', 'O', 'R', 'G'), "organization"},
    {MakeFourCC('T', 'R', 'C', 'K'), "trackNumber"},
    {MakeFourCC('T', 'U', 'R', 'L'), "URL"},
    {MakeFourCC('T', 'V', 'E', 'R'), "version"},
    {MakeFourCC('V', 'M', 'A', 'J'), "vegasVersionMajor"},
    {MakeFourCC('V', 'M', 'I', 'N'), "vegasVersionMinor"},
    {MakeFourCC('Y', 'E', 'A', 'R'), "year"},
    {MakeFourCC('s', 't', 'r', 'n'), "name"},
};
} // namespace

// Compares the code with one row after another and copies the matching row out. On false, entry
// keeps what the caller had in it, so the result has to be checked first. The copied id points at
// a string literal and stays valid.
bool FindRiffMetadataEntry(std::uint32_t code, Triff_metadata_entry& entry)
{
  for (const auto& row : kRiffInfo)
    if (row.fcc == code) {
      entry = row;
      return true;
    }
  return false;
}

// Works in two passes: each byte first becomes its own piece, quoted or hex, then the quotes
// between adjacent quoted pieces are taken out. For the bytes 'a', 'v', 'c', 1 the first pass
// gives "a""v""c"#$01 and the result is "avc"#$01 (0x01637661).
std::string FourCCToText(std::uint32_t code)
{
  std::string parts;
  for (int i = 0; i < 4; ++i) {
    // Shifts by 0, 8, 16 and 24 take the bytes in reading order. b is unsigned, so bytes from 128
    // up go to hex instead of turning negative.
    const unsigned b = (code >> (8 * i)) & 0xFF;
    if (b >= 32 && b <= 127) {
      parts += '"';
      parts += char(b);
      parts += '"';
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#$%.2X", b);
      parts += hex;
    }
  }
  // Neighbouring printable characters share one pair of quotes.
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == '"' && i + 1 < parts.size() && parts[i + 1] == '"') {
      // Together with the loop's own increment this steps over both quotes, the closing one and
      // the opening one after it.
      ++i;
      continue;
    }
    joined += parts[i];
  }
  char tail[24];
  // This text needs 13 characters and a terminator, which fits in tail; a longer format needs a
  // larger array.
  std::snprintf(tail, sizeof tail, " (0x%.8X)", code);
  return joined + tail;
}

} // namespace qv
