/*
 * Maps one linear position onto a chain of files, where each atom covers a range starting at its
 * FCluster_offset. Seek picks the atom and positions its open file; Read and Write go on from
 * there and step to the next atom when the current one is used up, so FPosition, FCurrentFileIndex
 * and the file's own position have to move together. The read-only stream opens its files up
 * front, the read-write one opens later files when it reaches them, and the counting one only
 * moves numbers. Failures while building a file-backed stream travel as EStreamError, which the
 * cluster's getters turn into a logged warning and a null result.
 */
#include "foundation/cluster_stream.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "platform/folder_handle.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qv {

// ---- TFileClusterStream ----------------------------------------------------------------

TFileClusterStream::TFileClusterStream(TFileCluster* cluster, std::unique_ptr<TFileCluster> owned)
    : FFileCluster(cluster ? cluster : owned.get()), FOwnedCluster(std::move(owned))
{
  // FFileCluster is declared before FOwnedCluster, so owned.get() is read before the pointer is
  // moved away; swapping the two members would leave FFileCluster null for an owned cluster.
  if (FFileCluster) FFileCluster->SetStream(this);
}

// Also runs when OpenAll or Start throws in a derived constructor, because the base part is
// complete by then: files opened so far are closed and the cluster keeps no pointer to the failed
// stream.
TFileClusterStream::~TFileClusterStream()
{
  CloseFiles();
  // Another stream made later on the same cluster may have registered itself; its registration
  // must stay.
  if (FFileCluster && FFileCluster->Stream() == this) FFileCluster->SetStream(nullptr);
}

void TFileClusterStream::CloseFiles()
{
  if (!FFileCluster) return;
  for (int i = 0; i < FFileCluster->Count(); ++i)
    FFileCluster->Files(i)->CloseStream();
}

TFileAtom* TFileClusterStream::CurrentFile() const
{
  return FFileCluster ? FFileCluster->Files(FCurrentFileIndex) : nullptr;
}

// The index must be valid. With a closed file only the numbers move; Read and Write seek the file
// themselves once they open it.
void TFileClusterStream::SelectAtom(int index, std::int64_t local)
{
  TFileAtom& a = *FFileCluster->Files(index);
  FCurrentFileIndex = index;
  local = std::max<std::int64_t>(local, 0);
  FPosition = a.FCluster_offset + local;
  if (TStream* s = a.Stream()) {
    // A file shorter than the wanted position is asked to grow first, so that the seek can land
    // there.
    if (s->GetSize() < local) s->SetSize(local);
    const std::int64_t at = s->Seek(local, soBeginning);
    // Follow where the file really ended up; a failed seek keeps the computed position.
    if (at >= 0) FPosition = at + a.FCluster_offset;
  }
}

std::int64_t TFileClusterStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  std::int64_t position = FPosition;
  switch (origin) {
  case soBeginning:
    position = offset;
    break;
  case soCurrent:
    // Asking for the current position must not reselect an atom or touch a file.
    if (offset == 0) return FPosition;
    position = FPosition + offset;
    break;
  case soEnd:
    position = FSize + offset;
    break;
  default:
    return FPosition;
  }
  // The position stays within the data: with FSize 100, soEnd and +10 gives 100.
  position = std::clamp<std::int64_t>(position, 0, FSize);
  if (!FFileCluster || FFileCluster->Count() == 0) {
    FPosition = position;
    return FPosition;
  }
  // A position on the border of two atoms belongs to the earlier one, at its end.
  for (int i = 0; i < FFileCluster->Count(); ++i) {
    const TFileAtom& a = *FFileCluster->Files(i);
    // With two atoms of limit 1000 at offsets 0 and 1000, position 1000 selects the first at local
    // 1000. Read and Write then find nothing left there and step on to the second.
    if (a.FCluster_offset <= position && position <= a.FCluster_offset + a.FMaxFileSize) {
      SelectAtom(i, position - a.FCluster_offset);
      return FPosition;
    }
  }
  // Reached when no range holds the position, as with a last atom whose limit is 0, meaning
  // unlimited: its range above is just its own offset. Position 500 in a single such atom ends up
  // here with local 500.
  const int last = FFileCluster->Count() - 1;
  const TFileAtom& a = *FFileCluster->Files(last);
  std::int64_t local = position - a.FCluster_offset;
  if (a.FMaxFileSize != 0) local = std::min(local, a.FMaxFileSize);
  SelectAtom(last, local);
  return FPosition;
}

