#pragma once
// "DVD menu labels": the default texts new DVD menus use for their buttons and titles, edited
// in a two-column list (the label, its text) over the settings' menu default list.
#include "app/menu_labels.h"

#include <QtWidgets/QDialog>

class QPushButton;
class QTableWidget;

namespace qv {

class TLumveroSettings;

class TFrm_MenuTextEdit : public QDialog
{
  Q_OBJECT
public:
  explicit TFrm_MenuTextEdit(QWidget* parent = nullptr);

  // True when closed with OK; the changed rows are then in the settings' menu default list
  // (not saved: the caller saves the settings).
  bool Execute(TLumveroSettings& settings);

  // The list and the rows behind it (for the item editor and tests).
  QTableWidget* List() const { return VST5; }
  TMenuLabelRows& Rows() { return rows_; }
  // A new text for a cell of either column.
  void SetCellText(int row, const QString& text);
  void ResetToDefaults();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void RefreshRow(int row);

  QTableWidget* VST5 = nullptr;
  QPushButton* BtOk = nullptr;
  QPushButton* BtReset = nullptr;
  TMenuLabelRows rows_;
  TLumveroSettings* FSettings = nullptr;
};

// Opens the editor on the settings; what the settings dialog's "Edit DVD menu labels" runs.
bool EditMenuLabels(QWidget* parent, TLumveroSettings& settings);

} // namespace qv
