#pragma once
// What the output video resize dialog decides without its widgets: the limits of its eight
// crop and pad edits, the "apply to all" check boxes a project allows, applying the chosen
// method to the working copy of a titleset's picture settings, writing that copy back, and
// the status texts.
#include "project/image_processing.h"

#include <array>
#include <string>
#include <string_view>

namespace qv {

class Tinput_titleset;
class Tinput_titlesets;

// The dialog's edits in the order of its properties.
enum TResizeEdit : int
{
  RE_PAD_LEFT,
  RE_PAD_RIGHT,
  RE_PAD_TOP,
  RE_PAD_BOTTOM,
  RE_CROP_LEFT,
  RE_CROP_RIGHT,
  RE_CROP_TOP,
  RE_CROP_BOTTOM,
  RE_COUNT
};
using TResizeEditValues = std::array<int, RE_COUNT>;

bool IsPadEdit(int edit);
bool IsHorizontalEdit(int edit);
// Left and right, top and bottom: pads with pads, crops with crops.
int OppositeResizeEdit(int edit);

// The size an edit's value is measured against: the final frame for pads, the source picture
// for crops. It is also the top of the edit's pop-up slider.
int ResizeEditRange(int edit, const TImageProcessing& p);
// The largest value an edit accepts: half its range less 16, never below 0.
int ResizeEditLimit(int edit, const TImageProcessing& p);
// The value of an edit's text: its integer (0 when it is not one) within 0 .. the limit.
int ReadResizeEdit(int edit, std::string_view text, const TImageProcessing& p);
// An arrow key on an edit: Up lowers the value by one, Down raises it, kept within 0 and half
// the final frame's width (left and right edits) or height (top and bottom edits) less 16.
int StepResizeEdit(int edit, int value, bool key_up, const TImageProcessing& p);
// The value of an edit as the settings hold it.
int ResizeEditValue(int edit, const TImageProcessing& p);

// Whether every titleset of the project has one source resolution, the same for all; false
// for fewer than two titlesets.
bool ConstantResolutionAllTitlesets(const Tinput_titlesets& project);
// Whether every source of the titleset's video output has one resolution.
bool ConstantResolutionThisTitleset(const Tinput_titleset& titleset);
// Number of sources feeding the titleset's video output.
int VideoSourceCount(const Tinput_titleset& titleset);

// The state of the two "apply" check boxes when the dialog opens.
struct TApplyAllState
{
  bool this_ts_checked = false, this_ts_enabled = false;
  bool all_ts_enabled = false; // "Apply to all titlesets" starts unchecked
};
TApplyAllState InitialApplyAllState(const Tinput_titleset& titleset, const Tinput_titlesets* project);

// The controls' choice applied to the current settings of the working copy: the format
// (also on the copy), the method with the user's edits or the geometry the method computes,
// and with apply_all the same settings on every other entry of the copy.
void ApplyResizeChoice(TImageProcessings& work, TImageProcessing& current, bool wide,
                       EImgPaddingMethod method, const TResizeEditValues& edits, bool apply_all);
// The geometry of a computed method for the source size the settings hold; user-defined
// settings keep their values.
void RecomputeResizeGeometry(TImageProcessing& p, bool wide);

// OK: the titleset takes the copy (and its format); with all_titlesets the copy's first
// entry goes onto every picture-settings entry of the other titlesets.
void CommitResizeChoice(Tinput_titleset& titleset, Tinput_titlesets* project, const TImageProcessings& work,
                        bool all_titlesets);

// The working copy's settings of the n-th file the titleset's preview shows (one per queue
// position with a routed video stream), found as the preview finds them; null when none.
// file_name receives the file's name.
TImageProcessing* PreviewFileSettings(const Tinput_titleset& titleset, TImageProcessings& work,
                                      int file_index, std::string* file_name = nullptr);

// Status bar panels, rich text.
std::string ResizeSourceStatus(const TImageProcessing& p);
std::string ResizeFileStatus(std::string_view file_name);
std::string ResizeTimeStatus(int seconds);

} // namespace qv
