// The small rules of the scene renderers: key-frame choice and interpolation, reflection
// fading, picture placement, highlight codes, text tokens, highlight duration and sample mixing.
#include "production/menu_renderers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {

// An exact hit holds alone; otherwise the index Find leaves is taken as the place where the time
// would be inserted, so its neighbours are the frames before and after. Before the first frame
// that frame's values hold, after the last one the last holds, and an empty list gives first = -1.
TKeyFrameChoice ChooseKeyFrames(const TBase_Animation_Collection& frames, EMenuPart Origin,
                                std::int64_t TimeStamp)
{
  int index = 0;
  if (frames.Find(Origin, TimeStamp, index)) return {index, -1, 0.0f};
  const int prev = index - 1, next = index < frames.Count() ? index : -1;
  if (prev >= 0 && next >= 0) {
    const TBase_Animation_Item* p = frames.Base_Anim(prev);
    const TBase_Animation_Item* n = frames.Base_Anim(next);
    // Times count from their own Origin, so frames of different parts are not blended: the earlier
    // one holds. The equal-time test also keeps the division below from dividing by zero.
    if (p->Origin != n->Origin || n->TimeStamp == p->TimeStamp) return {prev, -1, 0.0f};
    // Frames at 1000000 and 3000000 asked at 1500000 give 500000 / 2000000 = 0.25. Subtracting as
    // integers first keeps precision that float would lose on large times.
    const float position = float(TimeStamp - p->TimeStamp) / float(n->TimeStamp - p->TimeStamp);
    return {prev, next, position};
  }
  if (prev >= 0) return {prev, -1, 0.0f};
  return {next, -1, 0.0f};
}

int TScene_Item_Animations_renderer::lin_interpolation(int a, int b, float Position)
{
  return int(std::lround(double(a) + double(b - a) * double(Position)));
}

void TScene_Item_Animations_renderer::Compute_Interpolation(EMenuPart Origin, std::int64_t aTimeStamp)
{
  TScene_Item_Animations& frames = block_.Anim;
  // ChooseKeyFrames relies on sorted neighbours, so an unsorted list is put in order before the
  // lookup.
  if (!frames.Sorted()) {
    frames.Fix_TimeStamps();
    frames.Sort();
  }
  TimeStamp = aTimeStamp;
  const TKeyFrameChoice k = ChooseKeyFrames(frames, Origin, aTimeStamp);
  // Without key frames the block's own values apply.
  if (k.first < 0) {
    Left = block_.Left, Top = block_.Top, Width = block_.Width, Height = block_.Height, Alpha = block_.Alpha;
    Current_Anim = nullptr;
    return;
  }
  const TScene_Item_Animation* a = frames.Animations(k.first);
  Current_Anim = frames.Animations(k.first);
  if (k.second < 0) {
    Left = a->left_R(), Top = a->top_R(), Width = a->width_R(), Height = a->height_R(), Alpha = a->Alpha_R();
    return;
  }
  const TScene_Item_Animation* b = frames.Animations(k.second);
  const float p = k.position;
  Left = lin_interpolation(a->left_R(), b->left_R(), p);
  Top = lin_interpolation(a->top_R(), b->top_R(), p);
  Width = lin_interpolation(a->width_R(), b->width_R(), p);
  Height = lin_interpolation(a->height_R(), b->height_R(), p);
  Alpha = lin_interpolation(a->Alpha_R(), b->Alpha_R(), p);
}

float TScene_audio_processings_renderer::Float_interpolation(float A, float B, float Position)
{
  return A + (B - A) * Position;
}

void TScene_audio_processings_renderer::Compute_Interpolation(EMenuPart Origin, std::int64_t aTimeStamp)
{
  TScene_audio_processings& frames = source_.mixes;
  if (!frames.Sorted()) {
    frames.Fix_TimeStamps();
    frames.Sort();
  }
  TimeStamp = aTimeStamp;
  const TKeyFrameChoice k = ChooseKeyFrames(frames, Origin, aTimeStamp);
  // No key frame means 0 dB, which ApplyGain16 passes through unchanged.
  if (k.first < 0) {
    Gain_dB = 0.0f;
    Current_Anim = nullptr;
    return;
  }
  TScene_audio_processing* a = frames.mix(k.first);
  Gain_dB =
      k.second < 0 ? a->Gain_dB : Float_interpolation(a->Gain_dB, frames.mix(k.second)->Gain_dB, k.position);
  // Compared by address: leaving a key frame and coming back to it asks for the position again.
  if (a != Current_Anim) {
    // A key frame asks for its reader position once, when it becomes the current one.
    Current_Anim = a;
    PTS_Reset = a->PTS_Reset;
  }
}

int MirrorRowAlpha(int m, int size, int start_alpha, int end_alpha, int alpha)
{
  // A one-row reflection has no slope: it shows at its start alpha.
  const double step = size > 1 ? double(end_alpha - start_alpha) / double(size - 1) : 0.0;
  // The fade is scaled by the block's alpha, then rounded. With size 5, start 200, end 0 and alpha
  // 128, the step is -50, so row 2 gives 100 * 128 / 255 = 50.2, drawn as 50.
  const double v = std::trunc((m * step + start_alpha) * alpha / 255.0 + 0.5);
  return int(std::clamp(v, 0.0, 255.0));
}

