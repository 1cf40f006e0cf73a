// The text-style editor, its font dialog and its preview on the offscreen platform: edits
// stay in the editor's copy until OK, a reopened editor shows what was stored, the font
// dialog's choices come back, and the preview's picture follows the style and keeps its
// background between runs.
#include "offscreen_app_support.h"

#include "app/text_style_rules.h"
#include "foundation/path_utils.h"
#include "project/type_fonts.h"
#include "ui/font_dialog.h"
#include "ui/text_style_editor.h"
#include "ui/text_style_preview.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace qv {
namespace {

constexpr const char* kSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kSerifFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

class TempDir
{
public:
  TempDir()
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("text_style_ui_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  QString File(const char* name) const { return QString::fromStdString((path_ / name).string()); }

private:
  std::filesystem::path path_;
};

template <class T> T* Child(QObject& parent, const char* name)
{
  T* c = parent.findChild<T*>(name);
  EXPECT_TRUE(c) << name;
  return c;
}

// Runs act while the dialog is open, then closes it with OK or Cancel.
template <class D> void WhileOpen(D& dialog, const char* close_button, std::function<void()> act)
{
  QTimer::singleShot(0, &dialog, [&dialog, close_button, act] {
    act();
    dialog.template findChild<QPushButton*>(close_button)->click();
  });
}

// Two styles; "beta" with half-transparent red text and a thicker outline.
void FillStyles(TTypeSettingList& list)
{
  auto* a = static_cast<TTypeSettingEntry*>(list.Add());
  a->SetDefaults();
  a->Name = "alpha";
  auto* b = static_cast<TTypeSettingEntry*>(list.Add());
  b->SetDefaults();
  b->Name = "beta";
  b->OutlineSize = 3;
  b->TextColor = 0x80FF0000;
}

// Picks a colour through the colour box's dialog entry (the last one of its menu).
void ChooseColor(TColorBox* box, const QColor& c)
{
  auto previous = box->choose_color;
  box->choose_color = [c](const QColor&) { return std::optional<QColor>(c); };
  box->menu()->actions().back()->trigger();
  box->choose_color = previous;
}

int PixelsNear(const QImage& img, QRgb c)
{
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      n += std::abs(qRed(p) - qRed(c)) < 24 && std::abs(qGreen(p) - qGreen(c)) < 24 &&
           std::abs(qBlue(p) - qBlue(c)) < 24;
    }
  return n;
}

struct EditorFixture
{
  QApplication& app = test::OffscreenApp();
  TempDir dir;
  TFrm_TypeSettings editor{nullptr, dir.File("preview.xml")};
};

TEST(TextStyleEditor, CancelKeepsTheListOkStoresItAndAReopenedEditorShowsIt)
{
  EditorFixture f;
  TTypeSettingList list(TSU_SUBTITLE);
  FillStyles(list);
  std::string name = "beta", sample;

  auto change = [&] {
    auto& e = f.editor;
    EXPECT_EQ(Child<QComboBox>(e, "cb_style_name")->currentText(), "beta");
    EXPECT_EQ(Child<QSpinBox>(e, "spe_outline_size")->value(), 3);
    EXPECT_EQ(Child<QSpinBox>(e, "spe_contrasttext")->value(), 50);
    Child<QSpinBox>(e, "spe_outline_size")->setValue(7);
    Child<QSpinBox>(e, "spe_contrasttext")->setValue(25);
    Child<QDoubleSpinBox>(e, "spe_Angle")->setValue(12.3);
    Child<QToolButton>(e, "ta_topleft")->click();
    ChooseColor(Child<TColorBox>(e, "bt_coloroutline"), QColor(0, 0, 255));
  };

  // Cancel, even after a style was added, leaves the caller's list as it was.
  WhileOpen(f.editor, "BtCancel", [&] {
    change();
    Child<QToolButton>(f.editor, "bt_newstyle")->click();
    EXPECT_EQ(f.editor.WorkingList().Count(), 3);
  });
  EXPECT_FALSE(f.editor.Execute(list, name, sample, ""));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Settings(1)->OutlineSize, 3);
  EXPECT_EQ(list.Settings(1)->TextColor, 0x80FF0000u);
  EXPECT_EQ(list.Settings(1)->Align, STTA_BOTTOM_CENTER);
  EXPECT_EQ(list.Settings(1)->OutlineColor, 0xFF000000u);
  EXPECT_EQ(f.editor.WorkingList().Count(), 0);
  EXPECT_EQ(f.editor.WorkingTs(), nullptr);

