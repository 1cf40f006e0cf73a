// The template box on the offscreen platform: it reads a templates folder on a worker, shows
// every template with its thumbnail, and keeps the window's thread free while reading.
#include "common/test_folder.h"
#include "offscreen_app_support.h"
#include "picture/bitmap32.h"
#include "project/menu_template.h"
#include "ui/template_combo.h"

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

QApplication& App()
{
  return test::OffscreenApp();
}

std::string ReadText(const fs::path& file)
{
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ReplaceOnce(std::string& text, const std::string& from, const std::string& to)
{
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

constexpr TColor32 kThumbColour = Color32(200, 30, 90);

// A folder of `count` templates named "Template 00" and on, all showing one solid-colour
// picture of 720 x 576; the template named "No Picture" points at a missing picture.
fs::path MakeTemplateFolder(const std::string& sub, int count, bool with_missing_picture)
{
  const fs::path folder = test::TestFolder(sub);
  Bitmap32 picture(720, 576);
  picture.Clear(kThumbColour);
  EXPECT_TRUE(picture.SaveToFile((folder / "thumb.bmp").string()));
  const std::string source =
      ReadText(fs::path(QV_SOURCE_DIR) / "resources/templates/plain_text/plain_text.ini");
  auto write = [&](const std::string& file, const std::string& name, const std::string& thumb) {
    std::string text = source;
    ReplaceOnce(text, "template_name=Plain Text", "template_name=" + name);
    ReplaceOnce(text, "Thumbnail=thumbnail.png", "Thumbnail=" + thumb);
    std::ofstream(folder / file, std::ios::binary) << text;
  };
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Template %02d", i);
    write("t" + std::to_string(100 + i) + ".ini", name, "thumb.bmp");
  }
  if (with_missing_picture) write("z_missing.ini", "No Picture", "missing.png");
  return folder;
}

// The template files (*.ini) of a folder that were opened since this began watching.
class TemplatesOpened
{
public:
  explicit TemplatesOpened(const fs::path& folder)
  {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN), 0);
  }
  ~TemplatesOpened() { ::close(fd_); }
  // Every name opened so far, the events read now.
  std::set<std::string> Names()
  {
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        const std::string name = e->len ? std::string(e->name) : std::string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".ini") names_.insert(name);
        p += sizeof(inotify_event) + e->len;
      }
    return names_;
  }

private:
  int fd_ = -1;
  std::set<std::string> names_;
};

// Only a hung scan should reach this limit: under the race detector, on a busy machine, fifty
// templates take tens of seconds.
bool WaitFilled(QSignalSpy& finished)
{
  return finished.count() > 0 || finished.wait(180000);
}

QImage ItemImage(const TTemplateCombo& box, int entry)
{
  return box.itemIcon(entry).pixmap(box.iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(TemplateCombo, ListsTheShippedTemplatesWithThumbnails)
{
  App();
  TTemplateCombo box;
  QSignalSpy finished(&box, &TTemplateCombo::browseFinished);
  box.Browse(QStringLiteral(QV_TEMPLATES_DIR));
  ASSERT_TRUE(WaitFilled(finished));

  // every shipped template folder holds one template, named in its file; the one marked
  // First leads the list
  QStringList names;
  for (int i = 0; i < box.count(); ++i)
    names << box.itemText(i);
  EXPECT_EQ(names, (QStringList{"Black Mirror", "Motion Reel", "Plain Text", "Title Gallery"}));
  EXPECT_EQ(box.iconSize(), QSize(80, 60));

  for (int i = 0; i < box.count(); ++i) {
    SCOPED_TRACE(names[i].toStdString());
    TMenu_Template* t = box.OwnTemplates().Templates(i);
    const TThumbnailImage expected =
        MakeTemplateThumbnail(t->localized_names.Getbest_name(t->locale)->Thumbnail, 80, 60, 2, 2);
    ASSERT_TRUE(expected.HasMask()); // every shipped template has a readable picture
    const QImage image = ItemImage(box, i);
    ASSERT_EQ(image.size(), QSize(80, 60));
    // the margin is transparent, the picture shows with its own colours
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(79, 59)), 0);
    for (const QPoint p : {QPoint(2, 2), QPoint(40, 30), QPoint(77, 57)})
      EXPECT_EQ(image.pixel(p), expected.image.Pixel(p.x(), p.y()) | 0xFF000000u) << p.x() << "," << p.y();
  }
}

TEST(TemplateCombo, ThumbnailPixelsAndMissingPicture)
{
  App();
  const fs::path folder = MakeTemplateFolder("few", 2, true);
  TTemplateCombo box;
  QSignalSpy finished(&box, &TTemplateCombo::browseFinished);
  box.Browse(QString::fromStdString(folder.string()));
  ASSERT_TRUE(WaitFilled(finished));
  ASSERT_EQ(box.count(), 3);

  // a solid picture: every inner pixel has its colour, channels in their places
  const QImage solid = ItemImage(box, 0);
  EXPECT_EQ(solid.pixel(2, 2), qRgb(200, 30, 90));
  EXPECT_EQ(solid.pixel(77, 57), qRgb(200, 30, 90));
  EXPECT_EQ(qAlpha(solid.pixel(1, 30)), 0);
  EXPECT_EQ(qAlpha(solid.pixel(40, 58)), 0);

  // without its picture the thumbnail is opaque white with dark lettering in the middle
  ASSERT_EQ(box.itemText(2), "No Picture");
  const QImage none = ItemImage(box, 2);
  EXPECT_EQ(none.pixel(0, 0), qRgb(255, 255, 255));
  int dark = 0;
  for (int x = 0; x < 80; ++x)
    for (int y = 20; y < 40; ++y)
      dark += qRed(none.pixel(x, y)) < 160;
  EXPECT_GT(dark, 20);
}

