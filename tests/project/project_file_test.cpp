// Whole projects through the XML store: stored layout, reload equality, assignment into a
// project of other classes.
#include "common/test_folder.h"
#include "project/dvd_project.h"
#include "project/xml_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {
namespace {

XmlStorage ProjectWriter()
{
  XmlStorage x("QuivandaDvdProject");
  x.options.store_default_values = false;
  x.options.boolean_as_string = false;
  return x;
}

// Loading as the main window does: read, then link streams and outputs again.
void LoadProject(XmlStorage& x, Tinput_titlesets& p)
{
  x.ReadObject("segments", p);
  for (int i = 0; i < p.Count(); ++i) {
    p.Segment(i)->FileSet.sync_output();
    p.Segment(i)->fix_stream_uid();
    p.Segment(i)->Chapters.Sort();
  }
}

void Build(Tinput_titlesets& p)
{
  p.SetProject_Name("Summer \xC3\xA9t\xC3\xA9 & friends");
  p.default_audio_language = "en";
  p.audio_format = af_ac3_2ch;
  p.auto_play = true;
  p.target_size_mb = 8100; // a chosen size, not the 4300 of a new project
  auto* snap = static_cast<TMenu_customizer*>(p.snaps.Add());
  snap->Location = ML_PAGE_TITLE;
  snap->Setvalue("My title");
  for (int t = 0; t < 3; ++t) {
    auto* ts = static_cast<Tinput_titleset*>(p.Add());
    ts->SetPal(t != 1);
    ts->Setoutput_resolution(ORM_FULL_D1);
    ts->SetWide(t == 2);
    ts->Setpass_count(t == 0 ? 2 : 1);
    ts->title_menu->Settext_value("Title " + std::to_string(t + 1));
    for (int pos = 0; pos < 2; ++pos) {
      auto* f = static_cast<Tinput_file*>(ts->FileSet.Add());
      f->file_name = "/media/clips/clip" + std::to_string(t) + std::to_string(pos) + ".mkv";
      f->file_type = "Matroska";
      f->SetQueue_Pos(pos);
      f->duration_from_file = 60000000LL * (pos + 1);
      f->frame_rate = 25.0;
      f->aspect_ratio = 16.0 / 9;
      f->File_Cluster.AddFile(f->file_name, 123456789);
      f->TypeSettings.Add();
      auto* v = static_cast<Tinput_stream*>(f->streams.Add());
      v->st_stream_type = kMediaVideo;
      v->st_codec_id = AV_CODEC_ID_MPEG2VIDEO;
      v->Width = 720, v->Height = 576, v->Aspect_width = 64, v->Aspect_height = 45;
      v->frame_rate = 25.0;
      v->pulldown_rate = 0.25f;
      auto* a = static_cast<Tinput_stream*>(f->streams.Add());
      a->st_stream_type = kMediaAudio;
      a->st_codec_id = AV_CODEC_ID_AC3;
      a->stream_index = 1;
      a->Channels = 6, a->SampleRate = 48000, a->Bitrate = 448000, a->sample_fmt = kSampleS16;
      a->language = "fr";
      a->delay = -4000;
      auto* s = static_cast<Tinput_stream*>(f->streams.Add());
      s->st_stream_type = kMediaSubtitle;
      s->st_codec_id = AV_CODEC_ID_DVD_SUBTITLE;
      s->stream_index = 2;
      s->Style = "qel default";
      s->num_entries = 12;
      TImageProcessing tmpl;
      tmpl.Setpad_color(0xFF336699);
      ts->img_processings.add_processor(v->stream_uid, tmpl, false);
    }
    ts->FileSet.map_dvd_output();
    ts->output.audio.Streams(0)->Setthumb_label("Fran\xC3\xA7"
                                                "ais \xE4\xB8\xAD");
    ts->Chapters.Add_Chapters(2, 30000000);
  }
}

std::string Saved(Tinput_titlesets& p)
{
  XmlStorage x = ProjectWriter();
  x.WriteObject("segments", p);
  return x.ToText();
}

TEST(ProjectFile, ThreeTitlesetsReloadEqual)
{
  Tinput_titlesets p;
  Build(p);
  const std::string first = Saved(p);
  const std::string file = (test::TestFolder() / "m1_project.xml").string();
  {
    std::ofstream(file, std::ios::binary) << first;
  }
  EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);

