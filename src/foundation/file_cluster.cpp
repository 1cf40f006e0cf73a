/*
 * Models one logical byte range spread over several files, such as the numbered parts of a DVD
 * title set or a split recording. Each atom records its file name, its data size, the room it may
 * occupy and its offset in the range; the cluster owns the atoms and the folder they share. The
 * builders find or name the parts on disk or in a file system object and append them in order,
 * each offset following from the atom before. The static creators set the folder first, because
 * several builders read it, then run one builder and hand over the cluster or a stream made on it.
 */
#include "foundation/file_cluster.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/folder_handle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

bool IsAbsolute(std::string_view name)
{
  return !name.empty() && name[0] == '/';
}

// Folder of a name with its trailing '/', empty when the name has none.
std::string FolderOf(std::string_view name)
{
  const std::string n(name);
  const std::size_t slash = n.find_last_of('/');
  return slash == std::string::npos ? std::string() : n.substr(0, slash + 1);
}

// The whole name comes back when it holds no '/', and an empty string when it ends in one.
std::string NameOf(std::string_view name)
{
  const std::string n(name);
  const std::size_t slash = n.find_last_of('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

// Extension of the file name with its dot; empty when it has none.
std::string ExtOf(std::string_view name)
{
  const std::string file = NameOf(name);
  const std::size_t dot = file.find_last_of('.');
  return dot == std::string::npos ? std::string() : file.substr(dot);
}

// Only a dot after the last '/' counts, so a dot in a folder name is left alone: 'a.b/film' with
// '.VOB' gives 'a.b/film.VOB', not 'a.VOB'. The new extension must bring its own dot, and an empty
// one strips the old extension.
std::string ChangeExt(std::string_view name, std::string_view ext)
{
  const std::string n(name);
  const std::size_t slash = n.find_last_of('/');
  const std::size_t dot = n.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? n.substr(0, dot) : n) + std::string(ext);
}

// An empty path stays empty, since adding a '/' would turn "no folder" into the root folder.
std::string WithTrailingSlash(std::string_view path)
{
  std::string p(path);
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// Folders, devices and missing names all give false. stat follows symbolic links, so a link to a
// regular file counts as one.
bool IsRegularFile(const std::string& name)
{
  struct stat st
  {
  };
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The existing file for a name, looking up its last part without regard to case when the
// exact name is missing (copied discs often carry lower-case names); empty when none.
std::string ExistingFile(const std::string& name)
{
  // The exact name is tried first, which spares the folder scan in the usual case and lets an
  // exact match win over names that differ only in case.
  if (IsRegularFile(name)) return name;
  const std::string folder = FolderOf(name);
  const std::string wanted = AsciiUpper(NameOf(name));
  // The error code overloads keep an unreadable or missing folder from throwing; the loop then
  // ends and the file counts as not found.
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    // The folder is put back in front of the candidate as it was given, so a bare name yields a
    // bare name although "." was scanned.
    if (AsciiUpper(candidate) == wanted && IsRegularFile(folder + candidate)) return folder + candidate;
  }
  return {};
}

bool FileExists(const std::string& name)
{
  return IsRegularFile(name);
}

// Gives 0 both for an empty file and for one that is missing or not regular, so callers that must
// tell these apart ask FileExists as well.
std::int64_t FileSizeOf(const std::string& name)
{
  struct stat st
  {
  };
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

// The width is a minimum: 7 with 3 digits gives "007", while 1000 with 3 digits stays "1000".
std::string ZeroPadded(long value, int digits)
{
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*ld", digits, value);
  return buffer;
}

// Title set 1, part 2 gives "VTS_01_2.VOB". The readers rely on this layout: the set number stands
// at index 4 and 5, the part digit at index 7.
std::string TitleSetVobName(int title_set, int part)
{
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "VTS_%.2d_%d.VOB", title_set, part);
  return buffer;
}

std::string Trimmed(std::string_view s)
{
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Splits at blanks, ',' and ';'; a part in single or double quotes keeps its separators.
std::vector<std::string> ExtractNames(std::string_view text)
{
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == ';' || text[i] == '\t'))
      ++i;
    if (i >= text.size()) break;
    std::string item;
    // A quote may open anywhere within a part and is dropped itself, so ab"c d"e becomes the
    // single name abc de. A quote that is never closed runs to the end of the text.
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != ';' && text[i] != '\t') {
      if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        while (i < text.size() && text[i] != quote)
          item += text[i++];
        if (i < text.size()) ++i;
      } else {
        item += text[i++];
      }
    }
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

} // namespace

