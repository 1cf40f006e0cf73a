#pragma once
// An ordered set of files treated as one continuous byte range: the VOB files of a title
// set, the numbered parts of a split recording, spanned parts, or a single file.
#include "foundation/file_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TFileCluster;

// The files of a name list "a.vob|b.vob": blanks around each name and the double quotes
// around a name are dropped, empty names skipped.
std::vector<std::string> SplitFileList(std::string_view list);

// A file that comes from somewhere other than the plain file system.
class IFileEntry
{
public:
  virtual ~IFileEntry() = default;
  virtual std::string Name() const = 0; // full name
  virtual std::int64_t Size() const = 0;
  virtual std::unique_ptr<TStream> OpenStream() = 0; // null when it cannot be read
};

class IFileSystem
{
public:
  virtual ~IFileSystem() = default;
  virtual std::string Root() const = 0;
  // Entry of a file by its full name; null when there is none.
  virtual std::shared_ptr<IFileEntry> FindFile(std::string_view name) = 0;
};

// Size limit of one title VOB file: 524272 sectors of 2048 bytes.
inline constexpr std::int64_t VOB_FILE_SIZE_LIMIT = 1073709056;
// Size limit of one part of a spanned output.
inline constexpr std::int64_t SPANNED_PART_SIZE_LIMIT = 1073741824;

class TFileAtom
{
public:
  explicit TFileAtom(TFileCluster* cluster = nullptr) : FCluster(cluster) {}
  ~TFileAtom();
  TFileAtom(const TFileAtom&) = delete;
  TFileAtom& operator=(const TFileAtom&) = delete;

  // Full name: the cluster's Path before a relative stored name.
  std::string GetFileName() const;
  void SetFileName(std::string_view name);
  const std::string& StoredFileName() const { return FFileName; }

  std::int64_t FileSize() const { return FFileSize; }
  // Also raises MaxFileSize to the size and resizes the open file.
  void SetFileSize(std::int64_t size);
  std::int64_t Cluster_offset() const { return FCluster_offset; }
  void SetCluster_offset(std::int64_t offset) { FCluster_offset = offset; }
  std::int64_t OriginalSizeLimit() const { return FOriginalSizeLimit; }
  void SetOriginalSizeLimit(std::int64_t limit) { FOriginalSizeLimit = limit; }
  std::int64_t MaxFileSize() const { return FMaxFileSize; }
  void SetMaxFileSize(std::int64_t size) { FMaxFileSize = size; }
  std::int64_t check_size() const { return Fcheck_size; }
  const std::shared_ptr<IFileEntry>& FileEntry() const { return FFile; }
  void SetFileEntry(std::shared_ptr<IFileEntry> entry) { FFile = std::move(entry); }

  // Reads the current size into check_size; true when it equals FileSize.
  bool Check_file();
  // On success FileSize := 0 and MaxFileSize := OriginalSizeLimit.
  bool Delete_File();
  void AssignTo(TFileAtom& other) const;

  // Opens the file for writing (created with its folders when missing, never emptied).
  bool OpenWrite();
  // Opens the file for reading; false (nothing left open) when it is missing or holds
  // fewer than FileSize bytes. MaxFileSize := FileSize in every case.
  bool OpenRead();
  void CloseStream();
  TStream* Stream() const { return Fstream.get(); }
  TFileCluster* Cluster() const { return FCluster; }

private:
  friend class TFileCluster;
  friend class TFileClusterStream;
  friend class TFileClusterRWStream;
  TFileCluster* FCluster;
  std::shared_ptr<IFileEntry> FFile;
  std::string FFileName;
  std::int64_t FCluster_offset = 0;
  std::int64_t FOriginalSizeLimit = 0;
  std::int64_t FMaxFileSize = 0;
  std::int64_t FFileSize = 0;
  std::unique_ptr<TStream> Fstream;
  std::int64_t Fcheck_size = 0;
};

class TFileCluster
{
public:
  TFileCluster() = default;
  ~TFileCluster();
  TFileCluster(const TFileCluster&) = delete;
  TFileCluster& operator=(const TFileCluster&) = delete;

  int Count() const { return static_cast<int>(FAtoms.size()); }
  TFileAtom* Files(int index) const;
  // Copies the given atom's data into the atom at index.
  void SetFiles(int index, const TFileAtom& atom);
  void Clear();

  TFileAtom* AddFileAtom(std::string_view FileName, std::int64_t Max_Size);
  TFileAtom* AddInterfacedFileAtom(const std::shared_ptr<IFileEntry>& Intf_File, std::int64_t Max_Size);
  TFileAtom* InsertFileAtom(int Index, std::string_view FileName, std::int64_t Max_Size);
  bool RemoveFileAtom(int Index);

