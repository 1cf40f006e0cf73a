/*
 * Reads subtitles made of an index text and a companion file of picture data. Load decodes the
 * index and hands it line by line to IndexLine, which matches a key and stores a setting, picks
 * the current stream or passes a time stamp on to Timestamp. Line order matters, since a time
 * stamp belongs to the stream chosen by the last "id" line before it. With a frame list,
 * GatherUnit then collects the picture unit from the .sub file, which Load keeps open only while
 * it walks the lines. Without one, only the streams' counts and durations are gathered.
 */
#include "subtitles/vobsub_file.h"

#include "foundation/iso639.h"
#include "foundation/utils.h"
#include "project/language_names.h"
#include "subtitles/text_codepage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace qv {

namespace {

// Size of one DVD sector, and so of one pack; GatherUnit reads the .sub file in whole blocks of
// this size.
constexpr std::size_t kPack = 2048;

// Judges by content alone: both names are ignored, and a negative size counts as no data. The
// result is 100 for a match and 0 otherwise.
int Probe(const std::string&, const std::string&, const std::uint8_t* data, int size)
{
  // The text is searched as a zero-terminated string.
  const std::size_t n = std::size_t(std::max(size, 0));
  const auto* end = std::find(data, data + n, std::uint8_t(0));
  const std::string_view s(reinterpret_cast<const char*>(data), std::size_t(end - data));
  return s.find("VobSub index file") != std::string_view::npos ? 100 : 0;
}

// substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view s, std::string_view p)
{
  return s.substr(0, p.size()) == p;
}

// The whole trimmed text must be a number: "12" gives 12, while "12ms", an empty text or a value
// beyond 64 bits gives def. The plus sign is stepped over because from_chars does not accept one.
std::int64_t ReadInt(std::string_view v, std::int64_t def = 0)
{
  const std::string t = TrimText(v);
  std::int64_t x = 0;
  const char* b = t.data();
  if (!t.empty() && t[0] == '+') ++b;
  const auto r = std::from_chars(b, t.data() + t.size(), x);
  return (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) ? x : def;
}

// Sixteen digits are what 64 bits can hold; longer text gives def, as does a "0x" prefix. A value
// with its top bit set comes back negative, and Timestamp rejects negative positions.
std::int64_t ReadHex(std::string_view v, std::int64_t def)
{
  const std::string t = TrimText(v);
  std::uint64_t x = 0;
  if (t.empty() || t.size() > 16) return def;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), x, 16);
  return (r.ec == std::errc() && r.ptr == t.data() + t.size()) ? std::int64_t(x) : def;
}

bool UpperContainsOn(std::string_view v)
{
  return AsciiUpper(v).find("ON") != std::string::npos;
}

// "X<sep>Y": X before sep, Y up to 3 characters after it; false when sep is missing or first.
bool SplitPair(std::string_view v, char sep, std::int64_t& a, std::int64_t& b)
{
  const std::size_t p = v.find(sep);
  if (p == std::string_view::npos || p == 0) return false;
  // A half that is not a number becomes 0 and the call still succeeds: "720x480" gives 720 and
  // 480, "720x" gives 720 and 0.
  a = ReadInt(v.substr(0, p));
  b = ReadInt(v.substr(p + 1, 3));
  return true;
}

// A list of RRGGBB items repeated cyclically over count entries.
template <std::size_t N> void ReadColours(std::string_view v, std::array<std::array<std::uint8_t, 4>, N>& out)
{
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  while (true) {
    const std::size_t c = v.find(',', pos);
    if (c == std::string_view::npos) {
      // Even an empty text yields one item here, so the modulo below never divides by zero. Two
      // items A,B over four entries give A, B, A, B.
      items.push_back(v.substr(pos, 16));
      break;
    }
    items.push_back(v.substr(pos, c - pos));
    pos = c + 1;
  }
  for (std::size_t i = 0; i < N; ++i) {
    // "FF8000" becomes 255, 128, 0 with alpha 255; an unreadable item becomes black.
    const auto x = std::uint32_t(ReadHex(items[i % items.size()], 0));
    out[i] = {std::uint8_t(x >> 16), std::uint8_t(x >> 8), std::uint8_t(x), 255};
  }
}

