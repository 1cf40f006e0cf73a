// The titleset content grid's rules, file insertion and acceptance.
#include "app/titleset_content.h"

#include "app/add_media.h"
#include "app/project_tree.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "input/av_input_file.h"
#include "project/dvd_project.h"
#include "project/language_names.h"
#include "project/settings.h"
#include "subtitles/subtitle_registry.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace qv {

// Both texts are plain literals that nothing below passes through T(), so they are still
// untranslated when they are read.
const char* const kContentEditorCaption =
    "Titleset content editor (what should be played AND in what sequence)";
const char* const kIncompleteContentMessage =
    "The merge dialog must be completed with appropriate files to be accepted.";

namespace {

std::string T(std::string_view text)
{
  return LocalisedText(text);
}

// A file with picture counts as video whether or not it also carries sound, so EntryFor() offers
// the same video button for either.
bool IsVideoType(EAVFileType t)
{
  return t == AVF_AUDIOVIDEO || t == AVF_VIDEO;
}

// Entry() returns a reference, so a cell outside the table needs an object that lives as long as
// the program. Its zero count and cleared flags mean no button and no drop.
const TCellButtonEntry kNoButtons{};

} // namespace

TTitlesetContentGrid::TTitlesetContentGrid(Tinput_titleset& ts) : ts_(ts)
{
  Rebuild();
}

// Reads the counts first, then fills rows_, then table_. The order matters because EntryFor() uses
// the counts and rows_. File pointers and Entry() references taken earlier must not be kept across
// this call.
void TTitlesetContentGrid::Rebuild()
{
  const TBase_av_files& set = ts_.FileSet;
  pos_count_ = set.pos_count();
  queue_count_ = set.id_count();
  rows_.assign(std::size_t(queue_count_), std::vector<Tinput_file*>(std::size_t(pos_count_), nullptr));
  for (int q = 0; q < queue_count_; ++q) {
    std::vector<TBase_av_file*> files;
    set.list_at_id(q, &files, true);
    // The range test keeps a file with a position outside 0..pos_count_-1 from being written past
    // its row. If two files share queue and position, the later one in the list takes the cell. An
    // object that is no Tinput_file casts to null, so its cell looks empty.
    for (auto* f : files)
      if (f->Queue_Pos() >= 0 && f->Queue_Pos() < pos_count_)
        rows_[std::size_t(q)][std::size_t(f->Queue_Pos())] = dynamic_cast<Tinput_file*>(f);
  }
  // Room for the queue column, the add column and the new-queue row: 3 positions and 2 queues give
  // 5 columns of 3 rows.
  table_.assign(std::size_t(AddColumn() + 1), std::vector<TCellButtonEntry>(std::size_t(AddLine() + 1)));
  for (int c = 0; c <= AddColumn(); ++c)
    for (int r = 0; r <= AddLine() && r <= kContentGridMaxRow; ++r)
      table_[std::size_t(c)][std::size_t(r)] = EntryFor(c, r);
}

// Checks the new-queue row first, then a filled cell, then an empty one. The add column of an
// existing queue takes the last path too, because FileAt() gives null past the last position, so a
// queue grows by its own kind.
TCellButtonEntry TTitlesetContentGrid::EntryFor(int column, int row) const
{
  TCellButtonEntry e;
  if (column <= 0 || column > AddColumn()) return e;
  if (row == AddLine()) {
    if (column < AddColumn()) {
      // A new queue beside existing positions takes audio or subtitles only.
      e.add_video = e.add_audio = e.add_stt = e.hide_video = true;
      // add_video is set together with hide_video, so ButtonKinds() leaves the video button out
      // and the count is 2, not 3.
      e.Button_count = 2;
    } else if (ts_.FileSet.Count() == 0) {
      // The corner cell offers something only while the titleset is empty. With 0 positions and 0
      // queues it is column 1 of row 0, the place where the first file goes.
      e.add_video = e.add_audio = e.add_stt = true;
      e.Button_count = 3;
    }
    return e;
  }
  if (FileAt(row, column)) {
    // The add flags stay false, so a filled cell refuses drops; its file has to be deleted before
    // another can take the place.
    e.del_entry = true;
    e.Button_count = 1;
    return e;
  }
  // An empty cell of a queue offers the queue's own kind; a queue without files any kind.
  const auto& files = rows_[std::size_t(row)];
  const auto first = std::find_if(files.begin(), files.end(), [](auto* f) { return f != nullptr; });
  if (first == files.end()) {
    e.add_video = e.add_audio = e.add_stt = true;
    e.Button_count = 3;
  } else if (IsVideoType((*first)->av_file_type)) {
    e.add_video = true, e.Button_count = 1;
  } else if ((*first)->av_file_type == AVF_AUDIO) {
    e.add_audio = true, e.Button_count = 1;
  } else {
    e.add_stt = true, e.Button_count = 1;
  }
  return e;
}