  // Folder with a trailing '/'; when none was set, the folder of the first atom's name.
  std::string GetPath() const;
  void SetPath(std::string_view path);
  std::int64_t GetSize() const;
  std::string Getfile_names() const;
  void Setfile_names(std::string_view names);

  bool DeleteOnDestroy() const { return FDeleteOnDestroy; }
  void SetDeleteOnDestroy(bool value) { FDeleteOnDestroy = value; }
  // The cluster stream bound to the cluster, if any.
  TStream* Stream() const { return FStream; }
  void SetStream(TStream* stream) { FStream = stream; }

  // Built by a writer builder and not yet written: a read-write stream empties its files first.
  bool StartsEmpty() const { return FStartsEmpty; }
  void SetStartsEmpty(bool value) { FStartsEmpty = value; }

  void Assign(const TFileCluster& source);
  bool Equals(const TFileCluster& other) const;
  bool Exists() const;
  // False with the full name of the first atom whose size differs.
  bool Check(std::string& changed_file) const;
  // Takes the sizes found on disk; returns the number of atoms repaired and, with a list,
  // adds one line per repair.
  int Check_and_fix(std::vector<std::string>* Sl);
  bool Delete();

  // The cluster streams over this cluster; null when the stream cannot be made.
  std::unique_ptr<TStream> GetReadStream();
  std::unique_ptr<TStream> GetRWStream();
  std::unique_ptr<TStream> GetVoidStream();
  // The same, the stream owning the cluster.
  static std::unique_ptr<TStream> GetReadStream(std::unique_ptr<TFileCluster> cluster);
  static std::unique_ptr<TStream> GetRWStream(std::unique_ptr<TFileCluster> cluster);
  static std::unique_ptr<TStream> GetVoidStream(std::unique_ptr<TFileCluster> cluster);

  // Builders.
  void BuildCluster(std::string_view FirstFile);
  void BuildSingleFileCluster(std::string_view aFile);
  void BuildMultiFileCluster(const std::vector<std::string>& FileList);
  void BuildVobReaderCluster(std::string_view FirstFile, IFileSystem* FileSystem = nullptr);
  void BuildVobSetReaderCluster(std::string_view FileSet, bool Menu);
  void BuildVobWriterCluster(int TitleSet_Number, bool Menu);
  void BuildTsReaderCluster(std::string_view FirstFile);
  void BuildSpannedWriterFileCluster(std::string_view BaseName, int FileCount, std::int64_t BaseSize);
  void BuildSpannedReaderFileCluster(std::string_view BaseName);

  // New clusters for the caller.
  static std::unique_ptr<TFileCluster> CreateCluster(std::string_view FirstFile);
  static std::unique_ptr<TFileCluster> CreateVobCluster(std::string_view FirstFile);
  static std::unique_ptr<TFileCluster> CreateVobCluster(std::string_view Path, int Ts_Num, bool Menu_VOB);
  static std::unique_ptr<TFileCluster> CreateVobCluster(IFileSystem& FileSystem, int Ts_Num, bool Menu_VOB);
  static std::unique_ptr<TFileCluster> CreateVobCluster(IFileSystem& FileSystem, std::string_view FirstFile);
  static std::unique_ptr<TFileCluster> CreateVobSetReaderCluster(std::string_view Onefile, bool Menu);
  static std::unique_ptr<TFileCluster> CreateTsCluster(std::string_view FirstFile);
  // Pieces separated by ';', trimmed, double quotes removed, empty pieces skipped.
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(std::string_view FileList);
  static std::unique_ptr<TFileCluster> CreateMultifileCluster(const std::vector<std::string>& FileList);
  static std::unique_ptr<TFileCluster> CreateVobWriterCluster(std::string_view Path, int TitleSet_Number,
                                                              bool Menu);
  // A read-only stream owning a spanned reader cluster; null when it cannot be made.
  static std::unique_ptr<TStream> CreateSpannedReaderStream(std::string_view BaseFile);
  // A read-write stream owning a spanned writer cluster of (total_size div 2^30) + 1 parts.
  static std::unique_ptr<TStream> CreateSpannedWriterStream(std::string_view BaseFile,
                                                            std::int64_t total_size);

  // Name of a spanned part (k from 0) as the writer and the reader both see it: 'film00.mpg'.
  static std::string SpannedPartName(std::string_view BaseName, int k);

private:
  friend class TFileAtom;
  // Gives every atom the same room back to back, all empty: a writer cluster starts afresh.
  void LayOutEmptyAtoms(std::int64_t AtomSize);
  std::vector<std::unique_ptr<TFileAtom>> FAtoms;
  std::string FPath;
  TStream* FStream = nullptr;
  bool FDeleteOnDestroy = false;
  bool FStartsEmpty = false;
};

// "VIDEO_TS.VOB" for title set 0, else "VTS_nn_0.VOB" (menu) or "VTS_nn_1.VOB".
std::string VobFileName(int title_set, bool menu);

} // namespace qv