std::uint16_t BE16(const std::uint8_t* p)
{
  return std::uint16_t(p[0] << 8 | p[1]);
}

} // namespace

// Converts video-range luma and colour differences; entry[0] is not used, and Cr comes before Cb.
// Y 235 with both differences at 128 gives 1.164 * 219 = 254.9, so 255 in all three channels.
// Clamping happens on the double, because converting an out-of-range one to a byte is undefined.
void YCrCbToRGB(const std::uint8_t entry[4], std::uint8_t rgb[3])
{
  const double y = 1.164 * (entry[1] - 16), cr = entry[2] - 128.0, cb = entry[3] - 128.0;
  auto clamp = [](double v) { return std::uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
  rgb[0] = clamp(y + 1.596 * cr);
  rgb[1] = clamp(y - 0.813 * cr - 0.392 * cb);
  rgb[2] = clamp(y + 2.017 * cb);
}

// Needs three colons to read a clock time; with fewer, the whole text is taken as milliseconds, or
// 0 if it is no number. "01:02:03:456" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 456 = 3723456.
std::int64_t VobSubTimeToMs(std::string_view v)
{
  std::size_t c[3];
  std::size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    c[k] = v.find(':', pos);
    if (c[k] == std::string_view::npos) return ReadInt(v);
    pos = c[k] + 1;
  }
  // The milliseconds end at a comma, so Timestamp can pass its whole value: "00:00:01:500,
  // filepos: 0" gives 1500.
  const std::size_t comma = v.find(',', c[2] + 1);
  const std::int64_t hh = std::int16_t(ReadInt(v.substr(0, c[0])));
  const std::int64_t mm = std::int16_t(ReadInt(v.substr(c[0] + 1, c[1] - c[0] - 1)));
  // Seconds are taken to 32 bits, so that any time read fits the milliseconds' 64.
  const std::int64_t ss =
      std::clamp<std::int64_t>(ReadInt(v.substr(c[1] + 1, c[2] - c[1] - 1)), INT32_MIN, INT32_MAX);
  const std::int64_t ms = std::int16_t(ReadInt(
      v.substr(c[2] + 1, comma == std::string_view::npos ? std::string_view::npos : comma - c[2] - 1)));
  return ((hh * 60 + mm) * 60 + ss) * 1000 + ms;
}

const TSubtitleFileClass& TSubIdxSubtitleFile::ClassInfo()
{
  // Built on the first call and shared from then on, so the returned reference stays valid for the
  // rest of the run.
  static const TSubtitleFileClass c{"VOBSUB (sub/idx)",
                                    SFF_SUBIDX,
                                    false,
                                    "sub;idx",
                                    &Probe,
                                    [](TSubtitleFrameList* fl) -> std::unique_ptr<TAbstractSubtitleFile> {
                                      return std::make_unique<TSubIdxSubtitleFile>(fl);
                                    }};
  return c;
}

TSubIdxSubtitleFile::TSubIdxSubtitleFile(TSubtitleFrameList* FrameList) : TAbstractSubtitleFile(FrameList)
{
  file_type = "VOBSUB (sub/idx)";
  ResetSettings();
}

void TSubIdxSubtitleFile::ResetSettings()
{
  FScale = {};
  FOrigin = {};
  FAlpha = 255;
  FSmooth = true;
  FFadeInMs = FFadeOutMs = 50;
  FTime_Offset_Ms = 0;
  FForced_Subs = false;
  FCustom_Colors = false;
  FTransport_idx = {};
  FColors = {};
  FLangIdx = 0;
  // The pointer refers to an entry of FStreams and must not outlive it.
  FCurrent_Stream = nullptr;
}

void TSubIdxSubtitleFile::Clear()
{
  TAbstractSubtitleFile::Clear();
  ResetSettings();
}

bool TSubIdxSubtitleFile::AllFileExists() const
{
  // An empty file counts as missing. Swapping the extension lets file_name name either half of the
  // pair.
  return FileSizeOf(ChangeFileExt(file_name, ".sub")) > 0 && FileSizeOf(ChangeFileExt(file_name, ".idx")) > 0;
}

