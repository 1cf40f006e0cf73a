#pragma once
// The titleset content grid: the files of one titleset laid out with one row per queue (files
// that play one after the other) and one column per play position (files that play
// together). This is everything the content editor decides without drawing: the columns,
// the cell buttons and their places, colours, texts and hints, inserting and removing files,
// exchanging positions, enabling streams and whether the arrangement may be accepted.
#include "app/cell_buttons.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TAddMediaEngine;
class TBase_stream;
class Tinput_file;
class Tinput_titleset;

// What a cell offers; the button kinds double as image offsets (image = state * 4 + kind).
enum ECellButtonKind : int
{
  CBK_DELETE = 0,
  CBK_ADD_VIDEO = 1,
  CBK_ADD_AUDIO = 2,
  CBK_ADD_STT = 3
};

// The file kinds a prompt or a drop may bring: video 1, audio 2, subtitle 4.
enum : int
{
  kKindVideo = 1,
  kKindAudio = 2,
  kKindSubtitle = 4
};

struct TCellButtonEntry
{
  int Button_count = 0;
  bool hide_video = false, add_video = false, add_audio = false, add_stt = false, del_entry = false;
};

// Rows past this index are left uninitialised: no text, no buttons.
constexpr int kContentGridMaxRow = 250;
constexpr int kQueueColumnWidth = 88;
constexpr int kAddColumnWidth = 88;

// Colours as 0xRRGGBB; kButtonFaceColour stands for the system's button face.
constexpr std::uint32_t kButtonFaceColour = 0xFFFFFFFFu;
constexpr std::uint32_t kChildRowColour = 0xDCDCDC;
constexpr std::uint32_t kFilledCellColour = 0xD4FFE8;
constexpr std::uint32_t kEmptyCellColour = 0xF3A3A3;

extern const char* const kContentEditorCaption;
extern const char* const kIncompleteContentMessage;

class TTitlesetContentGrid
{
public:
  // The grid shows ts, which must outlive it; Rebuild() after every change of its files.
  explicit TTitlesetContentGrid(Tinput_titleset& ts);
  void Rebuild();

  Tinput_titleset& Titleset() const { return ts_; }
  int PosCount() const { return pos_count_; }
  int QueueCount() const { return queue_count_; }
  // Column 0 lists the queues, columns 1..P the positions, the last one adds a position.
  int AddColumn() const { return pos_count_ + 1; }
  int ColumnCount() const { return pos_count_ + 2; }
  // The row for a new queue.
  int AddLine() const { return queue_count_; }
  int RowCount() const { return queue_count_ + 1; }

  std::string ColumnTitle(int column) const;
  std::string StatusText() const;

  // Level-0 rows.
  Tinput_file* FileAt(int row, int column) const;
  int ChildCount(int row) const;
  const TCellButtonEntry& Entry(int column, int row) const;
  // The cell's buttons in drawing order.
  std::vector<ECellButtonKind> ButtonKinds(int column, int row) const;
  // The kind set a click on the cell asks the prompt for (0: the delete button).
  int ClickKinds(int column, int row) const;
  bool AcceptsDrop(int column, int row) const;
  std::string DropDescription(int column, int row) const;
  std::string CellText(int row, int column) const;
  std::string CellHint(int row, int column) const;
  // The queue row's image in column 0 (by its first file), -1 for none.
  int QueueImage(int row) const;

  // Child rows: stream `index` of the first file of the row that has that many streams.
  TBase_stream* ChildStream(int row, int index) const;
  std::string ChildText(int row, int index, int column) const;

  // child < 0: the level-0 row itself.
  std::uint32_t CellColour(int row, int child, int column) const;

  // Removes the file of a cell and re-maps the outputs; false when the cell holds none.
  bool DeleteFileAt(int row, int column);
  // A position column dragged from column `from` to the place of column `to`: false when it
  // must go back (same place, the queue column, the add column or beyond); else the two
  // positions are exchanged.
  bool MovePosition(int from, int to);
  // Enables or disables stream `index` of a queue row; Unsupported streams never change.
  bool SetStreamEnabled(int row, int index, bool enabled);

private:
  TCellButtonEntry EntryFor(int column, int row) const;
  Tinput_titleset& ts_;
  int pos_count_ = 0, queue_count_ = 0;
  std::vector<std::vector<Tinput_file*>> rows_;      // [queue][position]
  std::vector<std::vector<TCellButtonEntry>> table_; // [column][row]
};

// The place of button `index` of a cell: a delete button sits at the top right, the others
// are centred as a group; w is the button image width.
TRect CellButtonRect(const TCellButtonEntry& entry, const TRect& cell, int index, int button_count, int w);
int CellButtonImage(ECellButtonKind kind, VTButtonState state);
// The width of each position column, or -1 when the grid has fewer than 3 columns.
int PositionColumnWidth(int column_count, int client_width, int first_width, int last_width);
// The image of a stream in the child rows, by its stream type.
int StreamImage(int stream_type);
std::string ContentLoadErrorHtml();

struct TContentInsertResult
{
  int inserted = 0;
  bool refused = false; // show the load error at the cell
};

// Files from a prompt or a drop put at a cell of a queue row (column 1.. : position
// column - 1): subtitle files fill the next columns, then the next row; media files fill
// the next columns. Files that cannot be opened are skipped.
TContentInsertResult InsertFilesAtCell(TTitlesetContentGrid& grid, TAddMediaEngine& engine, int row,
                                       int column, const std::vector<std::string>& names);

// Renumbers positions and queues without gaps; true when every position holds as many
// files as position 0, each position with a video.
bool ContentAcceptable(Tinput_titleset& ts);

// The editor's private copy of a titleset: edits go to the copy, Commit writes it back.
class TTitlesetContentCopy
{
public:
  explicit TTitlesetContentCopy(const Tinput_titleset& source);
  ~TTitlesetContentCopy();
  Tinput_titleset& Copy() { return *copy_; }
  void Commit(Tinput_titleset& target) const;

private:
  std::unique_ptr<Tinput_titleset> copy_;
};

} // namespace qv
