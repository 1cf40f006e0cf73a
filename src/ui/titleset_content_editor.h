#pragma once
// The titleset content editor: the files of one titleset as a grid of queues (rows) and play
// positions (columns). It edits a private copy of the titleset and writes it back on OK only.
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QStatusBar;

namespace qv {

class TAddMediaEngine;
class TMainJob;
class TQelVirtualButtonTree;
class TTitlesetContentCopy;
class TTitlesetContentGrid;
class Tinput_titleset;

// What the editor asks of the user; tests replace them.
struct TContentEditorHooks
{
  // Files of the given kinds (video 1, audio 2, subtitle 4); default: a file dialog.
  std::function<QStringList(int kinds)> prompt_for_files;
  // The error box of a refused OK; default: a message box.
  std::function<void(const QString&)> error_box;
};

class TFrm_Titleset_content_editor : public QDialog
{
  Q_OBJECT
public:
  TFrm_Titleset_content_editor(TAddMediaEngine& engine, TContentEditorHooks hooks = {},
                               QWidget* parent = nullptr);
  ~TFrm_Titleset_content_editor() override;

  // Edits a copy of segment; true (and segment replaced by the copy) when the user says OK.
  bool Execute(Tinput_titleset& segment);

  // The pieces the dialog's own tests drive while it is open.
  TQelVirtualButtonTree* Grid() const { return dt_; }
  QStandardItemModel* GridModel() const { return model_; }
  const TTitlesetContentGrid* Content() const { return grid_.get(); }
  // Offer of the cell at a top row and column: files go there as from the prompt.
  void InsertFiles(int row, int column, const QStringList& files);
  void CellButtonClick(int row, int column);
  QString StatusText() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildGrid();
  void SizeColumns();
  void OnHeaderMoved(int logical, int old_visual, int new_visual);
  void OnItemChanged(QStandardItem* item);
  void OnOk();
  void ShowLoadError(int row, int column);

  TAddMediaEngine& engine_;
  TContentEditorHooks hooks_;
  TQelVirtualButtonTree* dt_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QCheckBox* ckAutoResize_ = nullptr;
  QPushButton* btOk_ = nullptr;
  QPushButton* btCancel_ = nullptr;
  QStatusBar* sb_ = nullptr;
  std::unique_ptr<TTitlesetContentCopy> copy_;
  std::unique_ptr<TTitlesetContentGrid> grid_;
  bool building_ = false;
};

// Opens the content editor on titleset `titleset` (0-based) of the job's project; true when
// the user accepted a change.
bool EditTitlesetContent(QWidget* parent, TMainJob& job, int titleset, TContentEditorHooks hooks = {});

} // namespace qv