bool TSubIdxSubtitleFile::ContainsFile(const std::string& afileName) const
{
  // Both names get the same extension first, so "a.idx" and "a.sub" match the same pair.
  return SameTextAscii(ChangeFileExt(afileName, ".sub"), ChangeFileExt(file_name, ".sub"));
}

int TSubIdxSubtitleFile::GetFileList(std::vector<std::string>* L) const
{
  // A null list is allowed, for a caller that only wants the count.
  if (L) {
    L->clear();
    L->push_back(ChangeFileExt(file_name, ".sub"));
    L->push_back(ChangeFileExt(file_name, ".idx"));
  }
  return 2;
}

bool TSubIdxSubtitleFile::Load(std::uint32_t aCodePage)
{
  TAbstractSubtitleFile::Load(aCodePage);
  FCurrent_Stream = nullptr;
  // Index data held in memory replaces the .idx file, so the check for files on disk is skipped. A
  // frame list still needs the .sub file, which is opened further down.
  if (Memory_Stream.empty() && !AllFileExists()) return false;

  // Sixteen entries of four bytes fill the palette and nothing else; such data never reaches
  // IndexLine.
  if (Memory_Stream.size() == 64) { // a raw colour lookup table
    std::uint8_t rgba[64];
    for (int i = 0; i < 16; ++i) {
      YCrCbToRGB(&Memory_Stream[std::size_t(4 * i)], &rgba[4 * i]);
      rgba[4 * i + 3] = 0;
    }
    Finternal_Palette.load_RGBA(rgba);
    FHave_Palette = true;
    return true;
  }

  std::vector<std::uint8_t> bytes;
  if (!Memory_Stream.empty())
    bytes = Memory_Stream;
  else if (!ReadWholeFile(ChangeFileExt(file_name, ".idx"), bytes))
    return false;

  if (FFrameList) {
    const std::string sub = ChangeFileExt(file_name, ".sub");
    SubH.open(sub, std::ios::binary);
    if (!SubH) return false;
    FSubSize = FileSizeOf(sub);
    // Forgetting earlier positions lets a second Load gather the same units again.
    FGathered_Pos.clear();
    FGathered_Bytes = 0;
  }
  for (const auto& raw : SplitTextLines(DecodeSubtitleText(bytes, 0)))
    IndexLine(TrimText(raw));
  if (SubH.is_open()) SubH.close();
  // Reads in GatherUnit may have left error bits behind; they are dropped along with the file.
  SubH.clear();
  return Loaded();
}

