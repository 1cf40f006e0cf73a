/*
 * Holds what the subtitle readers share: finding and reading the source, keeping the stream list
 * and its entry counts, and passing language and script size on. BuildFrameList stores the target
 * list and calls the virtual Load, so a derived reader's parsing runs from there. ReadSource
 * supplies the bytes, from Memory_Stream if that holds data and from file_name otherwise. The free
 * functions at the top do the plain file and name work.
 */
#include "subtitles/subtitle_file.h"

#include "foundation/iso639.h"
#include "foundation/utils.h"
#include "project/language_names.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sys/stat.h>

namespace qv {

// Both sides are lower-cased, so "SRT" matches a list holding "srt". An empty extension is turned
// away first because find would report it at position 0 of every list.
int ProbeByExtension(const TSubtitleFileClass& cls, const std::string& FileExt)
{
  if (FileExt.empty()) return 0;
  return AsciiLower(cls.default_extension).find(AsciiLower(FileExt)) != std::string::npos ? 50 : 0;
}

// Directories and other non-regular files give -1 as well, just like a missing name.
std::int64_t FileSizeOf(const std::string& name)
{
  struct stat st
  {
  };
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return std::int64_t(st.st_size);
}

// An empty file succeeds with no bytes. A read that falls short of the expected size fails and
// leaves bytes empty, so no partial content gets out.
bool ReadWholeFile(const std::string& name, std::vector<std::uint8_t>& bytes, std::size_t max_bytes)
{
  bytes.clear();
  std::ifstream f(name, std::ios::binary);
  if (!f) return false;
  const std::int64_t size = FileSizeOf(name);
  if (size < 0) return false;
  const std::size_t n = std::min<std::size_t>(std::size_t(size), max_bytes);
  bytes.resize(n);
  if (n > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n))) {
    bytes.clear();
    return false;
  }
  return true;
}

// A dot before the last slash belongs to a folder: "/a.b/movie" gets ext appended. The old dot is
// cut off too, so ext has to bring its own: "movie.idx" with ".sub" gives "movie.sub".
std::string ChangeFileExt(const std::string& name, const std::string& ext)
{
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ext;
  return name.substr(0, dot) + ext;
}

TAbstractSubtitleFile::TAbstractSubtitleFile(TSubtitleFrameList* FrameList)
    : TBase_av_file(nullptr), FFrameList(FrameList),
      FStreams(this, [](Collection* c) { return std::make_unique<Tinput_stream>(c); })
{
  // Exactly three characters are taken, so the code needs no terminating zero.
  fdefault_language = std::string(Iso639ForUserLocale()->Iso639_2, 3);
  if (Iso639ForUserLocale() == Iso639Unspecified()) fdefault_language.clear();
  av_file_type = AVF_SUBTITLE;
}

TAbstractSubtitleFile::~TAbstractSubtitleFile() = default;

void TAbstractSubtitleFile::PostDecoded(const TAVSubtitle& subtitle, int stream_id,
                                        std::int64_t from_ms) const
{
  if (FPostbox && FPostbox->Enabled()) FPostbox->PostSubtitle(subtitle, stream_id, from_ms);
}

void TAbstractSubtitleFile::AssignTo(CollectionItem& dest) const
{
  TBase_av_file::AssignTo(dest);
  if (auto* f = dynamic_cast<Tinput_file*>(&dest)) f->streams.Assign(FStreams);
}

std::string TAbstractSubtitleFile::getstream_info_value(int type) const
{
  // Types 100 to 149 address a stream by number: 102 asks for stream 2. The answer is its total
  // shift divided by 1000, without the fraction, or empty text when there is no such stream.
  if (type >= 100 && type < 150) {
    if (auto* s = FStreams.segment_stream(type - 100))
      return std::to_string((s->Pts_Offset + s->delay) / 1000);
    return {};
  }
  return TBase_av_file::getstream_info_value(type);
}