  WhileOpen(f.editor, "BtOk", change);
  EXPECT_TRUE(f.editor.Execute(list, name, sample, ""));
  ASSERT_EQ(list.Count(), 2);
  const TTypeSettingEntry& beta = *list.Settings(1);
  EXPECT_EQ(name, "beta");
  EXPECT_EQ(beta.OutlineSize, 7);
  EXPECT_EQ(beta.TextColor, 0x40FF0000u); // 25 % of 255, rounded
  EXPECT_EQ(beta.Angle, 123);
  EXPECT_EQ(beta.Align, STTA_TOPLEFT);
  EXPECT_EQ(beta.OutlineColor, 0xFF0000FFu);
  EXPECT_EQ(list.Settings(0)->OutlineSize, 1); // the other style untouched

  WhileOpen(f.editor, "BtCancel", [&] {
    auto& e = f.editor;
    EXPECT_EQ(Child<QSpinBox>(e, "spe_outline_size")->value(), 7);
    EXPECT_EQ(Child<QSpinBox>(e, "spe_contrasttext")->value(), 25);
    EXPECT_DOUBLE_EQ(Child<QDoubleSpinBox>(e, "spe_Angle")->value(), 12.3);
    EXPECT_EQ(Child<QToolButton>(e, "ta_topleft")->property("imageIndex").toInt(), 1);
    EXPECT_EQ(Child<QToolButton>(e, "ta_bottomcenter")->property("imageIndex").toInt(), 14);
    EXPECT_EQ(Child<TColorBox>(e, "bt_coloroutline")->Color(), QColor(0, 0, 255));
    EXPECT_EQ(e.TextAlign(), STTA_TOPLEFT);
  });
  f.editor.Execute(list, name, sample, "");
}

TEST(TextStyleEditor, StyleListIsEditedInTheCopy)
{
  EditorFixture f;
  TTypeSettingList list(TSU_VIDEO);
  FillStyles(list);
  std::string name = "no such style", sample = "Sample";

  // An unknown name shows the first style; adding copies the shown one; removing the
  // first style shows the one after it; with one style left nothing more can be removed.
  WhileOpen(f.editor, "BtOk", [&] {
    auto& e = f.editor;
    auto* remove = Child<QToolButton>(e, "bt_deletestyle");
    EXPECT_EQ(e.WorkingTs()->Name, "alpha");
    EXPECT_TRUE(remove->isEnabled());
    auto* box = Child<QComboBox>(e, "cb_style_name");
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(e.WorkingTs()->Name, "beta");
    // The copy of the default style is an ordinary one: a list keeps one default.
    e.findChild<QAction*>("MnuSetByDefault")->trigger();
    EXPECT_TRUE(e.WorkingTs()->Default_style);
    Child<QToolButton>(e, "bt_newstyle")->click();
    EXPECT_EQ(e.WorkingTs()->Name, "Copy of beta");
    EXPECT_EQ(e.WorkingTs()->OutlineSize, 3);
    EXPECT_FALSE(e.WorkingTs()->Default_style);
    EXPECT_EQ(e.WorkingList().Getdefault_style_name(), "beta");
    EXPECT_EQ(box->currentText(), "Copy of beta");
    // Typing in the box renames the shown style.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "gamma");
    EXPECT_EQ(e.WorkingTs()->Name, "gamma");
    EXPECT_EQ(box->itemText(2), "gamma");
    box->setCurrentIndex(0);
    emit box->activated(0);
    remove->click();
    remove->click(); // disabled after the first removal left the first entry selected
    EXPECT_EQ(e.WorkingList().Count(), 2);
    EXPECT_EQ(e.WorkingTs()->Name, "beta");
    EXPECT_EQ(Child<Tstt_preview_frame>(e, "stt_preview_frame")->Text(), "Sample");
  });
  ASSERT_TRUE(f.editor.Execute(list, name, sample, ""));
  EXPECT_EQ(name, "beta");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Settings(0)->Name, "beta");
  EXPECT_EQ(list.Settings(1)->Name, "gamma");
  EXPECT_TRUE(list.Settings(0)->Default_style);
  EXPECT_EQ(list.Usage, TSU_VIDEO);

  TTypeSettingList single(TSU_SUBTITLE);
  FillStyles(single);
  single.Delete(0);
  WhileOpen(f.editor, "BtCancel",
            [&] { EXPECT_FALSE(Child<QToolButton>(f.editor, "bt_deletestyle")->isEnabled()); });
  f.editor.Execute(single, name, sample, "");

  // An empty list leaves nothing to edit.
  TTypeSettingList empty(TSU_SUBTITLE);
  name = "x";
  WhileOpen(f.editor, "BtOk", [&] {
    EXPECT_FALSE(Child<QSpinBox>(f.editor, "spe_outline_size")->isEnabled());
    EXPECT_EQ(f.editor.findChild<QGroupBox*>("gb_style_name")->title(), "Current Style [-]");
  });
  EXPECT_TRUE(f.editor.Execute(empty, name, sample, ""));
  EXPECT_EQ(name, "");
}