  XmlStorage in("x");
  ASSERT_TRUE(in.LoadFromFile(file));
  Tinput_titlesets r;
  LoadProject(in, r);
  // Equal models write equal files; the file holds every stored value.
  EXPECT_EQ(Saved(r), first);
  ASSERT_EQ(r.Count(), 3);
  EXPECT_EQ(r.Project_Name, p.Project_Name);
  EXPECT_EQ(r.target_size_mb, 8100);
  EXPECT_TRUE(r.project_name_changed);
  auto* ts = r.Segment(2);
  EXPECT_TRUE(ts->Wide());
  EXPECT_FALSE(r.Segment(1)->Pal());
  EXPECT_EQ(r.Segment(0)->pass_count(), 2);
  EXPECT_EQ(ts->FileSet.Count(), 2);
  auto* f = ts->FileSet.Files(1);
  EXPECT_EQ(f->File_Cluster.Files(0)->GetFileName(), "/media/clips/clip21.mkv");
  EXPECT_EQ(f->File_Cluster.Files(0)->FileSize, 123456789);
  EXPECT_EQ(f->streams.segment_stream(0)->stream_uid,
            p.Segment(2)->FileSet.Files(1)->streams.segment_stream(0)->stream_uid);
  EXPECT_EQ(f->streams.segment_stream(0)->pulldown_rate, 0.25f);
  EXPECT_EQ(f->streams.segment_stream(1)->st_codec_id, AV_CODEC_ID_AC3);
  EXPECT_EQ(f->streams.segment_stream(1)->delay, -4000);
  // Links between inputs and outputs come back from the stored ids.
  auto* out = ts->output.audio.Streams(0);
  ASSERT_EQ(out->input_sources.size(), 2u);
  EXPECT_EQ(out->input_sources[1], f->streams.segment_stream(1));
  EXPECT_EQ(out->thumb_label, "Fran\xC3\xA7"
                              "ais \xE4\xB8\xAD");
  EXPECT_TRUE(out->user_thumb);
  EXPECT_EQ(ts->img_processings.processors(1)->Getpad_color(), 0xFF336699u);
  EXPECT_EQ(ts->img_processings.processors(1)->final_width, 720);
  EXPECT_EQ(ts->Chapters.Count(), 3);
  EXPECT_EQ(ts->title_menu->text_value, "Title 3");
  EXPECT_EQ(r.snaps.Count(), 1);
  EXPECT_EQ(r.snaps.customizers(0)->value(), "My title");
}

// Hostile files: nesting far past what a project uses is refused (not a crash), and a
// list of tens of thousands of items reads in seconds.
TEST(ProjectFile, DeepNestingIsRefusedAndLongListsReadInLinearTime)
{
  for (int depth : {60000, kMaxXmlDepth + 1}) {
    std::string text = "<QuivandaDVD><AppName>QuivandaDVD</AppName>";
    for (int i = 0; i < depth; ++i)
      text += "<a>";
    for (int i = 0; i < depth; ++i)
      text += "</a>";
    text += "</QuivandaDVD>";
    XmlStorage x("QuivandaDVD");
    EXPECT_FALSE(x.LoadFromText(text)) << depth;
    EXPECT_FALSE(x.ReadText("AppName")) << "nothing of a refused file stays";
  }

  Tinput_titlesets p;
  auto* ts = static_cast<Tinput_titleset*>(p.Add());
  ts->Chapters.Add_Chapters(1, 30000000);
  XmlStorage w = ProjectWriter();
  w.WriteObject("segments", p);
  std::string text = w.ToText();
  const std::size_t open = text.find("<Chapters>"), close = text.find("</Chapters>");
  ASSERT_NE(open, std::string::npos);
  constexpr int kItems = 40000;
  std::string items = "<Chapters><Count>" + std::to_string(kItems) + "</Count>";
  for (int i = 0; i < kItems; ++i)
    items += "<Item" + std::to_string(i) + "/>";
  text.replace(open, close - open, items);

  XmlStorage r = ProjectWriter();
  ASSERT_TRUE(r.LoadFromText(text));
  Tinput_titlesets q;
  LoadProject(r, q);
  ASSERT_EQ(q.Count(), 1);
  EXPECT_EQ(q.Segment(0)->Chapters.Count(), kItems);
}