// ---- TFileAtom -------------------------------------------------------------------------

TFileAtom::~TFileAtom()
{
  CloseStream();
}

// Joins the stored name to the cluster's current path, so atoms stored relative follow a later
// SetPath. Absolute names, and names that already start with the path in whatever letter case,
// come back unchanged.
std::string TFileAtom::GetFileName() const
{
  if (!FCluster || FCluster->FPath.empty() || IsAbsolute(FFileName)) return FFileName;
  const std::string& path = FCluster->FPath;
  if (AsciiUpper(FFileName).rfind(AsciiUpper(path), 0) == 0) return FFileName;
  return path + FFileName;
}

void TFileAtom::SetFileName(std::string_view name)
{
  const std::string n(name);
  if (!FCluster) {
    FFileName = n;
    return;
  }
  // The first name given to a cluster without a path also fixes that path. With 'd/a.ts' the path
  // becomes 'd/' and the atom stores 'a.ts'.
  if (FCluster->FPath.empty()) FCluster->FPath = FolderOf(n);
  const std::string& path = FCluster->FPath;
  // The name must be longer than the path, so that cutting the path off cannot leave it empty.
  // Names outside the path are stored in full.
  if (!path.empty() && n.size() > path.size() && n.compare(0, path.size(), path) == 0)
    FFileName = n.substr(path.size());
  else
    FFileName = n;
}

// The room grows with the size but does not shrink with it, so FMaxFileSize stays at least as
// large as FFileSize. A stream that is open is resized along with the record.
void TFileAtom::SetFileSize(std::int64_t size)
{
  FFileSize = size;
  if (FMaxFileSize < size) FMaxFileSize = size;
  if (Fstream) Fstream->SetSize(size);
}

// Compares the recorded size with the present one and keeps the latter in Fcheck_size. A missing
// disk file measures 0, so it passes only when the recorded size is 0 too.
bool TFileAtom::Check_file()
{
  Fcheck_size = FFile ? FFile->Size() : FileSizeOf(GetFileName());
  return Fcheck_size == FFileSize;
}

// The stream is closed before the file is removed. After success the atom is empty again and gets
// back the size limit it was added with, ready to be written anew; after a failure the sizes stay
// as they were.
bool TFileAtom::Delete_File()
{
  CloseStream();
  const std::string name = GetFileName();
  if (!IsRegularFile(name) || !RemoveOutputPath(name)) return false;
  FFileSize = 0;
  FMaxFileSize = FOriginalSizeLimit;
  return true;
}

// Copies the record but neither the stream nor the owning cluster. The name is copied as stored,
// perhaps relative, so the target resolves it against its own cluster's path. An IFileEntry is
// shared between both atoms.
void TFileAtom::AssignTo(TFileAtom& other) const
{
  if (&other == this) return;
  other.FFile = FFile;
  other.FFileName = FFileName;
  other.FCluster_offset = FCluster_offset;
  other.FFileSize = FFileSize;
  other.FMaxFileSize = FMaxFileSize;
  other.FOriginalSizeLimit = FOriginalSizeLimit;
}

bool TFileAtom::OpenWrite()
{
  CloseStream();
  if (FFile) return false; // entries of another file system are read-only
  // The new stream is held locally until it is known to be open, so after a failure Fstream stays
  // null instead of holding an unusable stream.
  auto stream = std::make_unique<TQelFileStream>(TQelFileStream::Create_to_write(GetFileName()));
  if (!stream->Opened()) return false;
  Fstream = std::move(stream);
  return true;
}