TEST(TextStyleEditor, FontButtonTakesTheDialogsChoices)
{
  EditorFixture f;
  TTypeSettingList list(TSU_VIDEO);
  FillStyles(list);
  std::string name = "alpha", sample;
  TFont offered;
  f.editor.exec_font = [&](TFont& font, int& aa, std::string& file) {
    offered = font;
    font.Name = "DejaVu Serif";
    font.Size = 36;
    font.Style = fsItalic;
    font.Color = RgbToFontColor(0x00FF00);
    aa = 3;
    file = kSerifFile;
    return true;
  };
  WhileOpen(f.editor, "BtOk", [&] {
    Child<QSpinBox>(f.editor, "spe_contrasttext")->setValue(50);
    Child<QPushButton>(f.editor, "bt_fontdlg")->click();
  });
  ASSERT_TRUE(f.editor.Execute(list, name, sample, ""));
  // The dialog was offered the style's font with the text colour.
  EXPECT_EQ(offered.Style, fsBold);
  EXPECT_EQ(FontColorToRgb(offered.Color), 0xFFFFFFu);
  const TTypeSettingEntry& s = *list.Settings(0);
  EXPECT_EQ(s.Font.Name, "DejaVu Serif");
  EXPECT_EQ(s.Font.Size, 36);
  EXPECT_EQ(s.Font.Style, fsItalic);
  EXPECT_EQ(s.TextColor, 0x8000FF00u); // the colour from the dialog, the opacity from the spin
  EXPECT_EQ(s.AntiAlias, 3);
  EXPECT_EQ(s.font_file, kSerifFile);
}