// Memory_Stream is left alone, so Loaded() stays true for a source held in memory.
void TAbstractSubtitleFile::Clear()
{
  FInvalid_Entries = 0;
  FBuilt_entries = 0;
  FStreams.Clear();
  file_name.clear();
}

bool TAbstractSubtitleFile::Load(std::uint32_t)
{
  duration_from_file = 0;
  for (int i = 0; i < FStreams.Count(); ++i)
    FStreams.segment_stream(i)->num_entries = 0;
  return false;
}

// A file of 0 bytes counts as absent, so ReadSource refuses it although ReadWholeFile would accept
// it.
bool TAbstractSubtitleFile::AllFileExists() const
{
  return FileSizeOf(file_name) > 0;
}

bool TAbstractSubtitleFile::ContainsFile(const std::string& afileName) const
{
  return SameTextAscii(afileName, file_name);
}

int TAbstractSubtitleFile::GetFileList(std::vector<std::string>* L) const
{
  if (L) {
    L->clear();
    L->push_back(file_name);
  }
  return 1;
}

// The list is not owned, and the pointer stays set after the call.
bool TAbstractSubtitleFile::BuildFrameList(TSubtitleFrameList* Fl, std::uint32_t aCodePage)
{
  FFrameList = Fl;
  return Load(aCodePage);
}

int TAbstractSubtitleFile::Tot_Entries() const
{
  int n = 0;
  for (int i = 0; i < FStreams.Count(); ++i)
    n += FStreams.segment_stream(i)->num_entries;
  return n;
}

// A two-letter code without a known three-letter form is kept as given.
void TAbstractSubtitleFile::Setdefault_language(const std::string& v)
{
  if (v.size() == 2) {
    const std::string c3 = Iso639Code3Str(v);
    fdefault_language = c3.empty() ? v : c3;
  } else {
    fdefault_language = v;
  }
}

// Each style is passed its own current height, so only the width changes. The styles receive v
// narrowed to 16 bits, so keep it within 32767.
void TAbstractSubtitleFile::SetPlayResX(int v)
{
  FPlayResX = v;
  for (int i = 0; i < TypeSettings.Count(); ++i) {
    auto* s = TypeSettings.Settings(i);
    s->ScaleRenderResolution(int(std::int16_t(v)), int(std::int16_t(s->RenderResY)));
  }
}

void TAbstractSubtitleFile::SetPlayResY(int v)
{
  FPlayResY = v;
  for (int i = 0; i < TypeSettings.Count(); ++i) {
    auto* s = TypeSettings.Settings(i);
    s->ScaleRenderResolution(int(std::int16_t(s->RenderResX)), int(std::int16_t(v)));
  }
}

bool TAbstractSubtitleFile::ReadSource(std::vector<std::uint8_t>& bytes, std::size_t max_bytes) const
{
  if (!Memory_Stream.empty()) {
    bytes.assign(Memory_Stream.begin(),
                 Memory_Stream.begin() + std::ptrdiff_t(std::min(max_bytes, Memory_Stream.size())));
    return true;
  }
  if (!AllFileExists()) return false;
  return ReadWholeFile(file_name, bytes, max_bytes);
}

// A file has at most one stream from here: an existing first stream is returned untouched, and
// set_dest_index then has no effect. The cast relies on the factory given to FStreams in the
// constructor.
Tinput_stream* TAbstractSubtitleFile::AddTextStream(bool set_dest_index)
{
  if (FStreams.Count() > 0) return FStreams.segment_stream(0);
  auto* s = static_cast<Tinput_stream*>(FStreams.Add());
  s->language = fdefault_language;
  s->st_stream_type = 3;
  s->st_codec_id = 0x17002; // text subtitles
  s->description = LanguageEnglishName(s->language);
  s->Copy = true;
  if (set_dest_index) s->dest_stream_index = 32;
  return s;
}

} // namespace qv
