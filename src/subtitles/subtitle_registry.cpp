/*
 * Picks a subtitle reader by content and loads it. The start of the file goes to the registered
 * classes' probes in order, the highest score above zero wins, and the winner's create function
 * makes the reader, which gets its language, streams and file name before Load. Classes are held
 * as plain pointers, so a class object must outlive its registration. The GAB2 parser does not use
 * the registry: it reads the packet header itself and feeds the text to a SubRip reader from
 * memory.
 */
#include "subtitles/subtitle_registry.h"

#include "subtitles/opensub_file.h"
#include "subtitles/srt_file.h"
#include "subtitles/ssa_file.h"
#include "subtitles/text_codepage.h"
#include "subtitles/vobsub_file.h"

#include <algorithm>
#include <cstdio>

namespace qv {

TSubtitleCollection& TSubtitleCollection::Instance()
{
  // Runs once, on first use; later registrations go behind these four and lose ties to them.
  static TSubtitleCollection* c = [] {
    static TSubtitleCollection g;
    g.Register_Class(TSubIdxSubtitleFile::ClassInfo());
    g.Register_Class(TSSaSubtitleFile::ClassInfo());
    g.Register_Class(TOpenSubtitleFile::ClassInfo());
    g.Register_Class(TSrtSubtitleFile::ClassInfo());
    return &g;
  }();
  return *c;
}

void RegisterSubtitleFileClass(const TSubtitleFileClass& cls)
{
  TSubtitleCollection::Instance().Register_Class(cls);
}

// A class already listed keeps its place, so probing never meets it twice; unregistering moves
// later indexes down by one.
int TSubtitleCollection::Register_Class(const TSubtitleFileClass& cls)
{
  auto it = std::find(classes_.begin(), classes_.end(), &cls);
  if (it != classes_.end()) return int(it - classes_.begin());
  classes_.push_back(&cls);
  return int(classes_.size()) - 1;
}

bool TSubtitleCollection::Unregister_Class(const TSubtitleFileClass& cls)
{
  auto it = std::find(classes_.begin(), classes_.end(), &cls);
  if (it == classes_.end()) return false;
  classes_.erase(it);
  return true;
}

const TSubtitleFileClass* TSubtitleCollection::Get_Class(const std::string& FileName) const
{
  if (classes_.empty()) return nullptr;
  const std::int64_t size = FileSizeOf(FileName);
  if (size <= 0) return nullptr;
  std::vector<std::uint8_t> buf;
  if (!ReadWholeFile(FileName, buf, 2047)) return nullptr;
  const int n = int(buf.size());
  // n is taken before this zero is added, so a probe gets a terminated buffer but the count of
  // file bytes alone.
  buf.push_back(0);
  std::string ext;
  const std::size_t sep = FileName.rfind('/');
  const std::size_t dot = FileName.find_last_of('.');
  // The dot must follow the last slash: a.b/movie has no extension, dir/x.srt gives srt.
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) ext = FileName.substr(dot + 1);

  const TSubtitleFileClass* best = nullptr;
  int best_score = 0;
  for (const auto* cls : classes_) {
    const int score = cls->probe(FileName, ext, buf.data(), n);
    // Strictly greater: an equal score leaves the earlier class in place, and 0 never selects one.
    if (score > best_score) {
      best = cls;
      best_score = score;
      if (score >= 100) break;
    }
  }
  return best;
}

std::unique_ptr<TAbstractSubtitleFile> TSubtitleCollection::Get_Instance(const std::string& FileName,
                                                                         const std::string& language,
                                                                         std::uint32_t aCodePage,
                                                                         TSubtitleFrameList* FrameList,
                                                                         const Tinput_streams* Streams) const
{
  const TSubtitleFileClass* cls = Get_Class(FileName);
  if (!cls) return nullptr;
  auto f = cls->create(FrameList);
  f->Setdefault_language(language);
  if (Streams) f->SetStreams(*Streams);
  f->file_name = FileName;
  f->Load(aCodePage);
  // The frames are walked from the end, so a removal does not shift those still to be visited.
  if (!f->Loaded()) {
    // Frames it may have added must not point at it any more.
    if (FrameList)
      for (int i = FrameList->Count() - 1; i >= 0; --i)
        if (FrameList->frame(i)->Parent() == f.get()) FrameList->Remove(FrameList->frame(i));
    return nullptr;
  }
  return f;
}

bool ParseGab2SubtitlePacket(const std::uint8_t* Data, int Size, std::unique_ptr<TSubtitleFrameList>& List)
{
  List.reset();
  static constexpr std::uint8_t kHead[7] = {'G', 'A', 'B', '2', 0, 2, 0};
  if (!Data || Size <= 17 || !std::equal(kHead, kHead + 7, Data)) return false;
  auto le32 = [&](int at) {
    return std::uint32_t(Data[at]) | std::uint32_t(Data[at + 1]) << 8 | std::uint32_t(Data[at + 2]) << 16 |
           std::uint32_t(Data[at + 3]) << 24;
  };
  const std::int64_t N = le32(7);
  // 64-bit sums keep a huge N from wrapping. With Size 30, N may be at most 13, which puts the
  // text at 30 with nothing present.
  if (std::int64_t(Size) - 11 < N + 6) return false;
  std::string name = Utf16ToUtf8(std::span<const std::uint8_t>(Data + 11, std::size_t(N)), false);
  while (!name.empty() && name.back() == '\0')
    name.pop_back();
  const int text_at = int(17 + N);
  const std::int64_t L = le32(int(13 + N));
  const std::int64_t present = std::int64_t(Size) - text_at;
  if (present < L)
    std::fprintf(stderr, "incomplete txts packet: expected %lld, got %lld\n", (long long)L,
                 (long long)present);
  const std::size_t take = std::size_t(std::max<std::int64_t>(0, std::min(L, present)));
  // The language name is not needed: the text itself says how it is encoded.
  (void)name;

  auto list = std::make_unique<TSubtitleFrameList>();
  bool ok = false;
  {
    TSrtSubtitleFile srt(list.get());
    srt.Memory_Stream.assign(Data + text_at, Data + text_at + take);
    ok = srt.Load(0);
    // The frames outlive srt, which ends with this block, so their links to it are cut first.
    list->DetachParents();
  }
  if (!ok || list->Count() == 0) return false;
  List = std::move(list);
  return true;
}

} // namespace qv