// Positions count from 0 in the set and from 1 in the titles: column 1 is position 0 and reads
// "#1".
std::string TTitlesetContentGrid::ColumnTitle(int column) const
{
  if (column == 0) return T("Queue List-->");
  if (column == AddColumn()) return T("Add ...");
  const int pos = column - 1;
  return SafeFormat(T("#%d - duration %s"), {pos + 1, DurationClockText(ts_.FileSet.duration_at_pos(pos))});
}

std::string TTitlesetContentGrid::StatusText() const
{
  return SafeFormat(
      T("Total: %d file(s), %d position(s), %d queue(s) - Total duration ~ %s"),
      {ts_.FileSet.Count(), pos_count_, queue_count_, DurationClockText(ts_.FileSet.TotalDuration())});
}

// Takes row before column, the reverse of Entry(). The queue column and the add column hold no
// file and give null.
Tinput_file* TTitlesetContentGrid::FileAt(int row, int column) const
{
  if (row < 0 || row >= queue_count_ || row > kContentGridMaxRow || column < 1 || column > pos_count_)
    return nullptr;
  return rows_[std::size_t(row)][std::size_t(column - 1)];
}

// The file with the most streams sets the number of child rows: files with 2 and 4 streams give 4,
// and ChildText() shows "-" where the shorter one has none.
int TTitlesetContentGrid::ChildCount(int row) const
{
  if (row < 0 || row >= queue_count_ || row > kContentGridMaxRow) return 0;
  int n = 0;
  for (auto* f : rows_[std::size_t(row)])
    if (f) n = std::max(n, f->base_stream_count());
  return n;
}

const TCellButtonEntry& TTitlesetContentGrid::Entry(int column, int row) const
{
  if (column < 0 || column >= int(table_.size()) || row < 0 || row >= int(table_[std::size_t(column)].size()))
    return kNoButtons;
  return table_[std::size_t(column)][std::size_t(row)];
}

// The length of the list equals Button_count for each entry that EntryFor() makes, so either can
// serve as the button count of CellButtonRect().
std::vector<ECellButtonKind> TTitlesetContentGrid::ButtonKinds(int column, int row) const
{
  const TCellButtonEntry& e = Entry(column, row);
  if (e.Button_count <= 0) return {};
  if (e.del_entry) return {CBK_DELETE};
  std::vector<ECellButtonKind> kinds;
  if (e.add_video && !e.hide_video) kinds.push_back(CBK_ADD_VIDEO);
  if (e.add_audio) kinds.push_back(CBK_ADD_AUDIO);
  if (e.add_stt) kinds.push_back(CBK_ADD_STT);
  return kinds;
}

// The result is a bit mask: a queue without files gives 1 + 2 + 4 = 7. Zero comes back for a
// delete button and also for a cell without buttons, so the caller has to tell these apart.
int TTitlesetContentGrid::ClickKinds(int column, int row) const
{
  const TCellButtonEntry& e = Entry(column, row);
  if (e.del_entry) return 0;
  return (e.add_video ? kKindVideo : 0) | (e.add_audio ? kKindAudio : 0) | (e.add_stt ? kKindSubtitle : 0);
}

bool TTitlesetContentGrid::AcceptsDrop(int column, int row) const
{
  const TCellButtonEntry& e = Entry(column, row);
  return e.add_video || e.add_audio || e.add_stt;
}