bool TFileAtom::OpenRead()
{
  CloseStream();
  bool ok = false;
  if (FFile) {
    Fstream = FFile->OpenStream();
    ok = Fstream && Fstream->Size() >= FFileSize;
  } else {
    std::string name = GetFileName();
    // Retries the name without regard to letter case. When nothing is found the original name is
    // kept and opening it decides the result.
    const std::string found = ExistingFile(name);
    if (!found.empty()) name = found;
    auto stream = std::make_unique<TQelFileStream>(TQelFileStream::Create_to_read(name));
    // A file shorter than its recorded size cannot serve its part of the range.
    ok = stream->Opened() && stream->GetSize() >= FFileSize;
    Fstream = std::move(stream);
  }
  // For reading, the atom covers exactly its recorded data, with no spare room up to a size limit.
  // This is set even when opening fails.
  FMaxFileSize = FFileSize;
  if (!ok) CloseStream();
  return ok;
}

void TFileAtom::CloseStream()
{
  Fstream.reset();
}

// ---- TFileCluster ----------------------------------------------------------------------

TFileCluster::~TFileCluster()
{
  // The atoms are still alive here because members are destroyed after this body, so Delete can
  // close each stream and remove each file.
  if (FDeleteOnDestroy) Delete();
}

// An index out of range gives nullptr rather than an error; SetFiles relies on this to ignore such
// an index.
TFileAtom* TFileCluster::Files(int index) const
{
  if (index < 0 || index >= Count()) return nullptr;
  return FAtoms[static_cast<std::size_t>(index)].get();
}

void TFileCluster::SetFiles(int index, const TFileAtom& atom)
{
  if (TFileAtom* target = Files(index)) atom.AssignTo(*target);
}

// Destroying the atoms also closes their streams. FPath is kept on purpose: the creators set it
// before a builder runs, and most builders begin with Clear.
void TFileCluster::Clear()
{
  FAtoms.clear();
  FStartsEmpty = false;
}

TFileAtom* TFileCluster::AddFileAtom(std::string_view FileName, std::int64_t Max_Size)
{
  std::int64_t offset = 0;
  // The offset must be taken before the new atom is appended, while back() is still the previous
  // one. Readers pass a Max_Size of 0, so the room equals the data: files of 100 and 50 bytes
  // start at 0 and 100, and a third one would start at 150.
  if (!FAtoms.empty()) offset = FAtoms.back()->FCluster_offset + FAtoms.back()->FMaxFileSize;
  auto atom = std::make_unique<TFileAtom>(this);
  TFileAtom* a = atom.get();
  FAtoms.push_back(std::move(atom));
  a->SetFileName(FileName);
  // The size is measured through GetFileName, so the name must be set first for the path to be
  // joined to it.
  a->FFileSize = FileSizeOf(a->GetFileName());
  a->FOriginalSizeLimit = Max_Size;
  a->FMaxFileSize = std::max(Max_Size, a->FFileSize);
  a->FCluster_offset = offset;
  // A reader's range ends where the previous file's data ends.
  if (a->FFileSize > 0 && FAtoms.size() > 1) {
    TFileAtom& previous = *FAtoms[FAtoms.size() - 2];
    if (previous.FFileSize != 0) previous.FMaxFileSize = previous.FFileSize;
  }
  return a;
}

// Does the same as AddFileAtom for an entry of another file system, with name and size taken from
// the entry instead of the disk. A null entry adds nothing and returns nullptr.
TFileAtom* TFileCluster::AddInterfacedFileAtom(const std::shared_ptr<IFileEntry>& Intf_File,
                                               std::int64_t Max_Size)
{
  if (!Intf_File) return nullptr;
  std::int64_t offset = 0;
  if (!FAtoms.empty()) offset = FAtoms.back()->FCluster_offset + FAtoms.back()->FMaxFileSize;
  auto atom = std::make_unique<TFileAtom>(this);
  TFileAtom* a = atom.get();
  FAtoms.push_back(std::move(atom));
  a->FFile = Intf_File;
  a->SetFileName(Intf_File->Name());
  a->FFileSize = Intf_File->Size();
  a->FOriginalSizeLimit = Max_Size;
  a->FMaxFileSize = std::max(Max_Size, a->FFileSize);
  a->FCluster_offset = offset;
  if (a->FFileSize > 0 && FAtoms.size() > 1) {
    TFileAtom& previous = *FAtoms[FAtoms.size() - 2];
    if (previous.FFileSize != 0) previous.FMaxFileSize = previous.FFileSize;
  }
  return a;
}