TEST(ProjectFile, StoredLayoutOfTheProjectLevel)
{
  Tinput_titlesets p;
  XmlStorage x = ProjectWriter();
  x.WriteObject("segments", p);
  // Empty name, zero Int64 values left out; every Boolean and enumeration written.
  const std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
                               "<QuivandaDvdProject>\r\n"
                               "  <segments>\r\n"
                               "    <Count>0</Count>\r\n"
                               "    <snaps>\r\n"
                               "      <Count>0</Count>\r\n"
                               "    </snaps>\r\n"
                               "    <auto_play>0</auto_play>\r\n"
                               "    <loop_playback>0</loop_playback>\r\n"
                               "    <sequential_play>0</sequential_play>\r\n"
                               "    <direct_tt_play>0</direct_tt_play>\r\n"
                               "    <title_menu_if_need>0</title_menu_if_need>\r\n"
                               "    <title_menu_return>0</title_menu_return>\r\n"
                               "    <video_encoder_preset>VEP_AUTOMATIC</video_encoder_preset>\r\n"
                               "    <No_DTS>0</No_DTS>\r\n"
                               "    <audio_boost>0</audio_boost>\r\n"
                               "    <audio_format>af_automatic</audio_format>\r\n"
                               "    <target_size_mb>4300</target_size_mb>\r\n"
                               "    <project_name_changed>0</project_name_changed>\r\n"
                               "  </segments>\r\n"
                               "</QuivandaDvdProject>\r\n";
  EXPECT_EQ(x.ToText(), expected);

  // Old files: enumerations by number, Booleans as "True".
  XmlStorage old("QuivandaDvdProject");
  ASSERT_TRUE(old.LoadFromText("<QuivandaDvdProject><segments><Count>0</Count><audio_format>2</audio_format>"
                               "<auto_play>True</auto_play><target_size_mb>8100</target_size_mb>"
                               "</segments></QuivandaDvdProject>"));
  Tinput_titlesets r;
  old.ReadObject("segments", r);
  EXPECT_EQ(r.audio_format, af_ac3_2ch);
  EXPECT_TRUE(r.auto_play);
  EXPECT_EQ(r.target_size_mb, 8100);
}

// The conversion side substitutes its own classes; assigning rebuilds the whole project.
class ConvStream : public Tinput_stream
{
public:
  using Tinput_stream::Tinput_stream;
};
class ConvFile : public Tinput_file
{
public:
  using Tinput_file::Tinput_file;
  std::unique_ptr<Tinput_stream> GetStreamClass(Collection* c) override
  {
    return std::make_unique<ConvStream>(c);
  }
};
class ConvTitleset : public Tinput_titleset
{
public:
  using Tinput_titleset::Tinput_titleset;
  std::unique_ptr<Tinput_file> GetFileClass(Collection* c) override { return std::make_unique<ConvFile>(c); }
};
class ConvProject : public Tinput_titlesets
{
public:
  ~ConvProject() override { Clear(); }
  std::unique_ptr<Tinput_titleset> GetTitlesetClass(Collection* c) override
  {
    return std::make_unique<ConvTitleset>(c);
  }
};