TEST(TextStyleEditor, FontFileCodePageAndSizeReachTheStyle)
{
  EditorFixture f;
  TTypeSettingList list(TSU_VIDEO);
  FillStyles(list);
  std::string name = "alpha", sample;
  // A subtitle file in UTF-8 with its mark: its lines illustrate whatever code page is chosen.
  const QString subtitles = f.dir.File("sample.srt");
  std::ofstream(subtitles.toStdString(), std::ios::binary)
      << "\xEF\xBB\xBF"
      << "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world\r\n";
  const auto& pages = CodePageList();
  const auto cyrillic =
      std::find_if(pages.begin(), pages.end(), [](const TCodePageItem& i) { return i.code_page == 1251; });
  ASSERT_NE(cyrillic, pages.end());
  const int entry = int(cyrillic - pages.begin());

  WhileOpen(f.editor, "BtOk", [&] {
    auto& e = f.editor;
    Child<QLineEdit>(e, "ed_fontfile")->setText(kSerifFile);
    EXPECT_EQ(Child<QComboBox>(e, "cb_font_name")->currentText(), "DejaVu Serif");

    auto* pagesBox = Child<QComboBox>(e, "SlCodePage");
    pagesBox->setCurrentIndex(entry);
    emit pagesBox->activated(entry);
    const QString hint = Child<QLabel>(e, "SubMnu_CodePage")->toolTip();
    EXPECT_TRUE(hint.startsWith("Text written with Code Page #1251: ")) << hint.toStdString();
    EXPECT_TRUE(hint.endsWith(QString::fromUtf8("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world")))
        << hint.toStdString();

    auto* sizes = Child<QComboBox>(e, "cb_font_size");
    const int big = sizes->findText("36");
    sizes->setCurrentIndex(big);
    emit sizes->activated(big);
    EXPECT_TRUE(Child<QSpinBox>(e, "spe_line_length")->toolTip().contains("we recommend a value of"));
  });
  ASSERT_TRUE(f.editor.Execute(list, name, sample, subtitles.toStdString()));
  const TTypeSettingEntry& s = *list.Settings(0);
  EXPECT_EQ(s.font_file, kSerifFile);
  EXPECT_EQ(s.Font.Name, "DejaVu Serif");
  EXPECT_EQ(s.Font.Size, 36);
  EXPECT_EQ(s.CodePage, 1251u);
}

