/*
 * Reads subtitles timed in frame numbers and turns them into timed text frames. Detection and
 * loading both decode the bytes, split them into lines and use the same line parser; detection
 * tests the first non-empty line, loading walks through the whole list. Load keeps a running frame
 * length in microseconds that a rate line replaces, so a rate affects the lines after it and their
 * order matters.
 */
#include "subtitles/opensub_file.h"

#include "subtitles/text_codepage.h"

#include <algorithm>
#include <charconv>

namespace qv {

namespace {

std::vector<std::string> FirstLines(const std::uint8_t* data, int size)
{
  auto lines =
      SplitTextLines(DecodeSubtitleText(std::span<const std::uint8_t>(data, std::size_t(std::max(size, 0)))));
  // When every line is blank the search stops at the end and the list comes back empty, which
  // Probe checks before it takes the front.
  auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
  lines.erase(lines.begin(), it);
  return lines;
}

int Probe(const std::string&, const std::string&, const std::uint8_t* data, int size)
{
  const auto lines = FirstLines(data, size);
  std::int64_t s = 0, e = 0;
  std::size_t pos = 0;
  return !lines.empty() && ParseOpenSubtitleLine(TrimText(lines.front()), s, e, pos) ? 100 : 0;
}

// A decimal number with '.' and nothing else; 0 when it does not read.
double ReadDecimal(std::string_view s)
{
  const std::string t = TrimText(s);
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Trailing characters count as unreadable: "25 fps" gives 0, and Load then falls back to 40000
  // microseconds.
  return (r.ec == std::errc() && r.ptr == t.data() + t.size()) ? v : 0.0;
}

} // namespace

// Blanks are skipped even between digits. For {25}{75}Hi the first closing brace stores 25, the
// second stores 75, and text_pos becomes 8. The outputs may already be changed when the result is
// false.
bool ParseOpenSubtitleLine(std::string_view line, std::int64_t& start, std::int64_t& end,
                           std::size_t& text_pos)
{
  constexpr std::int64_t kLimit = std::int64_t(1) << 40; // no overflow on long digit runs
  std::int64_t cur = 0;
  bool have_start = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') continue;
    if (c == '{') {
      cur = 0;
    } else if (c >= '0' && c <= '9') {
      cur = std::min(cur * 10 + (c - '0'), kLimit);
    } else if (c == '}') {
      if (!have_start) {
        start = cur;
        if (start == 0) return false;
        have_start = true;
      } else {
        end = cur;
        text_pos = i + 1;
        return end >= start;
      }
    } else {
      return false;
    }
  }
  return false;
}

const TSubtitleFileClass& TOpenSubtitleFile::ClassInfo()
{
  static const TSubtitleFileClass c{"OpenSubtitle (sub)",
                                    SFF_OS,
                                    true,
                                    "sub",
                                    &Probe,
                                    [](TSubtitleFrameList* fl) -> std::unique_ptr<TAbstractSubtitleFile> {
                                      return std::make_unique<TOpenSubtitleFile>(fl);
                                    }};
  return c;
}

TOpenSubtitleFile::TOpenSubtitleFile(TSubtitleFrameList* FrameList) : TAbstractSubtitleFile(FrameList)
{
  file_type = "OpenSubtitle (sub)";
  TypeSettings.GetDefaultSetting()->SetDefault_style(true);
}

bool TOpenSubtitleFile::Load(std::uint32_t aCodePage)
{
  TAbstractSubtitleFile::Load(aCodePage);
  if (!AllFileExists()) return false;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(file_name, bytes)) return false;
  Tinput_stream* st = AddTextStream(false);
  const auto lines = SplitTextLines(DecodeSubtitleText(bytes, aCodePage));
  if (lines.empty()) return false;
  // Without a frame list, or with a discarded stream, entries and duration are still counted and
  // just the frames are left out.
  const bool building = FFrameList && !st->is_discarded();
  double D = 40000; // microseconds per frame
  for (const auto& raw : lines) {
    const std::string line = TrimText(raw);
    std::int64_t start = 0, end = 0;
    std::size_t pos = 0;
    if (!ParseOpenSubtitleLine(line, start, end, pos)) continue;
    if (start == 1 && end == 1) {
      const double fps = line.size() > 6 ? ReadDecimal(std::string_view(line).substr(6)) : 0.0;
      // {1}{1}23.976 gives about 41708 microseconds per frame; a rate that does not read sets
      // 40000 again, whatever was in force before.
      D = fps > 0 ? 1000000.0 / fps : 40000;
      continue;
    }
    if (building) {
      auto f = std::make_unique<TTextSubtitleFrame>(this);
      f->FromMs = std::int64_t(double(start) * D / 1000);
      // At 40000 microseconds, frames 25 and 75 give a start of 1000 ms and a duration of 2000 ms.
      // Subtracting the truncated start makes start plus duration land exactly on the truncated
      // end.
      f->DurationMs = std::int64_t(double(end) * D / 1000) - f->FromMs;
      f->Source_Index = 0;
      f->SetStyle(st->Style);
      std::string text = line.substr(pos, 4096);
      std::string out;
      for (char c : text) {
        if (c == '|')
          out += "\\N";
        else
          out += c;
      }
      f->SB = std::move(out);
      std::unique_ptr<TAbstractSubtitleFrame> up = std::move(f);
      FFrameList->SortAdd(up);
    }
    ++st->num_entries;
    // In microseconds, unlike the frame times. The maximum is kept because the last line need not
    // end last.
    duration_from_file = std::max(duration_from_file, std::int64_t(double(end) * D));
    st->Stream_Duration = duration_from_file;
  }
  return true;
}

} // namespace qv
