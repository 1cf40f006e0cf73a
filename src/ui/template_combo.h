#pragma once
// The menu templates in a combo box, each with its thumbnail. The box either reads a templates
// folder itself, on a worker thread, or shows a template list read elsewhere.
#include <QtWidgets/QComboBox>

#include <atomic>
#include <memory>
#include <string>

namespace qv {

class TMenu_Template;
class TMenu_Templates;
struct TThumbnailImage;

// A thumbnail of the template list as an image: the picture opaque, the margins of a masked
// thumbnail transparent.
QImage ThumbnailToImage(const TThumbnailImage& thumbnail);

class TTemplateCombo : public QComboBox
{
  Q_OBJECT

public:
  explicit TTemplateCombo(QWidget* parent = nullptr);
  // A running scan is cancelled and awaited (at most the template it is reading).
  ~TTemplateCombo() override;

  // Reads the folder (and its direct subfolders) on a worker; the box is emptied at once and
  // filled when the scan ends, then browseFinished is emitted. A scan still running is
  // cancelled first, and its result never shows.
  void Browse(const QString& folder);
  bool Browsing() const { return browsing_; }
  // The list the box read with Browse; touch it only when no scan runs.
  const TMenu_Templates& OwnTemplates() const { return *own_; }

  // Fills the box from a list read elsewhere, which must outlive the box's use of it:
  // per template its best name for the list's locale, its thumbnail, the template as data.
  void ShowTemplates(const TMenu_Templates& templates);
  // The entry showing the template of that name; false (selection unchanged) when none.
  bool SelectName(const std::string& name);

  // The template of the current entry, and its name; null and empty when none is chosen.
  const TMenu_Template* SelectedTemplate() const;
  std::string SelectedName() const;

signals:
  void browseFinished();
  // The user chose another template.
  void templateChosen(const QString& name);

private:
  void StopBrowse();
  void BrowseDone(int generation);

  std::unique_ptr<TMenu_Templates> own_;
  const TMenu_Templates* shown_ = nullptr;
  bool browsing_ = false;
  // Tells a finished scan's queued result from the current scan's.
  std::atomic<int> generation_{0};
};

} // namespace qv
