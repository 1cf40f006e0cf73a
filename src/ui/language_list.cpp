/*
 * Shows locale files as rows with flag and text and passes the user's choice to the localiser.
 * Control runs both ways: the localiser reports added, removed and changed locales through
 * locale_notif, and a new current row goes back to it through UpdateSelection. The flag updating_
 * separates the two, so that a row changed by code is not taken for a choice. Each file row
 * carries its TLocale_file pointer, which the list does not own; the built-in language has no
 * file, and a null pointer stands for it.
 */
#include "ui/language_list.h"

#include "foundation/utils.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <filesystem>

namespace qv {

namespace {

constexpr int kFileRole = Qt::UserRole + 1;
constexpr int kFlagRole = Qt::UserRole + 2;
constexpr int kBuiltInRole = Qt::UserRole + 3;

// A row: the flag stretched into a 3:2 box at the margin, then the text.
class TLocaleRowDelegate : public QStyledItemDelegate
{
public:
  explicit TLocaleRowDelegate(TLocaleListBox* list) : QStyledItemDelegate(list), list_(list) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    const bool selected = option.state & QStyle::State_Selected;
    p->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    QRect r = option.rect;
    const bool rtl = option.direction == Qt::RightToLeft;
    if (rtl)
      r.setRight(r.right() - 2);
    else
      r.setLeft(r.left() + 2);
    const QImage flag = index.data(kFlagRole).value<QImage>();
    if (!flag.isNull()) {
      const int m = list_->flag_margin();
      // With a row height of 32 and a margin of 2 the flag is 28 high and 42 wide. In a row
      // starting at 0 it spans 4 to 46, and the text begins at 52 with a text margin of 6.
      const int h = TLocaleListBox::kRowHeight - 2 * m;
      const int w = h + h / 2;
      p->drawImage(QRect(r.left() + m, r.top() + m, w, h), flag);
      r.setLeft(r.left() + w + m);
    }
    r.adjust(list_->text_margin(), 0, -list_->text_margin(), 0);
    p->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    p->drawText(r, Qt::AlignVCenter | Qt::TextSingleLine | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                index.data(Qt::DisplayRole).toString());
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
  {
    // The fixed height keeps the rows alike, as setUniformItemSizes in the list's constructor
    // requires.
    return {QStyledItemDelegate::sizeHint(option, index).width(), TLocaleListBox::kRowHeight};
  }

private:
  TLocaleListBox* list_;
};

// The flag picture of a file: only the usual picture types are shown.
QImage FlagOf(const TLocale_file& file)
{
  const std::string path = file.FQflag_file();
  std::string ext = std::filesystem::path(path).extension().string();
  // Lower case lets .PNG match .png. An extension outside the table, or a picture that fails to
  // load, gives a null image, and paint then starts the text at the left without a gap.
  ext = AsciiLower(ext);
  static const char* const kTypes[][2] = {
      {".bmp", "BMP"}, {".jpg", "JPEG"}, {".png", "PNG"}, {".gif", "GIF"}};
  for (const auto& t : kTypes)
    if (ext == t[0]) return QImage(QString::fromStdString(path), t[1]);
  return {};
}

} // namespace

TLocaleListBox::TLocaleListBox(QWidget* parent) : QListWidget(parent)
{
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setItemDelegate(new TLocaleRowDelegate(this));
  // A row chosen with the mouse or the keys is the language chosen.
  connect(this, &QListWidget::currentRowChanged, this, [this] { UpdateSelection(); });
}

TLocaleListBox::~TLocaleListBox()
{
  // Going away is no choice: the rows emptied here neither change the language nor reach
  // the slots of a window that is being torn down around the list.
  const QSignalBlocker quiet(this);
  updating_ = true;
  if (localiser_) localiser_->UnregisterLanguageChoice(this);
}

void TLocaleListBox::set_localiser(TLocaliser* localiser)
{
  if (localiser == localiser_) return;
  if (localiser_) localiser_->UnregisterLanguageChoice(this);
  // Stored before registering, so that a notification arriving during the registration already
  // finds the new localiser.
  localiser_ = localiser;
  if (localiser_) localiser_->RegisterLanguageChoice(this);
}

void TLocaleListBox::set_flag_margin(int margin)
{
  // The upper limit is (32 - 12) / 2 = 10, which leaves the flag at least 12 high; 50 becomes 10
  // and -3 becomes 0.
  flag_margin_ = std::clamp(margin, 0, (kRowHeight - 12) / 2);
  viewport()->update();
}

void TLocaleListBox::locale_notif(Tlocalenotification notification, TLocale_file* file)
{
  switch (notification) {
  case lnAddLocale:
    if (file) {
      AddLocale(file);
    } else if (localiser_) {
      for (const auto& f : localiser_->locale_files())
        AddLocale(f.get());
    }
    break;
  case lnRemoveLocale:
    // A null file means all files here. It must not reach RemoveLocale, where RowOf would take it
    // for the built-in row.
    if (file)
      RemoveLocale(file);
    else
      ClearFiles();
    break;
  case lnLocaleChange: {
    if (!file && localiser_) file = localiser_->selected();
    const int row = RowOf(file);
    // The old value is put back, not false: this notification can arrive while UpdateSelection is
    // still handing over a choice, and the flag has to stay set until that ends.
    const bool was = updating_;
    updating_ = true;
    setCurrentRow(row);
    if (row < 0) clearSelection();
    updating_ = was;
    break;
  }
  }
}

void TLocaleListBox::localiser_gone()
{
  localiser_ = nullptr;
  ClearFiles();
}

void TLocaleListBox::ClearFiles()
{
  // Rows leave because the files do, not because the user chose another row.
  const bool was = updating_;
  updating_ = true;
  // Counting down keeps the numbers of the rows still to be visited unchanged. takeItem hands the
  // item over to the caller, hence the delete.
  for (int i = count() - 1; i >= 0; --i)
    if (!IsBuiltInRow(i)) delete takeItem(i);
  updating_ = was;
}

bool TLocaleListBox::IsBuiltInRow(int row) const
{
  const QListWidgetItem* it = item(row);
  return it && it->data(kBuiltInRole).toBool();
}

void TLocaleListBox::SetBuiltInLanguage(const QString& caption)
{
  builtIn_ = caption;
  // The built-in row sits at index 0, where RowOf looks for it. A second call therefore only
  // changes its caption.
  if (count() > 0 && IsBuiltInRow(0)) {
    item(0)->setText(caption);
    return;
  }
  auto* it = new QListWidgetItem(caption);
  it->setData(kBuiltInRole, true);
  insertItem(0, it);
  if (!localiser_ || !localiser_->selected()) {
    const bool was = updating_;
    updating_ = true;
    setCurrentRow(0);
    updating_ = was;
  }
}

void TLocaleListBox::AddLocale(TLocale_file* file)
{
  // Skipping a file already listed lets lnAddLocale without a file run over the whole collection
  // again without doubling rows.
  if (!file || RowOf(file) >= 0) return;
  auto* item = new QListWidgetItem(QString::fromStdString(file->Display_string()), this);
  item->setData(kFileRole, QVariant::fromValue(static_cast<void*>(file)));
  item->setData(kFlagRole, FlagOf(*file));
}

void TLocaleListBox::RemoveLocale(TLocale_file* file)
{
  const int row = RowOf(file);
  if (row < 0) return;
  const bool was = updating_;
  // Taking out the current row makes Qt move to a neighbour, which would otherwise be sent to the
  // localiser as a choice.
  updating_ = true;
  delete takeItem(row);
  updating_ = was;
}

// Null comes back both for a row that does not exist and for the built-in one, which stores no
// file; IsBuiltInRow tells them apart.
TLocale_file* TLocaleListBox::FileAt(int row) const
{
  const QListWidgetItem* it = item(row);
  return it ? static_cast<TLocale_file*>(it->data(kFileRole).value<void*>()) : nullptr;
}

int TLocaleListBox::RowOf(const TLocale_file* file) const
{
  if (!file) return count() > 0 && IsBuiltInRow(0) ? 0 : -1;
  for (int i = 0; i < count(); ++i)
    if (FileAt(i) == file) return i;
  return -1;
}

void TLocaleListBox::UpdateSelection()
{
  if (updating_ || !localiser_) return;
  // Guards against re-entry: setCurrentRow below emits currentRowChanged, which leads back here.
  // If the user picks row 3 and the localiser stays with the file of row 1, row 1 becomes current
  // again and nothing more is sent.
  updating_ = true;
  const int row = currentRow();
  TLocale_file* file = FileAt(row);
  // Every row stands for a file the localiser found, or for the built-in language.
  if (row >= 0 && (file || IsBuiltInRow(row))) localiser_->SetSelected(file);
  // A refused change shows the language still in use.
  if (file != localiser_->selected()) {
    const int keep = RowOf(localiser_->selected());
    setCurrentRow(keep);
    if (keep < 0) clearSelection();
  }
  updating_ = false;
}

} // namespace qv
