/*
 * Works out the resize dialog's limits, check boxes, settings and status texts from the project
 * and a working copy of its picture settings. ApplyResizeChoice changes only the copy, and
 * CommitResizeChoice later writes it to the titleset and, if asked, to the others. The edit
 * functions take a TResizeEdit as an int and rely on the enum's order, with pads first and
 * opposite sides next to each other. The check boxes depend on source sizes, which the output's
 * comparison methods read through SourceSize.
 */
#include "app/resize_rules.h"

#include "app/project_tree.h"
#include "foundation/format.h"
#include "foundation/log.h"
#include "input/ffmpeg_records.h"
#include "project/dvd_project.h"

#include <algorithm>
#include <charconv>

namespace qv {

namespace {

// Returns false for a null pointer, another stream type or a size that is not positive, and then
// leaves w and h alone.
bool SourceSize(const TBase_stream* s, int& w, int& h)
{
  const auto* v = dynamic_cast<const Tinput_stream*>(s);
  if (!v || v->Width <= 0 || v->Height <= 0) return false;
  w = v->Width;
  h = v->Height;
  return true;
}

int Clamp0(int v, int limit)
{
  // The lower bound is applied last, so a negative limit gives 0. std::clamp would be undefined
  // there.
  return std::max(0, std::min(v, limit));
}

} // namespace

bool IsPadEdit(int edit)
{
  return edit >= RE_PAD_LEFT && edit <= RE_PAD_BOTTOM;
}

bool IsHorizontalEdit(int edit)
{
  switch (edit) {
  case RE_PAD_LEFT:
  case RE_PAD_RIGHT:
  case RE_CROP_LEFT:
  case RE_CROP_RIGHT:
    return true;
  default:
    return false;
  }
}

int OppositeResizeEdit(int edit)
{
  if (edit < 0 || edit >= RE_COUNT) return -1;
  // Pairs start at even numbers: RE_CROP_LEFT is 4 and gives 5, RE_CROP_BOTTOM is 7 and gives 6.
  // Reordering the enum breaks this.
  return edit % 2 == 0 ? edit + 1 : edit - 1;
}

int ResizeEditRange(int edit, const TImageProcessing& p)
{
  if (IsPadEdit(edit)) return IsHorizontalEdit(edit) ? p.final_width : p.final_height;
  return IsHorizontalEdit(edit) ? p.input_width : p.input_height;
}

int ResizeEditLimit(int edit, const TImageProcessing& p)
{
  // A range of 720 gives 360 - 16 = 344, so two opposite edits at their limit still leave 32
  // pixels. A range of 20 would give -6 and becomes 0, which also keeps the bounds of std::clamp
  // in ReadResizeEdit in order.
  return std::max(0, ResizeEditRange(edit, p) / 2 - 16);
}

int ReadResizeEdit(int edit, std::string_view text, const TImageProcessing& p)
{
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "12px" counts as 0, and so does a number too large for long
  // long. With a limit of 344, "900" becomes 344 and "-5" becomes 0.
  if (ec != std::errc() || end != text.data() + text.size()) v = 0;
  const int limit = ResizeEditLimit(edit, p);
  return int(std::clamp<long long>(v, 0, limit));
}

int StepResizeEdit(int edit, int value, bool key_up, const TImageProcessing& p)
{
  // Crop edits are also stepped against the final frame, while ReadResizeEdit limits them by the
  // source picture. With a final width of 720, Down stops at 344.
  const int d = IsHorizontalEdit(edit) ? p.final_width : p.final_height;
  return Clamp0(key_up ? value - 1 : value + 1, d / 2 - 16);
}

int ResizeEditValue(int edit, const TImageProcessing& p)
{
  switch (edit) {
  case RE_PAD_LEFT:
    return p.pad_left;
  case RE_PAD_RIGHT:
    return p.pad_right;
  case RE_PAD_TOP:
    return p.pad_top;
  case RE_PAD_BOTTOM:
    return p.pad_bottom;
  case RE_CROP_LEFT:
    return p.crop_left;
  case RE_CROP_RIGHT:
    return p.crop_right;
  case RE_CROP_TOP:
    return p.crop_top;
  case RE_CROP_BOTTOM:
    return p.crop_bottom;
  default:
    return 0;
  }
}

int VideoSourceCount(const Tinput_titleset& titleset)
{
  // Only the first video output is counted; without one the result is 0.
  const auto* v = titleset.output.video.ItemAs<Tbase_output_stream>(0);
  return v ? int(v->input_sources.size()) : 0;
}

bool ConstantResolutionThisTitleset(const Tinput_titleset& titleset)
{
  return titleset.output.is_src_res_constant(SourceSize);
}

bool ConstantResolutionAllTitlesets(const Tinput_titlesets& project)
{
  if (project.Count() < 2) return false;
  int w0 = 0, h0 = 0;
  for (int i = 0; i < project.Count(); ++i) {
    int w = 0, h = 0;
    if (!project.Segment(i)->output.is_src_res_equal(SourceSize, w, h)) return false;
    // The first titleset sets the size that the later ones must match.
    if (i == 0) {
      w0 = w, h0 = h;
    } else if (w != w0 || h != h0) {
      return false;
    }
  }
  return true;
}

TApplyAllState InitialApplyAllState(const Tinput_titleset& titleset, const Tinput_titlesets* project)
{
  TApplyAllState s;
  if (VideoSourceCount(titleset) < 2) {
    // One source: its settings are the titleset's, there is nothing else to choose.
    s.this_ts_checked = true;
    s.this_ts_enabled = false;
  } else {
    s.this_ts_enabled = ConstantResolutionThisTitleset(titleset);
    s.this_ts_checked = s.this_ts_enabled;
  }
  // The other titlesets can only take this one's settings when all its sources share them.
  s.all_ts_enabled = s.this_ts_checked && project && ConstantResolutionAllTitlesets(*project);
  return s;
}

void RecomputeResizeGeometry(TImageProcessing& p, bool wide)
{
  // Computing would overwrite the crops and pads that the user entered.
  if (p.padding_method == IPM_USER) return;
  p.ComputeWithInput(p.input_width, p.input_height, wide, p.input_par);
}

void ApplyResizeChoice(TImageProcessings& work, TImageProcessing& current, bool wide,
                       EImgPaddingMethod method, const TResizeEditValues& edits, bool apply_all)
{
  current.Setwide(wide);
  work.SetWide(wide);
  current.Setpadding_method(method);
  // The method must be stored before this point, because RecomputeResizeGeometry also reads it
  // from the settings. User edits are taken as they are, so the caller limits them first, as
  // ReadResizeEdit does; for a computed method they are ignored.
  if (current.padding_method == IPM_USER) {
    current.crop_left = edits[RE_CROP_LEFT];
    current.crop_top = edits[RE_CROP_TOP];
    current.crop_right = edits[RE_CROP_RIGHT];
    current.crop_bottom = edits[RE_CROP_BOTTOM];
    current.pad_left = edits[RE_PAD_LEFT];
    current.pad_top = edits[RE_PAD_TOP];
    current.pad_right = edits[RE_PAD_RIGHT];
    current.pad_bottom = edits[RE_PAD_BOTTOM];
  } else {
    RecomputeResizeGeometry(current, wide);
  }
  if (!apply_all) return;
  // The current entry is recognised by address, so it must be an element of work and not a copy of
  // one.
  for (int i = 0; i < work.Count(); ++i)
    if (TImageProcessing* other = work.processors(i); other != &current) current.CopyTo(*other);
}

void CommitResizeChoice(Tinput_titleset& titleset, Tinput_titlesets* project, const TImageProcessings& work,
                        bool all_titlesets)
{
  titleset.SetWide(work.Wide());
  titleset.img_processings.Assign(work);
  // The titleset has already taken the copy here. An empty copy has no first entry to hand on, so
  // the other titlesets stay as they are.
  if (!all_titlesets || !project || work.Count() == 0) return;
  const TImageProcessing& first = *work.processors(0);
  for (int t = 0; t < project->Count(); ++t) {
    Tinput_titleset* other = project->Segment(t);
    if (other == &titleset) continue;
    TImageProcessings& procs = other->img_processings;
    for (int i = 0; i < procs.Count(); ++i)
      first.CopyTo(*procs.processors(i));
    // The frame size stays that of the other titleset's output.
    procs.UpdateProcessors();
  }
}

TImageProcessing* PreviewFileSettings(const Tinput_titleset& titleset, TImageProcessings& work,
                                      int file_index, std::string* file_name)
{
  std::vector<TBase_stream*> list;
  int index = 0;
  // The list is emptied between positions, and the walk ends at the first position that yields no
  // streams.
  for (int p = 0; titleset.FileSet.list_stream_at_pos(p, list) > 0; ++p, list.clear()) {
    for (TBase_stream* s : list) {
      if (s->st_stream_type != AVMEDIA_TYPE_VIDEO || s->dest_stream_index == 0) continue;
      auto* file = dynamic_cast<Tinput_file*>(s->container());
      if (!file || !dynamic_cast<Tinput_stream*>(s)) break;
      // Each position counts at most once, by its first routed video stream, as every path from
      // here leaves the inner loop. For file_index 1 the first such file raises index to 1 and the
      // second one matches.
      if (index++ != file_index) break;
      // Set before the settings are looked up, so the caller can get a name together with a null
      // result.
      if (file_name) *file_name = file->file_name;
      TImageProcessing* found = nullptr;
      // The stream's uid is tried first, with 0 meaning no uid. The queue position is the
      // fallback.
      if (s->stream_uid != 0 && work.Find(s->stream_uid, found) && found) return found;
      for (int i = 0; i < work.Count(); ++i)
        if (work.processors(i)->Queue_Pos == p) return work.processors(i);
      return nullptr;
    }
  }
  return nullptr;
}

std::string ResizeSourceStatus(const TImageProcessing& p)
{
  // A pixel aspect that is not positive counts as square: 720 by 480 then gives 1.5. Without a
  // height the aspect is 0 and the fraction shows as 0/1.
  const double aspect = p.input_height > 0
                            ? double(p.input_width) * (p.input_par > 0 ? p.input_par : 1.0) / p.input_height
                            : 0.0;
  const AVRational r = aspect > 0 ? RationalFromDouble(32, aspect) : AVRational{0, 1};
  return SafeFormat(LocalisedText("<b>Source</b> %dX%d - %3.2f (%d/%d)"),
                    {p.input_width, p.input_height, aspect, r.num, r.den});
}

std::string ResizeFileStatus(std::string_view file_name)
{
  // The panel is rich text, so a "<" or "&" in the file name has to be escaped. The label keeps
  // its own tags.
  return LocalisedText("<b>File:</b> ") + "\"" + HtmlEscaped(file_name) + "\"";
}

std::string ResizeTimeStatus(int seconds)
{
  // Widened before multiplying: one hour is 3,600,000,000 microseconds, too large for a 32-bit
  // int.
  return SafeFormat(LocalisedText("<b>Time:</b> %s"), {DurationClockText(std::int64_t(seconds) * 1000000)});
}

} // namespace qv