// Returns the bytes read over as many atoms as needed; less than count means the data ended or a
// file failed.
std::int64_t TFileClusterStream::Read(void* buffer, std::int64_t count)
{
  if (!FFileCluster || count <= 0 || !CurrentFile()) return 0;
  auto* out = static_cast<char*>(buffer);
  std::int64_t result = 0;
  while (count > 0) {
    TFileAtom& a = *CurrentFile();
    // Bounded by the bytes the atom holds, not by its limit: offset 1000, FFileSize 300 and
    // position 1200 leave 100 to read here, and the rest comes from the next atom.
    const std::int64_t n = std::min(a.FFileSize + a.FCluster_offset - FPosition, count);
    if (n > 0) {
      // A read-write stream opens its files only for writing; reach back into one written before.
      if (!a.Stream()) {
        if (!a.OpenWrite()) break;
        a.Stream()->Seek(FPosition - a.FCluster_offset, soBeginning);
      }
      // A negative error result counts as nothing read, so the position cannot run backwards.
      const std::int64_t got = std::max<std::int64_t>(a.Stream()->Read(out, n), 0);
      FPosition += got;
      result += got;
      out += got;
      count -= got;
      if (got < n) break; // the file is shorter than it was
    }
    if (count <= 0) break;
    if (FCurrentFileIndex >= FFileCluster->Count() - 1) break;
    ++FCurrentFileIndex;
    TFileAtom& next = *CurrentFile();
    FPosition = next.FCluster_offset;
    // The next file may still stand where earlier use left it. A closed one is positioned when it
    // is opened above.
    if (next.Stream()) next.Stream()->Seek(0, soBeginning);
  }
  return result;
}

// Fills each atom up to its limit, then goes on in the next. On a short result FWriteFailure holds
// the reason.
std::int64_t TFileClusterStream::Write(const void* buffer, std::int64_t count)
{
  if (!FFileCluster || count <= 0 || !CurrentFile()) return 0;
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t result = 0;
  // The reason belongs to the latest write, so an older one must not survive a success.
  FWriteFailure.clear();
  while (count > 0) {
    TFileAtom& a = *CurrentFile();
    // Room left in this atom; it is 0 when the position stands on its upper border, and the loop
    // then just steps on. An unlimited atom takes the whole rest.
    const std::int64_t n =
        a.FMaxFileSize > 0 ? std::min(a.FMaxFileSize + a.FCluster_offset - FPosition, count) : count;
    if (n > 0) {
      if (!a.Stream()) {
        if (!a.OpenWrite()) {
          FWriteFailure = SafeFormat(LocalisedText("File \"%s\" cannot be written"), {a.GetFileName()});
          LogAddText(LK_ERROR, FWriteFailure);
          break;
        }
        a.Stream()->Seek(FPosition - a.FCluster_offset, soBeginning);
      }
      const std::int64_t put = std::max<std::int64_t>(a.Stream()->Write(in, n), 0);
      FPosition += put;
      // Overwriting inside the file must not shrink the recorded size, hence the maximum.
      a.FFileSize = std::max(a.FFileSize, FPosition - a.FCluster_offset);
      FSize = std::max(FSize, a.FCluster_offset + a.FFileSize);
      result += put;
      in += put;
      count -= put;
      if (put < n) {
        // The disk took less: say which file and why.
        FWriteFailure = a.Stream()->WriteFailure();
        if (FWriteFailure.empty())
          FWriteFailure = SafeFormat(LocalisedText("File \"%s\" cannot be written"), {a.GetFileName()});
        break;
      }
    }
    if (count <= 0) break;
    // Past the last atom's limit the write stays short: the caller must see it.
    if (FCurrentFileIndex >= FFileCluster->Count() - 1) {
      FWriteFailure =
          SafeFormat(LocalisedText("File \"%s\" is full: its size limit is reached"), {a.GetFileName()});
      break;
    }
    ++FCurrentFileIndex;
    TFileAtom& next = *CurrentFile();
    FPosition = next.FCluster_offset;
    if (next.Stream()) next.Stream()->Seek(0, soBeginning);
  }
  return result;
}