// Opened as the program opens it, every control and the preview have room: no group box
// below the height its controls need, no two controls of a group over each other.
TEST(TextStyleEditor, OpensWithRoomForEveryControlAndThePreview)
{
  EditorFixture f;
  for (E_TypeSettingList_Usage usage : {TSU_VIDEO, TSU_SUBTITLE}) {
    SCOPED_TRACE(usage == TSU_VIDEO ? "title/button styles" : "subtitle styles");
    TTypeSettingList list(usage);
    FillStyles(list);
    std::string name = "alpha", sample = "Hello World";
    WhileOpen(f.editor, "BtCancel", [&] {
      QApplication::processEvents();
      const QWidget* view = f.editor.Preview()->findChild<QWidget*>("im_draw");
      ASSERT_TRUE(view);
      EXPECT_GE(view->width(), 360);
      EXPECT_GE(view->height(), 288);
      for (QGroupBox* g : f.editor.findChildren<QGroupBox*>()) {
        if (!g->isVisible()) continue;
        EXPECT_GE(g->height(), g->minimumSizeHint().height()) << g->objectName().toStdString();
        std::vector<QWidget*> shown;
        for (QWidget* w : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          if (w->isVisible()) shown.push_back(w);
        for (std::size_t i = 0; i < shown.size(); ++i) {
          EXPECT_TRUE(g->rect().contains(shown[i]->geometry()))
              << g->objectName().toStdString() << ": " << shown[i]->objectName().toStdString();
          for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << g->objectName().toStdString() << ": " << shown[i]->objectName().toStdString() << " over "
                << shown[j]->objectName().toStdString();
        }
      }
    });
    f.editor.Execute(list, name, sample, "");
  }
}

TEST(TextStyleEditor, PreviewPictureFollowsTheStyle)
{
  EditorFixture f;
  TTypeSettingList list(TSU_VIDEO);
  FillStyles(list);
  // The font by its file and large enough to draw many pixels whatever fonts the machine has.
  list.Settings(0)->font_file = kSansFile;
  list.Settings(0)->Font.Name = "DejaVu Sans";
  list.Settings(0)->Font.Size = 48;
  std::string name = "alpha", sample = "Hello World";
  WhileOpen(f.editor, "BtOk", [&] {
    Tstt_preview_frame* preview = f.editor.Preview();
    preview->RefreshNow();
    const QImage white = preview->Picture();
    ASSERT_FALSE(white.isNull());
    const int whiteText = PixelsNear(white, qRgb(255, 255, 255));
    EXPECT_GT(whiteText, 500);
    EXPECT_EQ(PixelsNear(white, qRgb(255, 0, 0)), 0);

    ChooseColor(Child<TColorBox>(f.editor, "bt_colortext"), Qt::red);
    preview->RefreshNow();
    const QImage red = preview->Picture();
    EXPECT_GT(PixelsNear(red, qRgb(255, 0, 0)), whiteText / 2);
    EXPECT_EQ(PixelsNear(red, qRgb(255, 255, 255)), 0);

    // A background colour replaces the stored picture under the text.
    ChooseColor(preview->BackgroundBox(), QColor(0, 0, 160));
    preview->RefreshNow();
    EXPECT_GT(PixelsNear(preview->Picture(), qRgb(0, 0, 160)), red.width() * red.height() / 4);
  });
  ASSERT_TRUE(f.editor.Execute(list, name, sample, ""));
  EXPECT_EQ(list.Settings(0)->TextColor, 0xFFFF0000u);
  EXPECT_EQ(sample, "Hello World");
}

TEST(TextStylePreview, BackgroundAndAspectComeBackInTheNextRun)
{
  test::OffscreenApp();
  TempDir dir;
  const QString state = dir.File("qel_ts_preview.xml");
  {
    Tstt_preview_frame frame(nullptr, state);
    frame.resize(480, 460);
    frame.show();
    frame.SetText("");
    frame.findChild<QCheckBox*>("cb_widescreen")->setChecked(true);
    ChooseColor(frame.BackgroundBox(), QColor(10, 200, 30));
    frame.RefreshNow();
    // 16:9 inside a taller view: bars above and below, the background in between.
    const QImage img = frame.Picture();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.pixel(img.width() / 2, 1), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(img.width() / 2, img.height() / 2 - 20), qRgb(10, 200, 30));
  }
  Tstt_preview_frame next(nullptr, state);
  EXPECT_TRUE(next.findChild<QCheckBox*>("cb_widescreen")->isChecked());
  EXPECT_TRUE(next.Background().WideScreen);
  EXPECT_EQ(next.Background().Bitmap.Pixel(5, 5), 0xFF0AC81Eu);

  // A picture file that cannot be read leaves the default background.
  const QString junk = dir.File("junk.png");
  std::ofstream(junk.toStdString()) << "not a picture";
  next.LoadBackground(junk);
  EXPECT_EQ(next.Background().Bitmap.Width(), 320);
  EXPECT_EQ(next.Background().Bitmap.Pixel(0, 0), 0xFFC0DCC0u);
}

TEST(TextStylePreview, SafeAreaBoxMarksThePicture)
{
  test::OffscreenApp();
  TempDir dir;
  Tstt_preview_frame frame(nullptr, dir.File("state.xml"));
  frame.resize(400, 420);
  frame.SetText("");
  // Nothing is drawn while hidden; the timer draws once the preview shows.
  QTest::qWait(30);
  EXPECT_TRUE(frame.Picture().isNull());
  frame.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.Picture().isNull(); }, 60000));
  const QImage plain = frame.Picture();
  frame.findChild<QCheckBox*>("CkSafeView")->setChecked(true);
  frame.RefreshNow();
  const QImage marked = frame.Picture();
  ASSERT_EQ(plain.size(), marked.size());
  EXPECT_EQ(PixelsNear(plain, qRgb(255, 255, 255)), 0);
  // Four white lines across the picture.
  EXPECT_GT(PixelsNear(marked, qRgb(255, 255, 255)), 2 * (marked.width() + marked.height()) - 8);
}