// An index at or past the end appends. Otherwise the new atom takes over the offset of the one it
// displaces, and that one and its successors move up by the new file's size: 50 bytes put before
// an atom at 100 leave the new one at 100 and the old one at 150.
TFileAtom* TFileCluster::InsertFileAtom(int Index, std::string_view FileName, std::int64_t Max_Size)
{
  if (Index >= Count()) return AddFileAtom(FileName, Max_Size);
  Index = std::max(Index, 0);
  auto atom = std::make_unique<TFileAtom>(this);
  TFileAtom* a = atom.get();
  a->SetFileName(FileName);
  a->FFileSize = FileSizeOf(a->GetFileName());
  a->FOriginalSizeLimit = Max_Size;
  a->FMaxFileSize = std::max(Max_Size, a->FFileSize);
  a->FCluster_offset = FAtoms[static_cast<std::size_t>(Index)]->FCluster_offset;
  FAtoms.insert(FAtoms.begin() + Index, std::move(atom));
  for (std::size_t i = static_cast<std::size_t>(Index) + 1; i < FAtoms.size(); ++i)
    FAtoms[i]->FCluster_offset += a->FFileSize;
  return a;
}

// Closes the gap by moving later atoms down by the removed data size. With sizes 100, 50 and 30,
// removing index 1 moves the last atom from offset 150 to 100.
bool TFileCluster::RemoveFileAtom(int Index)
{
  if (Index < 0 || Index >= Count()) return false;
  const std::int64_t size = FAtoms[static_cast<std::size_t>(Index)]->FFileSize;
  FAtoms.erase(FAtoms.begin() + Index);
  for (std::size_t i = static_cast<std::size_t>(Index); i < FAtoms.size(); ++i)
    FAtoms[i]->FCluster_offset -= size;
  return true;
}

// Falls back to the first atom's folder when no path is set. Builders that call this right after
// Clear have no atoms, so they get FPath as it is.
std::string TFileCluster::GetPath() const
{
  if (FPath.empty() && !FAtoms.empty() && !FAtoms.front()->FFileName.empty())
    return FolderOf(FAtoms.front()->FFileName);
  return FPath;
}

void TFileCluster::SetPath(std::string_view path)
{
  FPath = WithTrailingSlash(path);
}

// Sums the recorded data sizes, not the room reserved, so a freshly laid out writer cluster has
// size 0.
std::int64_t TFileCluster::GetSize() const
{
  std::int64_t total = 0;
  for (const auto& a : FAtoms)
    total += a->FFileSize;
  return total;
}

// One name comes back bare, while several are each put in double quotes and separated by a blank,
// a form that Setfile_names splits again.
std::string TFileCluster::Getfile_names() const
{
  if (FAtoms.empty()) return {};
  if (FAtoms.size() == 1) return FAtoms.front()->FFileName;
  std::string out;
  for (const auto& a : FAtoms) {
    if (!out.empty()) out += ' ';
    out += '"' + a->FFileName + '"';
  }
  return out;
}

void TFileCluster::Setfile_names(std::string_view names)
{
  Clear();
  for (const std::string& name : ExtractNames(names))
    AddFileAtom(name, 0);
}

// The path is copied before the atoms because their stored names may be relative to it. The new
// atoms belong to this cluster and start without streams, and FDeleteOnDestroy is not taken over.
void TFileCluster::Assign(const TFileCluster& source)
{
  if (&source == this) return;
  FPath = source.FPath;
  Clear();
  for (const auto& a : source.FAtoms) {
    auto atom = std::make_unique<TFileAtom>(this);
    a->AssignTo(*atom);
    FAtoms.push_back(std::move(atom));
  }
  FStartsEmpty = source.FStartsEmpty;
}

// Compares full names in order, not sizes or contents. Two different clusters that are both empty
// count as unequal, while a cluster always equals itself.
bool TFileCluster::Equals(const TFileCluster& other) const
{
  if (&other == this) return true;
  if (FAtoms.empty() || FAtoms.size() != other.FAtoms.size()) return false;
  for (std::size_t i = 0; i < FAtoms.size(); ++i)
    if (FAtoms[i]->GetFileName() != other.FAtoms[i]->GetFileName()) return false;
  return true;
}

// Entries of another file system count as present without a lookup. A cluster without atoms gives
// true.
bool TFileCluster::Exists() const
{
  return std::all_of(FAtoms.begin(), FAtoms.end(),
                     [](const auto& a) { return a->FFile ? true : !ExistingFile(a->GetFileName()).empty(); });
}

