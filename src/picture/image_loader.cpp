/*
 * Runs a picture file past a list of registered loaders, in the order of their registration, until
 * one has decoded it, and collects metadata from them on the way. LoadImageFromFile drives this;
 * the base loader checks the format, turns exceptions into result codes and passes on to loading
 * methods that in the base class only report failure. The list starts empty, so
 * RegisterDefaultImageLoaders has to run before files are loaded; the refusal functions at the end
 * call it themselves and word the reason why a picture cannot be used. An in-memory stream and a
 * lock per picture file, held between processes, complete the set.
 */
#include "picture/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "picture/jpeg_library.h"
#include "picture/metadata_stream.h"
#include "picture/picture_codecs.h"
#include "picture/thumbnail_reader.h"
#include "platform/process_lock.h"

namespace qv {

bool TraceImageLoading = false;
// While this is off LockPictureFile returns null at once, and UnlockPictureFile does nothing with
// a null handle.
bool PictureFileLockEnabled = false;
// Lets UpdateMetaDataToValidFile write ratings into JPEG files themselves.
bool UpdateJpegRatings = false;
int32_t MaxPreviewWidth = 1920;
int32_t MaxPreviewHeight = 1200;

namespace {

// Does not own the loader; the registry does. The pointer survives growth of the registry, since
// only the unique_ptrs move then and not the loaders.
TQELImageLoader* g_default_loader = nullptr;

bool HasJpegExtension(const std::string& filename)
{
  const std::string ext = AsciiUpper(UniExtractFileExt(filename));
  return ext == ".JPG" || ext == ".JPEG";
}

// Days since 1899-12-30 in local time, the date-time values of the metadata record.
double LocalDateTime(const struct statx_timestamp& t)
{
  std::tm parts{};
  const time_t seconds = time_t(t.tv_sec);
  localtime_r(&seconds, &parts);
  const double local = double(seconds) + double(parts.tm_gmtoff) + double(t.tv_nsec) / 1e9;
  // Adding the zone offset turns UTC seconds into local ones, and 25569 is the number of days from
  // 1899-12-30 to 1970-01-01. Noon on 1970-01-02 local time gives 1.5 + 25569 = 25570.5.
  return local / 86400.0 + 25569.0;
}

} // namespace

// Names are picked by position, so their order has to follow the mode numbers: 2 gives
// LM_THUMBNAIL.
std::string LoadModeName(int mode)
{
  static const char* const kNames[] = {"LM_FULLVIEW", "LM_PREVIEW", "LM_THUMBNAIL", "LM_EXCLUSIVE_PREVIEW",
                                       "LM_EXCLUSIVE_THUMBNAIL"};
  return mode >= 0 && mode < 5 ? kNames[mode] : "unknown";
}

// Seek may leave the position beyond the end; the difference is negative then, and the clamp makes
// it a read of 0 bytes.
std::int64_t TQELMemoryStream::Read(void* buffer, std::int64_t count)
{
  const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, GetSize() - pos_));
  if (n > 0) std::memcpy(buffer, Bytes.data() + pos_, size_t(n));
  pos_ += n;
  return n;
}

std::int64_t TQELMemoryStream::Write(const void* buffer, std::int64_t count)
{
  if (count <= 0) return 0;
  // Writing beyond the end fills the gap with zeros: with 4 bytes held and the position at 10,
  // writing 2 bytes gives a size of 12 with bytes 4 to 9 zero.
  if (pos_ + count > GetSize()) Bytes.resize(size_t(pos_ + count));
  std::memcpy(Bytes.data() + pos_, buffer, size_t(count));
  pos_ += count;
  return count;
}

// A target before the start is clamped to 0, but there is no upper limit. An origin other than
// soBeginning and soCurrent counts from the end.
std::int64_t TQELMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : GetSize();
  pos_ = std::max<std::int64_t>(0, base + offset);
  return pos_;
}

bool TQELMemoryStream::SetSize(std::int64_t new_size)
{
  if (new_size < 0) return false;
  Bytes.resize(size_t(new_size));
  // Shrinking pulls the position back to the new end; growing leaves it where it was.
  pos_ = std::min(pos_, new_size);
  return true;
}

void TraceLoad(std::string_view text)
{
  if (TraceImageLoading) LogAddText(LK_CRITICAL, text);
}

namespace {

// The locks held by this process, by handle.
std::mutex g_picture_locks_mutex;
// Made on first use. Callers hold g_picture_locks_mutex for as long as they touch the map.
std::map<TPictureFileLock, std::unique_ptr<ProcessLock>>& PictureLocks()
{
  static std::map<TPictureFileLock, std::unique_ptr<ProcessLock>> locks;
  return locks;
}

} // namespace