std::string TTitlesetContentGrid::DropDescription(int column, int row) const
{
  const TCellButtonEntry& e = Entry(column, row);
  if (!AcceptsDrop(column, row)) return T("You can't merge file(s) here");
  if (e.add_video && !e.hide_video) return T("You can merge video file(s) here");
  if (e.add_audio && e.add_stt) return T("You can merge audio or subtitle file(s) here");
  if (e.add_audio) return T("You can merge audio file(s) here");
  return T("You can merge subtitle file(s) here");
}

std::string TTitlesetContentGrid::CellText(int row, int column) const
{
  const Tinput_file* f = FileAt(row, column);
  return f ? UniExtractFileName(f->file_name) : std::string();
}

std::string TTitlesetContentGrid::CellHint(int row, int column) const
{
  if (const Tinput_file* f = FileAt(row, column)) {
    std::string title;
    switch (f->av_file_type) {
    case AVF_AUDIOVIDEO:
      title =
          "<IMG src=\"idx:16\" align=\"middle\"><IND x=\"120\"><b>" + T("Video / Audio file") + "</b><br>";
      break;
    case AVF_VIDEO:
      title = "<IMG src=\"idx:16\" align=\"middle\"><IND x=\"120\"><b>" + T("Video file") + "</b><br>";
      break;
    case AVF_AUDIO:
      title = "<IMG src=\"idx:17\" align=\"middle\"><IND x=\"120\"><b>" + T("Audio file") + "</b><br>";
      break;
    default:
      title = "<IMG src=\"idx:18\" align=\"middle\"><IND x=\"120\"><b>" + T("Subtitle file") + "</b><br>";
      break;
    }
    // Names and formats come from outside: escaped before they go into the markup.
    return title + SafeFormat(T("<b>File</b><IND x=\"120\">: %s<br>"), {HtmlEscaped(f->file_name)}) +
           SafeFormat(T("<b>Format</b><IND x=\"120\">: %s<br>"), {HtmlEscaped(f->file_type)}) +
           SafeFormat(T("<b>Duration</b><IND x=\"120\">: %s<br>"),
                      {DurationClockText(f->duration_from_user())}) +
           SafeFormat(T("<b>Playback position</b><IND x=\"120\">: %d<br>"), {column});
  }
  std::string hint;
  const TCellButtonEntry& e = Entry(column, row);
  if (e.Button_count <= 0 || e.del_entry) return hint;
  if (e.add_video && !e.hide_video)
    hint += "<IMG src=\"idx:5\" align=\"middle\"> " +
            T("Insert here a <B>video</B> file (containing one or more video / audio / subtitles tracks)") +
            "<br>";
  if (e.add_audio)
    hint += "<IMG src=\"idx:6\" align=\"middle\"> " +
            T("Insert here an <B>audio</B> file (containing one or more audio tracks)") + "<br>";
  if (e.add_stt)
    hint += "<IMG src=\"idx:7\" align=\"middle\"> " +
            T("Insert here a <B>subtitle</B> file (containing one or more subtitle tracks)") + "<br>";
  return hint;
}

int TTitlesetContentGrid::QueueImage(int row) const
{
  if (row < 0 || row >= queue_count_ || row > kContentGridMaxRow) return -1;
  for (auto* f : rows_[std::size_t(row)])
    if (f) {
      switch (f->av_file_type) {
      case AVF_AUDIOVIDEO:
      case AVF_VIDEO:
        return 0;
      case AVF_AUDIO:
        return 1;
      case AVF_SUBTITLE:
        return 2;
      default:
        return -1;
      }
    }
  return -1;
}

// With files of 1 and 3 streams in the row, index 2 comes from the second file. That one stream
// stands for the whole child row, also in SetStreamEnabled().
TBase_stream* TTitlesetContentGrid::ChildStream(int row, int index) const
{
  if (row < 0 || row >= queue_count_ || row > kContentGridMaxRow || index < 0) return nullptr;
  for (auto* f : rows_[std::size_t(row)])
    if (f && f->base_stream_count() > index) return f->base_stream(index);
  return nullptr;
}