// The first key that the line starts with wins, with case respected, and its place in kKeys is the
// case number below. The table and the switch must therefore change together. Comment lines and
// unknown keys match nothing and are skipped.
void TSubIdxSubtitleFile::IndexLine(const std::string& line)
{
  static constexpr std::string_view kKeys[] = {
      "size",        "org",         "scale",   "alpha",         "smooth",  "fadein/out", "align",
      "time offset", "forced subs", "palette", "custom colors", "langidx", "id",         "timestamp"};
  int key = -1;
  for (int k = 0; k < int(std::size(kKeys)); ++k)
    if (StartsWith(line, kKeys[k])) {
      key = k;
      break;
    }
  if (key < 0) return;
  const std::size_t colon = line.find(':');
  // Only the first colon separates key from value, so the colons inside a time survive.
  const std::string value =
      colon == std::string::npos ? std::string() : TrimText(std::string_view(line).substr(colon + 1, 255));
  std::int64_t a = 0, b = 0;
  switch (key) {
  case 0: // size
    // A malformed size leaves the earlier one in place, whereas a malformed origin is reset to
    // 0,0.
    if (SplitPair(value, 'x', a, b)) {
      SetPlayResX(int(std::clamp<std::int64_t>(a, 0, 32767)));
      SetPlayResY(int(std::clamp<std::int64_t>(b, 0, 32767)));
    }
    break;
  case 1: // org
    if (SplitPair(value, ',', a, b))
      FOrigin = {int(a), int(b)};
    else
      FOrigin = {};
    break;
  case 2: { // scale
    const std::size_t comma = value.find(',');
    std::size_t pct = value.find('%');
    // "100%, 50%" gives x 100 and y 50; "100%" alone uses 100 for both.
    const std::size_t xend = pct != std::string::npos ? pct : comma;
    FScale.x = int(ReadInt(std::string_view(value).substr(0, xend)));
    if (comma == std::string::npos) {
      FScale.y = FScale.x;
    } else {
      const std::string_view rest = std::string_view(value).substr(comma + 1);
      FScale.y = int(ReadInt(rest.substr(0, rest.find('%'))));
    }
    break;
  }
  case 3: { // alpha
    const std::size_t pct = value.find('%');
    if (pct != std::string::npos) {
      // 2.55 held slightly low, so 50% gives 127.
      const double v = double(ReadInt(std::string_view(value).substr(0, pct))) * 2.5499999999999998;
      FAlpha = std::uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0));
    } else {
      // Without a percent sign the number is the alpha level itself, held to 0..255.
      FAlpha = std::uint8_t(std::clamp<std::int64_t>(ReadInt(value), 0, 255));
    }
    break;
  }
  case 4:
    FSmooth = UpperContainsOn(value);
    break;
  case 5:
    // A single number is the fade-in alone: "50" gives 50 and 0.
    if (!SplitPair(value, ',', a, b)) a = ReadInt(value), b = 0;
    FFadeInMs = int(a), FFadeOutMs = int(b);
    break;
  case 6:
    break; // align
  case 7:
    // Only kept as a setting; Timestamp stores its start times without adding it.
    FTime_Offset_Ms = VobSubTimeToMs(value);
    break;
  case 8:
    FForced_Subs = UpperContainsOn(value);
    break;
  case 9: { // palette
    ReadColours(value, FInt_RGB);
    std::uint8_t rgba[64];
    for (int i = 0; i < 16; ++i)
      std::memcpy(&rgba[4 * i], FInt_RGB[std::size_t(i)].data(), 4);
    Finternal_Palette.load_RGBA(rgba);
    FHave_Palette = true;
    break;
  }
  case 10: { // custom colors
    FCustom_Colors = UpperContainsOn(value.substr(0, value.find(',')));
    const std::size_t t = value.find("tridx:");
    if (t != std::string::npos) {
      const std::string_view rest = std::string_view(value).substr(t + 6);
      // Each hexadecimal digit fills one entry, the first digit first: "0123" gives 0, 1, 2, 3.
      // The fallback 4096 is hexadecimal 1000, so an unreadable value gives 1, 0, 0, 0.
      const auto tr = std::uint64_t(ReadHex(rest.substr(0, rest.find(',')), 4096));
      for (int k = 0; k < 4; ++k)
        FTransport_idx[std::size_t(k)] = std::uint8_t((tr >> (12 - 4 * k)) & 0xF);
    }
    const std::size_t c = value.find("colors:");
    if (c != std::string::npos) ReadColours(std::string_view(value).substr(c + 7), FColors);
    break;
  }
  case 11:
    FLangIdx = int(ReadInt(value));
    break;
  case 12: { // id
    const std::string lang2 = value.substr(0, 2);
    // The number sits at a fixed place: in "en, index: 12" it starts at character 11. The mask
    // keeps it within 0..31, and a shorter value means track 0.
    const int track =
        int(ReadInt(value.size() > 11 ? std::string_view(value).substr(11, 2) : std::string_view())) & 31;
    Tinput_stream* st = nullptr;
    // A repeated id goes back to its existing stream, which keeps the language it was first given.
    for (int i = 0; i < FStreams.Count() && !st; ++i)
      if (FStreams.segment_stream(i)->stream_index == track) st = FStreams.segment_stream(i);
    if (!st) {
      st = static_cast<Tinput_stream*>(FStreams.Add());
      st->stream_index = track;
      st->st_stream_type = 3;
      st->st_codec_id = 0x17000; // DVD sub-pictures
      st->language = lang2.size() == 2 ? Iso639Code3Str(lang2) : std::string();
      st->description = LanguageEnglishName(lang2);
      st->Copy = true;
    }
    FCurrent_Stream = st;
    break;
  }
  case 13:
    Timestamp(value);
    break;
  default:
    break;
  }
}