// Stops at the first file whose size differs and returns its full name; on success changed_file is
// empty. A missing file measures 0 and so counts as changed unless 0 was recorded.
bool TFileCluster::Check(std::string& changed_file) const
{
  changed_file.clear();
  for (const auto& a : FAtoms) {
    const std::string name = a->GetFileName();
    if (FileSizeOf(name) != a->FFileSize) {
      changed_file = name;
      return false;
    }
  }
  return true;
}

// Takes over the sizes found on disk and returns how many atoms differed. Sl may be null;
// otherwise it receives one message for each difference. A missing file stays in the list with
// size 0.
int TFileCluster::Check_and_fix(std::vector<std::string>* Sl)
{
  int repaired = 0;
  for (std::size_t i = 0; i < FAtoms.size(); ++i) {
    TFileAtom& a = *FAtoms[i];
    const std::string name = a.GetFileName();
    const std::int64_t found = FileSizeOf(name);
    if (found == a.FFileSize) continue;
    if (Sl) {
      if (FileExists(name))
        Sl->push_back(SafeFormat(LocalisedText("File \"%s\" changed: expected size %d bytes, got %d."),
                                 {NameOf(name), a.FFileSize, found}) +
                      "\r\n");
      else
        Sl->push_back(
            SafeFormat(LocalisedText("File \"%s\" not found: expected size %d bytes."), {name, a.FFileSize}) +
            "\r\n");
    }
    ++repaired;
    // Later atoms move by the difference, which may be negative: a file recorded with 100 bytes
    // and found with 80 pulls all its successors down by 20.
    const std::int64_t delta = found - a.FFileSize;
    a.FFileSize = found;
    for (std::size_t j = i + 1; j < FAtoms.size(); ++j)
      FAtoms[j]->FCluster_offset += delta;
  }
  return repaired;
}

// Goes on after a failure so that as many files as possible are removed; false means at least one
// was not. The atoms themselves stay in the list.
bool TFileCluster::Delete()
{
  bool all = true;
  for (auto& a : FAtoms)
    if (!a->Delete_File()) all = false;
  return all;
}

// ---- Builders --------------------------------------------------------------------------

void TFileCluster::BuildCluster(std::string_view FirstFile)
{
  const std::string first(FirstFile);
  SetPath(FolderOf(first));
  const std::string ext = AsciiUpper(ExtOf(first));
  // The extension picks the naming scheme to follow. An existing AVI is taken alone, and all else,
  // a missing AVI included, goes to the search for numbered parts.
  if (ext == ".VOB") {
    BuildVobReaderCluster(first);
  } else if (ext == ".AVI" && FileExists(first)) {
    AddFileAtom(first, 0);
  } else {
    BuildTsReaderCluster(first);
  }
}

void TFileCluster::BuildSingleFileCluster(std::string_view aFile)
{
  const std::string file(aFile);
  SetPath(FolderOf(file));
  AddFileAtom(file, 0);
}

// Names that do not exist are skipped silently, so the cluster may hold fewer atoms than the list
// has names, or none.
void TFileCluster::BuildMultiFileCluster(const std::vector<std::string>& FileList)
{
  Clear();
  for (const std::string& name : FileList)
    if (FileExists(std::string(name))) AddFileAtom(name, 0);
}

