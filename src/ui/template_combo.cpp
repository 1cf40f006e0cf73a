#include "ui/template_combo.h"

#include "app/posted_call.h"
#include "picture/picture.h"
#include "project/menu_template.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>

#include <utility>
#include <vector>

namespace qv {

QImage ThumbnailToImage(const TThumbnailImage& thumbnail)
{
  const Bitmap32& picture = thumbnail.image;
  QImage image(picture.Width(), picture.Height(), QImage::Format_ARGB32);
  if (image.isNull()) return image;
  image.fill(Qt::transparent);
  TQelPicture view;
  view.Map(const_cast<Bitmap32*>(&picture)); // only read
  view.FPicture.blend_mode = BM_ALPHAIGNORE; // thumbnails are opaque; only the mask cuts them
  view.RenderTo(TDrawSurface{image.bits(), int32_t(image.bytesPerLine()), image.width(), image.height()}, 0,
                0);
  const Bitmap32& mask = thumbnail.mask;
  if (!thumbnail.HasMask() || mask.Width() != picture.Width() || mask.Height() != picture.Height())
    return image;
  // white in the mask is the margin around the picture
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const TColor32 m = mask.Pixel(x, y);
      if (RedComponent(m) + GreenComponent(m) + BlueComponent(m) >= 3 * 128) row[x] &= 0x00FFFFFFu;
    }
  }
  return image;
}

TTemplateCombo::TTemplateCombo(QWidget* parent) : QComboBox(parent), own_(std::make_unique<TMenu_Templates>())
{
  setIconSize(QSize(own_->Thumbnails.Width, own_->Thumbnails.Height));
  // Runs on the scan's thread; the box is filled on its own thread. The generation is read
  // after any earlier scan has been awaited, so a stale result is recognised.
  own_->OnBrowseFinished = [this](TMenu_Templates&) {
    const int generation = generation_.load();
    PostCall(this, [this, generation] { BrowseDone(generation); });
  };
  connect(this, qOverload<int>(&QComboBox::activated), this,
          [this](int) { emit templateChosen(QString::fromStdString(SelectedName())); });
}

TTemplateCombo::~TTemplateCombo()
{
  // Awaited here, while the box still exists for a result being posted; ~QObject then drops
  // any result still queued.
  StopBrowse();
}

void TTemplateCombo::StopBrowse()
{
  own_->Canceled = true;
  own_->WaitBrowse();
  browsing_ = false;
}

void TTemplateCombo::Browse(const QString& folder)
{
  StopBrowse();
  ++generation_;
  // the box must not point into the list the new scan is about to fill
  clear();
  shown_ = nullptr;
  browsing_ = true;
  own_->AsyncBrowseForFolder(folder.toStdString());
}

void TTemplateCombo::BrowseDone(int generation)
{
  if (generation != generation_.load()) return;
  browsing_ = false;
  ShowTemplates(*own_);
  emit browseFinished();
}

void TTemplateCombo::ShowTemplates(const TMenu_Templates& templates)
{
  std::vector<std::pair<std::string, TMenu_Template*>> items;
  templates.get_templates_list(&items);
  const QSize thumb(templates.Thumbnails.Width, templates.Thumbnails.Height);
  setUpdatesEnabled(false);
  clear();
  shown_ = &templates;
  setIconSize(thumb);
  for (int i = 0; i < int(items.size()); ++i) {
    QIcon icon;
    if (i < templates.Thumbnails.Count())
      icon = QIcon(QPixmap::fromImage(ThumbnailToImage(templates.Thumbnails.Image(i))));
    addItem(icon, QString::fromStdString(items[size_t(i)].first), i);
  }
  setUpdatesEnabled(true);
}

bool TTemplateCombo::SelectName(const std::string& name)
{
  int entry = findText(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
  // a name in another language of a listed template
  if (entry < 0 && shown_)
    if (const TMenu_Template* t = shown_->FindTemplate(name)) entry = findData(t->Index());
  if (entry < 0) return false;
  setCurrentIndex(entry);
  return true;
}

const TMenu_Template* TTemplateCombo::SelectedTemplate() const
{
  if (!shown_ || currentIndex() < 0) return nullptr;
  bool ok = false;
  const int index = currentData().toInt(&ok);
  return ok && index >= 0 && index < shown_->Count() ? shown_->Templates(index) : nullptr;
}

std::string TTemplateCombo::SelectedName() const
{
  return currentIndex() < 0 ? std::string() : currentText().toStdString();
}

} // namespace qv
