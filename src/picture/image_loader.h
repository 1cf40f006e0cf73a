#pragma once
// Picture-file loaders: objects that decide by a file's name whether they handle it, read
// it into a 32-bit bitmap, may fill a picture metadata record and may save a bitmap.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_stream.h"
#include "picture/bitmap32.h"
#include "picture/picture_metadata.h"

namespace qv {

enum E_LOAD_RESULT : uint8_t
{
  LOAD_ERROR = 0,
  LOAD_SUCCESS = 1,
  LOAD_INCOMPLETE = 2,       // metadata read, but not every asked kind
  LOAD_INVALID_FILENAME = 3, // no such file
  LOAD_INVALID_FILE_FORMAT = 4,
};

enum E_LOAD_MODE : uint8_t
{
  LM_FULLVIEW = 0,
  LM_PREVIEW = 1,
  LM_THUMBNAIL = 2,
  LM_EXCLUSIVE_PREVIEW = 3,
  LM_EXCLUSIVE_THUMBNAIL = 4,
};

// The identifier as text; "unknown" outside the range.
std::string LoadModeName(int mode);

// A stream over bytes in memory.
class TQELMemoryStream : public TStream
{
public:
  std::vector<uint8_t> Bytes;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t GetSize() override { return std::int64_t(Bytes.size()); }
  bool SetSize(std::int64_t new_size) override;

private:
  std::int64_t pos_ = 0;
};

// Loaders hold no state between calls and may be shared between threads.
class TQELImageLoader
{
public:
  virtual ~TQELImageLoader() = default;

  // Fills the record for the asked kinds and removes each kind it filled.
  virtual E_LOAD_RESULT LoadMetaDataFromValidFile(TQELMetaData* MetaData, const std::string& filename,
                                                  TMetaDataType& MetaDataType);
  // Writes the record beside the file and, while UpdateJpegRatings is on, its ratings into a
  // JPEG file: LOAD_INVALID_FILE_FORMAT when that file holds no JPEG to rewrite; a file that
  // cannot be replaced raises EWriteError.
  virtual E_LOAD_RESULT UpdateMetaDataToValidFile(TQELMetaData* MetaData, const std::string& filename);
  virtual bool IsValidFormat(const std::string& filename);
  virtual bool IsMetaDataValidFormat(const std::string& filename) { return IsValidFormat(filename); }
  virtual E_LOAD_RESULT SaveToStream(const Bitmap32* bitmap, TQELMetaData* MetaData, TStream& stream);
  virtual E_LOAD_RESULT SaveThumbFile(const Bitmap32* bitmap, const std::string& filename, int quality);
  // The guarded entry: never lets an exception out.
  virtual E_LOAD_RESULT LoadMetaDataFromFile(TQELMetaData* MetaData, const std::string& filename,
                                             TMetaDataType& MetaDataType);
  virtual E_LOAD_RESULT LoadThumbDBFile(Bitmap32* bitmap, const std::string& filename);
  virtual E_LOAD_RESULT LoadFromValidFile(Bitmap32* bitmap, const std::string& filename,
                                          E_LOAD_MODE LoadMode);
  virtual E_LOAD_RESULT LoadFromValidStream(Bitmap32* bitmap, TStream& stream, E_LOAD_MODE LoadMode);

  // LOAD_INVALID_FILE_FORMAT for a file this loader does not handle or an exception.
  E_LOAD_RESULT LoadBitmapFromFile(Bitmap32* bitmap, const std::string& filename, E_LOAD_MODE LoadMode);
  // Creates (or empties) the file; a file that can't be created raises EStreamError.
  E_LOAD_RESULT SaveToFile(const Bitmap32* bitmap, TQELMetaData* MetaData, const std::string& filename);
  E_LOAD_RESULT LoadThumbFile(Bitmap32* bitmap, const std::string& filename);
  E_LOAD_RESULT UpdateMetaDataToFile(TQELMetaData* MetaData, const std::string& filename)
  {
    return UpdateMetaDataToValidFile(MetaData, filename);
  }
};

// The default loader: PNG, JPEG, GIF, BMP, ICO and TIFF by the file's content; metafiles
// are refused. Saves JPEG, PNG, BMP, GIF and TIFF.
class TQELGDIPLoader : public TQELImageLoader
{
public:
  E_LOAD_RESULT LoadMetaDataFromValidFile(TQELMetaData* MetaData, const std::string& filename,
                                          TMetaDataType& MetaDataType) override;
  bool IsValidFormat(const std::string& filename) override;
  // JPEG of quality 92.
  E_LOAD_RESULT SaveToStream(const Bitmap32* bitmap, TQELMetaData* MetaData, TStream& stream) override;
  // JPEG of quality 92 whatever quality says; missing folders are made.
  E_LOAD_RESULT SaveThumbFile(const Bitmap32* bitmap, const std::string& filename, int quality) override;
  E_LOAD_RESULT LoadThumbDBFile(Bitmap32* bitmap, const std::string& filename) override;
  E_LOAD_RESULT LoadFromValidFile(Bitmap32* bitmap, const std::string& filename,
                                  E_LOAD_MODE LoadMode) override;
  E_LOAD_RESULT LoadFromValidStream(Bitmap32* bitmap, TStream& stream, E_LOAD_MODE LoadMode) override;
  E_LOAD_RESULT LoadFromStream(Bitmap32* bitmap, TStream& stream)
  {
    return LoadFromValidStream(bitmap, stream, LM_FULLVIEW);
  }

