// Menu template files: stored layout, loading for preview and in full, copying with the
// files beside them, estimates and the template list.
#include "common/file_size_limit.h"
#include "common/log_capture.h"
#include "common/test_folder.h"
#include "project/ini_storage.h"
#include "project/menu_template.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t S = 1000000;

std::string ReadAll(const std::string& f)
{
  std::ifstream in(f, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Touch(const std::string& f, const std::string& content = "x")
{
  fs::create_directories(fs::path(f).parent_path());
  std::ofstream(f, std::ios::binary) << content;
}

fs::path Scratch(const std::string& name)
{
  fs::path p = test::TestFolder("m1_templates") / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

TMenu_Scene* Page(TMenu_Template& t, EMenuStyle style, std::int64_t main)
{
  auto* p = static_cast<TMenu_Scene*>(t.pages.Add());
  p->style = style;
  p->Width = 720, p->Height = 576;
  p->main_duration = main;
  return p;
}

void Buttons(TMenu_Scene* p, EMenuLocation loc, int n)
{
  for (int i = 0; i < n; ++i) {
    auto* b = static_cast<TMenu_Button*>(p->buttons.Add());
    b->location = loc, b->param = i;
  }
}

TEST(MenuTemplate, StoredLayout)
{
  TMenu_Template t;
  auto* name = static_cast<TLocalized_name*>(t.localized_names.Add());
  name->template_name = " Black ";
  auto* page = Page(t, MNUS_ROOT, 0);
  auto* block = static_cast<TMenu_Block*>(page->blocks.Add());
  block->mirror_stretch = 0; // differs from a new block's 1.0
  auto* g = static_cast<TMenu_Graphic*>(block->Gfx.Add());
  g->Setvalue("TEXT");
  g->Alpha = 128;
  IniStorage ini;
  ini.WriteObject("QWT", t);
  const std::string text = ini.ToText();
  const std::string expected_head = "[QWT\\localized_names\\Item0]\r\n"
                                    "template_name=\" Black \"\r\n"
                                    "\r\n"
                                    "[QWT\\localized_names]\r\n"
                                    "Count=1\r\n"
                                    "\r\n"
                                    "[QWT\\TypeSettings]\r\n"
                                    "Count=0\r\n"
                                    "casesensitive=TRUE\r\n"
                                    "Usage=TSU_VIDEO\r\n"
                                    "\r\n"
                                    "[QWT\\pages\\Item0]\r\n"
                                    "style=MNUS_ROOT\r\n"
                                    "kind_index=0\r\n"
                                    "Width=720\r\n" // one section per key path, however late its values come
                                    "Height=576\r\n"
                                    "\r\n"
                                    "[QWT\\pages\\Item0\\audios]\r\n"
                                    "Count=0\r\n"
                                    "\r\n"
                                    "[QWT\\pages\\Item0\\blocks\\Item0\\Gfx\\Item0]\r\n"
                                    "value=TEXT\r\n"
                                    "Alpha=128\r\n"
                                    "\r\n"
                                    "[QWT\\pages\\Item0\\blocks\\Item0\\Gfx]\r\n"
                                    "Count=1\r\n"
                                    "\r\n"
                                    "[QWT\\pages\\Item0\\blocks\\Item0\\Anim]\r\n"
                                    "Count=0\r\n"
                                    "\r\n"
                                    "[QWT\\pages\\Item0\\blocks\\Item0]\r\n"
                                    "mirror_stretch=0\r\n"
                                    "\r\n";
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(text.find("[QWT]\r\nFirst=FALSE\r\n"), std::string::npos);
}

// A template picture the program cannot draw (a metafile) is dropped as the template is read,
// with the message the picture's Browse button gives; a picture beside it stays.
TEST(MenuTemplate, AMetafilePictureIsRefusedAsTheTemplateIsRead)
{
  const fs::path src = Scratch("metafile");
  const std::string dir = src.string() + "/";
  Touch(dir + "Pictures/BG.png");
  Touch(dir + "Pictures/logo.emf");
  TMenu_Template t;
  t.file_name = dir + "Meta.ini";
  t.Path = dir;
  static_cast<TLocalized_name*>(t.localized_names.Add())->template_name = "Meta";
  auto* root = Page(t, MNUS_ROOT, 4 * S);
  auto* b = static_cast<TMenu_Block*>(root->blocks.Add());
  for (const char* name : {"Pictures/BG.png", "Pictures/logo.emf"}) {
    auto* g = static_cast<TMenu_Graphic*>(b->Gfx.Add());
    g->gfx_type = GT_BITMAP;
    g->Setvalue(dir + name);
  }
  t.make_path_relative();
  ASSERT_TRUE(t.SaveToFile());

  test::LogCapture log;
  TMenu_Template read;
  read.file_name = t.file_name;
  ASSERT_TRUE(read.LoadFromFile(false));
  const TMenu_Graphics& gfx = read.pages.scenes(0)->blocks.Scene_Items(0)->Gfx;
  ASSERT_EQ(gfx.Count(), 2);
  EXPECT_EQ(gfx.Scene_Graphics(0)->value(), dir + "Pictures/BG.png");
  EXPECT_EQ(gfx.Scene_Graphics(1)->value(), "");
  EXPECT_EQ(log.count_containing("The picture \"" + dir +
                                 "Pictures/logo.emf\" cannot be used: EMF pictures (Windows metafiles) "
                                 "cannot be read."),
            1);
}

TEST(MenuTemplate, SaveLoadAndCopyWithFiles)
{
  const fs::path src = Scratch("src");
  const std::string dir = src.string() + "/";
  Touch(dir + "Pictures/BG.png");
  Touch(dir + "thumb.jpg");
  Touch(dir + "fonts/title.ttf");

  TMenu_Template t;
  t.file_name = dir + "Black.ini";
  t.Path = dir;
  auto* name = static_cast<TLocalized_name*>(t.localized_names.Add());
  name->template_name = "Black";
  name->Thumbnail = dir + "thumb.jpg";
  auto* style = static_cast<TTypeSettingEntry*>(t.TypeSettings.Add());
  style->SetName("Title");
  style->font_file = dir + "fonts/title.ttf";
  auto* root = Page(t, MNUS_ROOT, 4 * S);
  auto* chapters = Page(t, MNUS_CHAPTER, 2 * S);
  Buttons(chapters, ML_PLAY_CHAPTER, 4);
  auto* b = static_cast<TMenu_Block*>(root->blocks.Add());
  auto* bg = static_cast<TMenu_Graphic*>(b->Gfx.Add());
  bg->gfx_type = GT_BITMAP;
  bg->Setvalue(dir + "Pictures/BG.png");
  t.make_path_relative();
  ASSERT_TRUE(t.SaveToFile());
  const std::string stored = ReadAll(t.file_name);
  EXPECT_NE(stored.find("value=Pictures\\BG.png\r\n"), std::string::npos);
  EXPECT_EQ(stored.substr(0, 3), "\xEF\xBB\xBF");

  // Case-blind lookup of paths written on another system.
  std::string lower = stored;
  lower.replace(lower.find("Pictures\\BG.png"), 15, "pictures\\bg.PNG");
  std::ofstream(t.file_name, std::ios::binary) << lower;

  TMenu_Template preview;
  preview.file_name = t.file_name;
  ASSERT_TRUE(preview.LoadFromFile(true));
  EXPECT_EQ(preview.pages.Count(), 0);
  EXPECT_EQ(preview.TypeSettings.Count(), 1);
  EXPECT_EQ(preview.localized_names.localized(0)->Thumbnail, dir + "thumb.jpg");
  EXPECT_EQ(preview.friendly_name(), "Black");
  ASSERT_TRUE(preview.LoadFromFile(false));
  ASSERT_EQ(preview.pages.Count(), 2);
  EXPECT_EQ(preview.pages.scenes(0)->blocks.Scene_Items(0)->Gfx.Scene_Graphics(0)->value(),
            dir + "Pictures/BG.png");
  EXPECT_EQ(preview.TypeSettings.Settings(0)->font_file, dir + "fonts/title.ttf");
  EXPECT_TRUE(preview.LoadFromFile(false));         // already full: no new read
  EXPECT_TRUE(preview.has_chapter_menu() == false); // content counts graphics, not buttons

  const fs::path dst = Scratch("dst");
  Touch(dst.string() + "/filelist.txt", "zzz_old_entry\r\n");
  std::vector<std::string> messages;
  SetTemplateMessageHandler([&messages](const std::string& m) { messages.push_back(m); });
  ASSERT_TRUE(preview.CopyTemplate(dst.string()));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(fs::exists(dst / "Pictures/BG.png"));
  EXPECT_TRUE(fs::exists(dst / "fonts/title.ttf"));
  EXPECT_TRUE(fs::exists(dst / "Black.ini"));
  const std::string list = ReadAll((dst / "filelist.txt").string());
  EXPECT_NE(list.find("zzz_old_entry"), std::string::npos);
  EXPECT_NE(list.find(dst.string() + "/Black.ini"), std::string::npos);

  TMenu_Template copy;
  copy.file_name = (dst / "Black.ini").string();
  ASSERT_TRUE(copy.LoadFromFile(false));
  EXPECT_EQ(copy.pages.scenes(0)->blocks.Scene_Items(0)->Gfx.Scene_Graphics(0)->value(),
            dst.string() + "/Pictures/BG.png");

  fs::remove(src / "thumb.jpg");
  EXPECT_FALSE(preview.CopyTemplate(Scratch("dst2").string()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "File \"" + dir + "thumb.jpg\" doesn't exist");
  SetTemplateMessageHandler({});
}

TEST(MenuTemplate, LoadFailures)
{
  const fs::path d = Scratch("fail");
  Touch((d / "pages_only.ini").string(), "[QWT\\pages\\Item0]\r\nname=p\r\n\r\n[QWT\\pages]\r\nCount=1\r\n");
  Touch((d / "names_only.ini").string(),
        "[QWT\\localized_names\\Item0]\r\ntemplate_name=n\r\n\r\n[QWT\\localized_names]\r\nCount=1\r\n");
  TMenu_Template a;
  a.file_name = (d / "pages_only.ini").string();
  EXPECT_FALSE(a.LoadFromFile(true));
  TMenu_Template b;
  b.file_name = (d / "names_only.ini").string();
  EXPECT_FALSE(b.LoadFromFile(false));
  EXPECT_TRUE(b.LoadFromFile(true));
}

// A template that cannot be read whole gives no pages at all (never the ones read before
// the fault), and a large one of many items reads in seconds.
TEST(MenuTemplate, AHalfReadTemplateIsNotUsedAndALargeOneReadsInSeconds)
{
  const fs::path d = Scratch("large");
  const std::string names =
      "[QWT\\localized_names\\Item0]\r\ntemplate_name=n\r\n\r\n[QWT\\localized_names]\r\nCount=1\r\n";
  std::string pages;
  for (int i = 0; i < 4; ++i)
    pages += "[QWT\\pages\\Item" + std::to_string(i) + "]\r\nname=p" + std::to_string(i) + "\r\nWidth=720\r\n";
  Touch((d / "half.ini").string(), names + pages + "[QWT\\pages]\r\nCount=1000000\r\n");
  TMenu_Template half;
  half.file_name = (d / "half.ini").string();
  EXPECT_FALSE(half.LoadFromFile(false));
  EXPECT_EQ(half.pages.Count(), 0);
  EXPECT_NE(TMenu_Template::WhyNoMenus(half.file_name), "");

  constexpr int kBlocks = 30000;
  std::string big = names + "[QWT\\pages]\r\nCount=1\r\n[QWT\\pages\\Item0]\r\nname=p\r\nWidth=720\r\n"
                            "[QWT\\pages\\Item0\\blocks]\r\nCount=" + std::to_string(kBlocks) + "\r\n";
  for (int i = 0; i < kBlocks; ++i)
    big += "[QWT\\pages\\Item0\\blocks\\Item" + std::to_string(i) + "]\r\nname=b" + std::to_string(i) +
           "\r\nLeft=" + std::to_string(i % 700) + "\r\n";
  Touch((d / "big.ini").string(), big);
  TMenu_Template t;
  t.file_name = (d / "big.ini").string();
  ASSERT_TRUE(t.LoadFromFile(false));
  ASSERT_EQ(t.pages.Count(), 1);
  ASSERT_EQ(t.pages.scenes(0)->blocks.Count(), kBlocks);
  EXPECT_EQ(t.pages.scenes(0)->blocks.Scene_Items(kBlocks - 1)->Left, (kBlocks - 1) % 700);
}

// A template file that reads whole but lacks what the disc's menus are made of is refused,
// naming what it lacks; the same template with everything in place is taken.
TEST(MenuTemplate, WhatATemplateNeedsToMakeTheMenus)
{
  const fs::path d = Scratch("needs");
  Touch((d / "background.png").string());
  Touch((d / "music.wav").string());
  struct Case
  {
    const char* what;
    std::function<void(TMenu_Template&)> spoil;
    const char* why; // empty: taken
  };
  const Case cases[] = {
      {"everything in place", [](TMenu_Template&) {}, ""},
      {"no page", [](TMenu_Template& t) { t.pages.Clear(); }, "it has no menu page"},
      {"no button plays a title",
       [](TMenu_Template& t) { t.pages.scenes(0)->buttons.Clear(); },
       "no page holds buttons that play the titles"},
      {"no button leads to the chapter menu",
       [](TMenu_Template& t) { t.pages.scenes(1)->buttons.Clear(); },
       "no page holds a button to the chapter menu"},
      {"a text style that is not there",
       [](TMenu_Template& t) { t.TypeSettings.Settings(0)->Name = "Other"; },
       "its page \"Main\" uses the text style \"Label\", which it does not hold"},
      {"a background that is gone",
       [d](TMenu_Template& t) {
         t.pages.scenes(0)->blocks.Scene_Items(0)->Gfx.Scene_Graphics(0)->Setvalue((d / "gone.png").string());
       },
       "gone.png\" of its page \"Titles\" does not exist"},
      {"a sound that is gone",
       [d](TMenu_Template& t) { t.pages.scenes(1)->audios.audio_sources(0)->Setvalue((d / "gone.wav").string()); },
       "gone.wav\" of its page \"Main\" does not exist"},
      {"a font file that is gone",
       [d](TMenu_Template& t) { t.TypeSettings.Settings(0)->font_file = (d / "gone.ttf").string(); },
       "the font file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMenu_Template t;
    t.file_name = (d / "t.ini").string();
    t.Path = d.string() + "/";
    static_cast<TLocalized_name*>(t.localized_names.Add())->template_name = "Needs";
    static_cast<TTypeSettingEntry*>(t.TypeSettings.Add())->Name = "Label";
    TMenu_Scene* titles = Page(t, MNUS_TITLE, S);
    titles->name = "Titles";
    Buttons(titles, ML_PLAY_EPISODE, 2);
    auto* picture = static_cast<TMenu_Graphic*>(static_cast<TMenu_Block*>(titles->blocks.Add())->Gfx.Add());
    picture->gfx_type = GT_BITMAP, picture->Location = ML_PAGE_BACKGROUND;
    picture->Setvalue((d / "background.png").string());
    TMenu_Scene* main = Page(t, MNUS_ROOT, S);
    main->name = "Main";
    Buttons(main, ML_GO_CHAPTER_MENU, 1);
    auto* label = static_cast<TMenu_Graphic*>(static_cast<TMenu_Block*>(main->blocks.Add())->Gfx.Add());
    label->gfx_type = GT_TEXT, label->Style = "Label";
    label->Setvalue("Chapters");
    static_cast<Taudio_source*>(main->audios.Add())->Setvalue((d / "music.wav").string());
    c.spoil(t);
    ASSERT_TRUE(t.SaveToFile());
    const std::string why = TMenu_Template::WhyNoMenus(t.file_name);
    if (*c.why)
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    else
      EXPECT_EQ(why, "");
  }
}

TEST(MenuTemplate, DurationEstimates)
{
  TMenu_Template t;
  auto* root = Page(t, MNUS_ROOT, 10 * S);
  auto* chap = Page(t, MNUS_CHAPTER, 3 * S);
  Buttons(chap, ML_PLAY_CHAPTER, 4);
  auto* settings = Page(t, MNUS_SETTINGS, 5 * S);
  Buttons(settings, ML_SET_AUD, 2);
  Buttons(settings, ML_SET_STT, 2);
  (void)root;
  struct Case
  {
    int chapters, audio, stt;
    std::int64_t want;
  };
  for (const Case& c : {Case{1, 0, 0, 10 * S}, Case{4, 0, 0, 13 * S}, Case{9, 0, 0, 19 * S},
                        Case{1, 1, 0, 10 * S}, Case{1, 1, 1, 15 * S}, Case{0, 3, 0, 20 * S}}) {
    EXPECT_EQ(t.Estimate_duration(c.chapters, c.audio, c.stt), c.want)
        << c.chapters << "/" << c.audio << "/" << c.stt;
  }
  TMenu_Template empty;
  EXPECT_EQ(empty.Estimate_duration(5, 2, 2), 0);

  TMenu_Template vmg;
  auto* other = Page(vmg, MNUS_ROOT, S);
  Buttons(other, ML_PLAY_EPISODE, 6);
  EXPECT_EQ(vmg.Estimate_VMG_menus_duration(14), 0);
  auto* title = Page(vmg, MNUS_TITLE, 2 * S);
  Buttons(title, ML_PLAY_EPISODE, 6);
  EXPECT_EQ(vmg.Estimate_VMG_menus_duration(14), 6 * S);
}

TEST(MenuTemplate, BestNameAndTemplateList)
{
  Tlocalized_names names;
  for (int l : {0x409, 0, 0x40C})
    static_cast<TLocalized_name*>(names.Add())->locale = l;
  EXPECT_EQ(names.Getbest_name(0x40C)->locale, 0x40C);
  EXPECT_EQ(names.Getbest_name(0x407)->locale, 0);
  Tlocalized_names two;
  for (int l : {0x409, 0x40A})
    static_cast<TLocalized_name*>(two.Add())->locale = l;
  EXPECT_EQ(two.Getbest_name(0x407)->locale, 0x409);

  const fs::path d = Scratch("browse");
  const std::string good = "[QWT\\localized_names\\Item0]\r\ntemplate_name=%s\r\n\r\n"
                           "[QWT\\localized_names]\r\nCount=1\r\n\r\n[QWT]\r\nFirst=%s\r\n";
  auto tmpl = [&good](const std::string& n, bool first) {
    std::string s = good;
    s.replace(s.find("%s"), 2, n);
    s.replace(s.find("%s"), 2, first ? "TRUE" : "FALSE");
    return s;
  };
  Touch((d / "a.ini").string(), tmpl("Alpha", false));
  Touch((d / "Readme.ini.txt").string(), tmpl("Readme", false));
  Touch((d / "sub/b.INI").string(), tmpl("Beta", true));
  Touch((d / "x.samples/c.ini").string(), tmpl("Skipped", false));
  Touch((d / "sub/deeper/d.ini").string(), tmpl("TooDeep", false));
  Touch((d / "broken.ini").string(), "[QWT]\r\nFirst=TRUE\r\n");
  TMenu_Templates list;
  int progress = 0;
  list.OnBrowseProgress = [&progress](TMenu_Template&) { ++progress; };
  EXPECT_EQ(list.BrowseFolder(d.string(), 0), 3);
  EXPECT_EQ(progress, 3);
  EXPECT_EQ(list.get_templates_list(nullptr), 3);
  EXPECT_EQ(list.Templates(0)->friendly_name(), "Beta"); // First goes first
  EXPECT_NE(list.FindTemplate("Readme"), nullptr);
  EXPECT_EQ(list.FindTemplate("Skipped"), nullptr);
  TMenu_Template* found = nullptr;
  EXPECT_TRUE(list.FindByFileName("A.INI", found));
  TMenu_Template into;
  EXPECT_TRUE(list.GetTemplate("Alpha", &into, false));
  EXPECT_EQ(into.friendly_name(), "Alpha");
  const fs::path out = Scratch("saved");
  EXPECT_EQ(list.SaveToFolder(out.string(), true), 3);
  // A save that cannot be written leaves the files it was to replace as they were.
  const fs::path saved = fs::directory_iterator(out)->path();
  std::ofstream(saved, std::ios::binary) << "the previous file, whole";
  {
    test::TinyFileSizeLimit full;
    EXPECT_EQ(list.SaveToFolder(out.string(), true), 0);
  }
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous file, whole");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(MenuTemplate, BrowsingOnAThread)
{
  const fs::path d = Scratch("async");
  for (const char* n : {"a.ini", "b.ini", "c.ini"})
    Touch((d / n).string(),
          "[QWT\\localized_names\\Item0]\r\ntemplate_name=x\r\n\r\n[QWT\\localized_names]\r\nCount=1\r\n");
  TMenu_Templates list;
  std::atomic<int> progress{0}, finished{0}, synchronized{0};
  list.Synchronize = [&synchronized](const std::function<void()>& work) {
    ++synchronized;
    work();
  };
  list.OnBrowseProgress = [&progress](TMenu_Template&) { ++progress; };
  list.OnBrowseFinished = [&finished](TMenu_Templates&) { ++finished; };
  list.AsyncBrowseForFolder(d.string());
  list.WaitBrowse();
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(progress, 3);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(synchronized, 4); // every event went through the main thread
  // A second scan empties the list first.
  list.AsyncBrowseForFolder(d.string());
  list.WaitBrowse();
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(finished, 2);
}

} // namespace
} // namespace qv
