// Texts, images and HTML hints of the project tree's nodes, and the status line.
#include "app/project_tree.h"

#include "app/text_style_rules.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "input/av_time_text.h"
#include "project/language_names.h"

#include <regex>

namespace qv {

namespace {

std::string T(std::string_view text)
{
  return LocalisedText(text);
}

// The format is looked up before it is filled, so the text to translate is the one with its %d and
// %s, not the finished line. Arguments go in as they are: those that need translating or escaping
// must have had it already.
std::string Fmt(std::string_view localised_format, FormatArgs args)
{
  return SafeFormat(T(localised_format), args);
}

std::string Quoted(const std::string& s)
{
  return "\"" + s + "\"";
}

// Just a count of 1 takes the singular, so an empty list reads "0 streams".
std::string Plural(int count, std::string_view one, std::string_view many)
{
  return T(count == 1 ? one : many);
}

// The head of a titleset's line: its number and its length, in seconds under a minute
// (a 30 s clip is no "~1 min."), else in whole minutes.
std::string TitlesetLengthText(int index, std::int64_t duration_us)
{
  // Adding half a second rounds to the nearest one: 29.6 s becomes 30. A length of 59.6 s becomes
  // 60 and therefore falls through to the minutes.
  const std::int64_t seconds = (duration_us + 500000) / 1000000;
  if (duration_us > 0 && seconds < 60) return Fmt("Titleset #%d - %d sec. File: ", {index, seconds});
  // Rounded to the nearest minute, but at least 1: 89 s gives 1, 90 s gives 2, and an unknown
  // length of 0 also reads "~1 min."
  const std::int64_t minutes = std::max<std::int64_t>(1, (duration_us + 30000000) / 60000000);
  return Fmt("Titleset #%d - ~%d min. File: ", {index, minutes});
}

std::string FileNamePart(const std::string& path)
{
  return UniExtractFileName(path);
}

// ---- Node texts ------------------------------------------------------------------

std::string TargetSizeText(std::int64_t mb)
{
  // A size near a disc's capacity gets the disc's name, and other sizes show as the bare number:
  // 4300 gives "DVD-5", 4500 gives "4500".
  if (mb >= 4200 && mb <= 4400) return "DVD-5";
  if (mb >= 8000 && mb <= 8200) return "DVD-9";
  return std::to_string(mb);
}

std::string ThumbnailDescription(const TMenu_customizer& c)
{
  switch (c.cust_action) {
  case SNAPACTION_DELETE:
    return T("hidden");
  case SNAPACTION_NOCHANGES:
    return T("As defined in the template");
  case SNAPACTION_REPLACE:
    // The file is looked for on disk at each call. When it is gone, the text falls back to the
    // start time alone.
    if (!c.value().empty() && UniFileExists(c.value()))
      return Fmt("Use external file: \"%s\" starting from: %s",
                 {FileNamePart(c.value()), AvTimeToText(c.src_start_pts())});
    return Fmt("Starting from: %s", {AvTimeToText(c.src_start_pts())});
  }
  return {};
}

std::string LocationName(int location)
{
  // Indexed by the location's number, so the order must follow it. The entries are the English
  // texts and T translates them on use, which keeps the static table free of whichever language
  // was set first.
  static const char* names[] = {"Unspecified",
                                "Title",
                                "Background",
                                "Page index",
                                "\"Play title\" button",
                                "\"Play chapter\" button",
                                "\"Audio setting\" button",
                                "\"Subtitle setting\" button",
                                "\"Play without subtitles\" button",
                                "\"Play\" button",
                                "\"Resume play\" button",
                                "\"Back (go up)\" button",
                                "\"Next menu page\" button",
                                "\"Previous menu page\" button",
                                "\"Chapter menu\" button",
                                "\"Audio and subtitle menu\" button",
                                "\"Play bonus\" button",
                                "\"Play all\" button",
                                "\"Loop play\" button",
                                "Background"};
  // A project file can hold a number outside the table; it gets a text instead of reading past the
  // end.
  return T(location >= 0 && location < int(std::size(names)) ? names[location] : "Invalid location");
}

std::string GraphicTypeName(int type)
{
  // Indexed by the graphic type's number, as the location table is by the location's.
  static const char* names[] = {"text", "image", "video/image", "audio"};
  return T(type >= 0 && type < int(std::size(names)) ? names[type] : "invalid original type");
}

std::string MenuTypeName(int style)
{
  // Indexed by menu style: 3 gives "Root menu". MenuPageName has the short names in the same
  // order, so a new style has to be added to both.
  static const char* names[] = {"Unspecified menu",
                                "DVD language choice menu",
                                "Title menu",
                                "Root menu",
                                "Audio/Subtitle settings menu",
                                "Chapter menu",
                                "DVD introduction menu",
                                "Transition menu",
                                "Bonus menu"};
  return T(style >= 0 && style < int(std::size(names)) ? names[style] : "invalid menu name");
}

std::string ActionName(const TMenu_customizer& c)
{
  const std::string at = DurationClockText(c.src_start_pts());
  switch (c.cust_action) {
  case SNAPACTION_DELETE:
    return T("is not used");
  // Both actions read alike, because what matters here is the kind of graphic now in use and where
  // it comes from.
  case SNAPACTION_NOCHANGES:
  case SNAPACTION_REPLACE:
    switch (c.gfx_type) {
    case GT_TEXT:
      return T("is using text: ") + Quoted(c.value());
    case GT_BITMAP:
      // An empty value means the picture comes from the conversion, so its time is given instead
      // of a file name.
      if (!c.value().empty()) return T("is using still image: ") + Quoted(FileNamePart(c.value()));
      return Fmt("is using still image taken at: %s", {at});
    case GT_VIDEO:
      if (!c.value().empty())
        return Fmt("is using file: \"%s\" starting from: %s", {FileNamePart(c.value()), at});
      return Fmt("is using video clip starting from: %s", {at});
    case GT_AUDIO:
      if (!c.value().empty())
        return Fmt("is using file: \"%s\" starting from: %s", {FileNamePart(c.value()), at});
      return Fmt("is using audio clip starting from: %s", {at});
    default:
      return T("Invalid new type");
    }
  }
  return T("Invalid action");
}

std::string CustomizerText(const TreeNode& node)
{
  const TMenu_customizer* c = node.data.cust;
  if (!c) return T("unavailable customizer");
  // A node with children is a group. Its members may sit on different menu pages and have
  // different actions, so just the place and kind of the first member are named.
  if (node.ChildCount() > 0)
    return ComposeText(T("{item_location,graphic_type}{item_location} {graphic_type}"),
                       {LocationName(c->Location), GraphicTypeName(c->original_type)});
  // The order of the parts is the language's own.
  return ComposeText(T("{item_location,graphic_type,menu_type,action_name}{item_location} {graphic_type} for "
                       "{menu_type} {action_name}"),
                     {LocationName(c->Location), GraphicTypeName(c->original_type),
                      MenuTypeName(c->menu_style), ActionName(*c)});
}

std::string PaddingMethodText(const TImageProcessing& p)
{
  // Methods 0 to 3 in the order of their numbers; method 4 is built below, as it needs the stored
  // figures.
  static const char* names[] = {
      "Automatic: Medium crop/pad values are applied to keep source AR",
      "Stretch: Video resized to TV screen size (AR might change)",
      "Letterbox (Recommended): Video reduced (no image data lost, black bars might be added)",
      "Pan-Scan: Video cropped (image data might be lost)"};
  const int m = int(p.padding_method);
  if (m >= 0 && m < 4) return T(names[m]);
  if (m == 4)
    return Fmt("User settings: Video crop (%d,%d,%d,%d) and pad (%d,%d,%d,%d) with black bars    "
               "(left,top,right,bottom)",
               {p.crop_left, p.crop_top, p.crop_right, p.crop_bottom, p.pad_left, p.pad_top, p.pad_right,
                p.pad_bottom});
  return T("Unknown padding method - please report as a bug");
}

std::string AudioOutputText(const Tbase_output_stream& s)
{
  std::string text = s.stream_description();
  // Marks are put in front one after the other, so a copied default stream reads "[Default]
  // [Copy]" and then its description.
  if (s.source_copy) text = T("[Copy]") + " " + text;
  if (s.default_stream) text = T("[Default]") + " " + text;
  // A boost below 1 adds nothing; 150 adds ", level at 150%".
  if (s.audio_boost >= 1) text = Fmt("%s, level at %d%%", {text, s.audio_boost});
  return text;
}

std::string SubtitleOutputText(const Tbase_output_stream& s)
{
  // A stream without a language is no " subtitle".
  // Named by its language, as a sound track is, in the language the window shows.
  const std::string language = LanguageLocalName(s.language);
  // When no local name is known for the language, its stored code is shown, so the track can still
  // be told from the others.
  std::string text =
      s.language.empty() ? T("Subtitle") : Fmt("%s subtitle", {language.empty() ? s.language : language});
  if (s.default_stream) text = T("[Default]") + " " + text;
  return text;
}

// A source's stream is described in English: by the kind the codec library begins it with
// ("Video:", "Audio:") or, for a subtitle file, by its language's name (and its style). Both
// are shown in the language the window shows, as the log names them.
std::string ShownSourceDescription(const TBase_stream& s)
{
  return LocalisedStreamDescription(s.language, s.description);
}

std::string InfoRowText(const TreeNode& node)
{
  const TBase_av_file* file = node.data.input_File;
  if (!file) return {};
  // Asked by row type. For stream rows it is the offset shown in milliseconds.
  const std::string value = file->getstream_info_value(node.row);
  switch (node.row) {
  case 0:
    return Fmt("Input file type: %s", {value});
  case 1: {
    std::string text = Fmt("Estimated framerate: %s", {value});
    // The video stream and the frame rate are read from a Tinput_file; another kind of file shows
    // the plain rate.
    if (auto* in = dynamic_cast<const Tinput_file*>(file)) {
      const Tinput_stream* video = in->video_stream(0);
      // A pulldown rate of 0 means none. Otherwise the shown rate is the product: 1.25 with 23.976
      // frames per second adds "[Pulldown -> 29.97 Fps]".
      if (video && video->pulldown_rate != 0)
        text += " " + Fmt("[Pulldown -> %3.2f Fps]", {double(video->pulldown_rate) * in->frame_rate});
    }
    return text;
  }
  case 2:
    return Fmt("Duration: %s", {value});
  case 3:
    return Fmt("Aspect ratio: %s", {value});
  case 4: {
    const std::string def = file->TypeSettings.Getdefault_style_name();
    // The row was disabled when the file had no styles at the last rebuild, so no default style is
    // named then.
    if (!node.disabled && !def.empty())
      return Fmt("Subtitle text style editor, use style \"%s\" as default", {ShownStyleName(def)});
    return T("Subtitle text style editor");
  }
  case 5:
    return Fmt("Stream count: %s", {value});
  default:
    break;
  }
  const TBase_stream* s = node.data.input_Stream;
  // Catches row types below 100 that have no text of their own, and a stream row whose stream was
  // not found.
  if (node.row < 100 || !s) return {};
  // Stream rows start at 100, so row 100 is stream 0 and is shown as "#1".
  const int n = node.row - 100;
  if (s->st_stream_type == kMediaVideo || s->st_stream_type == kMediaAudio ||
      s->st_stream_type == kMediaSubtitle) {
    // A stream the source does not describe (a subtitle file of no known language) is named
    // by its kind.
    std::string description = ShownSourceDescription(*s);
    // Keeps the line from reading "#1 - , Offset".
    if (description.empty())
      description = s->st_stream_type == kMediaVideo   ? T("Video stream")
                    : s->st_stream_type == kMediaAudio ? T("Audio stream")
                                                       : T("Subtitle stream");
    std::string text = Fmt("#%d - %s, Offset %s ms", {n + 1, description, value});
    if (s->Copy) text += " " + T("{raw copy}");
    return text;
  }
  // Streams that are not video, audio or subtitle are listed too, so that the numbering matches
  // the file's.
  return Fmt("#%d - %s {discarded}", {n + 1, ShownSourceDescription(*s)});
}

std::string OptionsChildText(const TreeNode& node, const Tinput_titlesets& p)
{
  switch (node.kind) {
  case MNK_TEMPLATE: {
    const std::string name = p.menu_template.friendly_name();
    // An empty name is taken as no template being loaded.
    if (name.empty()) return T("No template found");
    return T("Template now used: ") + Quoted(name);
  }
  case MNK_DISC_NAME:
    return T("Disc name - ") + Quoted(p.Project_Name);
  case MNK_AUTO_PLAY:
    return T("Auto-start Playback");
  case MNK_LOOP:
    return T("Loop playback");
  case MNK_SEQUENTIAL:
    return T("Play titles one after the other");
  case MNK_SKIP_ROOT:
    return T("Skip root menu initially");
  case MNK_RETURN_TITLE:
    return T("Return to title menu after titleset playback");
  case MNK_TITLE_IF_NEED:
    return T("Don't create title menu for single video");
  case MNK_TEXT_STYLES:
    return T("All Menu Pages text style editor");
  case MNK_CUSTOMIZATIONS:
    return T("Title Menu parameters");
  }
  return {};
}

std::string GroupText(const TreeNode& node, const Tinput_titleset& ts)
{
  // The counts come from the project at the time of the call, while the rows below a group date
  // from the last rebuild; the two agree once the tree has been rebuilt after a change.
  switch (node.kind) {
  case TNK_ENTRY:
    return T("In Title Menu");
  case TNK_AUDIO: {
    const int n = ts.output.audio.Count();
    return Fmt("Audio (%d %s)", {n, Plural(n, "stream", "streams")});
  }
  case TNK_SUBTITLE: {
    const int n = ts.output.subtitle.Count();
    return Fmt("Subtitle (%d %s)", {n, Plural(n, "stream", "streams")});
  }
  case TNK_CHAPTERS: {
    const int n = ts.Chapters.Count();
    return Fmt("Chapter (%d %s)", {n, Plural(n, "chapter", "chapters")});
  }
  case TNK_CUSTOMIZATIONS:
    return T("Titleset Menu parameters");
  case TNK_VIDEO:
    return T("Video (result)");
  case TNK_FILES: {
    const int n = ts.FileSet.Count();
    return Fmt("Source File(s) info (%d %s)", {n, Plural(n, "file", "files")});
  }
  }
  return {};
}

std::string VideoRowText(const TreeNode& node, const Tinput_titleset& ts)
{
  // The row numbers are those BuildVideo gives out, 0 to 4.
  switch (node.row) {
  case 0:
    return Fmt("Resolution: %s (%dx%d)", {ts.output_resolution_name(), ts.width(), ts.height()});
  case 1:
    return Fmt("Format: %s", {ts.video_standard_name()});
  case 2:
    return T(ts.Wide() ? "Aspect ratio: 16:9 (Wide screen)" : "Aspect ratio: 4:3 (Full screen)");
  case 3:
    return T("Video resize method");
  case 4:
    return T("Deinterlace");
  }
  return {};
}

// ---- Hints -------------------------------------------------------------------------

const char* const kT1 = "{hint_title,tree_actions,hint_body}{hint_title}<hr><br><FONT "
                        "color=\"#0000FF\">{tree_actions}</FONT><br><br>"
                        "{hint_body}";
// In these layouts the first braces list the names in the order ComposeText is given its
// arguments, and the rest says where each one goes. A change to the list must be made at the calls
// as well. This layout separates title and actions with blank space, where kT3 draws a rule.
const char* const kT2 =
    "{hint_lvl1_title,tree_actions}{hint_lvl1_title}<br><br><FONT color=\"#0000FF\">{tree_actions}</FONT>";
const char* const kT3 =
    "{hint_lvl2_title,tree_actions}{hint_lvl2_title}<hr><br><FONT color=\"#0000FF\">{tree_actions}</FONT>";
const char* const kT4 =
    "{hint_lvl2_title,tree_actions}{hint_lvl2_title}<br><br><FONT color=\"#0000FF\">{tree_actions}</FONT>";
// For rows that have actions but no title.
const char* const kT5 = "{hint_actions}<FONT color=\"#0000FF\">{hint_actions}</FONT>";
const char* const kT6 = "{hint_menu_title,tree_actions,hint_body}{hint_menu_title}<hr><br><FONT "
                        "color=\"#0000FF\">{tree_actions}</FONT><br><br>{hint_body}";

// Pictures in hints are named by their index in the tree's image list. HintAsRichText turns the
// index into a URL, so the number must match that list.
std::string AClick()
{
  return T("<b>Click</b> on <IMG src=\"idx:23\" align=\"middle\"> for details.");
}
std::string ADbl()
{
  return T("<b>Double-click</b> to edit.");
}
std::string ARight()
{
  return T("<b>Right-click</b> for more functions.");
}
std::string ACheck()
{
  return T("<b>Check <IMG src=\"idx:24\" align=\"middle\"> box </b> to activate.");
}
std::string AEditor()
{
  return T("<b>Double-click</b> to enter editor.");
}
std::string Join(const std::string& a, const std::string& b)
{
  return a + "<br>" + b;
}

// Meant for values such as file names and menu texts. It must not be run over the labels, whose
// markup has to survive.
std::string H(const std::string& s)
{
  return HtmlEscaped(s);
}

// The value goes into the markup unchanged, so a caller passes user text through H or Wrapped
// first. Clock times and the fixed page names are passed as they are.
std::string Line(std::string_view label_format, const std::string& escaped_value)
{
  return SafeFormat(T(label_format), {escaped_value});
}

std::string MenuPageName(int style)
{
  // Indexed by menu style, like MenuTypeName.
  static const char* names[] = {
      "Unspecified", "DVD language choice", "Title",      "Root", "Audio/Subtitle settings",
      "Chapter",     "DVD introduction",    "Transition", "Bonus"};
  if (style >= 0 && style < int(std::size(names))) return T(names[style]);
  return "Unknown";
}

std::string TextLabel(int location)
{
  static const char* labels[] = {"", // no location
                                 "Title text at Menu page",
                                 "Background text for the menu",
                                 "Page index for the menu",
                                 "Text for \"Play Title\" button",
                                 "Text for \"Play chapter\" button",
                                 "Text for \"Set audio\" button",
                                 "Text for \"Set subtitle\" button",
                                 "Text for \"No subtitle\" button",
                                 "Text for \"Play from the start\" button",
                                 "Text for \"Resume play\" button",
                                 "Text for \"Return to previous menu\" button",
                                 "Text for \"Next menu page\" button",
                                 "Text for \"Previous menu page\" button",
                                 "Text for \"Goto chapter menu\" button",
                                 "Text for \"Goto settings menu\" button",
                                 "Text for \"Goto bonus menu\" button",
                                 "Text for \"Play all\" button",
                                 "Text for \"Play loop\" button",
                                 "Text in menu"};
  // Location 0 has no label of its own and is treated like a number past the table: both read
  // "Text in menu".
  const bool known = location >= 1 && location < int(std::size(labels));
  // Locations 4 to 18 are the buttons and get image 20. The title, the background, the page index
  // and numbers outside that range get image 19.
  const std::string prefix = location >= 4 && location <= 18
                                 ? "<IMG src=\"idx:20\" align=\"middle\"><IND x=\"80\">"
                                 : "<IMG src=\"idx:19\" align=\"middle\"><IND x=\"80\">";
  return prefix + (known ? T(labels[location]) : T("Text in menu"));
}

std::string PictureLabel(int location)
{
  static const char* labels[] = {"", // no location
                                 "Video clip or image at Menu page",
                                 "Background video/image for the Menu",
                                 "Video clip or image for Menu page index",
                                 "Video clip or image at \"Play Title\" button",
                                 "Video clip or image at \"Play Chapter\" button",
                                 "Video clip or image at \"Set Audio\" button",
                                 "Video clip or image at \"Set Subtitle\" button",
                                 "Video clip or image at \"No subtitle\" button",
                                 "Video clip or image at \"Play from start\" button",
                                 "Video clip or image at \"Resume play\" button",
                                 "Video clip or image at \"Return to previous menu\" button",
                                 "Video clip or image at \"Next menu page\" button",
                                 "Video clip or image at \"Previous menu page\" button",
                                 "Video clip or image at \"Goto Chapter menu\" button",
                                 "Video clip or image at \"Goto Audio/Subtitle settings menu\" button",
                                 "Video clip or image at \"Goto Bonus menu\" button",
                                 "Video clip or image at \"Play all Episodes\" button",
                                 "Video clip or image at \"Play loop\" button",
                                 "Background audio in the Menu"};
  // As in TextLabel, location 0 and unknown numbers take the general wording.
  const bool known = location >= 1 && location < int(std::size(labels));
  // Location 19 is the menu's background sound and gets the audio picture. Other places can hold a
  // clip or a still, so they show both pictures.
  const std::string prefix =
      location == 19
          ? "<IMG src=\"idx:2\" align=\"middle\"> <IND x=\"80\">"
          : "<IMG src=\"idx:1\" align=\"middle\"> <IMG src=\"idx:4\" align=\"middle\"><IND x=\"80\">";
  return prefix + (known ? T(labels[location]) : T("video clip or image"));
}

std::string ImageLines(const TMenu_customizer& c)
{
  // An empty value means that no file was chosen and the picture is taken from the conversion.
  if (!c.value().empty()) return Line("<b>Image</b><IND x=\"120\">: %s<br>", H(c.value()));
  return T("<b>Image</b><IND x=\"120\">: Taken from the conversion<br>");
}

std::string TextTooLong()
{
  // The colour name "clred" is a marker that HintAsRichText replaces with a red Qt understands.
  // Image 21 is the mark the tree also lays over such a row.
  return "<br><IMG src=\"idx:21\" align=\"middle\"><IND x=\"120\"><FONT color=\"clred\">" +
         T("<b>Text too long:</b> Reduce it, else program will adjust based on user's setting.") + "</FONT>";
}

std::string NotUsed(std::string_view what)
{
  // Begins with a line break because it is appended behind a finished hint.
  return "<br><IND x=\"60\"><FONT color=\"clred\"><b>" + T(what) + "</b></FONT>";
}

// The hint of a title-menu entry or chapter, for its text child or its thumbnail child.
std::string EntryHint(const TChapter_customizer& c, bool text_child)
{
  std::string body;
  if (text_child) {
    body = SafeFormat(T("<b>Text</b><IND x=\"120\">: %s<br><b>Style</b><IND x=\"120\">: %s<br>"),
                      {H(c.text_value), H(ShownStyleName(c.text_style))});
  } else {
    // The lines shown follow the type fix_gfx_type returns, not the stored one.
    const EGraphicType type = c.fix_gfx_type();
    // Clips get a start time; with no file chosen, the clip is cut from the conversion and the
    // time refers to that.
    if (type == GT_VIDEO || type == GT_AUDIO) {
      if (!c.value().empty())
        body = SafeFormat(T("<b>Video</b><IND x=\"120\">: %s<br><b>Clip start</b><IND x=\"120\">: %s<br>"),
                          {H(c.value()), AvTimeToText(c.src_start_pts())});
      else
        body = Fmt("<b>Video clip</b><IND x=\"120\">: Clip from the conversion<br><b>Clip start</b><IND "
                   "x=\"120\">: %s<br>",
                   {AvTimeToText(c.src_start_pts())});
    } else {
      body = ImageLines(c);
    }
  }
  body += Line("<b>Menu page</b><IND x=\"120\">: %s<br>", MenuPageName(c.menu_style));
  // Both children refer to the same entry, so the flag, not the object, decides between the text's
  // and the picture's title.
  const std::string title = text_child ? TextLabel(c.Location) : PictureLabel(c.Location);
  // The warnings are appended after composing, since the layout has no place for them.
  std::string hint = ComposeText(kT6, {title, ADbl(), body});
  if (!text_child && !c.have_bg) hint += NotUsed("Thumbnail not used in this template.");
  if (text_child && !c.have_text) hint += NotUsed("Text not used in this template.");
  // Reported on the text child alone, as the thumbnail shares the object but shows no text.
  if (text_child && c.Gettext_overflow()) hint += TextTooLong();
  return hint;
}

std::string CustomizerHint(const TreeNode& node)
{
  const TMenu_customizer* c = node.data.cust;
  if (!c) return {};
  const bool group = node.ChildCount() > 0;
  std::string body;
  // A group's members can lie on different pages, so no single page is named.
  const std::string page = group ? T("several") : MenuPageName(c->menu_style);
  // For a group the body holds just the page line; the details belong to the members' own hints.
  if (!group) {
    switch (c->fix_gfx_type()) {
    case GT_TEXT:
      body = SafeFormat(T("<b>Text</b><IND x=\"120\">: %s<br><b>Style</b><IND x=\"120\">: %s<br>"),
                        {H(c->value()), H(ShownStyleName(c->Style))});
      break;
    case GT_VIDEO:
    case GT_AUDIO:
      if (!c->value().empty())
        body = SafeFormat(T("<b>Source</b><IND x=\"120\">: %s<br><b>Time start</b><IND x=\"120\">: %s<br>"),
                          {H(c->value()), AvTimeToText(c->src_start_pts())});
      else
        body = Fmt("<b>Source</b><IND x=\"120\">: Clip from the conversion<br><b>Clip start</b><IND "
                   "x=\"120\">: %s<br>",
                   {AvTimeToText(c->src_start_pts())});
      break;
    default:
      body = ImageLines(*c);
      break;
    }
  }
  body += Line("<b>Menu page</b><IND x=\"120\">: %s<br>", page);
  // The title goes by the original type and the body by the type from fix_gfx_type, so the two may
  // speak of different kinds when the user has put something else in that place.
  const std::string title = c->original_type != GT_TEXT ? PictureLabel(c->Location) : TextLabel(c->Location);
  std::string hint = ComposeText(kT6, {title, ADbl(), body});
  if (c->Gettext_overflow()) hint += TextTooLong();
  return hint;
}

// Wraps at `width` columns after blanks, tabs and ! , - . ; ?, joining lines with `brk`.
std::string Wrapped(const std::string& text, std::size_t width, const std::string& brk)
{
  // With width 10, "hello brave world" grows to "hello brave" (11), is cut after the last blank at
  // 6, and gives "hello"; "brave world" is cut the same way, leaving "world" as the last line. A
  // word longer than the width stays whole, because there is no place to cut it. The width counts
  // bytes, not letters.
  std::string out, line;
  std::size_t last_break = std::string::npos;
  for (char ch : text) {
    line += ch;
    if (ch == ' ' || ch == '\t' || ch == '!' || ch == ',' || ch == '-' || ch == '.' || ch == ';' || ch == '?')
      last_break = line.size();
    // The last test waits for one more character when the line has just ended in a break, so the
    // cut leaves something to carry on with.
    if (line.size() > width && last_break != std::string::npos && last_break < line.size()) {
      // Cut first and escaped afterwards: entities then neither count towards the width nor get
      // split. The joint brk is markup and goes in unescaped.
      out += H(TrimBlanks(line.substr(0, last_break))) + brk;
      line.erase(0, last_break);
      // The remainder holds no break, since the cut was at the latest one.
      last_break = std::string::npos;
    }
  }
  return out + H(TrimBlanks(line));
}

std::string TitlesetHint(const TreeNode& node, const Tinput_titleset& ts)
{
  // Figures are read from the titleset now, so the hint is right even where the tree's rows are
  // older.
  std::string body = SafeFormat(T("<b>File(s)</b><IND x=\"120\">: %d<br>"), {ts.FileSet.Count()});
  body += Line("<b>Duration</b><IND x=\"120\">: %s<br>", DurationClockText(ts.FileSet.TotalDuration()));
  body += SafeFormat(T("<b>Chapters</b><IND x=\"120\">: %d<br>"), {ts.Chapters.Count()});
  body += Line("<b>Video/Resolution</b><IND x=\"120\">: %s<br>", H(ts.output_video_description()));
  body += "<br>";
  body += SafeFormat(T("<b>Audio(s)</b><IND x=\"120\">: %d<br>"), {ts.output.audio.Count()});
  // One line per stream under the count; an empty list leaves the count 0 alone.
  for (int i = 0; i < ts.output.audio.Count(); ++i)
    body += SafeFormat("<IND x=\"120\">: %s<br>", {H(ts.output.audio.Streams(i)->stream_description())});
  body += "<br>";
  body += SafeFormat(T("<b>Subtitle(s)</b><IND x=\"120\">: %d<br>"), {ts.output.subtitle.Count()});
  for (int i = 0; i < ts.output.subtitle.Count(); ++i)
    body += SafeFormat("<IND x=\"120\">: %s<br>", {H(ts.output.subtitle.Streams(i)->stream_description())});
  // Set when a file of the titleset is missing or changed. The font opened here is closed with the
  // last piece, so the three parts belong together.
  if (!ts.missing_file.empty()) {
    body += "<br><IND x=\"60\"><FONT color=\"clred\"><b>";
    body += Line("File missing or changed: %s", H(ts.missing_file));
    body +=
        "</b><br>" + T("Bring the file back, or remove this titleset: it cannot be converted.") + "</FONT>";
  }
  // A titleset's index already counts from 1, because the options node is root 0; the other
  // numbered hints add 1.
  const std::string title =
      SafeFormat(T("<IND x=\"16\"><IMG src=\"idx:0\" align=\"middle\"><B>  Titleset #%d</B>"), {node.index});
  return ComposeText(kT1, {title, Join(AClick(), ARight()), body});
}

std::string OptionsHint(const Tinput_titlesets& p)
{
  const TMenu_Template& t = p.menu_template;
  std::string description;
  // A best name is asked for just when there are names. Without them the description line stays
  // empty.
  if (t.localized_names.Count() > 0)
    description = const_cast<Tlocalized_names&>(t.localized_names).Getbest_name(t.locale)->Description;
  std::string body = Line("<b>Template</b><IND x=\"150\">: %s", H(t.friendly_name()));
  body += "<br>";
  // Wrapped escapes the text itself, so H here would escape it twice. Its joint carries an indent,
  // which keeps the following lines under the first.
  body += Line("<b>Description</b><IND x=\"150\">: %s", Wrapped(description, 60, "<br><IND x=\"156\">"));
  return ComposeText(kT1, {T("<b>Menu model</b>"), AClick(), body});
}

std::string OutputStreamHint(const TreeNode& node, bool audio)
{
  // The stream may have gone since the tree was built; the hint is then empty.
  const Tbase_output_stream* s = node.data.OutputStream();
  if (!s) return {};
  const int n = node.index + 1;
  // Whole titles are kept for the four cases, not joined from pieces, so that a translation can
  // order the words its own way.
  std::string title;
  if (audio)
    title = s->default_stream
                ? Fmt("<IND x=\"16\"><IMG src=\"idx:2\" align=\"middle\"><B>  Output audio #%d (Preset on "
                      "DVD)</B>",
                      {n})
                : Fmt("<IND x=\"16\"><IMG src=\"idx:2\" align=\"middle\"><B>  Output audio #%d</B>", {n});
  else
    title = s->default_stream
                ? Fmt("<IND x=\"16\"><IMG src=\"idx:3\" align=\"middle\"><B>  Output subtitle #%d (Preset on "
                      "DVD)</B>",
                      {n})
                : Fmt("<IND x=\"16\"><IMG src=\"idx:3\" align=\"middle\"><B>  Output subtitle #%d</B>", {n});
  std::string body =
      SafeFormat(T("<b>Source file(s)</b><IND x=\"120\">:%d<br><b>Name(s)</b>"), {s->input_sources_count()});
  // A null source or one without a file still gets a line, with an empty name.
  for (const TBase_stream* in : s->input_sources) {
    const TBase_av_file* f = in ? in->container() : nullptr;
    body += SafeFormat("<IND x=\"120\">: %s<br>", {H(f ? FileNamePart(f->file_name) : std::string())});
  }
  return ComposeText(kT1, {title, Join(ADbl(), ARight()), body});
}

std::string OptionsChildHint(int kind)
{
  std::string title;
  // Most options are check boxes, so that action is the default and the rows that open something
  // replace it.
  std::string actions = ACheck();
  switch (kind) {
  case MNK_DISC_NAME:
    title = T("Edit the volume name of the burned DISC. (Use <b>only if</b> burned directly to DVD)");
    actions = ADbl();
    break;
  case MNK_TEMPLATE:
    title = T("Choose template to change the look of the DVD menu.");
    actions = ADbl();
    break;
  case MNK_AUTO_PLAY:
    title = T("When DVD is inserted, skip menu and play the title immediately.");
    break;
  case MNK_LOOP:
    title = T("When the last title finishes playing, the first title will play again.");
    break;
  case MNK_SEQUENTIAL:
    title = T("Play the videos one after the other without going back to the menu.");
    break;
  case MNK_SKIP_ROOT:
    title = T("When a title is selected from the title (main) menu,<br>skip the root menu and play the title "
              "directly.") +
            "<br>" + T("This option is ignored if there is no title menu.");
    break;
  case MNK_RETURN_TITLE:
    title =
        T("When a title finishes playing, return to the title (main) menu instead of the root menu.<br>This "
          "option is ignored if there is no title menu.");
    break;
  case MNK_TITLE_IF_NEED:
    title = T("If there is one title, the title menu will not be generated.");
    break;
  case MNK_TEXT_STYLES:
    title = T("This has all the fonts and writing styles that can be used in the menus");
    actions = AEditor();
    break;
  case MNK_CUSTOMIZATIONS:
    title = T("<b>Text, image/video and/or audio</b> used in the <b>Title Menu.</b>");
    actions = AClick();
    break;
  default:
    // An unknown kind gives no hint, not an empty frame.
    return {};
  }
  return ComposeText(kT2, {title, actions});
}

std::string GroupHint(const TreeNode& node, const Tinput_titleset& ts)
{
  // Groups open to show their rows, so that action comes first, and some kinds add a second line.
  std::string title, actions = AClick();
  switch (node.kind) {
  case TNK_ENTRY:
    title = T("<b>Text and video</b> used in the <b>Title button</b> at the <b>Title Menu.</b>");
    break;
  case TNK_AUDIO:
    title = T("<b>All audio</b> streams in <b>this titleset</b>.");
    actions = Join(actions, T("<b>Right-click</b> to add an audio file."));
    break;
  case TNK_SUBTITLE:
    title = T("<b>All subtitle</b> streams in <b>this titleset</b>.");
    actions = Join(actions, T("<b>Right-click</b> to add a subtitle file."));
    break;
  case TNK_CHAPTERS:
    title = T("<b>All chapters</b> in <b>this titleset</b>.");
    actions = Join(actions, T("<b>Right-click</b> to add a chapter."));
    break;
  case TNK_CUSTOMIZATIONS:
    title = T("<b>Texts, images/videos and/or audios</b> used in the <b>Menu pages</b> of this titleset.");
    break;
  case TNK_VIDEO:
    title = T("<b>DVD-Video standard</b> and <b>resize method</b>.");
    actions = Join(actions, T("<b>Right-click</b> to choose <b>resize method</b>."));
    break;
  case TNK_FILES:
    title = Fmt("%d file(s) present in the titleset.", {ts.FileSet.Count()});
    break;
  default:
    return {};
  }
  return ComposeText(kT2, {title, actions});
}

std::string ActionsHint(const std::string& actions)
{
  // Without actions the result is empty, so no empty coloured markup is shown.
  return actions.empty() ? std::string() : ComposeText(kT5, {actions});
}

std::string InfoRowHint(const TreeNode& node)
{
  // With no styles in the file there is no editor to open, hence no hint.
  if (node.row == 4) return node.disabled ? std::string() : ActionsHint(AEditor());
  if (node.row == 5)
    return ActionsHint(
        T("<b>Check <IMG src=\"idx:24\" align=\"middle\"> box </b> to use the stream if possible."));
  // The remaining file rows, 0 to 3, just inform and offer no action.
  if (node.row < 100) return {};
  const TBase_stream* s = node.data.input_Stream;
  if (!s) return {};
  // Tested first, because such a stream can be neither edited nor checked, as MayChangeCheck also
  // says.
  if (s->Unsupported)
    return ActionsHint(T("<FONT color=\"#FF0000\">This stream can't be edited or used in this DVD.</FONT>"));
  return ActionsHint(Join(ADbl(), T("<b>Check <IMG src=\"idx:24\" align=\"middle\"> box </b> to use.")));
}

int CustomizerImage(const TMenu_customizer* c)
{
  if (!c) return -1;
  // Goes by the original type, so the picture stays the same when the user puts another kind of
  // content in that place.
  switch (c->original_type) {
  case GT_TEXT:
    return c->Location == ML_PAGE_TITLE || c->Location == ML_PAGE_BACKGROUND || c->Location == ML_PAGE_INDEX
               ? 19
               : 20;
  case GT_VIDEO:
    return 1;
  case GT_AUDIO:
    return 2;
  default:
    return 4;
  }
}

bool UnderCustomizationGroup(const TreeNode& node)
{
  // Looks at the direct parent, so it holds for the groups themselves and not for their members
  // one level down, which TreeNodeImage handles on their own.
  const TreeNode* p = node.parent;
  return p && ((p->role == TreeNodeRole::TitlesetGroup && p->kind == TNK_CUSTOMIZATIONS) ||
               (p->role == TreeNodeRole::OptionsChild && p->kind == MNK_CUSTOMIZATIONS));
}

} // namespace

std::string DurationClockText(std::int64_t us)
{
  // A negative time is shown as 00:00:00.
  if (us < 0) us = 0;
  const std::int64_t s = us / 1000000;
  // Part seconds are cut off and the hours run on past 24: 3725.9 s gives "01:02:05", and 100
  // hours give "100:00:00".
  return SafeFormat("%.2d:%.2d:%.2d", {s / 3600, s / 60 % 60, s % 60});
}

std::string TreeNodeText(const TreeNode& node)
{
  const Tinput_titlesets* p = node.data.Full_DVD;
  const Tinput_titleset* ts = node.data.titleSet;
  switch (node.role) {
  case TreeNodeRole::Options:
    if (!p) return {};
    return T("DVD Options - Disc name: ") + Quoted(p->Project_Name) +
           Fmt(" - Target size: %s", {TargetSizeText(p->target_size_mb)});
  case TreeNodeRole::Titleset: {
    if (!ts) return {};
    // A titleset without a title-menu entry shows empty quotes.
    const std::string entry = ts->title_menu ? ts->title_menu->Gettext_value() : std::string();
    std::string text = TitlesetLengthText(node.index, ts->FileSet.TotalDuration()) + Quoted(entry);
    // A titleset whose file moved or changed since the project was saved.
    if (!ts->missing_file.empty())
      text += " - " + T("Missing file:") + " " + Quoted(FileNamePart(ts->missing_file));
    return text;
  }
  case TreeNodeRole::OptionsChild:
    return p ? OptionsChildText(node, *p) : std::string();
  case TreeNodeRole::TitlesetGroup:
    return ts ? GroupText(node, *ts) : std::string();
  case TreeNodeRole::EntryText:
    return node.data.cust ? Fmt("Text: %s", {node.data.cust->Gettext_value()}) : std::string();
  case TreeNodeRole::EntryThumbnail:
    return node.data.cust ? T("Thumbnail:") + " " + ThumbnailDescription(*node.data.cust) : std::string();
  case TreeNodeRole::Customizer:
    return CustomizerText(node);
  case TreeNodeRole::OutputStream: {
    const Tbase_output_stream* s = node.data.OutputStream();
    if (!s) return {};
    // Whatever is not a subtitle is described as audio; the rows are built from just these two
    // lists.
    return s->media_type() == kMediaSubtitle ? SubtitleOutputText(*s) : AudioOutputText(*s);
  }
  case TreeNodeRole::OutputThumbLabel:
    return node.data.OutputStream() ? T("text: ") + Quoted(node.data.OutputStream()->thumb_label)
                                    : std::string();
  case TreeNodeRole::Chapter: {
    const Tchapter* c = node.data.chapter;
    // Checked against the present list, as chapters can have been removed since the tree was
    // built.
    if (!c || !ts || node.index >= ts->Chapters.Count()) return T("Index error...");
    // The remainder keeps the seconds within the minute: 125 seconds end in ":05".
    return SafeFormat("#%.2d - %d:%.2d", {node.index + 1, c->AsMinute(), c->AsSecond() % 60});
  }
  case TreeNodeRole::ChapterText:
    return node.data.chapter ? Fmt("text: %s", {node.data.chapter->final_text_label()}) : std::string();
  case TreeNodeRole::ChapterThumbnail:
    return node.data.chapter ? T("thumbnail:") + " " + ThumbnailDescription(*node.data.chapter)
                             : std::string();
  case TreeNodeRole::VideoRow:
    return ts ? VideoRowText(node, *ts) : std::string();
  case TreeNodeRole::ResizeEntry:
    // The processing is fetched by the node's place, so a list that has become shorter must be
    // caught before it is read.
    if (!ts || node.index >= ts->img_processings.Count()) return {};
    return std::to_string(node.index + 1) + " - " +
           PaddingMethodText(*ts->img_processings.processors(node.index));
  case TreeNodeRole::DeinterlaceEntry:
    return std::to_string(node.index + 1) + " - " + T("Deinterlace source");
  case TreeNodeRole::SourceFile: {
    const TBase_av_file* f = node.data.input_File;
    if (!f) return {};
    // The queue position counts from 0, so 1 reads "Play #2". It is separate from the file's place
    // in the list, which gives the "File #" number.
    const std::string pos = f->Queue_Pos() == 0 ? T("Play first") : Fmt("Play #%d", {f->Queue_Pos() + 1});
    return Fmt("File #%d (%s): ", {node.index + 1, pos}) + Quoted(FileNamePart(f->file_name));
  }
  case TreeNodeRole::InfoRow:
    return InfoRowText(node);
  }
  return {};
}

TreeNodeImages TreeNodeImage(const TreeNode& node, const TreeViewState& state)
{
  TreeNodeImages img;
  switch (node.role) {
  case TreeNodeRole::Options:
    img.normal = 7;
    break;
  case TreeNodeRole::Titleset: {
    img.normal = 11;
    // An overlay, so the mark stays visible whichever conversion picture lies under it.
    if (node.data.titleSet && !node.data.titleSet->missing_file.empty()) img.overlay = kImageWarning;
    if (state.converting && state.converted_titleset >= 0) {
      // The titleset roots count from 1 and the state from 0. While titleset 1 is converted, the
      // roots 1, 2 and 3 get the images 13 (done), 12 (running) and 11 (waiting).
      const int ts_index = node.index - 1;
      if (ts_index < state.converted_titleset)
        img.normal = 13;
      else if (ts_index == state.converted_titleset)
        img.normal = 12;
    }
    break;
  }
  case TreeNodeRole::TitlesetGroup: {
    // Ordered by the kind's number, not by the row: TNK_CHAPTERS is 3 and gets 15. A new kind
    // needs an entry at its own number.
    static const int images[] = {7, 2, 3, 15, 9, 8, 10}; // by kind
    if (node.kind >= 0 && node.kind < int(std::size(images))) img.normal = images[node.kind];
    break;
  }
  case TreeNodeRole::OptionsChild:
    // The kinds with a check box have no case here and keep -1, no picture.
    switch (node.kind) {
    case MNK_DISC_NAME:
      img.normal = 22;
      break;
    case MNK_TEMPLATE:
      img.normal = 6;
      break;
    case MNK_TEXT_STYLES:
      img.normal = 14;
      break;
    case MNK_CUSTOMIZATIONS:
      img.normal = 9;
      break;
    }
    break;
  case TreeNodeRole::EntryText:
  case TreeNodeRole::ChapterText:
  case TreeNodeRole::OutputThumbLabel:
    img.normal = 20;
    break;
  case TreeNodeRole::EntryThumbnail:
  case TreeNodeRole::ChapterThumbnail:
    img.normal = 4;
    break;
  case TreeNodeRole::Customizer:
    // A node without a customizer gets -1.
    img.normal = CustomizerImage(node.data.cust);
    break;
  case TreeNodeRole::SourceFile:
    if (const TBase_av_file* f = node.data.input_File) {
      switch (f->av_file_type) {
      case AVF_AUDIOVIDEO:
      case AVF_VIDEO:
        img.normal = 1;
        break;
      case AVF_AUDIO:
        img.normal = 2;
        break;
      case AVF_SUBTITLE:
        img.normal = 3;
        break;
      }
    }
    break;
  case TreeNodeRole::InfoRow:
    // Just the style editor row has a picture; stream rows show their check box.
    if (node.row == 4) img.normal = 14;
    break;
  default:
    break;
  }
  // A text that does not fit its place in the menu.
  if (node.level == 2 && node.data.cust && (UnderCustomizationGroup(node) || node.index == 0) &&
      node.data.cust->Gettext_overflow())
    img.overlay = kImageTextOverflow;
  // Members of a customisation group carry the mark themselves. For a chapter the test on index 0
  // limits it to the text, because the thumbnail at index 1 refers to the same chapter and would
  // be marked as well.
  if (node.level == 3) {
    if (node.data.cust) {
      if (node.data.cust->Gettext_overflow()) img.overlay = kImageTextOverflow;
    } else if (node.data.chapter && node.index == 0 && node.data.chapter->Gettext_overflow()) {
      img.overlay = kImageTextOverflow;
    }
  }
  return img;
}

std::string TreeNodeHint(const TreeNode& node)
{
  const Tinput_titlesets* p = node.data.Full_DVD;
  const Tinput_titleset* ts = node.data.titleSet;
  switch (node.role) {
  case TreeNodeRole::Options:
    return p ? OptionsHint(*p) : std::string();
  case TreeNodeRole::Titleset:
    return ts ? TitlesetHint(node, *ts) : std::string();
  case TreeNodeRole::OptionsChild:
    return OptionsChildHint(node.kind);
  case TreeNodeRole::TitlesetGroup:
    return ts ? GroupHint(node, *ts) : std::string();
  case TreeNodeRole::EntryText:
  case TreeNodeRole::EntryThumbnail: {
    // The node holds the general type, while the hint needs the chapter kind with its own text
    // fields. Another kind of customizer gives no hint.
    auto* entry = dynamic_cast<const TChapter_customizer*>(node.data.cust);
    return entry ? EntryHint(*entry, node.role == TreeNodeRole::EntryText) : std::string();
  }
  case TreeNodeRole::ChapterText:
  case TreeNodeRole::ChapterThumbnail:
    return node.data.chapter ? EntryHint(*node.data.chapter, node.role == TreeNodeRole::ChapterText)
                             : std::string();
  case TreeNodeRole::Customizer:
    return CustomizerHint(node);
  // A stream that is gone is passed as audio, which has no effect, as OutputStreamHint then
  // returns an empty text.
  case TreeNodeRole::OutputStream:
    return OutputStreamHint(node, !node.data.OutputStream() ||
                                      node.data.OutputStream()->media_type() != kMediaSubtitle);
  case TreeNodeRole::Chapter: {
    std::string actions = AClick() + "<br>";
    // The first chapter is not offered for editing by double-click.
    if (node.index > 0) actions += ADbl() + "<br>";
    actions += ARight();
    const std::string title = SafeFormat(
        T("<IND x=\"16\"><IMG src=\"idx:15\" align=\"middle\"><B>  Chapter #%d </B>"), {node.index + 1});
    return ComposeText(kT3, {title, actions});
  }
  case TreeNodeRole::SourceFile: {
    const TBase_av_file* f = node.data.input_File;
    if (!f) return {};
    return ComposeText(kT4, {Fmt("%d stream(s) present in this file.", {f->base_stream_count()}), AClick()});
  }
  case TreeNodeRole::VideoRow:
    // Rows 0 to 2 are settings to edit, row 3 opens its list, and row 4 opens one and has a check
    // box besides.
    if (node.row <= 2) return ActionsHint(ADbl());
    if (node.row == 3) return ActionsHint(AClick());
    return ActionsHint(Join(AClick(), ACheck()));
  case TreeNodeRole::ResizeEntry:
    return ActionsHint(ADbl());
  case TreeNodeRole::DeinterlaceEntry:
    return ActionsHint(ACheck());
  case TreeNodeRole::InfoRow:
    return InfoRowHint(node);
  case TreeNodeRole::OutputThumbLabel:
    return {};
  }
  return {};
}

std::string HintAsRichText(std::string_view hint, std::string_view image_url_prefix)
{
  // The patterns are static so that they are compiled once, not for each hint.
  static const std::regex indent("<IND x=\"[0-9]+\">", std::regex::icase);
  static const std::regex image("<IMG src=\"idx:([0-9]+)\"[^>]*>", std::regex::icase);
  static const std::regex red("color=\"clred\"", std::regex::icase);
  std::string text(hint);
  // The width in the tag is dropped: whatever the number, the indent becomes two blanks.
  text = std::regex_replace(text, indent, "&nbsp;&nbsp;");
  // $1 is the number caught by the pattern: with the prefix "img/" image 23 gets the source
  // "img/23". The prefix is part of a replacement format, so a dollar sign in it would be read as
  // a reference too.
  text = std::regex_replace(
      text, image,
      image_url_prefix.empty() ? std::string() : "<img src=\"" + std::string(image_url_prefix) + "$1\">");
  return std::regex_replace(text, red, "color=\"#FF0000\"");
}

std::string ProjectStatusText(const Tinput_titlesets& project)
{
  if (project.Count() == 0) return T("Drag and drop video files to Tree View or click the add button");
  // Summed in microseconds and formatted once, so part seconds add up: two titlesets of 1.6 s give
  // 3 s, where adding the cut values would give 2.
  std::int64_t total = 0;
  for (int i = 0; i < project.Count(); ++i)
    total += project.Segment(i)->FileSet.TotalDuration();
  return Fmt("%d Titleset(s), Total time ~ %s", {project.Count(), DurationClockText(total)});
}

} // namespace qv