// A line is dropped when no "id" line came before it, when its hexadecimal file position is
// missing or unreadable, or when either number is negative.
void TSubIdxSubtitleFile::Timestamp(const std::string& value)
{
  if (!FCurrent_Stream) return;
  const std::size_t fp = value.find("filepos:");
  const std::int64_t pos =
      fp == std::string::npos ? -1 : ReadHex(std::string_view(value).substr(fp + 8, 32), -1);
  const std::int64_t start = VobSubTimeToMs(value);
  if (pos < 0 || start < 0) return;
  if (FFrameList) {
    auto f = std::make_unique<TSubIdxSubtitleFrame>(this);
    f->FFilePos = pos;
    f->FromMs = start;
    // The index line carries a start only, so no duration can be set here.
    f->DurationMs = 0;
    f->Source_Index = std::uint8_t(FCurrent_Stream->Index());
    f->FStyle = FCurrent_Stream->Style;
    // A frame whose unit cannot be gathered is discarded, but the line still counts in the
    // stream's totals below, just as it does without a frame list.
    if (GatherUnit(*f)) {
      std::unique_ptr<TAbstractSubtitleFrame> up = std::move(f);
      FFrameList->SortAdd(up);
    }
  }
  // Held in microseconds and reaching one second past the start: a start of 1500 ms gives 2500000.
  duration_from_file = std::max(duration_from_file, start * 1000 + 1000000);
  ++FCurrent_Stream->num_entries;
  FCurrent_Stream->Stream_Duration = std::max(FCurrent_Stream->Stream_Duration, start * 1000);
}

// The first pack fixes the sub-stream id and the unit's length; later packs add their payload if
// they carry the same id, until the length is reached. On success the buffer passes to the frame,
// and on every other way out it is freed here.
bool TSubIdxSubtitleFile::GatherUnit(TSubIdxSubtitleFrame& f)
{
  if (!SubH.is_open() || f.FFilePos >= FSubSize) return false;
  // The position is noted before anything is read, so a unit that fails once is not tried again
  // during this load.
  if (!FGathered_Pos.insert(f.FFilePos).second) return false;
  // An earlier read past the end leaves the stream failed, and neither the seek nor the reads
  // would work until that is cleared.
  SubH.clear();
  SubH.seekg(std::streamoff(f.FFilePos));
  std::uint8_t block[kPack];
  int stream_id = -1;
  std::size_t total = 0, have = 0;
  std::uint8_t* data = nullptr;
  std::int64_t block_pos = f.FFilePos;
  while (true) {
    if (!SubH.read(reinterpret_cast<char*>(block), kPack)) break;
    // Pack header, then one private-stream-1 PES packet.
    const std::size_t pes = 14 + (block[13] & 7);
    if (pes + 9 >= kPack) break;
    // The packet's length field counts from behind its first 6 bytes; the end is capped so that no
    // copy leaves the block.
    const std::size_t pes_end = std::min<std::size_t>(pes + 6 + BE16(block + pes + 4), kPack);
    // Byte 8 of the packet gives the length of its optional header. With the packet at 14 and 5
    // such bytes, the id is at 14 + 9 + 5 = 28.
    const std::size_t id_at = pes + 9 + block[pes + 8];
    if (id_at >= kPack) break;
    const int id = block[id_at];
    std::size_t from = id_at + 1;
    if (stream_id < 0) {
      if (from + 2 > pes_end) break;
      stream_id = id;
      // The length includes its own two bytes, so they are copied too: from is not moved past
      // them.
      total = BE16(block + from);
      // The unit must fit in what the file still holds from here on.
      if (total == 0 || FSubSize - (block_pos + std::int64_t(from)) < std::int64_t(total)) break;
      if (FGathered_Bytes + std::int64_t(total) > FSubSize) break;
      FGathered_Bytes += std::int64_t(total);
      // libavcodec expects zeroed padding behind the data it decodes.
      data = static_cast<std::uint8_t*>(av_mallocz(total + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!data) break;
    }
    if (id == stream_id && from < pes_end) {
      // Capping at what is still missing keeps the copy inside the buffer when the last packet
      // holds more than the unit needs.
      const std::size_t n = std::min(pes_end - from, total - have);
      std::memcpy(data + have, block + from, n);
      have += n;
    }
    if (have == total) {
      f.SetData(data, int(total));
      return true;
    }
    block_pos += std::int64_t(kPack);
  }
  // Some exits come before the allocation; freeing a null pointer does nothing.
  av_free(data);
  return false;
}

} // namespace qv
