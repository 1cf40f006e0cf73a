#pragma once
// The JPEG library loader: JPEG files decoded at full size, at 1/2, 1/4 or 1/8 of it for
// a screen preview, or from the thumbnail embedded in the file. A loader class that the
// registry accepts; start-up does not register it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture/image_loader.h"

namespace qv {

// The decoding library's binding. The library is linked, so it is bound from start-up;
// unloading (program exit, or a test standing in for a missing library) makes every load
// through the loader fail.
void LoadIJLLibrary();
void UnloadIJLLibrary();
bool IJLLibraryLoaded();

// The scale a preview decode of a w x h picture uses: 1, 2, 4 or 8, so that the picture
// is not reduced below 4 times the preview area (MaxPreviewWidth x MaxPreviewHeight).
int PreviewScaleDenominator(int64_t w, int64_t h);

// The picture embedded as a thumbnail: EXIF IFD1's JPEG, or JFIF's own (the RGB one of
// APP0 or a JFXX extension). Empty text on success, else why there is none.
std::string DecodeJpegThumbnail(std::span<const uint8_t> file, Bitmap32& out);

// The EXIF entries of a JPEG file as "$<tag in lower-case hex>=<value>" lines, IFD0 first,
// then the Exif IFD and IFD1. False when the file has no EXIF segment right after SOI (or
// after a leading APP0), or when IFD0 lacks the Exif IFD pointer or the IFD1 link.
// Entries whose values lie outside the segment are left out.
bool ReadExifTagList(std::span<const uint8_t> file, std::vector<std::string>& list);

class TQELIJL2Loader : public TQELImageLoader
{
public:
  // mtImage (the frame size) and mtOrientation (1, 3, 6 or 8 from the EXIF scan).
  E_LOAD_RESULT LoadMetaDataFromValidFile(TQELMetaData* MetaData, const std::string& filename,
                                          TMetaDataType& MetaDataType) override;
  // Names ending in .JPG or .JPEG, in any case.
  bool IsValidFormat(const std::string& filename) override;
  E_LOAD_RESULT SaveToStream(const Bitmap32* bitmap, TQELMetaData* MetaData, TStream& stream) override;
  E_LOAD_RESULT SaveThumbFile(const Bitmap32* bitmap, const std::string& filename, int quality) override;
  // The picture as stored (EXIF orientation not applied); a failed load leaves 0 x 0.
  E_LOAD_RESULT LoadFromValidFile(Bitmap32* bitmap, const std::string& filename,
                                  E_LOAD_MODE LoadMode) override;
  E_LOAD_RESULT LoadFromValidStream(Bitmap32* bitmap, TStream& stream, E_LOAD_MODE LoadMode) override;
};

} // namespace qv
