// libFuzzer entry over the text subtitle readers without drawing: any bytes read as SubRip,
// SubStation Alpha, frame-numbered text, a GAB2 packet and an embedded SSA block; then every
// event's text split into its markup tree and wrapped by characters the way drawing would
// start, and every cell of a script section read as each typed value. Nothing is measured or
// drawn, so it runs far faster than text_readers_fuzzer.
// Built by tests/subtitles/CMakeLists.txt when the compiler is clang; run it as
//   subtitles_text_parse_fuzzer -max_len=8192 <work folder> tests/subtitles/fuzz/corpus_text_readers
#include "project/text_utf8.h"
#include "subtitles/line_wrap.h"
#include "subtitles/opensub_file.h"
#include "subtitles/ssa_file.h"
#include "subtitles/subtitle_markup.h"
#include "subtitles/subtitle_registry.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Two descriptors held for the life of the process keep the code-page modules loaded; the
// readers open and close their own for every file, which would load them again each time.
const iconv_t g_pinned_code_pages[] = {iconv_open("UTF-8", "CP1251"), iconv_open("UTF-8", "CP1252")};

// What drawing does to an event's text before it measures anything: the markup tree of the
// whole text, and each of its lines cut at the line-break escapes and wrapped by characters
// in one of the wrap styles.
void SplitText(const std::string& text, qv::E_Wrap_Style style)
{
  auto root = qv::ParseMarkup(text);
  root->Propagate();
  qv::TSrtBloc::CleanBlankCharacters(*root);
  root->Flatten();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> pieces;
    qv::SplitSsaLine(line, style, pieces);
    int maximum = 12;
    for (const std::string& piece : pieces)
      qv::CharacterWrapPoints(qv::DecodeUtf8(piece), style, 12, qv::DefaultContextCharset(), maximum);
  }
}

void SplitEvents(const qv::TSubtitleFrameList& fl, qv::E_Wrap_Style style)
{
  // A handful of events shows every path; a long file adds nothing but time.
  for (int i = 0; i < fl.Count() && i < 8; ++i) {
    std::string text;
    if (fl.frame(i)->RenderText(text)) SplitText(text, style);
  }
}

template <class Reader>
void ReadFromMemory(const std::uint8_t* data, std::size_t size, bool with_list, qv::E_Wrap_Style style)
{
  qv::TSubtitleFrameList fl;
  Reader r(with_list ? &fl : nullptr);
  r.Memory_Stream.assign(data, data + size);
  r.Load(1251);
  SplitEvents(fl, style);
}

} // namespace

// A script section fed the input's lines, then every typed value of every cell read by
// column index, the way the style and event readers take them.
static void ReadSectionCells(const std::uint8_t* data, std::size_t size)
{
  qv::TSSASection section;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    section.NextLine(text.substr(at, end - at));
    at = end + 1;
  }
  volatile double sink = 0;
  for (int col = -1; col <= int(section.FormatNames.size()); ++col)
    for (int row = -1; row <= section.Count(); ++row) {
      sink = sink + double(section.GetValueAsIntByFormatIdx(col, row));
      sink = sink + double(section.GetValueAsColor32ByFormatIdx(col, row));
      sink = sink + double(section.GetValueAsBooleanByFormatIdx(col, row));
      sink = sink + section.GetValueAsFloatByFormatIdx(col, row);
      sink = sink + section.GetValueAsDateTimeByFormatIdx(col, row);
      sink = sink + double(section.GetValueAsMillisecondByFormatIdx(col, row));
      if (col >= 0 && col < int(section.FormatNames.size()))
        sink = sink + section.GetValueAsDateTime(section.FormatNames[std::size_t(col)], row);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  ReadSectionCells(data, size);
  // The input's length picks the wrap style, so that each input costs one wrapping pass.
  const auto style = qv::E_Wrap_Style(size % (qv::WS_BOTTOM_WIDER + 1));
  for (bool with_list : {false, true}) {
    ReadFromMemory<qv::TSrtSubtitleFile>(data, size, with_list, style);
    ReadFromMemory<qv::TSSaSubtitleFile>(data, size, with_list, style);
  }
  // The frame-numbered reader reads files only.
  const int fd = memfd_create("opensub", 0);
  if (fd >= 0) {
    if (write(fd, data, size) == ssize_t(size)) {
      qv::TSubtitleFrameList fl;
      qv::TOpenSubtitleFile os(&fl);
      os.file_name = "/proc/self/fd/" + std::to_string(fd);
      static_cast<qv::Tinput_stream*>(os.Streams().Add())->dest_stream_index = 32;
      os.Load(0);
      SplitEvents(fl, style);
    }
    close(fd);
  }
  std::unique_ptr<qv::TSubtitleFrameList> list;
  if (qv::ParseGab2SubtitlePacket(data, int(size), list) && list) SplitEvents(*list, style);

  qv::TSSaSubtitleFile track(nullptr);
  track.define_mkv_styles();
  qv::TTextSubtitleFrame f(&track);
  track.AddBlock(std::string(reinterpret_cast<const char*>(data), size), f);
  SplitText(f.SB, style);
  return 0;
}