void TFileCluster::BuildVobReaderCluster(std::string_view FirstFile, IFileSystem* FileSystem)
{
  Clear();
  const std::string first(FirstFile);
  std::string folder = FolderOf(first);
  std::string name = NameOf(first);
  if (folder.empty()) folder = FPath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  // Inside a file system object, a name with no folder or only the root is looked up in the disc's
  // video folder.
  if (FileSystem && (folder.empty() || folder == "/")) folder = "/VIDEO_TS/";

  // The part digit sits at index 7, so 'VTS_01_3.VOB' gives 3. A name without a digit there leaves
  // -1 and is handled as a single file.
  int part = -1;
  if (AsciiUpper(name) == "VIDEO_TS.VOB")
    part = 0;
  else if (name.size() >= 8 && std::isdigit(static_cast<unsigned char>(name[7])))
    part = name[7] - '0';

  auto add_existing = [&](const std::string& full) -> bool {
    if (FileSystem) {
      auto entry = FileSystem->FindFile(full);
      if (!entry) return false;
      AddInterfacedFileAtom(entry, 0);
      return true;
    }
    const std::string found = ExistingFile(full);
    if (found.empty()) return false;
    AddFileAtom(found, 0);
    return true;
  };

  // Part 0 is a menu and has no successors, so one file is enough. On disk the atom is added even
  // when the file is missing, with size 0; within a file system object a missing file leaves the
  // cluster empty.
  if (part <= 0) {
    if (!add_existing(folder + name) && !FileSystem) AddFileAtom(folder + name, 0);
    return;
  }
  // Reading starts at the given part, not at part 1: 'VTS_01_3.VOB' brings parts 3, 4 and so on up
  // to the first gap or part 9. The test on part ends the loop before the character after '9'
  // could be used in a name.
  while (part <= 9 && add_existing(folder + name)) {
    ++name[7];
    ++part;
  }
}

void TFileCluster::BuildVobSetReaderCluster(std::string_view FileSet, bool Menu)
{
  Clear();
  const std::string file(FileSet);
  const std::string folder = FolderOf(file);
  const std::string name = NameOf(file);
  // Takes the set number from any file of the set: 'VTS_02_0.IFO' gives 2. Names without two
  // digits at index 4 and 5 give 0, which means the file of the same name with the extension VOB,
  // so 'VIDEO_TS.IFO' leads to 'VIDEO_TS.VOB'.
  int number = 0;
  if (name.size() >= 6 && std::isdigit(static_cast<unsigned char>(name[4])) &&
      std::isdigit(static_cast<unsigned char>(name[5])))
    number = (name[4] - '0') * 10 + (name[5] - '0');

  auto add_if_exists = [&](const std::string& full) {
    const std::string found = ExistingFile(full);
    if (found.empty()) return false;
    AddFileAtom(found, 0);
    return true;
  };

  if (number == 0) {
    add_if_exists(ChangeExt(folder + name, ".VOB"));
  } else if (Menu) {
    add_if_exists(folder + TitleSetVobName(number, 0));
  } else {
    // The work is done in the loop condition, so the first missing part ends the search and later
    // parts are not looked for.
    for (int part = 1; part <= 9 && add_if_exists(folder + TitleSetVobName(number, part)); ++part) {
    }
  }
}

// Replaces whatever sizes AddFileAtom measured by empty files at fixed distances: three atoms with
// an AtomSize of 100 start at 0, 100 and 200. A position in the range thus maps to a part before
// anything is written.
void TFileCluster::LayOutEmptyAtoms(std::int64_t AtomSize)
{
  std::int64_t offset = 0;
  for (auto& a : FAtoms) {
    a->FFileSize = 0;
    a->FMaxFileSize = AtomSize;
    a->FCluster_offset = offset;
    offset += AtomSize;
  }
  FStartsEmpty = true;
}

// Needs the path to be set beforehand. A menu gets one file; titles get all nine possible parts at
// once, since the final length is not known here.
void TFileCluster::BuildVobWriterCluster(int TitleSet_Number, bool Menu)
{
  Clear();
  const std::string path = GetPath();
  if (Menu) {
    AddFileAtom(path + "VIDEO_TS.VOB", VOB_FILE_SIZE_LIMIT);
  } else {
    for (int part = 1; part <= 9; ++part)
      AddFileAtom(path + TitleSetVobName(TitleSet_Number, part), VOB_FILE_SIZE_LIMIT);
  }
  // What is already on disk is stale: the files are emptied when writing begins.
  LayOutEmptyAtoms(VOB_FILE_SIZE_LIMIT);
}

