#pragma once
// A DVD-Video disc image (UDF 1.02 with an ISO 9660 + Joliet bridge) made in-process from a
// DVD folder. The VIDEO_TS files are laid out contiguously in disc order, so the sector
// offsets the IFOs hold are true on the image (gaps they leave are zero-filled); a folder
// whose IFOs disagree with its files is refused.
#include "platform/folder_handle.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace qv {

enum class TDvdImageFailure
{
  BadInput,
  ReadFailed,
  WriteFailed,
  Cancelled
};

class TDvdImageError : public std::runtime_error
{
public:
  TDvdImageError(TDvdImageFailure failure, const std::string& message)
      : std::runtime_error(message), FFailure(failure)
  {
  }
  TDvdImageFailure Failure() const { return FFailure; }

private:
  TDvdImageFailure FFailure;
};

inline constexpr std::int64_t DvdSectorSize = 2048;
inline constexpr std::int64_t SingleLayerSectors = 2295104;
inline constexpr std::int64_t DualLayerSectors = 4173824;

// One file of VIDEO_TS at its place on the image.
struct TDvdImageFile
{
  std::string Name;         // as on disc, e.g. "VTS_01_1.VOB"
  std::string Path;         // in the folder
  std::int64_t Size = 0;    // bytes, a whole number of sectors
  std::uint32_t Sector = 0; // absolute sector on the image, as the IFOs declare it
};

// A run of blocks of one file as UDF records it: a short_ad's length has 30 bits, so a
// file past 2^30 - 2048 bytes takes several.
struct TUdfExtent
{
  std::uint32_t Length = 0; // bytes
  std::uint32_t Block = 0;  // partition-relative
};
std::vector<TUdfExtent> SplitIntoExtents(std::int64_t size, std::uint32_t firstBlock);

class TDvdImageWriter
{
public:
  // folder: the DVD folder (holding VIDEO_TS) or the VIDEO_TS folder itself. Checks the
  // folder and works out the layout; a folder that is no sound DVD-Video raises
  // TDvdImageError with BadInput, before anything is written.
  TDvdImageWriter(const std::string& folder, const std::string& volumeName);

  std::int64_t TotalSectors() const { return FTotalSectors; }
  const std::vector<TDvdImageFile>& Files() const { return FFiles; }

  // Writes the image to a file; made, when given, receives the status of the file written.
  // On any failure the partial file this write made is removed (while its name still leads
  // to it) and TDvdImageError raised.
  void WriteToFile(const std::string& path, struct stat* made = nullptr);
  // Hands the image in order to the sink; the sink returns false when it cannot take it.
  void WriteToSink(const std::function<bool(std::span<const std::uint8_t>)>& sink);

  // Bytes written so far and the image's size, called as data goes out.
  std::function<void(std::int64_t written, std::int64_t total)> OnProgress;
  // Thread-safe; the write stops with Cancelled at its next buffer.
  void Cancel() { FCancel = true; }
  // Recording time written into the descriptors (now unless set).
  std::time_t RecordingTime = 0;

private:
  // Copies up to size bytes of an open folder file straight to the destination, calling
  // advanced as it goes; answers the bytes copied. What it leaves goes through the buffer.
  using TDirectCopy = std::function<std::int64_t(int fd, std::int64_t size,
                                                 const std::function<void(std::int64_t)>& advanced)>;
  void writeImage(const std::function<bool(std::span<const std::uint8_t>)>& sink, const TDirectCopy& direct);
  void scanFolder();
  // A file of the folder, read through the folder's descriptor; never a link.
  int openFile(const TDvdImageFile& f) const;
  void placeFiles();
  void layout();
  std::vector<std::uint8_t> buildMetadata() const;

  std::string FVideoTs;
  // VIDEO_TS held open from the scan on: what was checked is what goes on the image.
  TFolderHandle FVideoTsFolder;
  bool FHasAudioTs = false;
  std::string FVolumeName;
  std::vector<TDvdImageFile> FFiles;
  std::int64_t FTotalSectors = 0;
  std::uint32_t FMetadataSectors = 0; // sectors before the first file
  std::uint32_t FVideoSectors = 0;    // from VIDEO_TS.IFO to the end of the last title set
  std::atomic<bool> FCancel{false};

  // Layout of the metadata region, worked out by layout().
  std::uint32_t FVideoTsDirBlocks = 1, FIsoVideoTsSectors = 1, FJolietVideoTsSectors = 1;
  std::uint32_t FRootFe = 0, FVideoTsFe = 0, FAudioTsFe = 0, FFirstFileFe = 0;
  std::uint32_t FIsoPathTables = 0, FIsoRoot = 0, FIsoAudioTs = 0, FIsoVideoTs = 0;
  std::uint32_t FJolietRoot = 0, FJolietAudioTs = 0, FJolietVideoTs = 0;
};

// The image's size in sectors, for the check that it fits the medium.
std::int64_t DvdImageSectors(const std::string& folder);

} // namespace qv
