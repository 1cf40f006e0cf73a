/*
 * Turns SubRip lines into subtitle frames, or only counts the entries when there is no frame list
 * or the stream is discarded. Load decodes the source and hands its lines to LoadLines, a small
 * state machine that pairs an index line with the time line after it and gathers the text below.
 * An entry stays open until the next time line or the end of the input, and only then is it
 * checked, counted or dropped.
 */
#include "subtitles/srt_file.h"

#include "subtitles/text_codepage.h"

#include <algorithm>

namespace qv {

namespace {

// The extension alone decides; the content is not looked at.
int Probe(const std::string&, const std::string& ext, const std::uint8_t*, int)
{
  return ProbeByExtension(TSrtSubtitleFile::ClassInfo(), ext);
}

bool IsIndexLine(const std::string& s)
{
  // Tested as characters and never converted, so a number of any length cannot overflow.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return s.find_first_not_of('0') != std::string::npos; // above 0
}

// Digits only, at most max_digits of them.
bool ReadNumber(std::string_view s, std::size_t& i, int max_digits, int& v)
{
  v = 0;
  int n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < max_digits) {
    v = v * 10 + (s[i] - '0');
    ++i, ++n;
  }
  return n > 0;
}

} // namespace

// ms stays 0 unless the whole text fits. "01:02:03,450" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 450
// = 3723450.
bool ParseSrtTime(std::string_view text, std::int64_t& ms)
{
  ms = 0;
  std::string t = TrimText(text);
  std::replace(t.begin(), t.end(), '.', ',');
  std::size_t i = 0;
  int h = 0, m = 0, s = 0, z = 0;
  if (!ReadNumber(t, i, 2, h) || i >= t.size() || t[i++] != ':') return false;
  if (!ReadNumber(t, i, 2, m) || i >= t.size() || t[i++] != ':') return false;
  if (!ReadNumber(t, i, 2, s)) return false;
  if (i < t.size()) {
    if (t[i++] != ',' || !ReadNumber(t, i, 3, z) || i != t.size()) return false;
  }
  if (h > 23 || m > 59 || s > 59) return false;
  ms = ((std::int64_t(h) * 60 + m) * 60 + s) * 1000 + z;
  return true;
}

const TSubtitleFileClass& TSrtSubtitleFile::ClassInfo()
{
  static const TSubtitleFileClass c{"SubRip (srt)",
                                    SFF_SRT,
                                    true,
                                    "srt",
                                    &Probe,
                                    [](TSubtitleFrameList* fl) -> std::unique_ptr<TAbstractSubtitleFile> {
                                      return std::make_unique<TSrtSubtitleFile>(fl);
                                    }};
  return c;
}

TSrtSubtitleFile::TSrtSubtitleFile(TSubtitleFrameList* FrameList) : TAbstractSubtitleFile(FrameList)
{
  file_type = "SubRip (srt)";
  TypeSettings.GetDefaultSetting()->SetDefault_style(true);
}

bool TSrtSubtitleFile::Load(std::uint32_t aCodePage)
{
  TAbstractSubtitleFile::Load(aCodePage);
  std::vector<std::uint8_t> bytes;
  if (!ReadSource(bytes)) return false;
  // Added only after the source could be read, so a failed read adds no stream here.
  Tinput_stream* st = AddTextStream(true);
  const auto lines = SplitTextLines(DecodeSubtitleText(bytes, aCodePage));
  return LoadLines(lines, *st);
}

bool TSrtSubtitleFile::LoadLines(const std::vector<std::string>& lines, Tinput_stream& st)
{
  const bool building = FFrameList && !st.is_discarded();
  const std::size_t n = lines.size();
  // State 0 waits for the first index line, 1 takes text or the next index line, and 2 is the line
  // right after a time line, which is text even when it is a number. pending counts text lines
  // while no frames are built.
  int state = 0, pending = 0;
  TTextSubtitleFrame* cur = nullptr;
  std::unique_ptr<TAbstractSubtitleFrame> rejected; // refused by the list, still collecting text

  auto finish = [&] {
    if (!cur) return;
    std::string& t = cur->SB;
    // Blank lines alone are no text: such an entry would show an empty subtitle.
    const bool keep = t.find_first_not_of("\r\n") != std::string::npos;
    if (keep) {
      // append ends each line with CR LF, so a kept text has two characters to cut.
      t.resize(t.size() - 2);
      const auto len = std::int64_t(Utf8Length(t));
      // More than a second per character plus two seconds is not believed: 10 characters allow
      // 12000 ms, and beyond that the entry gets 10 * 150 + 800 = 2300 ms.
      if (cur->DurationMs > len * 1000 + 2000) {
        cur->DurationMs = len * 150 + 800;
        ++FInvalid_Entries;
      }
    }
    if (rejected) {
      rejected.reset();
    } else if (keep) {
      ++st.num_entries;
    } else {
      FFrameList->Remove(cur);
    }
    cur = nullptr;
  };

  // The line after an index line; true when it was a time line and is consumed.
  auto time_step = [&](std::size_t i) {
    if (i + 1 >= n) return false;
    const std::string tl = TrimText(lines[i + 1]);
    std::int64_t start = 0, end = 0;
    if (!ParseSrtTime(tl.substr(0, 12), start)) start = 0;
    // The end time follows 12 characters of start time and 5 of " --> ". The size test also keeps
    // substr from throwing on a short line.
    if (tl.size() <= 17 || !ParseSrtTime(tl.substr(17, 12), end)) end = 0;
    if (!(end > 0 && start < end)) return false;
    if (building) {
      finish();
      auto f = std::make_unique<TTextSubtitleFrame>(this);
      f->FromMs = start;
      f->DurationMs = end - start;
      f->Source_Index = 0;
      f->SetStyle(st.Style);
      cur = f.get();
      std::unique_ptr<TAbstractSubtitleFrame> up = std::move(f);
      FFrameList->SortAdd(up);
      // cur still points at the refused frame, so it has to live until finish; otherwise append
      // would write to freed memory.
      if (up) rejected = std::move(up);
    } else {
      if (pending > 0) {
        pending = 0;
        ++st.num_entries;
      }
    }
    duration_from_file = std::max(duration_from_file, end * 1000);
    st.Stream_Duration = duration_from_file;
    state = 2;
    return true;
  };

  auto append = [&](const std::string& s) {
    if (building) {
      if (cur) {
        cur->SB += s;
        cur->SB += "\r\n";
      }
    } else if (!s.empty()) {
      ++pending;
    }
  };

  std::size_t i = 0;
  while (i < n) {
    const std::string s = TrimText(lines[i]);
    std::size_t next = i + 1;
    switch (state) {
    case 0:
      if (IsIndexLine(s)) {
        state = 1;
        if (time_step(i)) next = i + 2;
      }
      break;
    case 1:
      if (IsIndexLine(s)) {
        if (time_step(i)) next = i + 2;
      } else {
        append(s);
      }
      break;
    default:
      if (!s.empty()) append(s);
      state = 1;
      break;
    }
    i = next;
    // No time line can follow the last line, so it is taken as text even when it is a number.
    if (state != 0 && i + 1 >= n) state = 2;
  }
  if (building) {
    finish();
  } else if (pending > 0) {
    ++st.num_entries;
  }
  return Loaded();
}

} // namespace qv
