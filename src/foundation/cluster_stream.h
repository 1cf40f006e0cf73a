#pragma once
// A file cluster seen as one seekable stream: read-only, read-write (the title-set VOB
// writer), or counting only.
#include "foundation/file_cluster.h"
#include "foundation/file_stream.h"

#include <cstdint>
#include <memory>

namespace qv {

class TFileClusterStream : public TStream
{
public:
  ~TFileClusterStream() override;
  TFileClusterStream(const TFileClusterStream&) = delete;
  TFileClusterStream& operator=(const TFileClusterStream&) = delete;

  std::int64_t GetSize() override { return FSize; }
  bool SetSize(std::int64_t new_size) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::string WriteFailure() const override { return FWriteFailure; }

  TFileCluster* FileCluster() const { return FFileCluster; }
  TFileAtom* CurrentFile() const;
  int CurrentFileIndex() const { return FCurrentFileIndex; }
  bool Owned() const { return FOwnedCluster != nullptr; }
  void CloseFiles();

protected:
  TFileClusterStream(TFileCluster* cluster, std::unique_ptr<TFileCluster> owned);
  // Makes the atom at index current and puts its open file at the local position.
  void SelectAtom(int index, std::int64_t local);

  TFileCluster* FFileCluster = nullptr;
  std::unique_ptr<TFileCluster> FOwnedCluster;
  int FCurrentFileIndex = -1;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  std::string FWriteFailure;
};

// Every file opened at creation; raises EStreamError "File "%s" missing or modified" when one
// cannot be read.
class TFileClusterReadOnlyStream final : public TFileClusterStream
{
public:
  explicit TFileClusterReadOnlyStream(TFileCluster& cluster);
  explicit TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster);

  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  bool SetSize(std::int64_t) override { return false; }

private:
  void OpenAll();
};

// Writes the atoms one after the other, each up to its maximum size; a write past the last
// atom's limit is short. A cluster fresh from a writer builder is emptied first. Raises
// EStreamError when the stream cannot be made (no atom, a stale file that cannot be removed,
// the first file that cannot be created).
class TFileClusterRWStream final : public TFileClusterStream
{
public:
  explicit TFileClusterRWStream(TFileCluster& cluster);
  explicit TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster);

private:
  void Start();
};

// Counts what would be written; the files are not touched.
class TFileClusterVoidStream final : public TStream
{
public:
  explicit TFileClusterVoidStream(TFileCluster* cluster);
  explicit TFileClusterVoidStream(std::unique_ptr<TFileCluster> cluster);
  ~TFileClusterVoidStream() override;
  TFileClusterVoidStream(const TFileClusterVoidStream&) = delete;
  TFileClusterVoidStream& operator=(const TFileClusterVoidStream&) = delete;

  std::int64_t GetSize() override { return FSize; }
  bool SetSize(std::int64_t new_size) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  TFileCluster* FileCluster() const { return FFileCluster; }
  bool Owned() const { return FOwnedCluster != nullptr; }

private:
  TFileCluster* FFileCluster = nullptr;
  std::unique_ptr<TFileCluster> FOwnedCluster;
  std::int64_t FSize = 0;
  std::int64_t Fposition = 0;
};

} // namespace qv