void TFileCluster::BuildTsReaderCluster(std::string_view FirstFile)
{
  Clear();
  const std::string first(FirstFile);
  AddFileAtom(first, 0);
  const std::string base = ChangeExt(first, "");
  // Two schemes are told apart by their first part: for 'rec.ts' the parts are 'rec.001',
  // 'rec.002' when 'rec.001' exists, otherwise 'rec.ts.001' and so on.
  const std::string prefix = FileExists(base + ".001") ? base : first;
  bool added = false;
  for (int n = 1; n <= 999; ++n) {
    const std::string name = prefix + "." + ZeroPadded(n, 3);
    if (!FileExists(name)) break;
    AddFileAtom(name, 0);
    added = true;
  }
  if (added) return;

  // 'rec.01.ts' brings 'rec.02.ts', 'rec.03.ts', ...
  const std::size_t dot = base.find_last_of('.');
  const std::size_t slash = base.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
  const std::string digits = base.substr(dot + 1);
  // At most nine digits are accepted, so stol cannot overflow a 32-bit long and the 10000 steps
  // below still fit.
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      }))
    return;
  const std::string stem = base.substr(0, dot);
  const std::string ext = ExtOf(first);
  // The width of the given number is kept, so '01' is followed by '02' and '001' by '002'.
  const int width = static_cast<int>(digits.size());
  long value = std::stol(digits);
  for (int guard = 0; guard < 10000; ++guard) {
    const std::string name = stem + "." + ZeroPadded(++value, width) + ext;
    if (!FileExists(name)) break;
    AddFileAtom(name, 0);
  }
}

// The number goes before the extension: 'film.mpg' with k = 0 gives 'film00.mpg'. A name without
// extension gets a closing dot, so 'film' becomes 'film00.'.
std::string TFileCluster::SpannedPartName(std::string_view BaseName, int k)
{
  std::string ext = ExtOf(BaseName);
  if (ext.empty()) ext = ".";
  return ChangeExt(BaseName, ZeroPadded(k, 2) + ext);
}

// FileCount includes the base file, so 3 gives 'film.mpg', 'film00.mpg' and 'film01.mpg'. BaseName
// is a name without folder, as the path is put in front.
void TFileCluster::BuildSpannedWriterFileCluster(std::string_view BaseName, int FileCount,
                                                 std::int64_t BaseSize)
{
  Clear();
  if (FileCount < 1) return;
  const std::string path = GetPath();
  AddFileAtom(path + std::string(BaseName), BaseSize);
  for (int k = 0; k < FileCount - 1; ++k)
    AddFileAtom(path + SpannedPartName(std::string(BaseName), k), BaseSize);
  LayOutEmptyAtoms(BaseSize);
}

void TFileCluster::BuildSpannedReaderFileCluster(std::string_view BaseName)
{
  Clear();
  const std::string base(BaseName);
  const std::string path = GetPath();
  if (!FileExists(path + base)) return;
  AddFileAtom(path + base, 0);

  // The parts this system writes ('film00.mpg') first; the older naming ('film.m00') when
  // there are none of those.
  int added = 0;
  for (int k = 0; k < 100; ++k) {
    const std::string name = path + SpannedPartName(base, k);
    if (!FileExists(name)) break;
    AddFileAtom(name, 0);
    ++added;
  }
  if (added > 0) return;
  std::string e = ExtOf(base);
  // The last two characters of the extension make way for the number: '.mpg' becomes '.m', then
  // 'film.m00'. A shorter extension such as '.ts' leaves just the dot, giving 'film.00'.
  e = e.size() > 2 ? e.substr(0, e.size() - 2) : std::string();
  if (e.empty()) e = ".";
  for (int k = 0; k < 100; ++k) {
    const std::string name = path + ChangeExt(base, e + ZeroPadded(k, 2));
    if (!FileExists(name)) break;
    AddFileAtom(name, 0);
  }
}

// ---- Class functions -------------------------------------------------------------------

std::unique_ptr<TFileCluster> TFileCluster::CreateCluster(std::string_view FirstFile)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(FolderOf(FirstFile));
  c->BuildCluster(FirstFile);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(std::string_view FirstFile)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(FolderOf(FirstFile));
  c->BuildVobReaderCluster(FirstFile);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(std::string_view Path, int Ts_Num, bool Menu_VOB)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(Path);
  c->BuildVobReaderCluster(c->FPath + VobFileName(Ts_Num, Menu_VOB));
  return c;
}