  // A dpi of -1 or less keeps the format's own resolution; a larger one sets both (and the
  // record's resolution tags). JPEG and TIFF carry the record's EXIF properties.
  E_LOAD_RESULT SaveToJpgStream(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi, int quality,
                                TStream& stream);
  E_LOAD_RESULT SaveToJpgStream(const Bitmap32* bitmap, TQELMetaData* MetaData, int quality, TStream& stream)
  {
    return SaveToJpgStream(bitmap, MetaData, -1, quality, stream);
  }
  E_LOAD_RESULT SaveToPngStream(const Bitmap32* bitmap, TQELMetaData* MetaData, TStream& stream);
  E_LOAD_RESULT SaveToBmpStream(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi, TStream& stream);
  E_LOAD_RESULT SaveToBmpStream(const Bitmap32* bitmap, TQELMetaData* MetaData, TStream& stream)
  {
    return SaveToBmpStream(bitmap, MetaData, -1, stream);
  }
  E_LOAD_RESULT SaveToGifStream(const Bitmap32* bitmap, TQELMetaData* MetaData, TStream& stream);
  E_LOAD_RESULT SaveToTiffStream(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi, TStream& stream);
  E_LOAD_RESULT SaveToJpgFile(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi, int quality,
                              const std::string& filename);
  E_LOAD_RESULT SaveToJpgFile(const Bitmap32* bitmap, TQELMetaData* MetaData, int quality,
                              const std::string& filename)
  {
    return SaveToJpgFile(bitmap, MetaData, -1, quality, filename);
  }
  E_LOAD_RESULT SaveToPngFile(const Bitmap32* bitmap, TQELMetaData* MetaData, const std::string& filename);
  E_LOAD_RESULT SaveToBmpFile(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi,
                              const std::string& filename);
  E_LOAD_RESULT SaveToBmpFile(const Bitmap32* bitmap, TQELMetaData* MetaData, const std::string& filename)
  {
    return SaveToBmpFile(bitmap, MetaData, -1, filename);
  }
  E_LOAD_RESULT SaveToGifFile(const Bitmap32* bitmap, TQELMetaData* MetaData, const std::string& filename);
  E_LOAD_RESULT SaveToTiffFile(const Bitmap32* bitmap, TQELMetaData* MetaData, double dpi,
                               const std::string& filename);
};

// Public switches of the loaders; nothing turns them on.
extern bool TraceImageLoading;
extern bool PictureFileLockEnabled;
// Writing a record back also rewrites the ratings inside files named .jpg or .jpeg.
extern bool UpdateJpegRatings;
extern int32_t MaxPreviewWidth;
extern int32_t MaxPreviewHeight;

// Logs text as critical while TraceImageLoading is on.
void TraceLoad(std::string_view text);

// The picture-file lock between processes (and threads), named by the file: LockPictureFile
// waits for whoever holds it. While PictureFileLockEnabled is off, or where no private folder
// for lock files exists, no handle is given and unlocking does nothing.
using TPictureFileLock = void*;
TPictureFileLock LockPictureFile(const std::string& filename);
void UnlockPictureFile(TPictureFileLock handle, const std::string& filename);

// The registry: filled once at start-up, read from any thread afterwards.
std::vector<std::unique_ptr<TQELImageLoader>>& ImageLoaders();
TQELImageLoader* DefaultImageLoader();
void RegisterImageLoader(std::unique_ptr<TQELImageLoader> Loader, bool IsDefault);
// Registers the default loader once; later calls do nothing.
void RegisterDefaultImageLoaders();
bool IsSupportedImageFile(const std::string& filename);
// bitmap and MetaData may each be null. A bitmap that could not be loaded is emptied.
E_LOAD_RESULT LoadImageFromFile(Bitmap32* bitmap, TQELMetaData* MetaData, const std::string& filename,
                                TMetaDataType MetaDataTypes, E_LOAD_MODE LoadMode);
// Why a file the loaders take by its name cannot be shown (a metafile, whose format the
// reason names, or a picture that does not decode); empty when it can, or when the loaders
// do not take it at all (a video, say).
std::string PictureFileRefusal(const std::string& filename);
// What the user is told when such a file is refused: the file and the reason; empty when the
// file can be used.
std::string PictureRefusalMessage(const std::string& filename);
// The same for a file a project or template names, where only metafiles are refused (by their
// name alone): a missing file or one that does not decode is left to the checks of missing
// files and to the drawing, as before, and nothing is decoded while a file is read.
std::string StoredPictureRefusalMessage(const std::string& filename);

} // namespace qv
