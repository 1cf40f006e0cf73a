// The titleset content editor's widgets; the grid's rules come from the content grid.
#include "ui/titleset_content_editor.h"

#include "app/add_media.h"
#include "app/main_job.h"
#include "app/project_tree.h"
#include "app/titleset_content.h"
#include "foundation/log.h"
#include "project/dvd_project.h"
#include "ui/button_tree.h"

#include <algorithm>

#include <QtCore/QMimeData>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDragMoveEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

namespace qv {

namespace {

// Side in pixels of the square button pictures. CellButtonRect and the row height in
// ContentCellDelegate follow it, but the 24 pixels that paint keeps free of text are a number of
// their own and have to be changed by hand.
constexpr int kButtonImageWidth = 16;
// BuildGrid stores a bool under this role on top rows. Child lines carry no value there, which
// reads as false, so their text uses the whole cell.
constexpr int kHasButtonsRole = Qt::UserRole + 1;

QString Q(const std::string& s)
{
  return QString::fromStdString(s);
}

// One image: a rounded square in the state's shade with the kind's letter.
QPixmap ButtonPicture(int state, const QString& letter, const QColor& tint)
{
  QPixmap p(kButtonImageWidth, kButtonImageWidth);
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  QColor face = tint;
  if (state == vtbs_hot) face = face.lighter(130);
  if (state == vtbs_pressed) face = face.darker(140);
  // A disabled face gives up the tint altogether, so the kinds then differ by their letter alone.
  // In the normal state none of the three tests matches and the tint stays.
  if (state == vtbs_disabled) face = QColor(0xB0, 0xB0, 0xB0);
  g.setBrush(face);
  g.setPen(face.darker(160));
  // The half pixel puts the one pixel outline on pixel centres: from 0.5, a width of 15 ends at
  // 15.5, so the outline stays inside the 16 pixel picture.
  g.drawRoundedRect(QRectF(0.5, 0.5, kButtonImageWidth - 1, kButtonImageWidth - 1), 3, 3);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setPixelSize(11);
  f.setBold(true);
  g.setFont(f);
  g.drawText(QRect(0, 0, kButtonImageWidth, kButtonImageWidth), Qt::AlignCenter, letter);
  return p;
}

// States by rows of four kinds (delete, video, audio, subtitle), then the hint pictures of
// the three file kinds at 16..18.
std::vector<QPixmap> CellButtonPictures()
{
  const QString letters[4] = {QStringLiteral("x"), QStringLiteral("V"), QStringLiteral("A"),
                              QStringLiteral("S")};
  const QColor tints[4] = {QColor(0xC0, 0x30, 0x30), QColor(0x30, 0x60, 0xC0), QColor(0x20, 0x90, 0x40),
                           QColor(0xA0, 0x70, 0x10)};
  std::vector<QPixmap> images;
  // The picture of a state and kind lands at state * 4 + kind, so state 2 with the video kind is
  // number 9. The tree looks up the numbers from CellButtonImage in this list, so its order must
  // not change alone.
  for (int state = 0; state < 4; ++state)
    for (int kind = 0; kind < 4; ++kind)
      images.push_back(ButtonPicture(state, letters[kind], tints[kind]));
  for (int kind = 1; kind < 4; ++kind)
    images.push_back(ButtonPicture(vtbs_normal, letters[kind], tints[kind]));
  return images;
}

QIcon KindIcon(const QString& letter, const QColor& tint)
{
  return QIcon(ButtonPicture(vtbs_normal, letter, tint));
}

// Cell texts end before the cell's buttons and are shortened in the middle.
class ContentCellDelegate : public QStyledItemDelegate
{
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    // The option is const, so a copy carries the narrower rectangle. A cell 100 pixels wide gives
    // up 24 to the buttons, one of 30 gives up 14, and one of 10 gives up nothing because the
    // clamp stops at 0.
    QStyleOptionViewItem o = option;
    o.textElideMode = Qt::ElideMiddle;
    // The buttons take the last 24 pixels, leaving the text at least 16.
    if (index.data(kHasButtonsRole).toBool())
      o.rect.setRight(o.rect.right() - std::clamp(o.rect.width() - 16, 0, 24));
    QStyledItemDelegate::paint(painter, o, index);
  }
  // Rows are tall enough for a whole cell button: the buttons sit 4 pixels inside the cell.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The floor is 16 + 8 + 4 = 28 pixels; a font that needs more keeps its own height.
    s.setHeight(std::max(s.height(), kButtonImageWidth + 2 * 4 + 4));
    return s;
  }
};