// The path is built from the file system's own root, and the same object is passed on so that the
// parts are looked up there and not on disk.
std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(IFileSystem& FileSystem, int Ts_Num,
                                                             bool Menu_VOB)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(WithTrailingSlash(FileSystem.Root()) + "VIDEO_TS/");
  c->BuildVobReaderCluster(c->FPath + VobFileName(Ts_Num, Menu_VOB), &FileSystem);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobCluster(IFileSystem& FileSystem,
                                                             std::string_view FirstFile)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(FolderOf(FirstFile));
  c->BuildVobReaderCluster(FirstFile, &FileSystem);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobSetReaderCluster(std::string_view Onefile, bool Menu)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(FolderOf(Onefile));
  c->BuildVobSetReaderCluster(Onefile, Menu);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateTsCluster(std::string_view FirstFile)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(FolderOf(FirstFile));
  c->BuildTsReaderCluster(FirstFile);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(std::string_view FileList)
{
  std::vector<std::string> list;
  std::size_t start = 0;
  // The test allows start to equal the size, which is the empty piece after a trailing ';'. It is
  // dropped like other blank pieces, and the next start lies past the end.
  while (start <= FileList.size()) {
    std::size_t end = FileList.find(';', start);
    if (end == std::string_view::npos) end = FileList.size();
    std::string piece = Trimmed(FileList.substr(start, end - start));
    if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"')
      piece = piece.substr(1, piece.size() - 2);
    if (!piece.empty()) list.push_back(piece);
    start = end + 1;
  }
  return CreateMultifileCluster(list);
}

std::unique_ptr<TFileCluster> TFileCluster::CreateMultifileCluster(const std::vector<std::string>& FileList)
{
  auto c = std::make_unique<TFileCluster>();
  // The first listed name sets the common folder, even if that file is then skipped as missing.
  // Absolute names in other folders keep their full form.
  if (!FileList.empty()) c->SetPath(FolderOf(FileList.front()));
  c->BuildMultiFileCluster(FileList);
  return c;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateVobWriterCluster(std::string_view Path, int TitleSet_Number,
                                                                   bool Menu)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(Path);
  c->BuildVobWriterCluster(TitleSet_Number, Menu);
  return c;
}

std::unique_ptr<TStream> TFileCluster::CreateSpannedReaderStream(std::string_view BaseFile)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(FolderOf(BaseFile));
  c->BuildSpannedReaderFileCluster(NameOf(BaseFile));
  // The stream receives ownership of the cluster, so the atoms live on after this function
  // returns.
  return GetReadStream(std::move(c));
}

std::unique_ptr<TStream> TFileCluster::CreateSpannedWriterStream(std::string_view BaseFile,
                                                                 std::int64_t total_size)
{
  auto c = std::make_unique<TFileCluster>();
  c->SetPath(FolderOf(BaseFile));
  // A negative total counts as 0, so there is at least one file. Two limits plus one byte give 3
  // files, and an exact multiple gets one part more than it fills.
  const int count = static_cast<int>(std::max<std::int64_t>(total_size, 0) / SPANNED_PART_SIZE_LIMIT) + 1;
  c->BuildSpannedWriterFileCluster(NameOf(BaseFile), count, SPANNED_PART_SIZE_LIMIT);
  return GetRWStream(std::move(c));
}

// Title set 0 has a single file, so menu makes no difference there. For other sets the menu is
// part 0 and the titles start at part 1.
std::string VobFileName(int title_set, bool menu)
{
  if (title_set == 0) return "VIDEO_TS.VOB";
  return TitleSetVobName(title_set, menu ? 0 : 1);
}

std::vector<std::string> SplitFileList(std::string_view list)
{
  std::vector<std::string> names;
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = list.find('|', from);
    // With no further '|' the count is npos, which takes the rest of the text. After a trailing
    // '|' from equals the size, which substr still accepts and answers with an empty name.
    std::string_view name = list.substr(from, bar == std::string_view::npos ? bar : bar - from);
    const auto b = name.find_first_not_of(" \t\r\n");
    const auto e = name.find_last_not_of(" \t\r\n");
    name = b == std::string_view::npos ? std::string_view() : name.substr(b, e - b + 1);
    // Blanks are trimmed before the quotes, so those inside the quotes survive. The closing quote
    // is optional, and a name that is empty after this is dropped.
    if (!name.empty() && name.front() == '"') {
      name.remove_prefix(1);
      if (!name.empty() && name.back() == '"') name.remove_suffix(1);
    }
    if (!name.empty()) names.emplace_back(name);
    if (bar == std::string_view::npos) break;
    from = bar + 1;
  }
  return names;
}

} // namespace qv