TEST(FontDialog, ChoicesRoundTrip)
{
  test::OffscreenApp();
  ASSERT_TRUE(AddPrivateFontFile(kSansFile));
  TfrmFont dlg;
  TFont font;
  font.Name = "DejaVu Sans";
  font.Size = 20;
  font.Style = fsBold;
  font.Color = 255; // red
  int aa = 9;       // out of range: shown clamped
  std::string file = "/fonts/previous.ttf";

  QImage redSample, blueSample;
  WhileOpen(dlg, "btOK", [&] {
    EXPECT_EQ(Child<QComboBox>(dlg, "cbFont2")->currentText(), "DejaVu Sans");
    EXPECT_EQ(Child<QComboBox>(dlg, "cbSize")->currentText(), "20");
    EXPECT_TRUE(Child<QCheckBox>(dlg, "CxBold")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(dlg, "edHtmlColor")->text(), "FF0000");
    EXPECT_EQ(Child<QComboBox>(dlg, "CbAntiAlias")->currentIndex(), 5);
    Child<QWidget>(dlg, "Pb")->grab();
    redSample = dlg.Sample();
    Child<QComboBox>(dlg, "cbSize")->setEditText("36");
    Child<QCheckBox>(dlg, "CxItalic")->setChecked(true);
    auto* html = Child<QLineEdit>(dlg, "edHtmlColor");
    html->selectAll();
    QTest::keyClicks(html, "0000FF");
    Child<QComboBox>(dlg, "CbAntiAlias")->setCurrentIndex(3);
    Child<QWidget>(dlg, "Pb")->grab();
    blueSample = dlg.Sample();
  });
  ASSERT_TRUE(dlg.Execute(font, aa, file));
  EXPECT_EQ(font.Name, "DejaVu Sans");
  EXPECT_EQ(font.Size, 36);
  EXPECT_EQ(font.Style, fsBold | fsItalic);
  EXPECT_EQ(font.Color, RgbToFontColor(0x0000FF));
  EXPECT_EQ(aa, 3);
  EXPECT_EQ(file, "/fonts/previous.ttf");
  // The sample is drawn in the chosen colour.
  EXPECT_GT(PixelsNear(redSample, qRgb(255, 0, 0)), 10);
  EXPECT_EQ(PixelsNear(redSample, qRgb(0, 0, 255)), 0);
  EXPECT_GT(PixelsNear(blueSample, qRgb(0, 0, 255)), 10);

  // Cancel leaves everything as it was.
  const TFont before = font;
  WhileOpen(dlg, "btCancel", [&] {
    Child<QComboBox>(dlg, "cbSize")->setEditText("8");
    Child<QComboBox>(dlg, "CbAntiAlias")->setCurrentIndex(1);
  });
  EXPECT_FALSE(dlg.Execute(font, aa, file));
  EXPECT_EQ(font, before);
  EXPECT_EQ(aa, 3);
}

TEST(FontDialog, UnknownFamiliesAndFontFiles)
{
  test::OffscreenApp();
  TempDir dir;
  TfrmFont dlg;
  QStringList errors;
  dlg.show_error = [&](const QString& text) { errors << text; };
  TFont font;
  font.Name = "No Such Family";
  int aa = 0;
  std::string file;

  // A family outside the collection opens unselected and keeps its name; an unreadable
  // font file is refused; a real one is added and selected.
  const QString junk = dir.File("junk.ttf");
  std::ofstream(junk.toStdString()) << "no font";
  WhileOpen(dlg, "btOK", [&] {
    EXPECT_EQ(Child<QComboBox>(dlg, "cbFont2")->currentIndex(), -1);
    Child<QComboBox>(dlg, "cbSize")->setEditText("18");
    EXPECT_FALSE(dlg.AddFontFile(junk));
  });
  ASSERT_TRUE(dlg.Execute(font, aa, file));
  EXPECT_EQ(font.Name, "No Such Family");
  EXPECT_EQ(font.Size, 18);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("This font format is not supported."));

  WhileOpen(dlg, "btOK", [&] {
    EXPECT_TRUE(dlg.AddFontFile(kSerifFile));
    EXPECT_EQ(Child<QComboBox>(dlg, "cbFont2")->currentText(), "DejaVu Serif");
  });
  ASSERT_TRUE(dlg.Execute(font, aa, file));
  EXPECT_EQ(font.Name, "DejaVu Serif");
  EXPECT_EQ(file, kSerifFile);
}

} // namespace
} // namespace qv