// Kinds is a set of bits, so 3 lists the video and the audio patterns together in one "Media
// files" entry. The ";;" is what QFileDialog splits entries at, and the second entry lets the user
// pick a file with another extension.
QString KindFilter(int kinds)
{
  QStringList patterns;
  if (kinds & kKindVideo)
    patterns << "*.avi"
             << "*.mkv"
             << "*.mp4"
             << "*.m4v"
             << "*.mov"
             << "*.mpg"
             << "*.mpeg"
             << "*.vob"
             << "*.ts"
             << "*.m2ts"
             << "*.wmv"
             << "*.flv"
             << "*.webm";
  if (kinds & kKindAudio)
    patterns << "*.mp3"
             << "*.wav"
             << "*.flac"
             << "*.ogg"
             << "*.m4a"
             << "*.ac3"
             << "*.aac"
             << "*.mp2"
             << "*.wma";
  if (kinds & kKindSubtitle)
    patterns << "*.srt"
             << "*.sub"
             << "*.ssa"
             << "*.ass"
             << "*.idx"
             << "*.txt";
  return QObject::tr("Media files") + " (" + patterns.join(' ') + ");;" + QObject::tr("All files") + " (*)";
}

} // namespace

// The engine is kept by reference and must outlive the dialog. There is no grid until Execute
// makes one, so the callbacks set up here test grid_ before they use it.
TFrm_Titleset_content_editor::TFrm_Titleset_content_editor(TAddMediaEngine& engine, TContentEditorHooks hooks,
                                                           QWidget* parent)
    : QDialog(parent), engine_(engine), hooks_(std::move(hooks))
{
  setObjectName("Frm_Titleset_content_editor");
  setWindowTitle(Q(LocalisedText(kContentEditorCaption)));
  resize(760, 420);

  dt_ = new TQelVirtualButtonTree(this);
  dt_->setObjectName("DT");
  model_ = new QStandardItemModel(this);
  dt_->setModel(model_);
  dt_->setItemDelegate(new ContentCellDelegate(dt_));
  dt_->SetButtonImages(CellButtonPictures());
  dt_->setAcceptDrops(true);
  dt_->viewport()->setAcceptDrops(true);
  // Drags and drops are handled at the viewport, while a resize is watched on both the view and
  // its viewport; eventFilter tells them apart by the watched object.
  dt_->viewport()->installEventFilter(this);
  dt_->installEventFilter(this);
  dt_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  dt_->setSelectionMode(QAbstractItemView::SingleSelection);
  dt_->setSelectionBehavior(QAbstractItemView::SelectItems);
  dt_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QHeaderView* header = dt_->header();
  // Dragging a header section is how the user exchanges two play positions; OnHeaderMoved turns
  // the drag into a change of the grid and puts the header back.
  header->setSectionsMovable(true);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(80);
  header->setMaximumSectionSize(1000);
  connect(header, &QHeaderView::sectionMoved, this, &TFrm_Titleset_content_editor::OnHeaderMoved);
  connect(model_, &QStandardItemModel::itemChanged, this, &TFrm_Titleset_content_editor::OnItemChanged);

  CellButtonTracker& buttons = dt_->Buttons();
  // A node value below 65536 is taken as a top row's number plus one: 1 is row 0, 5 is row 4. Zero
  // and larger values give -1, which the callbacks below treat as a line without buttons.
  auto topRow = [](const void* node) {
    const auto key = reinterpret_cast<std::uintptr_t>(node);
    return (key >> 16) == 0 ? int(key) - 1 : -1;
  };
  // Mind the argument order: ButtonKinds, Entry, ClickKinds, AcceptsDrop and DropDescription take
  // the column first, while CellText, CellHint and DeleteFileAt take the row first. Both are plain
  // ints, so the compiler won't notice a swap.
  buttons.OnGetCellButtonCount = [this, topRow](const void* node, int column) {
    const int row = topRow(node);
    return grid_ && row >= 0 ? int(grid_->ButtonKinds(column, row).size()) : 0;
  };
  // The rectangle serves both ways: its incoming value is handed to CellButtonRect and the
  // button's own rectangle replaces it. Without a grid or a top row it is left as it came.
  buttons.OnGetCellButtonSize = [this, topRow](const void* node, int column, int index, TRect& rect) {
    const int row = topRow(node);
    if (!grid_ || row < 0) return;
    rect = CellButtonRect(grid_->Entry(column, row), rect, index, int(grid_->ButtonKinds(column, row).size()),
                          kButtonImageWidth);
  };
  buttons.OnGetCellButtonImage = [this, topRow](const void* node, int column, int index, VTButtonState state,
                                                const TRect&, int& image) {
    const int row = topRow(node);
    if (!grid_ || row < 0) return;
    const auto kinds = grid_->ButtonKinds(column, row);
    if (index >= 0 && index < int(kinds.size())) image = CellButtonImage(kinds[std::size_t(index)], state);
  };
  // The index of the button is not passed on, because CellButtonClick asks the grid what the cell
  // as a whole offers. With this as the timer's context, the delayed call is dropped if the dialog
  // is destroyed first.
  buttons.OnCellButtonClick = [this, topRow](const void* node, int column, int) {
    const int row = topRow(node);
    if (row < 0) return;
    // After the mouse handling has finished: the click rebuilds the grid under the view.
    QTimer::singleShot(0, this, [this, row, column] { CellButtonClick(row, column); });
  };

  ckAutoResize_ = new QCheckBox(tr("Autosize columns"), this);
  ckAutoResize_->setObjectName("Ck_AutoResize");
  ckAutoResize_->setChecked(true);
  btOk_ = new QPushButton(tr("OK"), this);
  btOk_->setObjectName("BtOk");
  btCancel_ = new QPushButton(tr("Cancel"), this);
  btCancel_->setObjectName("BtCancel");
  sb_ = new QStatusBar(this);
  sb_->setObjectName("SB");
  sb_->setSizeGripEnabled(false);
  connect(btOk_, &QPushButton::clicked, this, &TFrm_Titleset_content_editor::OnOk);
  connect(btCancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttonsRow = new QHBoxLayout;
  buttonsRow->addWidget(ckAutoResize_);
  buttonsRow->addStretch(1);
  buttonsRow->addWidget(btOk_);
  buttonsRow->addWidget(btCancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(dt_, 1);
  layout->addLayout(buttonsRow);
  layout->addWidget(sb_);
}

TFrm_Titleset_content_editor::~TFrm_Titleset_content_editor() = default;

bool TFrm_Titleset_content_editor::Execute(Tinput_titleset& segment)
{
  // The grid works on the copy held by copy_, so it is made after the copy and released before it
  // at the end.
  copy_ = std::make_unique<TTitlesetContentCopy>(segment);
  grid_ = std::make_unique<TTitlesetContentGrid>(copy_->Copy());
  BuildGrid();
  // The dialog opens where the user last left it.
  QSettings placement;
  placement.beginGroup("TitleSetEditorFormStorage");
  // On the first run nothing is stored and the size set in the constructor stays.
  if (const QByteArray g = placement.value("geometry").toByteArray(); !g.isEmpty()) restoreGeometry(g);
  ckAutoResize_->setChecked(placement.value("autosize", true).toBool());
  const bool ok = exec() == QDialog::Accepted;
  // Place and autosize choice are stored after Cancel too; only the content depends on the answer.
  placement.setValue("geometry", saveGeometry());
  placement.setValue("autosize", ckAutoResize_->isChecked());
  if (ok) copy_->Commit(segment);
  // The dialog is emptied so that Execute can run again on another segment. From here on a delayed
  // click, insertion or header move finds no grid and does nothing.
  model_->clear();
  grid_.reset();
  copy_.reset();
  return ok;
}

void TFrm_Titleset_content_editor::BuildGrid()
{
  if (!grid_) return;
  // Putting the sections back below emits sectionMoved. Without this flag OnHeaderMoved would take
  // that for a drag by the user, exchange positions and ask for another rebuild.
  building_ = true;
  grid_->Rebuild();
  const TTitlesetContentGrid& g = *grid_;
  // Going from left to right, each step puts section v at place v. With the order 0, 2, 1, 3 the
  // step for 1 moves that section from place 2 to place 1, and the later steps find nothing left
  // to do.
  QHeaderView* header = dt_->header();
  // A rebuilt model starts from the logical column order.
  for (int v = 0; v < header->count(); ++v)
    if (header->logicalIndex(v) != v) header->moveSection(header->visualIndex(v), v);
  model_->clear();
  model_->setColumnCount(g.ColumnCount());
  QStringList titles;
  for (int c = 0; c < g.ColumnCount(); ++c)
    titles << Q(g.ColumnTitle(c));
  model_->setHorizontalHeaderLabels(titles);

  const QColor face = palette().color(QPalette::Button);
  // One colour value stands for the palette's button colour, so those cells follow the desktop
  // theme. Other values are read as plain RGB and their alpha is ignored.
  auto colour = [&](std::uint32_t c) { return c == kButtonFaceColour ? face : QColor::fromRgb(QRgb(c)); };
  const QIcon queueIcons[3] = {KindIcon("V", QColor(0x30, 0x60, 0xC0)),
                               KindIcon("A", QColor(0x20, 0x90, 0x40)),
                               KindIcon("S", QColor(0xA0, 0x70, 0x10))};
  // StreamImage's result is the index into this array, and QueueImage's into the one above. Only
  // negative values are tested, as "no icon", so a new picture number needs its entry here as
  // well.
  const QIcon streamIcons[5] = {
      KindIcon("V", QColor(0x30, 0x60, 0xC0)), KindIcon("A", QColor(0x20, 0x90, 0x40)),
      KindIcon("D", QColor(0x70, 0x70, 0x70)), KindIcon("S", QColor(0xA0, 0x70, 0x10)),
      KindIcon("T", QColor(0x70, 0x40, 0x90))};
  for (int r = 0; r < g.RowCount(); ++r) {
    QList<QStandardItem*> rowItems;
    for (int c = 0; c < g.ColumnCount(); ++c) {
      auto* item = new QStandardItem;
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      // A row past kContentGridMaxRow gets bare cells: no text, colour, hint, icon or child lines.
      // The grid is not asked about such a row.
      if (r <= kContentGridMaxRow) {
        if (c > 0 && c < g.AddColumn()) item->setText(Q(g.CellText(r, c)));
        item->setData(colour(g.CellColour(r, -1, c)), Qt::BackgroundRole);
        item->setData(!g.ButtonKinds(c, r).empty(), kHasButtonsRole);
        const std::string hint = g.CellHint(r, c);
        if (!hint.empty()) item->setToolTip(Q(HintAsRichText(hint, "")));
        if (c == 0)
          if (const int image = g.QueueImage(r); image >= 0) item->setIcon(queueIcons[image]);
      }
      rowItems << item;
    }
    for (int k = 0; r <= kContentGridMaxRow && k < g.ChildCount(r); ++k) {
      QList<QStandardItem*> childItems;
      const TBase_stream* stream = g.ChildStream(r, k);
      for (int c = 0; c < g.ColumnCount(); ++c) {
        auto* item = new QStandardItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(colour(g.CellColour(r, k, c)), Qt::BackgroundRole);
        if (c > 0 && c < g.AddColumn()) item->setText(Q(g.ChildText(r, k, c)));
        // Only column 0 of a child line has a check box, and only when there is a stream behind
        // it. OnItemChanged relies on this when it filters by column.
        if (c == 0 && stream) {
          item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
          item->setCheckState(stream->Discard || stream->Unsupported ? Qt::Unchecked : Qt::Checked);
          if (const int image = StreamImage(stream->st_stream_type); image >= 0)
            item->setIcon(streamIcons[image]);
        }
        // An unsupported stream is disabled in each column, which greys the whole line and keeps
        // its check box from being clicked.
        if (stream && stream->Unsupported) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        childItems << item;
      }
      // Children hang on the row's column 0 item, the one a tree view expands. OnItemChanged finds
      // the queue's row again through that parent.
      rowItems.front()->appendRow(childItems);
    }
    model_->appendRow(rowItems);
  }
  // Resize modes belong to existing sections, so they are set after the model has its columns. The
  // two outer columns keep their width; the positions between them can be dragged wider or
  // narrower.
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  header->resizeSection(0, kQueueColumnWidth);
  header->setSectionResizeMode(g.AddColumn(), QHeaderView::Fixed);
  header->resizeSection(g.AddColumn(), kAddColumnWidth);
  for (int c = 1; c < g.AddColumn(); ++c)
    header->setSectionResizeMode(c, QHeaderView::Interactive);
  // This runs whatever the autosize box says, so a rebuild also resets position widths that were
  // dragged by hand.
  SizeColumns();
  sb_->showMessage(Q(g.StatusText()));
  dt_->scrollTo(model_->index(0, g.AddColumn()));
  building_ = false;
}

void TFrm_Titleset_content_editor::SizeColumns()
{
  if (!grid_) return;
  const int columns = grid_->ColumnCount();
  const int width =
      PositionColumnWidth(columns, dt_->viewport()->width(), kQueueColumnWidth, kAddColumnWidth);
  // A negative width means there is nothing to apply, and the columns stay as they are. Otherwise
  // the positions share one width; the first and last columns are not touched.
  if (width < 0) return;
  for (int c = 1; c < columns - 1; ++c)
    dt_->header()->resizeSection(c, width);
}

QString TFrm_Titleset_content_editor::StatusText() const
{
  return sb_->currentMessage();
}

void TFrm_Titleset_content_editor::CellButtonClick(int row, int column)
{
  if (!grid_) return;
  // A cell that offers kinds asks for files; with 0 the click means delete. The grid is rebuilt
  // only if DeleteFileAt reports that a file went.
  const int kinds = grid_->ClickKinds(column, row);
  if (kinds != 0) {
    const QStringList files =
        hooks_.prompt_for_files
            ? hooks_.prompt_for_files(kinds)
            : QFileDialog::getOpenFileNames(this, QString(), QString(), KindFilter(kinds));
    if (!files.isEmpty()) InsertFiles(row, column, files);
    // A cancelled prompt ends here as well, so a cell that takes files never falls through to the
    // deletion.
    return;
  }
  if (grid_->DeleteFileAt(row, column)) BuildGrid();
}

void TFrm_Titleset_content_editor::InsertFiles(int row, int column, const QStringList& files)
{
  if (!grid_) return;
  std::vector<std::string> names;
  for (const QString& f : files)
    names.push_back(f.toStdString());
  // Override cursors are stacked, so each set needs its restore. The cursor is back to normal
  // before the rebuild and the error hint.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  const TContentInsertResult r = InsertFilesAtCell(*grid_, engine_, row, column, names);
  QApplication::restoreOverrideCursor();
  // The rebuild comes before the error because ShowLoadError takes the cell's place from the
  // model. Some files may go in while another is refused, so both steps can run for one call.
  if (r.inserted > 0) BuildGrid();
  if (r.refused) ShowLoadError(row, column);
}

void TFrm_Titleset_content_editor::ShowLoadError(int row, int column)
{
  const QRect cell = dt_->visualRect(model_->index(row, column));
  const QPoint at = dt_->viewport()->mapToGlobal(cell.topLeft() + QPoint(16, 2));
  QToolTip::showText(at, Q(HintAsRichText(ContentLoadErrorHtml(), "")), dt_);
}

void TFrm_Titleset_content_editor::OnHeaderMoved(int, int old_visual, int new_visual)
{
  if (building_ || !grid_) return;
  // The grid always shows the positions in order: the header goes back to it, and a valid
  // move exchanges the two positions instead.
  const int from = old_visual, to = new_visual;
  // Visual places serve as positions because the header stood in logical order before the drag:
  // moving section 3 to place 1 asks for MovePosition(3, 1). The rebuild follows even when that
  // changes nothing, as the header has already moved. It waits until the header has finished its
  // own move.
  QTimer::singleShot(0, this, [this, from, to] {
    if (!grid_) return;
    grid_->MovePosition(from, to);
    BuildGrid();
  });
}

void TFrm_Titleset_content_editor::OnItemChanged(QStandardItem* item)
{
  if (building_ || !grid_ || !item || item->column() != 0 || !item->parent()) return;
  const int row = item->parent()->row(), index = item->row();
  const TBase_stream* stream = grid_->ChildStream(row, index);
  if (!stream) return;
  if (stream->Unsupported) {
    // Setting the check state emits itemChanged again; the flag stops that second call at the top
    // of this method.
    building_ = true;
    item->setCheckState(Qt::Unchecked);
    building_ = false;
    return;
  }
  // No rebuild is needed here, since the view already shows the new check mark.
  grid_->SetStreamEnabled(row, index, item->checkState() == Qt::Checked);
}

void TFrm_Titleset_content_editor::OnOk()
{
  if (grid_ && ContentAcceptable(grid_->Titleset())) {
    accept();
    return;
  }
  // The numbering may have closed gaps: show the grid as it is now.
  BuildGrid();
  const QString text = Q(LocalisedText(kIncompleteContentMessage));
  if (hooks_.error_box)
    hooks_.error_box(text);
  else
    QMessageBox::critical(this, QApplication::applicationName(), text);
}

bool TFrm_Titleset_content_editor::eventFilter(QObject* watched, QEvent* event)
{
  // The columns follow the viewport's width, which is set after the view's own resize.
  if ((watched == dt_ || watched == dt_->viewport()) && event->type() == QEvent::Resize) {
    // Returning false afterwards lets the view go on with its own handling of the resize.
    if (ckAutoResize_->isChecked()) SizeColumns();
    return false;
  }
  if (watched != dt_->viewport() || !grid_) return false;
  switch (event->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto* e = static_cast<QDropEvent*>(event);
    const QModelIndex index = dt_->indexAt(e->position().toPoint());
    // Only top rows take files; a child line shows the refusal text in the status bar.
    const bool topRow = index.isValid() && !index.parent().isValid();
    const bool ok = topRow && e->mimeData()->hasUrls() && grid_->AcceptsDrop(index.column(), index.row());
    sb_->showMessage(Q(topRow ? grid_->DropDescription(index.column(), index.row())
                              : LocalisedText("You can't merge file(s) here")));
    if (ok) {
      e->setDropAction(Qt::MoveAction);
      e->accept();
    } else {
      e->ignore();
    }
    // The event ends here whether accepted or not. Passed on, the tree's own drag handling could
    // replace the answer just given.
    return true;
  }
  case QEvent::DragLeave:
    sb_->showMessage(Q(grid_->StatusText()));
    return false;
  case QEvent::Drop: {
    auto* e = static_cast<QDropEvent*>(event);
    const QModelIndex index = dt_->indexAt(e->position().toPoint());
    // The drop has its own position, so the cell is tested again and not taken from the last drag
    // move.
    if (!index.isValid() || index.parent().isValid() || !grid_->AcceptsDrop(index.column(), index.row())) {
      e->ignore();
      return true;
    }
    QStringList files;
    for (const QUrl& url : e->mimeData()->urls())
      if (url.isLocalFile()) files << url.toLocalFile();
    // A link answer tells the source that its files stay where they are; a move answer could lead
    // it to remove them.
    e->setDropAction(Qt::LinkAction);
    e->accept();
    // Plain numbers go into the delayed call, because a model index might no longer be valid when
    // it runs.
    const int row = index.row(), column = index.column();
    // Inserting opens the files: not inside the drag and drop loop.
    QTimer::singleShot(0, this, [this, row, column, files] { InsertFiles(row, column, files); });
    return true;
  }
  default:
    return false;
  }
}

bool EditTitlesetContent(QWidget* parent, TMainJob& job, int titleset, TContentEditorHooks hooks)
{
  Tinput_titlesets& project = job.Project();
  // A number outside the project gives no titleset, and the call returns false without opening a
  // dialog.
  Tinput_titleset* ts = titleset >= 0 && titleset < project.Count() ? project.Segment(titleset) : nullptr;
  if (!ts) return false;
  // The engine is declared before the editor that refers to it, so it is also destroyed after it.
  TAddMediaEngine engine(project, job.Settings(), job.Prompt());
  TFrm_Titleset_content_editor editor(engine, std::move(hooks), parent);
  return editor.Execute(*ts);
}

} // namespace qv