TEST(TemplateCombo, SelectionGivesTheTemplateName)
{
  App();
  const fs::path folder = MakeTemplateFolder("pick", 3, false);
  TTemplateCombo box;
  QSignalSpy finished(&box, &TTemplateCombo::browseFinished);
  box.Browse(QString::fromStdString(folder.string()));
  ASSERT_TRUE(WaitFilled(finished));
  box.show();
  box.setFocus();
  ASSERT_EQ(box.SelectedName(), "Template 00");

  // the user steps to the next entry with the keyboard
  QSignalSpy chosen(&box, &TTemplateCombo::templateChosen);
  QTest::keyClick(&box, Qt::Key_Down);
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toString(), "Template 01");
  EXPECT_EQ(box.SelectedName(), "Template 01");
  ASSERT_NE(box.SelectedTemplate(), nullptr);
  EXPECT_EQ(box.SelectedTemplate()->friendly_name(), "Template 01");
  EXPECT_EQ(fs::path(box.SelectedTemplate()->file_name).filename(), "t101.ini");

  EXPECT_TRUE(box.SelectName("Template 02"));
  EXPECT_EQ(box.SelectedTemplate()->friendly_name(), "Template 02");
  EXPECT_FALSE(box.SelectName("Nowhere"));
  EXPECT_EQ(box.SelectedName(), "Template 02");
  EXPECT_EQ(chosen.count(), 1); // choices made by the program are not the user's

  // a list read elsewhere shows the same way
  TMenu_Templates other;
  ASSERT_EQ(other.BrowseFolder(folder.string(), 0), 3);
  TTemplateCombo shown;
  shown.ShowTemplates(other);
  ASSERT_EQ(shown.count(), 3);
  shown.setCurrentIndex(2);
  EXPECT_EQ(shown.SelectedTemplate(), other.Templates(2));
  EXPECT_EQ(ItemImage(shown, 2).pixel(40, 30), qRgb(200, 30, 90));
}

TEST(TemplateCombo, FiftyTemplatesFillWithoutBlocking)
{
  App();
  const fs::path folder = MakeTemplateFolder("fifty", 50, false);
  TTemplateCombo box;
  box.show();
  QSignalSpy finished(&box, &TTemplateCombo::browseFinished);

  // the window's thread serves a 1 ms timer while the folder is read: a read or fill that
  // waited on the files here would leave it no tick
  int served = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (box.Browsing()) ++served;
  });
  tick.start(1);

  box.Browse(QString::fromStdString(folder.string()));
  // nothing was read on this thread
  EXPECT_TRUE(box.Browsing());
  EXPECT_EQ(box.count(), 0);

  ASSERT_TRUE(WaitFilled(finished));
  tick.stop();
  EXPECT_FALSE(box.Browsing());
  ASSERT_EQ(box.count(), 50);
  EXPECT_EQ(box.itemText(49), "Template 49");
  EXPECT_EQ(ItemImage(box, 49).pixel(40, 30), qRgb(200, 30, 90));
  std::printf("50 templates: the window's thread served %d ticks while they were read\n", served);
  EXPECT_GT(served, 0) << "the window's thread was held while the templates were read";
}

TEST(TemplateCombo, NewScanOrClosingCancelsTheRunningOne)
{
  App();
  const fs::path many = MakeTemplateFolder("many", 50, false);
  const fs::path few = MakeTemplateFolder("two", 2, false);
  {
    TTemplateCombo box;
    QSignalSpy finished(&box, &TTemplateCombo::browseFinished);
    box.Browse(QString::fromStdString(many.string()));
    box.Browse(QString::fromStdString(few.string()));
    ASSERT_TRUE(WaitFilled(finished));
    QTest::qWait(50); // a result of the first scan, had it been posted, would arrive now
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(box.OwnTemplates().Count(), 2);
  }
  // closed while reading: the scan reads at most the template it was at (and the picture
  // it names) once the close begins, and no result arrives
  TemplatesOpened opened(many);
  std::set<std::string> before, after;
  {
    TTemplateCombo box;
    box.Browse(QString::fromStdString(many.string()));
    QTest::qWait(5);
    before = opened.Names();
  }
  after = opened.Names();
  std::set<std::string> later;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(later, later.end()));
  std::printf("templates read before the close: %zu, after it began: %zu\n", before.size(), later.size());
  // The one it was reading, and one it may have begun between the look and the close.
  EXPECT_LE(later.size(), 2u) << "the scan went on after the close";
  QTest::qWait(20);
}

} // namespace
} // namespace qv
