/*
 * Shows the default DVD menu texts in a two-column table and lets the user change them. Execute
 * loads the settings' list into rows_, fills the table from it and runs the dialog; on OK the rows
 * are written back into the settings. While the dialog is open rows_ holds the truth and the table
 * items are a picture of it: an edit goes from the delegate through SetCellText into rows_, and
 * RefreshRow then redraws the row. FSettings is set just for the length of Execute, so
 * ResetToDefaults does nothing outside it.
 */
#include "ui/menu_labels_editor.h"

#include "foundation/log.h"
#include "project/settings.h"

#include <QtGui/QShowEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

namespace qv {

namespace {

QString Tr(const char* text)
{
  return QString::fromStdString(LocalisedText(text));
}

// Either column edits the row's text: the label's name is never what the editor shows.
class TLabelTextDelegate : public QStyledItemDelegate
{
public:
  explicit TLabelTextDelegate(TFrm_MenuTextEdit* owner) : QStyledItemDelegate(owner), owner_(owner) {}

  void setEditorData(QWidget* editor, const QModelIndex& index) const override
  {
    // The text comes from the owner's rows, not from the item: CellText is asked with true here
    // and with false in RefreshRow, so what is edited can differ from what the cell shows. A row
    // past the loaded ones gives an empty field.
    if (auto* e = qobject_cast<QLineEdit*>(editor)) {
      const int row = index.row();
      e->setText(row < owner_->Rows().Count()
                     ? QString::fromStdString(owner_->Rows().CellText(row, index.column(), true))
                     : QString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
  {
    // The model is bypassed on purpose. Writing through SetCellText keeps rows_ current and
    // redraws both columns with the right font, where a plain model write would change just the
    // one item.
    if (auto* e = qobject_cast<QLineEdit*>(editor)) owner_->SetCellText(index.row(), e->text());
  }

private:
  TFrm_MenuTextEdit* owner_;
};

} // namespace

TFrm_MenuTextEdit::TFrm_MenuTextEdit(QWidget* parent) : QDialog(parent)
{
  setObjectName("Frm_MenuTextEdit");
  setWindowTitle(Tr("DVD menu labels"));
  auto* layout = new QVBoxLayout(this);

  auto* explain =
      new QLabel(Tr("You can edit in this list the names of the labels that will be used by default in "
                    "the DVD menus. Double click on the second column to edit the default text."),
                 this);
  explain->setObjectName("LbExplain");
  explain->setWordWrap(true);
  layout->addWidget(explain);

  VST5 = new QTableWidget(0, 2, this);
  VST5->setObjectName("VST5");
  VST5->setShowGrid(true);
  VST5->setSelectionBehavior(QAbstractItemView::SelectRows);
  VST5->setSelectionMode(QAbstractItemView::SingleSelection);
  VST5->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                        QAbstractItemView::EditKeyPressed);
  // The table does not take ownership of a delegate set this way; it is freed with the dialog,
  // which its constructor makes its parent.
  VST5->setItemDelegate(new TLabelTextDelegate(this));
  VST5->verticalHeader()->hide();
  VST5->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  VST5->verticalHeader()->setDefaultSectionSize(19);
  QHeaderView* header = VST5->horizontalHeader();
  header->setMinimumSectionSize(100);
  header->resizeSection(0, 200);
  header->resizeSection(1, 172);
  // The text column takes the extra width.
  header->setStretchLastSection(true);
  // The two starting widths plus four pixels make 376, so neither column starts out cut off.
  VST5->setMinimumWidth(200 + 172 + 4);
  layout->addWidget(VST5, 1);

  auto* buttons = new QHBoxLayout;
  BtReset = new QPushButton(Tr("Reset to defaults"), this);
  BtReset->setObjectName("BtReset");
  BtOk = new QPushButton(Tr("OK"), this);
  BtOk->setObjectName("BtOk");
  BtOk->setDefault(true);
  buttons->addWidget(BtReset);
  buttons->addStretch(1);
  buttons->addWidget(BtOk);
  layout->addLayout(buttons);
  connect(BtOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtReset, &QPushButton::clicked, this, &TFrm_MenuTextEdit::ResetToDefaults);
}

bool TFrm_MenuTextEdit::Execute(TLumveroSettings& settings)
{
  FSettings = &settings;
  // Drops the items of an earlier run; RefreshRow makes new ones where it finds none.
  VST5->clearContents();
  rows_.Load(settings.menu_defaults);
  // The row count must be set before the loop, because RefreshRow skips rows the table does not
  // have yet.
  VST5->setRowCount(rows_.Count());
  VST5->setHorizontalHeaderLabels({Tr("Title / Button"), Tr("Default text")});
  for (int r = 0; r < rows_.Count(); ++r)
    RefreshRow(r);
  const bool ok = exec() == QDialog::Accepted;
  if (ok) {
    // WriteBack works on a copy, and Store then receives the field together with its new value, so
    // the list is not altered behind the settings' back.
    std::vector<std::string> lines = settings.menu_defaults;
    rows_.WriteBack(lines);
    settings.Store(settings.menu_defaults, lines);
  }
  FSettings = nullptr;
  return ok;
}

void TFrm_MenuTextEdit::SetCellText(int row, const QString& text)
{
  rows_.SetText(row, text.toStdString());
  RefreshRow(row);
}

void TFrm_MenuTextEdit::ResetToDefaults()
{
  // The reset needs the settings that Execute was given; there are none before or after a run.
  if (!FSettings) return;
  // The defaults go into the settings at once; saving them is the settings dialog's choice.
  std::vector<std::string> lines = FSettings->menu_defaults;
  // Both the copied lines and rows_ take part in the reset: the lines go to the settings, the rows
  // to the table below.
  rows_.ResetToDefaults(lines);
  FSettings->Store(FSettings->menu_defaults, lines);
  for (int r = 0; r < rows_.Count(); ++r)
    RefreshRow(r);
}

void TFrm_MenuTextEdit::RefreshRow(int row)
{
  // Rows outside either rows_ or the table are ignored, so callers may pass an index without
  // checking it first.
  if (row < 0 || row >= rows_.Count() || row >= VST5->rowCount()) return;
  for (int c = 0; c < 2; ++c) {
    QTableWidgetItem* item = VST5->item(row, c);
    if (!item) {
      item = new QTableWidgetItem;
      VST5->setItem(row, c, item);
    }
    item->setText(QString::fromStdString(rows_.CellText(row, c, false)));
    QFont f = VST5->font();
    // Bold marks a row that rows_ reports as changed. It is set on each refresh, so a row that
    // goes back to unchanged loses it again.
    f.setBold(rows_.Changed(row));
    item->setFont(f);
    if (row % 2 == 0)
      item->setBackground(QColor(kMenuLabelEvenRowRed, kMenuLabelEvenRowGreen, kMenuLabelEvenRowBlue));
    else
      item->setBackground(QBrush());
  }
}

void TFrm_MenuTextEdit::showEvent(QShowEvent* event)
{
  QDialog::showEvent(event);
  VST5->setFocus();
  // Starts on the text column of the first row, so the keyboard's edit key works at once. A
  // selection that is already there is kept.
  if (VST5->selectedItems().isEmpty() && VST5->rowCount() > 0) VST5->setCurrentCell(0, 1);
}

bool EditMenuLabels(QWidget* parent, TLumveroSettings& settings)
{
  TFrm_MenuTextEdit editor(parent);
  return editor.Execute(settings);
}

} // namespace qv