// Two kinds of blank: an empty string where the cell has no file, "-" where the file has fewer
// streams than the row needs.
std::string TTitlesetContentGrid::ChildText(int row, int index, int column) const
{
  if (column < 1 || column > pos_count_) return {};
  const Tinput_file* f = FileAt(row, column);
  if (!f) return {};
  if (index >= f->base_stream_count()) return "-";
  const TBase_stream* s = f->base_stream(index);
  // Its kind in the language the window shows.
  return s ? LocalisedStreamDescription(s->language, s->description) : "-";
}

// The child test comes first, so a child row has one colour in all its columns. The queue column,
// the add column and the new-queue row fall through to the button face.
std::uint32_t TTitlesetContentGrid::CellColour(int row, int child, int column) const
{
  if (child >= 0) return kChildRowColour;
  if (row >= 0 && row < queue_count_ && column >= 1 && column <= pos_count_)
    return FileAt(row, column) ? kFilledCellColour : kEmptyCellColour;
  return kButtonFaceColour;
}

bool TTitlesetContentGrid::DeleteFileAt(int row, int column)
{
  Tinput_file* f = FileAt(row, column);
  if (!f) return false;
  ts_.FileSet.Delete(f->Index());
  ts_.FileSet.map_dvd_output();
  // rows_ still holds the pointer of the deleted file until this call, so nothing may read the
  // grid in between.
  Rebuild();
  return true;
}

// This is an exchange, not an insertion: dragging column 1 to column 3 swaps positions 0 and 2 and
// leaves position 1 where it was.
bool TTitlesetContentGrid::MovePosition(int from, int to)
{
  if (from == to || from < 1 || from >= AddColumn() || to < 1 || to >= AddColumn()) return false;
  ts_.FileSet.Swap_Queue_Pos(from - 1, to - 1);
  Rebuild();
  return true;
}

bool TTitlesetContentGrid::SetStreamEnabled(int row, int index, bool enabled)
{
  TBase_stream* s = ChildStream(row, index);
  if (!s || s->Unsupported) return false;
  ts_.Enable_by_input(s, enabled);
  return true;
}

TRect CellButtonRect(const TCellButtonEntry& entry, const TRect& cell, int index, int button_count, int w)
{
  TRect r = cell;
  if (entry.del_entry) {
    r.Left = cell.Right - w - 2;
    r.Right = cell.Right - 2;
    r.Bottom = cell.Top + w;
    return r;
  }
  // Each button takes a slot of w + 4 with 2 pixels free on either side. In a cell from 0 to 100
  // with w = 16 and 3 buttons the group starts at (100 - 60) / 2 = 20, so the buttons span 22..38,
  // 42..58 and 62..78.
  const int start = cell.Left + (cell.Width() - button_count * (w + 4)) / 2;
  r.Left = start + index * (w + 4) + 2;
  r.Right = r.Left + w;
  r.Top = cell.Top + 4;
  r.Bottom = cell.Bottom - 4;
  return r;
}

// The image list holds four images per state, one for each kind: state 2 with CBK_ADD_AUDIO gives
// 2 * 4 + 2 = 10.
int CellButtonImage(ECellButtonKind kind, VTButtonState state)
{
  return int(state) * 4 + int(kind);
}

int PositionColumnWidth(int column_count, int client_width, int first_width, int last_width)
{
  if (column_count < 3) return -1;
  // The queue and add columns are not shared out, hence column_count - 2. A client width of 800
  // with two 88 wide outer columns and 4 columns in all gives (800 - 176 - 8) / 2 = 308, so 304.
  // The result does not go below 78.
  const int q = (client_width - first_width - last_width - 8) / (column_count - 2);
  return q < 82 ? 78 : q - 4;
}

// Image numbers do not follow the type numbers: type 2 has image 3 and type 3 has image 2, while
// type 4 has none.
int StreamImage(int stream_type)
{
  switch (stream_type) {
  case 0:
    return 0;
  case 1:
    return 1;
  case 2:
    return 3;
  case 3:
    return 2;
  case 5:
    return 4;
  default:
    return -1;
  }
}