// Shares the size out over the atoms. With limits of 1000 at offsets 0, 1000 and 2000, a size of
// 1500 gives shares 1000, 500 and -500: the third file is emptied. A failing file does not stop
// the others from being adjusted.
bool TFileClusterStream::SetSize(std::int64_t new_size)
{
  if (!FFileCluster || FFileCluster->Count() == 0) return false;
  new_size = std::max<std::int64_t>(new_size, 0);
  std::int64_t position = 0;
  bool ok = true;
  for (int i = 0; i < FFileCluster->Count(); ++i) {
    TFileAtom& a = *FFileCluster->Files(i);
    std::int64_t share = new_size - a.FCluster_offset;
    if (a.FMaxFileSize > 0) share = std::min(share, a.FMaxFileSize);
    if (share > 0) {
      if (!a.Stream() && !a.OpenWrite()) {
        ok = false;
      } else if (!a.Stream()->SetSize(share)) {
        ok = false;
      } else {
        a.FFileSize = share;
      }
    } else if (a.Stream() || a.FFileSize > 0) {
      // Data beyond the new end must not come back through a later read or size.
      if ((a.Stream() || a.OpenWrite()) && a.Stream()->SetSize(0))
        a.FFileSize = 0;
      else
        ok = false;
    }
    // The last atom decides the total: 2000 - 500 = 1500 in the example above, while a wanted 3500
    // is capped at 2000 + 1000 = 3000.
    position = a.FCluster_offset + share;
  }
  FSize = std::max<std::int64_t>(position, 0);
  FPosition = std::min(FPosition, FSize);
  // Leaves the stream at its new end with the matching atom selected, so a following write
  // appends.
  Seek(FSize, soBeginning);
  return ok;
}

// ---- Read-only -------------------------------------------------------------------------

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster& cluster)
    : TFileClusterStream(&cluster, nullptr)
{
  OpenAll();
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterStream(nullptr, std::move(cluster))
{
  OpenAll();
}

// All or nothing: one file that cannot be opened closes those already open before the throw.
void TFileClusterReadOnlyStream::OpenAll()
{
  if (!FFileCluster) return;
  for (int i = 0; i < FFileCluster->Count(); ++i) {
    TFileAtom& a = *FFileCluster->Files(i);
    if (!a.OpenRead()) {
      CloseFiles();
      throw EStreamError(SafeFormat(LocalisedText("File \"%s\" missing or modified"), {a.GetFileName()}));
    }
  }
  FSize = FFileCluster->GetSize();
  FPosition = 0;
  FCurrentFileIndex = FFileCluster->Count() > 0 ? 0 : -1;
}

// ---- Read-write ------------------------------------------------------------------------

TFileClusterRWStream::TFileClusterRWStream(TFileCluster& cluster) : TFileClusterStream(&cluster, nullptr)
{
  Start();
}

TFileClusterRWStream::TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterStream(nullptr, std::move(cluster))
{
  Start();
}

// Prepares the cluster for writing. Later files are not opened here but when a write, read or
// resize needs them.
void TFileClusterRWStream::Start()
{
  if (!FFileCluster) return;
  if (FFileCluster->Count() == 0) throw EStreamError("The file cluster holds no file to write");
  if (FFileCluster->StartsEmpty()) {
    // Fresh output: old files of an earlier run must neither keep their bytes behind the new
    // data nor stay behind as parts that were not written this time.
    std::int64_t offset = 0;
    for (int i = 0; i < FFileCluster->Count(); ++i) {
      TFileAtom& a = *FFileCluster->Files(i);
      // Let go of any open handle before the file of that name is removed.
      a.CloseStream();
      const std::string name = a.GetFileName();
      std::error_code ec;
      // Looks at a link itself rather than its target, so a dangling link is found and removed
      // too.
      const auto status = std::filesystem::symlink_status(name, ec);
      if (!ec && std::filesystem::exists(status)) {
        if (!RemoveOutputPath(name))
          throw EStreamError(SafeFormat(LocalisedText("File \"%s\" cannot be emptied"), {name}));
      }
      a.FFileSize = 0;
      // Go back to the original limits and lay the atoms end to end again: limits 1000, 1000 and
      // 500 give offsets 0, 1000 and 2000.
      if (a.FOriginalSizeLimit > 0) a.FMaxFileSize = a.FOriginalSizeLimit;
      a.FCluster_offset = offset;
      offset += a.FMaxFileSize;
    }
    // Cleared so that a second stream on this cluster keeps what the first one wrote.
    FFileCluster->SetStartsEmpty(false);
  }
  FSize = FFileCluster->GetSize();
  TFileAtom& first = *FFileCluster->Files(0);
  if (!first.OpenWrite())
    throw EStreamError(SafeFormat("File \"%s\" cannot be created", {first.GetFileName()}));
  FCurrentFileIndex = 0;
  // Start at the end, so that writing to a cluster with data appends.
  Seek(FSize, soBeginning);
}

// ---- Counting --------------------------------------------------------------------------

TFileClusterVoidStream::TFileClusterVoidStream(TFileCluster* cluster) : FFileCluster(cluster)
{
  if (FFileCluster) FFileCluster->SetStream(this);
}

TFileClusterVoidStream::TFileClusterVoidStream(std::unique_ptr<TFileCluster> cluster)
    : FFileCluster(cluster.get()), FOwnedCluster(std::move(cluster))
{
  if (FFileCluster) FFileCluster->SetStream(this);
}

TFileClusterVoidStream::~TFileClusterVoidStream()
{
  if (FFileCluster && FFileCluster->Stream() == this) FFileCluster->SetStream(nullptr);
}

bool TFileClusterVoidStream::SetSize(std::int64_t new_size)
{
  FSize = std::max<std::int64_t>(new_size, 0);
  return true;
}

std::int64_t TFileClusterVoidStream::Read(void*, std::int64_t count)
{
  // Negative when SetSize has cut the size below the position; nothing is read then.
  const std::int64_t n = std::min(count, FSize - Fposition);
  if (n <= 0) return 0;
  // Only the position moves; the caller's buffer is left as it was.
  Fposition += n;
  return n;
}

std::int64_t TFileClusterVoidStream::Write(const void*, std::int64_t count)
{
  if (count <= 0) return 0;
  Fposition += count;
  FSize = std::max(FSize, Fposition);
  return count;
}

std::int64_t TFileClusterVoidStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
  switch (origin) {
  case soBeginning:
    Fposition = offset;
    break;
  case soCurrent:
    Fposition += offset;
    break;
  case soEnd:
    Fposition = FSize + offset;
    break;
  default:
    break;
  }
  // Seeking past the end stops at the end, so the count never includes a gap.
  Fposition = std::min(Fposition, FSize);
  return Fposition;
}