TPoint FitPictureSize(int w, int h, int W, int H)
{
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {0, 0};
  // Cross products compare the two shapes without division, in 64 bits against overflow. For 400 x
  // 300 in 720 x 480, 216000 >= 192000, so height is the limit and the result is 640 x 480.
  if (std::int64_t(W) * h >= std::int64_t(w) * H) return {int(std::lround(double(w) * H / h)), H};
  return {W, int(std::lround(double(W) * h / w))};
}

TRect PlacePicture(int w, int h, int W, int H, TScaleMode mode, TBitmapAlign align)
{
  if (mode == smStretch) return {0, 0, W, H};
  TPoint size{w, h};
  if (mode == smResize) size = FitPictureSize(w, h, W, H);
  int x = 0, y = 0;
  // Other alignments stay at the top left. An unscaled picture larger than the area gets a
  // negative offset: 800 wide in 720 starts at x = -40.
  if (align == baCenter) x = (W - size.X) / 2, y = (H - size.Y) / 2;
  return {x, y, x + size.X, y + size.Y};
}

std::uint8_t HighlightCode(TColor32 c, const std::array<TColor32, 4>& source)
{
  const TColor32 rgb = c & 0x00FFFFFF;
  // Code 0 comes last, so a colour present at both 0 and 2 gets 2.
  for (int code : {1, 2, 3, 0})
    if ((source[std::size_t(code)] & 0x00FFFFFF) == rgb) return std::uint8_t(code);
  std::uint8_t best = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (int code = 0; code < 4; ++code) {
    const TColor32 s = source[std::size_t(code)];
    const std::int64_t dr = int(RedComponent(c)) - int(RedComponent(s));
    const std::int64_t dg = int(GreenComponent(c)) - int(GreenComponent(s));
    const std::int64_t db = int(BlueComponent(c)) - int(BlueComponent(s));
    const std::int64_t d = dr * dr + dg * dg + db * db;
    if (d < best_distance) best_distance = d, best = std::uint8_t(code);
  }
  return best;
}

namespace {
void ReplaceAll(std::string& text, const std::string& token, const std::string& value)
{
  // The search resumes behind the inserted value, so a value is not searched again. The token must
  // not be empty, or the loop would not end.
  for (std::size_t p = text.find(token); p != std::string::npos; p = text.find(token, p + value.size()))
    text.replace(p, token.size(), value);
}
} // namespace

std::string ReplaceMenuTokens(std::string text, const TMenuTextTokens& t)
{
  // The closing bracket is part of each token, so <p> cannot match inside <pc> and the order of
  // these calls does not matter.
  ReplaceAll(text, "<p>", std::to_string(t.page));
  ReplaceAll(text, "<pc>", std::to_string(t.page_count));
  ReplaceAll(text, "<c>", std::to_string(t.item));
  ReplaceAll(text, "<cc>", std::to_string(t.item_count));
  if (t.first_item) ReplaceAll(text, "<fb>", std::to_string(*t.first_item));
  if (t.last_item) ReplaceAll(text, "<lb>", std::to_string(*t.last_item));
  return text;
}

int MenuSpuDurationMs(bool pal, std::int64_t remaining)
{
  std::int64_t us;
  if (pal) {
    const std::int64_t frames = remaining * 25 / 1000000;
    // One group is added even on an exact multiple. With 1000000 remaining, 25 frames become 3
    // groups, 36 frames or 1440 ms.
    us = (frames / 12 + 1) * 12 * 1000000 / 25;
  } else {
    const std::int64_t frames = remaining * 30000 / (1001LL * 1000000);
    // The same second in NTSC is 29 frames, so 2 groups, 30 frames or 1001 ms.
    us = (frames / 15 + 1) * 15 * 1000000 * 1001 / 30000;
  }
  const std::int64_t ms = us / 1000;
  // A time already past the end can make the result negative; the lower limit catches that too.
  return ms <= 100 ? 100 : int(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

void MixSamples16(std::int16_t* dst, const std::int16_t* src, int count)
{
  // The sum is formed in int, so 30000 + 10000 ends at 32767 instead of wrapping to a negative
  // sample.
  for (int i = 0; i < count; ++i)
    dst[i] = std::int16_t(std::clamp(int(dst[i]) + int(src[i]), -32768, 32767));
}

void ApplyGain16(std::int16_t* samples, int count, float gain_dB)
{
  if (gain_dB == 0.0f) return;
  // The factor comes from the size of the gain and is at least 1; a negative gain divides by it.
  // At -6 dB it is about 1.995, so 1000 becomes 501, and at +6 dB 1995.
  const double factor = std::pow(10.0, std::fabs(double(gain_dB)) / 20.0);
  for (int i = 0; i < count; ++i) {
    const double v = gain_dB < 0 ? std::trunc(samples[i] / factor) : std::trunc(factor * samples[i]);
    samples[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
  }
}

} // namespace qv