// Waits until the file is free and returns a handle for UnlockPictureFile. Null means that no lock
// was taken, either because locking is off or because there is no place for lock files; callers go
// on without one. A holder must unlock before locking the same file again, or it waits for itself.
TPictureFileLock LockPictureFile(const std::string& filename)
{
  if (!PictureFileLockEnabled) return nullptr;
  const std::string name = "picture:" + filename;
  // Without a private folder for lock files there is nothing to lock with.
  if (ProcessLock::FileFor(name).empty()) return nullptr;
  // The lock file's flock holds between processes and between threads alike; the holder
  // is waited for without limit, as a writer of the file is.
  std::unique_ptr<ProcessLock> lock;
  while (!(lock = ProcessLock::TryAcquire(name)))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The address of the lock serves as the handle and must be read before the pointer is moved into
  // the map.
  const TPictureFileLock handle = lock.get();
  // The mutex is taken only after the wait, so a thread waiting for one picture does not keep
  // others from unlocking theirs.
  std::lock_guard guard(g_picture_locks_mutex);
  PictureLocks().emplace(handle, std::move(lock));
  return handle;
}

void UnlockPictureFile(TPictureFileLock handle, const std::string&)
{
  if (!handle) return;
  // Declared outside the inner block, so the lock is released after the mutex has been let go. A
  // handle that is not in the map is ignored.
  std::unique_ptr<ProcessLock> lock;
  {
    std::lock_guard guard(g_picture_locks_mutex);
    auto it = PictureLocks().find(handle);
    if (it == PictureLocks().end()) return;
    lock = std::move(it->second);
    PictureLocks().erase(it);
  }
}

// ---- base loader ----