std::string ContentLoadErrorHtml()
{
  return "<IMG src=\"idx:8\" align=\"middle\"><B>" + T("Load Error:") + "</B> " +
         T("The file(s) cannot be inserted here.") + "<br><br>" + "<U>" + T("A compatible file is required") +
         "</U><br>" + "<IND x=\"20\">" + T("It must be of the same kind (Video, Audio, Subtitle)") + "<br>" +
         "<IND x=\"20\">" + T("It must have the same number of audio and subtitle streams") + "<br>" +
         "<IND x=\"20\">" + T("Each audio stream must match exactly") + "<br>" + "<IND x=\"20\">" +
         T("Stream queues cannot contain empty positions");
}

TContentInsertResult InsertFilesAtCell(TTitlesetContentGrid& grid, TAddMediaEngine& engine, int row,
                                       int column, const std::vector<std::string>& names)
{
  TContentInsertResult result;
  Tinput_titleset& ts = grid.Titleset();
  // Read once from the starting cell, so it decides for all the names even after r and c have
  // moved on.
  const bool cell_takes_stt = grid.Entry(column, row).add_stt;
  const int pos_count = grid.PosCount();
  int r = row, c = column;
  for (const std::string& name : names) {
    // Column 0 lists the queues and has no position; c - 1 would be -1.
    if (c < 1) break;
    if (TSubtitleCollection::Instance().known_format(name)) {
      if (!cell_takes_stt) continue;
      const TTypeSettingEntry* style = engine.Settings().Stt_TypeSettings.GetDefaultSetting();
      auto stt = TSubtitleCollection::Instance().Get_Instance(name, engine.Settings().Stt_default_language,
                                                              style ? style->CodePage : 0, nullptr, nullptr);
      if (!stt) continue;
      if (engine.AddSttToTitleSet(ts, *stt, r, c - 1)) {
        ts.FileSet.map_dvd_output();
        ++result.inserted;
        // With 3 positions and a start at row 1, column 2, three subtitle files land in columns 2
        // and 3 of row 1 and in column 1 of row 2.
        if (c >= pos_count)
          c = 1, ++r;
        else
          ++c;
      } else {
        // r and c stay as they are, so the next name is tried at the same cell.
        result.refused = true;
      }
      continue;
    }
    auto source = std::make_unique<TAv_input_file>(nullptr);
    try {
      std::error_code ec;
      const auto size = fs::file_size(name, ec);
      if (ec) continue;
      source->File_Cluster.AddFile(name, std::int64_t(size));
      if (source->file_name.empty()) source->file_name = name;
      if (!source->open()) continue;
    } catch (const std::exception&) {
      continue; // an unreadable file is skipped without a message
    }
    // Column c is position c - 1, so the file before it sits at c - 2. Column 1 has no predecessor
    // and skips the check.
    if (c >= 2)
      if (const TBase_av_file* before = ts.FileSet.av_file_at_posid(c - 2, r))
        if (!source->Can_Follow(dynamic_cast<const Tinput_file*>(before))) {
          result.refused = true;
          continue;
        }
    // A file that fails here is passed over without setting refused, so it alone brings up no load
    // error.
    if (!engine.CheckInputFileDuration(*source)) continue;
    if (engine.AddFileToTitleSet(ts, *source, r, c - 1)) {
      ++result.inserted;
      // Media files do not wrap to the next row as subtitles do; they go on to the right and may
      // run past the present positions.
      ++c;
    }
  }
  if (result.inserted > 0) grid.Rebuild();
  return result;
}

// This changes the titleset although it reads like a query, so a grid that shows ts needs a
// Rebuild() afterwards.
bool ContentAcceptable(Tinput_titleset& ts)
{
  return ts.FileSet.fix_positions();
}

TTitlesetContentCopy::TTitlesetContentCopy(const Tinput_titleset& source)
    : copy_(std::make_unique<Tinput_titleset>(nullptr))
{
  copy_->Assign(source);
}

// Defined here because the header only declares Tinput_titleset, and unique_ptr needs the complete
// type to delete it.
TTitlesetContentCopy::~TTitlesetContentCopy() = default;

// A grid that shows target holds pointers from before this call and needs a Rebuild().
void TTitlesetContentCopy::Commit(Tinput_titleset& target) const
{
  target.Assign(*copy_);
}

} // namespace qv