TEST(ProjectFile, AssignRebuildsInSubstitutedClasses)
{
  Tinput_titlesets p;
  Build(p);
  ConvProject conv;
  conv.Assign(p);
  ASSERT_EQ(conv.Count(), 3);
  auto* ts = conv.Segment(1);
  EXPECT_NE(dynamic_cast<ConvTitleset*>(ts), nullptr);
  EXPECT_NE(dynamic_cast<ConvFile*>(ts->FileSet.Files(0)), nullptr);
  auto* s = ts->FileSet.Files(1)->streams.segment_stream(1);
  EXPECT_NE(dynamic_cast<ConvStream*>(s), nullptr);
  // Linked to the copy's own outputs.
  EXPECT_EQ(s->output_stream, ts->output.audio.Streams(0));
  EXPECT_EQ(ts->output.audio.Streams(0)->input_sources[1], s);
  EXPECT_EQ(Saved(conv), Saved(p));
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Texts longer than the box width in characters do not fit.
class WidthFitter : public ITextFitter
{
public:
  bool TextFitsTypeSetting(const std::string& text, const TTypeSettingEntry& style) override
  {
    return int(text.size()) <= style.RenderResX;
  }
  bool TruncateTextToFit(std::string& text, const TTypeSettingEntry& style) override
  {
    if (int(text.size()) > style.RenderResX) text.resize(std::size_t(style.RenderResX));
    return !text.empty();
  }
  bool ShrinkFontToFit(const std::string&, TTypeSettingEntry& style) override
  {
    style.Font.Size = 3;
    return false;
  }
};

TEST(ProjectFile, TemplateDrivesMenuButtonsEstimatesAndFitting)
{
  Tinput_titlesets p;
  auto& t = p.menu_template;
  static_cast<TLocalized_name*>(t.localized_names.Add())->template_name = "T";
  auto* title = static_cast<TMenu_Scene*>(t.pages.Add());
  title->style = MNUS_TITLE;
  auto* chap = static_cast<TMenu_Scene*>(t.pages.Add());
  chap->style = MNUS_CHAPTER;
  chap->main_duration = 3000000;
  for (int i = 0; i < 2; ++i)
    static_cast<TMenu_Button*>(chap->buttons.Add())->location = ML_PLAY_CHAPTER;
  auto* block = static_cast<TMenu_Block*>(chap->blocks.Add());
  auto* text = static_cast<TMenu_Graphic*>(block->Gfx.Add());
  text->Location = ML_PLAY_CHAPTER, text->gfx_type = GT_TEXT, text->Style = "Small";
  text->Setvalue("Chapter");
  text->Setcustomizable(true);
  text->SetBounds(0, 0, 5, 20);
  auto* pic = static_cast<TMenu_Graphic*>(block->Gfx.Add());
  pic->Location = ML_PLAY_CHAPTER, pic->gfx_type = GT_VIDEO;
  pic->Setcustomizable(true);
  pic->SetBounds(10, 10, 160, 90);

  auto* ts = static_cast<Tinput_titleset*>(p.Add());
  ts->Chapters.Add_Chapters(3, 60000000);
  ASSERT_TRUE(ts->apply_chapter_template(t));
  auto* c2 = ts->Chapters.Chapter(2);
  EXPECT_TRUE(c2->have_text);
  EXPECT_TRUE(c2->have_bg);
  EXPECT_EQ(c2->text_style, "Small");
  EXPECT_EQ(c2->Width, 160);
  EXPECT_EQ(c2->param, 2);
  ts->apply_title_template(t);
  EXPECT_FALSE(ts->title_menu->have_text);

  // Four chapters on pages of two: two chapter pages.
  EXPECT_EQ(p.estimate_menu_duration(), 6000000);
  EXPECT_EQ(ts->menu_duration, 6000000);

  WidthFitter fitter;
  SetTextFitter(&fitter);
  c2->text_value = "Much too long";
  p.update_text_fit();
  EXPECT_TRUE(c2->Gettext_overflow());
  std::string before, after;
  EXPECT_TRUE(c2->text_truncate(t.TypeSettings, before, after));
  EXPECT_EQ(after, "Much ");
  EXPECT_EQ(c2->text_value, "Much ");
  SetTextFitter(nullptr);

  Tinput_titlesets copy;
  copy.Assign(p);
  EXPECT_EQ(copy.menu_template.friendly_name(), "T");
  EXPECT_EQ(copy.menu_template.pages.Count(), 2);
}

} // namespace
} // namespace qv
