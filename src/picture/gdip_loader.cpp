// The default picture loader: reads and writes picture files through the built-in codecs.
#include <cctype>
#include <cstring>
#include <exception>

#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "picture/exif_reader.h"
#include "picture/exif_writer.h"
#include "picture/image_loader.h"
#include "picture/metadata_stream.h"
#include "picture/picture_codecs.h"

namespace qv {

namespace {

constexpr int kStreamJpegQuality = 92;

// The whole stream from its start.
std::vector<uint8_t> ReadAll(TStream& stream)
{
  std::vector<uint8_t> bytes;
  stream.SetPosition(0);
  const std::int64_t size = stream.Size();
  if (size > 0) {
    bytes.resize(size_t(size));
    // A short read cuts the buffer to what arrived, so that the decoder sees no trailing zeros; a
    // negative count leaves it empty.
    bytes.resize(size_t(std::max<std::int64_t>(0, stream.Read(bytes.data(), size))));
  }
  return bytes;
}

E_LOAD_RESULT Decode(Bitmap32* bitmap, std::span<const uint8_t> bytes, std::string_view name)
{
  if (!bitmap) return LOAD_ERROR;
  const std::string why = DecodePicture(bytes, *bitmap);
  if (why.empty()) return LOAD_SUCCESS;
  LogAddFmt(LK_WARNING, "Picture \"%s\" not loaded: %s", {name, why});
  return LOAD_ERROR;
}

// Callers pass the encoder's verdict and the vector it filled. The vector comes by reference, so
// it is complete on entry whichever argument is evaluated first; a false verdict leaves the stream
// untouched.
E_LOAD_RESULT WriteEncoded(bool encoded, const std::vector<uint8_t>& bytes, TStream& stream)
{
  if (!encoded) return LOAD_ERROR;
  stream.SetPosition(0);
  stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  return LOAD_SUCCESS;
}

// Nothing reaches the disk unless the encoding succeeded.
// With a record, its metadata stream is written beside the new file.
template <typename Encode>
E_LOAD_RESULT SaveFile(const std::string& filename, TQELMetaData* MetaData, Encode&& encode)
{
  try {
    TQELMemoryStream memory;
    const E_LOAD_RESULT result = encode(memory);
    if (result != LOAD_SUCCESS) return result;
    {
      // CREATE_ALWAYS empties a file of that name, so a failed encoding has to return before this
      // point to leave the old picture in place. The inner scope destroys the file object before
      // the metadata stream is updated under the same name.
      TQelFileStream file(filename, false, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
      if (!file.Opened()) {
        LogAddFmt(LK_ERROR, "Exception: Cannot create file \"%s\": %s",
                  {filename, std::strerror(file.OpenError())});
        return LOAD_ERROR;
      }
      file.WriteBuffer(memory.Bytes.data(), std::int64_t(memory.Bytes.size()));
    }
    if (MetaData) TQELMetaStream(filename).update(*MetaData);
    return LOAD_SUCCESS;
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

} // namespace

// Only the extension counts, without regard to case: "a.jpeg" becomes ".JPEG" and matches. The
// contents are judged later, by DecodePicture.
bool TQELGDIPLoader::IsValidFormat(const std::string& filename)
{
  const std::string ext = AsciiUpper(UniExtractFileExt(filename));
  static const char* const kAccepted[] = {".EMF", ".GIF", ".ICO", ".JPG", ".JPE", ".JPEG",
                                          ".BMP", ".PNG", ".WMF", ".TIF", ".TIFF"};
  for (const char* a : kAccepted)
    if (ext == a) return true;
  return false;
}

// LoadMode only reaches the trace line; the file is read and decoded whole whatever its value.
// Standard exceptions from reading or decoding are logged and come back as LOAD_ERROR.
E_LOAD_RESULT TQELGDIPLoader::LoadFromValidFile(Bitmap32* bitmap, const std::string& filename,
                                                E_LOAD_MODE LoadMode)
{
  TraceLoad("QELGDIPLoader: Loading \"" + filename + "\" (" + LoadModeName(LoadMode) + ")");
  if (!bitmap) return LOAD_ERROR;
  try {
    TQelFileStream file = TQelFileStream::Create_to_read(filename);
    if (!file.Opened()) {
      LogAddFmt(LK_ERROR, "Exception: Cannot open file \"%s\": %s",
                {filename, std::strerror(file.OpenError())});
      return LOAD_ERROR;
    }
    const std::vector<uint8_t> bytes = ReadAll(file);
    return Decode(bitmap, bytes, filename);
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

// The whole picture whatever the mode.
E_LOAD_RESULT TQELGDIPLoader::LoadFromValidStream(Bitmap32* bitmap, TStream& stream, E_LOAD_MODE)
{
  if (!bitmap) return LOAD_ERROR;
  try {
    const std::vector<uint8_t> bytes = ReadAll(stream);
    return Decode(bitmap, bytes, "(stream)");
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

// The thumbnail mode changes nothing but the trace text here, so the bitmap gets the full-size
// picture.
E_LOAD_RESULT TQELGDIPLoader::LoadThumbDBFile(Bitmap32* bitmap, const std::string& filename)
{
  return LoadFromValidFile(bitmap, filename, LM_EXCLUSIVE_THUMBNAIL);
}

// MetaDataType is both request and remainder: a kind filled in below is excluded from it, and one
// that fails stays set. The base class goes first, so the steps below see the set as it left it.
// LOAD_INCOMPLETE is returned once EXIF tags were found; a size found alone shows only in the
// record and the missing mtImage.
E_LOAD_RESULT TQELGDIPLoader::LoadMetaDataFromValidFile(TQELMetaData* MetaData, const std::string& filename,
                                                        TMetaDataType& MetaDataType)
{
  TQELImageLoader::LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  if (MetaData && MetaDataType.Has(mtImage)) {
    // The size is taken from a full decode into a temporary bitmap, so this costs as much as
    // loading the picture. When opening or decoding fails, the record's size and mtImage stay as
    // they were.
    Bitmap32 picture;
    TQelFileStream file = TQelFileStream::Create_to_read(filename);
    if (file.Opened() && DecodePicture(ReadAll(file), picture).empty()) {
      MetaData->ImageWidth = picture.Width();
      MetaData->ImageHeight = picture.Height();
      MetaDataType.Exclude(mtImage);
    }
  }
  E_LOAD_RESULT result = LOAD_ERROR;
  // Orientation is one of the EXIF tags, so a request for either kind reads them all and settles
  // both.
  if (MetaData && (MetaDataType.Has(mtExif) || MetaDataType.Has(mtOrientation))) {
    TQelFileStream file = TQelFileStream::Create_to_read(filename);
    const ExifReadReport read =
        file.Opened() ? ReadPictureExif(ReadAll(file), MetaData->ExifList) : ExifReadReport{};
    if (read.Tags > 0) {
      MetaData->HasEXIF = true;
      for (size_t i = 0; i < MetaData->ExifList.Count(); ++i) {
        try {
          MetaData->FillExifData(&MetaData->ExifList.Tags(i));
        } catch (const std::exception& e) {
          // One damaged value (a zero denominator) must not cost the others.
          LogAddText(LK_WARNING, "Picture \"" + filename + "\": EXIF tag " +
                                     std::to_string(MetaData->ExifList.Tags(i).TagId) +
                                     " skipped: " + e.what());
          MetaData->GpsModified = false;
        }
      }
      MetaDataType.Exclude(mtExif);
      MetaDataType.Exclude(mtOrientation);
      result = LOAD_INCOMPLETE;
    }
  }
  return result;
}

// Works in two stages: picture and EXIF are joined in memory, then the result goes to the stream,
// where XMP, IPTC and ICC are added in turn. Those additions need a finished JPEG in the stream,
// so the stages can't be swapped.
E_LOAD_RESULT TQELGDIPLoader::SaveToJpgStream(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi,
                                              int quality, TStream& stream)
{
  try {
    // Comes before WriteExifProperties so that the items it copies out carry the new dpi. The
    // caller's record is altered by this; a dpi of -1 or less keeps the record's own resolution.
    if (dpi > -1) SetExifResolution(MetaData, dpi);
    const std::vector<TExifItem> exif = WriteExifProperties(MetaData);
    std::vector<uint8_t> bytes;
    bool encoded = bitmap && EncodeJpeg(*bitmap, quality, bytes, dpi);
    // An EXIF block too large for its segment makes this false, and the save fails before the
    // stream is touched.
    if (encoded && !exif.empty()) encoded = PutJpegExif(bytes, exif);
    bool ok = WriteEncoded(encoded, bytes, stream) == LOAD_SUCCESS;
    // Each addition rewrites the stream with one more segment.
    if (MetaData) {
      // Once ok is false the remaining additions are skipped. The stream may then already hold a
      // JPEG, but the result is LOAD_ERROR, and SaveFile writes no file from it.
      if (ok && MetaData->XmpData.HasXmp()) ok = MetaData->XmpData.AddJpgXmp(stream);
      if (ok && MetaData->IptcData.HasIptc()) ok = MetaData->IptcData.AddJpegITPC(stream);
      if (ok && MetaData->IccProfile.HasIcc()) ok = MetaData->IccProfile.AddJpegICC(stream);
    }
    return ok ? LOAD_SUCCESS : LOAD_ERROR;
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

// The unnamed record is not embedded; SaveToPngFile still hands it to SaveFile, which stores it
// beside the picture. A null bitmap stops at the && below and comes back as LOAD_ERROR.
E_LOAD_RESULT TQELGDIPLoader::SaveToPngStream(const Bitmap32* bitmap, TQELMetaData*, TStream& stream)
{
  try {
    std::vector<uint8_t> bytes;
    return WriteEncoded(bitmap && EncodePng(*bitmap, bytes), bytes, stream);
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

// The dpi goes to EncodeBmp as it is; the record takes no part, so its resolution tags don't
// change.
E_LOAD_RESULT TQELGDIPLoader::SaveToBmpStream(const Bitmap32* bitmap, TQELMetaData*, double dpi,
                                              TStream& stream)
{
  try {
    std::vector<uint8_t> bytes;
    return WriteEncoded(bitmap && EncodeBmp(*bitmap, bytes, dpi), bytes, stream);
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

E_LOAD_RESULT TQELGDIPLoader::SaveToGifStream(const Bitmap32* bitmap, TQELMetaData*, TStream& stream)
{
  try {
    std::vector<uint8_t> bytes;
    return WriteEncoded(bitmap && EncodeGif(*bitmap, bytes), bytes, stream);
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

E_LOAD_RESULT TQELGDIPLoader::SaveToTiffStream(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi,
                                               TStream& stream)
{
  try {
    // The resolution goes in after the EXIF properties, so the dpi wins over the record's.
    const std::vector<TExifItem> exif = WriteExifProperties(MetaData);
    if (dpi > -1) SetExifResolution(MetaData, dpi);
    std::vector<uint8_t> bytes;
    // EncodeTiff lays the items beside its own tags while encoding, so TIFF needs no second step
    // like PutJpegExif. XMP, IPTC and ICC data are not added here.
    return WriteEncoded(bitmap && EncodeTiff(*bitmap, dpi, exif, bytes), bytes, stream);
  } catch (const std::exception& e) {
    LogAddText(LK_ERROR, std::string("Exception: ") + e.what());
    return LOAD_ERROR;
  }
}

E_LOAD_RESULT TQELGDIPLoader::SaveToJpgFile(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi,
                                            int quality, const std::string& filename)
{
  // SaveFile hands the lambda a memory stream, so the segment additions rewrite memory and the
  // disk sees one finished write.
  return SaveFile(filename, MetaData,
                  [&](TStream& s) { return SaveToJpgStream(bitmap, MetaData, dpi, quality, s); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToPngFile(const Bitmap32* bitmap, TQELMetaData* MetaData,
                                            const std::string& filename)
{
  return SaveFile(filename, MetaData, [&](TStream& s) { return SaveToPngStream(bitmap, MetaData, s); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToBmpFile(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi,
                                            const std::string& filename)
{
  return SaveFile(filename, MetaData, [&](TStream& s) { return SaveToBmpStream(bitmap, MetaData, dpi, s); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToGifFile(const Bitmap32* bitmap, TQELMetaData* MetaData,
                                            const std::string& filename)
{
  return SaveFile(filename, MetaData, [&](TStream& s) { return SaveToGifStream(bitmap, MetaData, s); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToTiffFile(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi,
                                             const std::string& filename)
{
  return SaveFile(filename, MetaData, [&](TStream& s) { return SaveToTiffStream(bitmap, MetaData, dpi, s); });
}

E_LOAD_RESULT TQELGDIPLoader::SaveToStream(const Bitmap32* bitmap, TQELMetaData* MetaData, TStream& stream)
{
  return SaveToJpgStream(bitmap, MetaData, kStreamJpegQuality, stream);
}

// The unnamed int has no effect. The picture is saved without a record, so no XMP, IPTC or ICC
// segments are added. Once the folder exists, the result tells only whether the encoding worked,
// not whether the file was written.
E_LOAD_RESULT TQELGDIPLoader::SaveThumbFile(const Bitmap32* bitmap, const std::string& filename, int)
{
  const std::string folder = UniExcludeBackslash(UniExtractFilePath(filename));
  // A bare file name has no folder part and is refused before anything is encoded.
  if (folder.empty() || !UniForceDirectories(folder)) return LOAD_ERROR;
  TQELMemoryStream memory;
  const E_LOAD_RESULT result = SaveToStream(bitmap, nullptr, memory);
  if (result == LOAD_SUCCESS) {
    // Taken after the encoding, so the lock is held only for the write.
    TPictureFileLock lock = LockPictureFile(filename);
    try {
      TQelFileStream file(filename, false, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
      if (file.Opened()) file.Write(memory.Bytes.data(), std::int64_t(memory.Bytes.size()));
    } catch (const std::exception&) {
      // A thumbnail that can't be written is only a missed cache entry.
    }
    // The catch above swallows standard exceptions, so the lock is given back after a failed write
    // too.
    UnlockPictureFile(lock, filename);
  }
  return result;
}

} // namespace qv