E_LOAD_RESULT TQELImageLoader::LoadMetaDataFromValidFile(TQELMetaData* MetaData, const std::string& filename,
                                                         TMetaDataType& MetaDataType)
{
  // A zeroed variable of the system's statx type, not a new type.
  struct statx st
  {
  };
  if (MetaData && MetaDataType.Has(mtSystem) &&
      ::statx(AT_FDCWD, filename.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) {
    // The birth time where the file system keeps one; the status-change time stands in
    // for it elsewhere.
    MetaData->SystemData.DateCreated =
        LocalDateTime((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
    MetaData->SystemData.DateAccessed = LocalDateTime(st.stx_atime);
    MetaData->SystemData.DateModified = LocalDateTime(st.stx_mtime);
    MetaData->SystemData.Size = int64_t(st.stx_size);
    // Striking the kind off the caller's set is how a loader reports that it has supplied it.
    MetaDataType.Exclude(mtSystem);
  }
  // Returned even when the system data was filled in: a success here would make LoadImageFromFile
  // stop asking later loaders for the other kinds.
  return LOAD_ERROR;
}

E_LOAD_RESULT TQELImageLoader::UpdateMetaDataToValidFile(TQELMetaData* MetaData, const std::string& filename)
{
  if (!MetaData) return LOAD_SUCCESS;
  // Unless asked for, ratings and comments live beside the picture, never in it: the user's
  // file stays as it is.
  bool rewritten = true;
  if (UpdateJpegRatings && HasJpegExtension(filename)) rewritten = MetaData->XmpData.UpdateRatings(filename);
  // Runs whether or not the JPEG was rewritten, so a failure there does not lose the data stored
  // beside the picture; the result still reports it.
  TQELMetaStream(filename).update(*MetaData);
  return rewritten ? LOAD_SUCCESS : LOAD_INVALID_FILE_FORMAT;
}

// The base class recognises no file, so its LoadBitmapFromFile refuses everything until a loader
// supplies its own test.
bool TQELImageLoader::IsValidFormat(const std::string&)
{
  return false;
}

E_LOAD_RESULT TQELImageLoader::SaveToStream(const Bitmap32*, TQELMetaData*, TStream&)
{
  return LOAD_ERROR;
}

E_LOAD_RESULT TQELImageLoader::SaveThumbFile(const Bitmap32*, const std::string&, int)
{
  return LOAD_ERROR;
}

// MetaDataType goes in as the kinds still wanted and comes out without those that were read.
// Exceptions end here as a format error.
E_LOAD_RESULT TQELImageLoader::LoadMetaDataFromFile(TQELMetaData* MetaData, const std::string& filename,
                                                    TMetaDataType& MetaDataType)
{
  try {
    if (!MetaData || !IsMetaDataValidFormat(filename)) return LOAD_INVALID_FILE_FORMAT;
    return LoadMetaDataFromValidFile(MetaData, filename, MetaDataType);
  } catch (...) {
    return LOAD_INVALID_FILE_FORMAT;
  }
}

E_LOAD_RESULT TQELImageLoader::LoadThumbDBFile(Bitmap32*, const std::string&)
{
  return LOAD_ERROR;
}

E_LOAD_RESULT TQELImageLoader::LoadFromValidFile(Bitmap32*, const std::string&, E_LOAD_MODE)
{
  return LOAD_INVALID_FILE_FORMAT;
}

E_LOAD_RESULT TQELImageLoader::LoadFromValidStream(Bitmap32*, TStream&, E_LOAD_MODE)
{
  return LOAD_INVALID_FILE_FORMAT;
}

E_LOAD_RESULT TQELImageLoader::LoadBitmapFromFile(Bitmap32* bitmap, const std::string& filename,
                                                  E_LOAD_MODE LoadMode)
{
  try {
    if (!bitmap || !IsValidFormat(filename)) return LOAD_INVALID_FILE_FORMAT;
    // This mode is answered by LoadThumbDBFile alone; when that fails, the picture itself is not
    // decoded in its place.
    if (LoadMode == LM_EXCLUSIVE_THUMBNAIL) return LoadThumbDBFile(bitmap, filename);
    return LoadFromValidFile(bitmap, filename, LoadMode);
  } catch (...) {
    return LOAD_INVALID_FILE_FORMAT;
  }
}

// Failing to create the file throws EWriteError, while a failure to encode comes back as the
// result, so callers have to handle both.
E_LOAD_RESULT TQELImageLoader::SaveToFile(const Bitmap32* bitmap, TQELMetaData* MetaData,
                                          const std::string& filename)
{
  TQelFileStream file(filename, false, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  if (!file.Opened())
    throw EWriteError(SafeFormat(LocalisedText("Cannot create file \"%s\": %s"),
                                 {filename, std::strerror(file.OpenError())}));
  file.SetPosition(0);
  return SaveToStream(bitmap, MetaData, file);
}

// Goes straight to the decoder, without the format test and the exception guard of
// LoadBitmapFromFile, so exceptions reach the caller.
E_LOAD_RESULT TQELImageLoader::LoadThumbFile(Bitmap32* bitmap, const std::string& filename)
{
  return LoadFromValidFile(bitmap, filename, LM_FULLVIEW);
}

// ---- registry ----

std::vector<std::unique_ptr<TQELImageLoader>>& ImageLoaders()
{
  // The order in this vector is the order in which loaders are tried.
  static std::vector<std::unique_ptr<TQELImageLoader>> loaders;
  return loaders;
}

TQELImageLoader* DefaultImageLoader()
{
  return g_default_loader;
}

void RegisterImageLoader(std::unique_ptr<TQELImageLoader> Loader, bool IsDefault)
{
  if (!Loader) return;
  // Taken before the move below empties Loader. A later default replaces an earlier one, though
  // both stay registered.
  if (IsDefault) g_default_loader = Loader.get();
  ImageLoaders().push_back(std::move(Loader));
}

void RegisterDefaultImageLoaders()
{
  static std::once_flag once;
  // Repeated calls register nothing twice, and a thread arriving during the first call waits until
  // it is done.
  std::call_once(once, [] {
    ReadThumbnailSettings();
    ThumbnailCache();
    InitThumbnailThread();
    RegisterImageLoader(std::make_unique<TQELGDIPLoader>(), true);
  });
}

// Asks the loaders whether they accept the file but decodes nothing, so a damaged picture can
// still pass.
bool IsSupportedImageFile(const std::string& filename)
{
  if (!UniFileExists(filename)) return false;
  for (auto& loader : ImageLoaders())
    if (loader->IsValidFormat(filename)) return true;
  return false;
}

E_LOAD_RESULT LoadImageFromFile(Bitmap32* bitmap, TQELMetaData* MetaData, const std::string& filename,
                                TMetaDataType MetaDataTypes, E_LOAD_MODE LoadMode)
{
  if (!UniFileExists(filename)) return LOAD_INVALID_FILENAME;
  // Picture and metadata are tracked apart, because one loader may supply the picture and another
  // the metadata.
  E_LOAD_RESULT picture = LOAD_ERROR, meta = LOAD_ERROR;
  TMetaDataType remaining = MetaDataTypes;
  if (MetaData) {
    MetaData->MetaDataType = {};
    MetaData->ResetValues();
  }
  for (auto& loader : ImageLoaders()) {
    if (bitmap && picture != LOAD_SUCCESS) {
      try {
        picture = loader->LoadBitmapFromFile(bitmap, filename, LoadMode);
      } catch (...) {
        picture = LOAD_ERROR;
      }
    }
    // Every loader may add kinds of metadata the ones before it could not read; the JPEG
    // library loader's metadata is its own business and not asked for here.
    if (MetaData && meta != LOAD_SUCCESS && !remaining.Empty() &&
        !dynamic_cast<TQELIJL2Loader*>(loader.get())) {
      try {
        meta = loader->LoadMetaDataFromFile(MetaData, filename, remaining);
      } catch (...) {
        meta = LOAD_ERROR;
      }
    }
    // Only a call that wants both can stop here. When bitmap or MetaData is null its result stays
    // LOAD_ERROR, and the loop visits the remaining loaders, skipping the work already done.
    if (picture == LOAD_SUCCESS && meta == LOAD_SUCCESS) break;
  }
  // The kinds asked for minus those left over are the ones read: asked bits 7 with 2 remaining
  // give 5.
  if (MetaData) MetaData->MetaDataType.bits = uint8_t(MetaDataTypes.bits & ~remaining.bits);
  const E_LOAD_RESULT meta_outcome = remaining.Empty() ? LOAD_SUCCESS : LOAD_INCOMPLETE;
  if (bitmap) {
    // With a bitmap the result speaks of the picture alone, and missing metadata shows only in
    // MetaData->MetaDataType. A failed load leaves an empty bitmap, not a partly decoded one.
    if (picture != LOAD_SUCCESS) bitmap->SetSize(0, 0);
    return picture;
  }
  return MetaData ? meta_outcome : LOAD_ERROR;
}

namespace {

// "EMF" or "WMF" when the file is a metafile by its content or, failing that, by its name.
std::string MetafileKind(const std::string& filename)
{
  std::error_code ec;
  // Keeps directories and the like from being opened; with the error code a failed query counts as
  // no and does not throw.
  if (std::filesystem::is_regular_file(filename, ec)) {
    std::vector<uint8_t> head(64);
    std::ifstream in(filename, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // Cut to what was really read, so a short file is not judged by the zeros of the buffer.
    head.resize(std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
    // An EMF header has its signature at bytes 40 to 43, hence the need for 44 bytes; a metafile
    // without it is called WMF.
    if (SniffPictureFormat(head) == PictureFileFormat::Metafile)
      return head.size() >= 44 && std::memcmp(head.data() + 40, " EMF", 4) == 0 ? "EMF" : "WMF";
  }
  // The name counts even when the content is something else, so a PNG named .wmf is taken for a
  // metafile.
  const std::string ext = AsciiUpper(UniExtractFileExt(filename));
  return ext == ".EMF" || ext == ".WMF" ? ext.substr(1) : std::string();
}

} // namespace

// An empty result means no objection, which is also the answer for a missing file or one that no
// loader accepts; callers have to test for those separately.
std::string PictureFileRefusal(const std::string& filename)
{
  RegisterDefaultImageLoaders();
  if (!IsSupportedImageFile(filename)) return {};
  // The loaders know metafiles by name but draw none: such a picture would show empty.
  if (const std::string kind = MetafileKind(filename); !kind.empty())
    return SafeFormat(LocalisedText("%s pictures (Windows metafiles) cannot be read"), {kind});
  // The picture is decoded in full and thrown away, as only that shows whether it can be read.
  // This makes the check as slow as a load.
  Bitmap32 picture;
  if (LoadImageFromFile(&picture, nullptr, filename, {}, LM_FULLVIEW) == LOAD_SUCCESS) return {};
  return LocalisedText("the picture cannot be read");
}

std::string PictureRefusalMessage(const std::string& filename)
{
  const std::string why = PictureFileRefusal(filename);
  return why.empty() ? why : SafeFormat(LocalisedText("The picture \"%s\" cannot be used: %s."), {filename, why});
}

// Objects to metafiles only. Other pictures return before PictureRefusalMessage is reached, so
// they are not decoded and a damaged one gets no message here.
std::string StoredPictureRefusalMessage(const std::string& filename)
{
  RegisterDefaultImageLoaders();
  if (!IsSupportedImageFile(filename) || MetafileKind(filename).empty()) return {};
  return PictureRefusalMessage(filename);
}

} // namespace qv
