#pragma once
// The list in which the user picks the interface language: one row per locale file the
// localiser found, with the language's flag and its display text, its selection kept in step
// with the localiser's (a change the localiser refuses shows the old choice again).
#include "foundation/localiser.h"

#include <QtWidgets/QListWidget>

namespace qv {

class TLocaleListBox : public QListWidget, public ILanguageChoice
{
public:
  explicit TLocaleListBox(QWidget* parent = nullptr);
  ~TLocaleListBox() override;

  static constexpr int kRowHeight = 32;

  TLocaliser* localiser() const { return localiser_; }
  void set_localiser(TLocaliser* localiser);

  int flag_margin() const { return flag_margin_; }
  // Kept within 0 .. (row height - 12) / 2.
  void set_flag_margin(int margin);
  int text_margin() const { return text_margin_; }
  void set_text_margin(int margin) { text_margin_ = margin; }

  void locale_notif(Tlocalenotification notification, TLocale_file* file) override;
  void localiser_gone() override;
  void AddLocale(TLocale_file* file);
  void RemoveLocale(TLocale_file* file);
  // The file of a row, nullptr when none.
  TLocale_file* FileAt(int row) const;
  int RowOf(const TLocale_file* file) const;
  // Hands the current row's file to the localiser.
  void UpdateSelection();
  // A first row for the language built into the program (no file); it stands for "no file
  // selected". Off until set.
  void SetBuiltInLanguage(const QString& caption);

private:
  TLocaliser* localiser_ = nullptr;
  int flag_margin_ = 2;
  int text_margin_ = 6;
  bool updating_ = false;
  QString builtIn_;
  void ClearFiles();
  bool IsBuiltInRow(int row) const;
};

} // namespace qv