// ---- Stream getters of the cluster -----------------------------------------------------

namespace {

// Only EStreamError becomes a null result; other exceptions, such as a failed allocation, pass
// through.
template <class Make> std::unique_ptr<TStream> MakeStream(Make make)
{
  try {
    return make();
  } catch (const EStreamError& e) {
    LogAdd(LK_WARNING, e.what());
    return nullptr;
  }
}

} // namespace

// The stream only borrows this cluster, which must outlive it: the stream's destructor still uses
// it.
std::unique_ptr<TStream> TFileCluster::GetReadStream()
{
  return MakeStream([this] { return std::make_unique<TFileClusterReadOnlyStream>(*this); });
}

std::unique_ptr<TStream> TFileCluster::GetRWStream()
{
  return MakeStream([this] { return std::make_unique<TFileClusterRWStream>(*this); });
}

std::unique_ptr<TStream> TFileCluster::GetVoidStream()
{
  return std::make_unique<TFileClusterVoidStream>(this);
}

// Takes the cluster over even on failure: it has moved into the stream under construction and is
// destroyed with it.
std::unique_ptr<TStream> TFileCluster::GetReadStream(std::unique_ptr<TFileCluster> cluster)
{
  if (!cluster) return nullptr;
  return MakeStream([&] { return std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster)); });
}

std::unique_ptr<TStream> TFileCluster::GetRWStream(std::unique_ptr<TFileCluster> cluster)
{
  if (!cluster) return nullptr;
  return MakeStream([&] { return std::make_unique<TFileClusterRWStream>(std::move(cluster)); });
}

std::unique_ptr<TStream> TFileCluster::GetVoidStream(std::unique_ptr<TFileCluster> cluster)
{
  if (!cluster) return nullptr;
  return std::make_unique<TFileClusterVoidStream>(std::move(cluster));
}

} // namespace qv
