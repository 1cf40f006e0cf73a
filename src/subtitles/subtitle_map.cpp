/*
 * Lays out the marked-up lines of one subtitle in a frame and draws them as colour indices, with
 * outline and shadow. The setters store text or style and raise a changed flag; rendering then
 * parses, measures, wraps, measures again and draws. Text is drawn into a 32-bit frame, whose low
 * bytes go to an index buffer for the outline and shadow passes and come back afterwards. The
 * layout sets final_rect, which bounds those copies and passes, so it has to run before them. The
 * result is handed out as a bitmap rectangle with a four-entry palette.
 */
#include "subtitles/subtitle_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// Frame sizes beyond any render resolution a style can ask for are refused.
constexpr int kMaxFrameSide = 8192;

// Alpha and green stay in place: 0xFF112233 becomes 0xFF332211.
TColor32 SwapRedBlue(TColor32 c)
{
  return (c & 0xFF00FF00) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
}

enum class Column
{
  Left,
  Centre,
  Right
};
enum class Row
{
  Bottom,
  Middle,
  Top
};

// Whatever is not listed as left or right counts as centred, values outside the enumeration
// included.
Column ColumnOf(E_Subtitle_Align a)
{
  switch (a) {
  case STTA_BOTTOM_LEFT:
  case STTA_MIDDLE_LEFT:
  case STTA_TOPLEFT:
    return Column::Left;
  case STTA_BOTTOM_RIGHT:
  case STTA_MIDDLE_RIGHT:
  case STTA_TOPRIGHT:
    return Column::Right;
  default:
    return Column::Centre;
  }
}

// The counterpart for rows; here the fallback is the bottom.
Row RowOf(E_Subtitle_Align a)
{
  switch (a) {
  case STTA_MIDDLE_LEFT:
  case STTA_MIDDLE_CENTER:
  case STTA_MIDDLE_RIGHT:
    return Row::Middle;
  case STTA_TOPLEFT:
  case STTA_TOPCENTER:
  case STTA_TOPRIGHT:
    return Row::Top;
  default:
    return Row::Bottom;
  }
}

// A tree can consist of tags and breaks alone; the layout then reports that there is nothing to
// draw.
bool TreeHasText(TSrtBloc& root)
{
  for (TSrtBloc* b : root.Flatten())
    if (!b->Text.empty()) return true;
  return false;
}

} // namespace

E_Subtitle_Align FromLegacySsaAlign(int code)
{
  switch (code) {
  case 1:
    return STTA_BOTTOM_LEFT;
  case 2:
    return STTA_BOTTOM_CENTER;
  case 3:
    return STTA_BOTTOM_RIGHT;
  case 5:
    return STTA_TOPLEFT;
  case 6:
    return STTA_TOPCENTER;
  case 7:
    return STTA_TOPRIGHT;
  case 9:
    return STTA_MIDDLE_LEFT;
  case 10:
    return STTA_MIDDLE_CENTER;
  case 11:
    return STTA_MIDDLE_RIGHT;
  default:
    return STTA_BOTTOM_CENTER;
  }
}

// ---- TSubtitleMap

TSubtitleMap::TSubtitleMap(const TTypeSettingEntry* ATypeSetting)
    : SplitCharset(MakeCharSet(std::string_view("\t ,-.:;"))), style_(std::make_unique<TTypeSettingEntry>()),
      root_(std::make_unique<TSrtBloc>())
{
  if (ATypeSetting) ATypeSetting->AssignTo(*style_);
}

TSubtitleMap::~TSubtitleMap() = default;

void TSubtitleMap::SetTypeSettingEntry(const TTypeSettingEntry& ATypeSetting)
{
  // The caller may pass the reference obtained from TypeSettingEntry(), which is this very object;
  // copying it onto itself is skipped.
  if (&ATypeSetting != style_.get()) ATypeSetting.AssignTo(*style_);
  // A new style changes the picture as much as a new text does.
  changed_ = true;
}

namespace {

// No frame shows more of one event than this; a hostile file's line of a million
// characters is cut here, before wrapping it would make a tree thousands of lines deep.
constexpr std::size_t kMaxEventTextBytes = 16384;

// The limit applies to the sum of all lines. The line that crosses it is shortened and the lines
// after it are dropped. With 16380 bytes before it, a 10-byte line keeps at most 4.
void CapText(std::vector<std::string>& lines)
{
  std::size_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    if (total + line.size() > kMaxEventTextBytes) {
      std::size_t keep = kMaxEventTextBytes - total;
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the start
      // of that character. The index is valid because the line is longer than keep here.
      while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80)
        --keep; // whole characters only
      line.resize(keep);
      lines.resize(i + 1);
      return;
    }
    total += line.size();
  }
}

} // namespace

void TSubtitleMap::SetTaggedText(std::vector<std::string> lines)
{
  tagged_text_ = std::move(lines);
  CapText(tagged_text_);
  changed_ = true;
}

void TSubtitleMap::AddLine(std::string line)
{
  tagged_text_.push_back(std::move(line));
  CapText(tagged_text_);
  changed_ = true;
}

void TSubtitleMap::ClearText()
{
  tagged_text_.clear();
  changed_ = true;
}

std::string TSubtitleMap::Text() const
{
  std::string out;
  for (std::size_t i = 0; i < tagged_text_.size(); ++i) {
    if (i) out += '\n';
    out += tagged_text_[i];
  }
  return out;
}

// Accepts CR, LF and CR LF as line ends. A final line end adds no empty line, but empty lines in
// between are kept: "a\r\nb\n" gives "a" and "b", "a\n\nb" gives three lines. Empty text gives one
// empty line.
void TSubtitleMap::SetText(const std::string& text)
{
  tagged_text_.clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      if (start < text.size() || tagged_text_.empty()) tagged_text_.push_back(text.substr(start));
      break;
    }
    tagged_text_.push_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    if (start == text.size()) break;
  }
  CapText(tagged_text_);
  changed_ = true;
}

// Does nothing while the map is unchanged, even when clearing is asked for. Wrapping and blank
// removal work on the tree after the first measurement, so it is measured again before Draw adds
// up the block sizes.
void TSubtitleMap::Render(bool Clear_bitmap)
{
  if (!changed_) return;
  ParseTaggedText();
  Measure();
  ParseColors();
  WrapLines();
  TSrtBloc::CleanBlankCharacters(*root_);
  Measure();
  Draw(Clear_bitmap);
  changed_ = false;
}

void TSubtitleMap::Measure()
{
  MeasureBlock(*root_);
}

// The count decides later steps: outlines are drawn for up to two colours, shadows for one only.
void TSubtitleMap::ParseColors()
{
  int index = 0;
  number_of_colors_ = root_->ParseColors(*style_, index);
}

// ---- TSubtitleMap8

TSubtitleMap8::TSubtitleMap8(const TTypeSettingEntry* ATypeSetting) : TSubtitleMap(ATypeSetting)
{
  bitmap_active_ = false;
}

TSubtitleMap8::~TSubtitleMap8() = default;

void TSubtitleMap8::SetTypeSettingEntry(const TTypeSettingEntry& ATypeSetting)
{
  bitmap_active_ = false;
  TSubtitleMap::SetTypeSettingEntry(ATypeSetting);
  bitmap_active_ = FWidth + FHeight > 0;
}

// Negative sizes become 0. With both sides held to 8192, a buffer has at most 67,108,864 pixels.
// Only the numbers change here; the buffers follow in EnsureBuffers.
void TSubtitleMap8::UpdateFrameSize()
{
  FWidth = std::clamp(style_->RenderResX, 0, kMaxFrameSide);
  FHeight = std::clamp(style_->RenderResY, 0, kMaxFrameSide);
}

void TSubtitleMap8::EnsureBuffers()
{
  // Measuring and fitting need the frame size only; the pictures are made for drawing.
  const std::size_t n = std::size_t(FWidth) * std::size_t(FHeight);
  // Leaving early keeps the pixels, which drawing several subtitles into one map relies on. The
  // sides are compared as well as the pixel count, because 400 by 300 and 300 by 400 need the same
  // number of bytes.
  if (frame_.Width() == FWidth && frame_.Height() == FHeight && read_buffer_.size() == n) return;
  read_buffer_.assign(n, 0);
  write_buffer_.assign(n, 0);
  frame_.SetSize(FWidth, FHeight);
  offscreen_.SetSize(FWidth, FHeight);
  final_rect = TRect{};
}

// The order settles ties: a colour that is both shadow and outline becomes 3, and one equal to the
// background becomes 0 whatever else it matches.
TColor32 TSubtitleMap8::IndexOfColor(TColor32 c) const
{
  if (c == style_->BackGroundColor) return 0;
  if (c == style_->ShadowColor) return 3;
  if (c == style_->OutlineColor) return 2;
  return 1;
}

// The colour callback captures this map, so the context must not outlive it. Spacing is clamped
// before the cast, since a value above 255 would otherwise wrap around.
TDrawContext TSubtitleMap8::MeasureContext()
{
  TDrawContext ctx;
  ctx.Bitmap32Mode = style_->Bitmap32Renderer;
  ctx.FrameBuffer = &frame_;
  ctx.OffscreenBuffer = &offscreen_;
  ctx.Font = style_->Font;
  ctx.Spacing = std::uint8_t(std::clamp(style_->CharSpacing, 0, 255));
  ctx.ScaleX = ctx.ScaleY = 100;
  ctx.AntiAlias = style_->AntiAlias;
  ctx.RightToLeft = style_->RTLReadingOrder || IsRightToLeftCodePage(style_->CodePage);
  ctx.OnGetColor = [this](TColor32 c) { return FontTagColor(c); };
  ctx.TextColor = GetTextColor();
  return ctx;
}

namespace {

// Sums of widths and heights stop here: a text this large is far outside any frame.
constexpr std::int64_t kMaxLayoutSide = 1 << 24;

// Override codes take any number; what a frame can show is far smaller. Held to that, the
// layout's arithmetic stays within its integers.
void ClampOverrides(TSrtBloc& root, int frame_width, int frame_height)
{
  // The minimum of 64 keeps the ranges usable for a frame of size 0. In a 720 pixel wide frame
  // PosX is held to -720 to 1440.
  const int w = std::max(frame_width, 64), h = std::max(frame_height, 64);
  auto hold = [](std::optional<int>& v, int low, int high) {
    if (v) v = std::clamp(*v, low, high);
  };
  for (TSrtBloc* b : root.Flatten())
    if (auto* ssa = dynamic_cast<TSsaTag*>(b)) {
      hold(ssa->PosX, -w, 2 * w);
      hold(ssa->PosY, -h, 2 * h);
      hold(ssa->FontSize, -h, h);
      hold(ssa->ScaleX, -1000, 1000);
      hold(ssa->ScaleY, -1000, 1000);
    }
}

} // namespace

// The frame size comes first because the limits for override codes depend on it, and those codes
// must be held before ComputeSize calculates with them.
void TSubtitleMap8::MeasureBlock(TSrtBloc& bloc)
{
  UpdateFrameSize();
  ClampOverrides(bloc, FWidth, FHeight);
  bloc.ComputeSize(MeasureContext());
}

// Measures with the style's own font and spacing. The height reported is the full height, not the
// line advance.
bool TSubtitleMap8::TextExtent(const std::string& text, TSize& size)
{
  const TTextExtent e = MeasureText(style_->Font, text, std::clamp(style_->CharSpacing, 0, 255),
                                    style_->RTLReadingOrder || IsRightToLeftCodePage(style_->CodePage));
  size.cx = e.Width;
  size.cy = e.FullHeight;
  return true;
}

// The four colours are indices that match the order of palette_ in SubtitleRect. Index 0 also
// means "nothing drawn" to the outline and shadow passes.
TColor32 TSubtitleMap8::GetBackgroundColor()
{
  return 0;
}
TColor32 TSubtitleMap8::GetShadowColor()
{
  return 3;
}
TColor32 TSubtitleMap8::GetTextColor()
{
  return 1;
}
TColor32 TSubtitleMap8::GetOutlineColor()
{
  return 2;
}

// Adds blocks up to lines and lines to a text block of W by H, places it by alignment or explicit
// position, then derives the drawn area and the rotation centre. When it returns false, final_rect
// is untouched; Draw clears it itself. Clipping affects final_rect alone, not the line positions.
bool TSubtitleMap8::ComputeLayout(TDrawContext& context, TRect& rect, bool clip)
{
  const TTypeSettingEntry& s = *style_;
  const int n = root_->LineCount() + 1;
  if (n < 1 || !TreeHasText(*root_)) return false;

  std::vector<TLine> lines(static_cast<std::size_t>(n));
  {
    std::size_t k = 0;
    for (TSrtBloc* b : root_->Flatten()) {
      // A break block opens the next line and its own size counts there. The bound keeps surplus
      // breaks on the last line instead of running past the vector.
      if (b->IsLineBreak() && k + 1 < lines.size()) ++k;
      TLine& l = lines[k];
      // Added in 64 bits and capped, so very long text cannot overflow the int.
      l.Width = int(std::min<std::int64_t>(std::int64_t(l.Width) + b->width, kMaxLayoutSide));
      l.Height = std::max(l.Height, b->height);
      l.FullHeight = std::max(l.FullHeight, b->fullheight);
    }
  }
  const int o = std::max(0, s.OutlineSize);
  int W = 0, H = 0;
  for (const TLine& l : lines) {
    W = std::max(W, l.Width);
    H = int(std::min<std::int64_t>(std::int64_t(H) + l.Height, kMaxLayoutSide));
  }
  H += (n - 1) * s.LineSpacing;
  if (o > 0) {
    W += 2 * o;
    H += 2 * o;
  }

  E_Subtitle_Align align = s.Align;
  std::optional<int> px, py;
  // Only a tag that is the root's first child can move the whole block, and a position counts only
  // when both coordinates are given.
  if (root_->ChildCount() > 0) {
    if (auto* ssa = dynamic_cast<TSsaTag*>(root_->Child(0))) {
      if (ssa->Align) align = FromLegacySsaAlign(*ssa->Align);
      if (ssa->PosX && ssa->PosY) {
        // A position far outside the frame shows nothing more than one at its edge.
        px = std::clamp(*ssa->PosX, -std::max(FWidth, 64), 2 * std::max(FWidth, 64));
        py = std::clamp(*ssa->PosY, -std::max(FHeight, 64), 2 * std::max(FHeight, 64));
      }
    }
  }
  const Column col = ColumnOf(align);
  const Row row = RowOf(align);
  const int FW = FWidth, FH = FHeight;

  int left = 0;
  // W already contains the outline. In a 720 wide frame with margins of 20, outline 2 and W = 204,
  // the centred block starts at 20 + (680 - 204) / 2 = 258. Right-aligned, left is 494 and the 200
  // wide line runs from 498 to 698, so its outline ends at 700, on the margin. Left-aligned text
  // starts at 22.
  switch (col) {
  case Column::Centre:
    left = px ? *px - W / 2 : s.LeftMargin + (FW - s.RightMargin - s.LeftMargin - W) / 2;
    for (TLine& l : lines)
      l.X = left + (W - l.Width) / 2;
    break;
  case Column::Right:
    left = (px ? *px - W : FW - W - s.RightMargin) - o;
    for (TLine& l : lines)
      l.X = left + W - l.Width;
    break;
  case Column::Left:
    left = (px ? *px : s.LeftMargin) + o;
    for (TLine& l : lines)
      l.X = left;
    break;
  }
  rect.Left = left;

  const TLine& last = lines.back();
  const int d = last.Height - last.FullHeight;
  int top = 0;
  switch (row) {
  case Row::Bottom:
    // Solved so that the outlined area ends at FH - VertMargin, counting the last line with its
    // full height. With FH 576, margin 30, H 68, outline 2 and a last line of height 30 and full
    // height 34, top is 476; the area then runs from 474 to 474 + 68 + 4 = 546.
    top = py ? *py + d - H : FH + o + last.Height - H - last.FullHeight - s.VertMargin;
    break;
  case Row::Middle:
    top = py ? *py + d - H / 2 : (FH - H) / 2;
    break;
  case Row::Top:
    top = py ? *py + d : d + o + s.VertMargin;
    break;
  }
  rect.Top = top;
  {
    int y = top;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      lines[k].Y = y + int(k) * s.LineSpacing;
      y += lines[k].Height;
    }
  }

  TRect fr;
  // The left value means something different in each column case: it is already the outer edge
  // when centred, but shifted by the outline for the other two. This brings all three back to the
  // outer edge.
  fr.Left = col == Column::Left ? left - o : col == Column::Centre ? left : left + o;
  fr.Top = top - o;
  fr.Right = fr.Left + W;
  fr.Bottom = fr.Top + H + last.FullHeight - last.Height;
  // The area grows only on the side the shadow falls to; ShadowPass drops shadow pixels outside
  // it.
  if (s.ShadowOffset > 0) {
    const Row srow = RowOf(s.ShadowAlign);
    const Column scol = ColumnOf(s.ShadowAlign);
    if (srow == Row::Bottom) fr.Bottom += s.ShadowOffset;
    if (srow == Row::Top) fr.Top -= s.ShadowOffset;
    if (scol == Column::Left) fr.Left -= s.ShadowOffset;
    if (scol == Column::Right) fr.Right += s.ShadowOffset;
  }
  // Text turns around its anchor: the left edge, middle or right edge, combined with the bottom,
  // middle or top of the block.
  const int rotation_x = col == Column::Left ? left : col == Column::Centre ? left + W / 2 : left + W;
  int sum_heights = 0;
  for (const TLine& l : lines)
    sum_heights += l.Height;
  const int e = top + sum_heights + n * s.LineSpacing;
  const int rotation_y = row == Row::Bottom ? e : row == Row::Middle ? e - H / 2 : e - H;
  // Angle is in tenths of a degree, so whole turns skip this. As y grows downwards, positive
  // angles turn counter-clockwise: at 900 a corner 10 pixels right of the centre moves to 10
  // pixels above it. The extra pixel on each side covers rounding.
  if (s.Angle % 3600 != 0) {
    // Turned text leaves the upright box: the drawn area is the box around the turned one.
    const double rad = s.Angle / 10.0 * 3.14159265358979323846 / 180.0;
    const double c = std::cos(rad), sn = std::sin(rad);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int k = 0; k < 4; ++k) {
      const double px = ((k & 1) ? fr.Right : fr.Left) - rotation_x;
      const double py = ((k & 2) ? fr.Bottom : fr.Top) - rotation_y;
      const double qx = rotation_x + px * c + py * sn, qy = rotation_y - px * sn + py * c;
      x0 = std::min(x0, qx), x1 = std::max(x1, qx), y0 = std::min(y0, qy), y1 = std::max(y1, qy);
    }
    fr = TRect{int(std::floor(x0)) - 1, int(std::floor(y0)) - 1, int(std::ceil(x1)) + 1,
               int(std::ceil(y1)) + 1};
  }
  // Fit asks for no clipping, since it needs the true size. An area wholly outside the frame
  // becomes the zero rectangle, so the pixel loops run over nothing.
  if (clip) {
    fr.Bottom = std::min(fr.Bottom, FHeight);
    fr.Top = std::max(fr.Top, 0);
    fr.Left = std::max(fr.Left, 0);
    fr.Right = std::min(fr.Right, FWidth);
    if (fr.IsEmpty()) fr = TRect{};
  }
  final_rect = fr;
  rect.Right = rect.Left + W;
  rect.Bottom = rect.Top + H;

  context.FrameBuffer = &frame_;
  context.OffscreenBuffer = &offscreen_;
  context.Font = s.Font;
  context.TextColor = GetTextColor();
  context.lines = lines;
  context.linescount = n;
  context.line = 0;
  context.X = lines[0].X;
  context.Y = lines[0].Y;
  context.Spacing = std::uint8_t(std::clamp(s.CharSpacing, 0, 255));
  context.Rotation = s.Angle / 10.0;
  context.ScaleX = context.ScaleY = 100;
  context.AntiAlias = s.AntiAlias;
  context.RightToLeft = s.RTLReadingOrder || IsRightToLeftCodePage(s.CodePage);
  context.RotationX = rotation_x;
  context.RotationY = rotation_y;
  return true;
}

void TSubtitleMap8::Draw(bool Clear_bitmap)
{
  // Must precede the layout: a change of size resets final_rect, which would wipe out a freshly
  // computed area.
  EnsureBuffers();
  TDrawContext ctx;
  ctx.Bitmap32Mode = style_->Bitmap32Renderer;
  TRect rect;
  if (!ComputeLayout(ctx, rect, true)) {
    final_rect = TRect{};
    // An empty subtitle must not show what an earlier one drew.
    if (Clear_bitmap) {
      frame_.Clear(GetBackgroundColor());
      offscreen_.Clear(GetBackgroundColor());
      std::fill(read_buffer_.begin(), read_buffer_.end(), 0);
      std::fill(write_buffer_.begin(), write_buffer_.end(), 0);
    }
    return;
  }
  ctx.OnGetColor = [this](TColor32 c) { return FontTagColor(c); };
  ctx.SplitCharset = SplitCharset;
  if (Clear_bitmap) {
    frame_.Clear(GetBackgroundColor());
    offscreen_.Clear(GetBackgroundColor());
    std::fill(read_buffer_.begin(), read_buffer_.end(), 0);
  }
  const TRect fr = final_rect;
  // The box is filled before the text so that the text lies on top. It uses the shadow index and
  // takes the place of outline and shadow, which are both skipped for it.
  if (number_of_colors_ == 1 && style_->OpaqueBox) {
    for (int y = fr.Top; y < fr.Bottom; ++y)
      for (int x = fr.Left; x < fr.Right; ++x)
        frame_.SetPixel(x, y, 3);
  }
  root_->Draw(ctx);

  const bool mapped = map_bitmap_to_rect_;
  map_bitmap_to_rect_ = false;
  // The outline goes first because the shadow is cast by any non-zero pixel, outline included. The
  // copy back makes Bitmap() show the finished indices.
  CopyFrameToIndices();
  OutlinePasses();
  if (!style_->OpaqueBox) ShadowPass();
  CopyIndicesToFrame();
  // Restored before RenderDone, so an override sees the setting as it was before drawing.
  map_bitmap_to_rect_ = mapped;
  RenderDone();
}

// Only the drawn area is copied; indices outside it keep what earlier drawing left there.
void TSubtitleMap8::CopyFrameToIndices()
{
  const TRect& fr = final_rect;
  for (int y = fr.Top; y < fr.Bottom; ++y) {
    const TColor32* src = frame_.ScanLine(y);
    std::uint8_t* dst = read_buffer_.data() + std::size_t(y) * std::size_t(FWidth);
    for (int x = fr.Left; x < fr.Right; ++x)
      dst[x] = std::uint8_t(src[x] & 0xFF);
  }
}

void TSubtitleMap8::CopyIndicesToFrame()
{
  const TRect& fr = final_rect;
  for (int y = fr.Top; y < fr.Bottom; ++y) {
    TColor32* dst = frame_.ScanLine(y);
    const std::uint8_t* src = read_buffer_.data() + std::size_t(y) * std::size_t(FWidth);
    for (int x = fr.Left; x < fr.Right; ++x)
      dst[x] = src[x];
  }
}

void TSubtitleMap8::CommitPass()
{
  const TRect& fr = final_rect;
  for (int y = fr.Top; y < fr.Bottom; ++y) {
    const std::size_t row = std::size_t(y) * std::size_t(FWidth);
    std::memcpy(read_buffer_.data() + row + fr.Left, write_buffer_.data() + row + fr.Left,
                std::size_t(fr.Width()));
  }
}

// Any non-zero index is a source at distance 0, and background pixels within OutlineSize of one
// become 2. From a drawn pixel at (5,5), the pixel (7,6) is 2 steps away with full connexity and 3
// without, so an outline of 2 reaches it only in the first case.
void TSubtitleMap8::OutlinePasses()
{
  if (number_of_colors_ > 2 || style_->OpaqueBox || style_->OutlineSize <= 0) return;
  const TRect fr = final_rect;
  if (fr.IsEmpty()) return;
  // An outline of n pixels is what n one-pixel growths of the drawn pixels cover, each growth
  // to the 8 neighbours (full connexity) or the 4 (chessboard or city-block distance): one
  // distance sweep down and one up gives it at any size, where n growths would cost n passes
  // over the area. The rectangle holds each shortest path between two of its pixels, so the
  // outline stays inside the drawn area as the growths did.
  const bool full = style_->FullConnexity;
  const int w = fr.Width(), h = fr.Height();
  const int limit = style_->OutlineSize;
  const int far = w + h; // further than any pixel of the rectangle: no drawn pixel reaches it
  distance_.assign(std::size_t(w) * std::size_t(h), far);
  auto at = [&](int x, int y) -> int& { return distance_[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
  auto index = [&](int x, int y) -> std::uint8_t& {
    return read_buffer_[std::size_t(fr.Top + y) * std::size_t(FWidth) + std::size_t(fr.Left + x)];
  };
  auto take = [](int& d, int from) { d = std::min(d, from + 1); };
  // This sweep carries distances from the left and from above; the second one adds those from the
  // right and from below. Both are needed before a distance is final.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int& d = at(x, y);
      if (index(x, y) != 0) {
        d = 0;
        continue;
      }
      if (x > 0) take(d, at(x - 1, y));
      if (y > 0) {
        take(d, at(x, y - 1));
        if (full && x > 0) take(d, at(x - 1, y - 1));
        if (full && x + 1 < w) take(d, at(x + 1, y - 1));
      }
    }
  for (int y = h - 1; y >= 0; --y)
    for (int x = w - 1; x >= 0; --x) {
      int& d = at(x, y);
      if (x + 1 < w) take(d, at(x + 1, y));
      if (y + 1 < h) {
        take(d, at(x, y + 1));
        if (full && x + 1 < w) take(d, at(x + 1, y + 1));
        if (full && x > 0) take(d, at(x - 1, y + 1));
      }
      // Writing indices during the sweep is harmless, as it reads distances only. The test against
      // far keeps an area without drawn pixels blank even when the outline size exceeds it.
      if (d > 0 && d < far && d <= limit) index(x, y) = 2;
    }
}

// Each drawn pixel marks the pixel at the shadow offset with 3 if that one is still background.
// With offset 3 to the bottom right, (10,10) marks (13,13). Reading one buffer and writing the
// other keeps fresh shadow pixels from casting shadows themselves.
void TSubtitleMap8::ShadowPass()
{
  const int o = style_->ShadowOffset;
  if (number_of_colors_ > 1 || o == 0 || style_->ShadowAlign == STTA_MIDDLE_CENTER) return;
  const TRect fr = final_rect;
  if (fr.IsEmpty()) return;
  const Column col = ColumnOf(style_->ShadowAlign);
  const Row row = RowOf(style_->ShadowAlign);
  const int dx = col == Column::Left ? -o : col == Column::Right ? o : 0;
  const int dy = row == Row::Top ? -o : row == Row::Bottom ? o : 0;
  // The write buffer starts as a copy, because CommitPass takes over the whole area and would
  // otherwise bring in stale pixels.
  for (int y = fr.Top; y < fr.Bottom; ++y) {
    const std::size_t r = std::size_t(y) * std::size_t(FWidth);
    std::memcpy(write_buffer_.data() + r + fr.Left, read_buffer_.data() + r + fr.Left,
                std::size_t(fr.Width()));
  }
  for (int y = fr.Top; y < fr.Bottom; ++y) {
    for (int x = fr.Left; x < fr.Right; ++x) {
      if (read_buffer_[std::size_t(y) * std::size_t(FWidth) + std::size_t(x)] == 0) continue;
      const int nx = x + dx, ny = y + dy;
      if (nx < fr.Left || ny < fr.Top || nx >= fr.Right || ny >= fr.Bottom) continue;
      const std::size_t q = std::size_t(ny) * std::size_t(FWidth) + std::size_t(nx);
      if (read_buffer_[q] == 0) write_buffer_[q] = 3;
    }
  }
  CommitPass();
}

// Pixels are taken from the frame, not from the index buffer. The returned object belongs to the
// map and is refilled by each call; its palette plane points into the map too.
const TAVSubtitleRect& TSubtitleMap8::SubtitleRect()
{
  EnsureBuffers();
  const TTypeSettingEntry& s = *style_;
  palette_[0] = SwapRedBlue(s.BackGroundColor);
  palette_[1] = SwapRedBlue(s.TextColor);
  palette_[2] = SwapRedBlue(s.OutlineColor);
  palette_[3] = SwapRedBlue(s.ShadowColor);
  TAVSubtitleRect& r = subtitle_rect_;
  r = TAVSubtitleRect{};
  r.nb_colors = 4;
  r.subt_type = SUBTITLE_BITMAP;
  r.data[1] = reinterpret_cast<std::uint8_t*>(palette_);
  r.linesize[1] = 4 * 4;
  // The packed form has rows of exactly r.w bytes, so an area 100 wide has line size 100 whatever
  // the frame width. An empty area gives a null plane.
  if (map_bitmap_to_rect_) {
    const TRect fr = final_rect;
    r.x = fr.Left;
    r.y = fr.Top;
    r.w = std::max(0, fr.Width());
    r.h = std::max(0, fr.Height());
    r.linesize[0] = r.w;
    packed_.assign(std::size_t(r.w) * std::size_t(r.h), 0);
    for (int y = 0; y < r.h; ++y) {
      const TColor32* src = frame_.ScanLine(fr.Top + y) + fr.Left;
      for (int x = 0; x < r.w; ++x)
        packed_[std::size_t(y) * std::size_t(r.w) + std::size_t(x)] = std::uint8_t(src[x] & 0xFF);
    }
    r.data[0] = packed_.empty() ? nullptr : packed_.data();
  } else {
    r.x = 0;
    r.y = 2;
    r.w = FWidth;
    r.h = FHeight;
    r.linesize[0] = FWidth;
    // Refreshes the index buffer from the frame, replacing whatever SetPixel stored there.
    for (int y = 0; y < FHeight; ++y) {
      const TColor32* src = frame_.ScanLine(y);
      std::uint8_t* dst = read_buffer_.data() + std::size_t(y) * std::size_t(FWidth);
      for (int x = 0; x < FWidth; ++x)
        dst[x] = std::uint8_t(src[x] & 0xFF);
    }
    r.data[0] = read_buffer_.empty() ? nullptr : read_buffer_.data();
  }
  return r;
}

// Runs the steps of Render short of drawing. The tree is rebuilt, but final_rect is put back and
// the changed flag is left alone, so a pending Render still takes place. Text with nothing to lay
// out fits.
bool TSubtitleMap8::Fit()
{
  ParseTaggedText();
  Measure();
  ParseColors();
  WrapLines();
  TSrtBloc::CleanBlankCharacters(*root_);
  Measure();
  TDrawContext ctx;
  ctx.Bitmap32Mode = style_->Bitmap32Renderer;
  TRect rect;
  const TRect kept = final_rect;
  if (!ComputeLayout(ctx, rect, false)) return true;
  const TRect laid = final_rect;
  final_rect = kept;
  // The width loses both side margins, the height one vertical margin: 720 by 576 with margins of
  // 20, 20 and 30 leaves 680 by 546.
  return laid.Width() <= FWidth - style_->LeftMargin - style_->RightMargin &&
         laid.Height() <= FHeight - style_->VertMargin;
}

// The size test matters because measuring can change FWidth and FHeight before the buffers are
// remade; until then reads give 0 and writes are ignored.
std::uint8_t TSubtitleMap8::GetPixel(int X, int Y) const
{
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight ||
      read_buffer_.size() != std::size_t(FWidth) * std::size_t(FHeight))
    return 0;
  return read_buffer_[std::size_t(X) + std::size_t(Y) * std::size_t(FWidth)];
}

// Changes the index buffer only; the frame keeps its own pixel.
void TSubtitleMap8::SetPixel(int X, int Y, std::uint8_t p)
{
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight ||
      read_buffer_.size() != std::size_t(FWidth) * std::size_t(FHeight))
    return;
  read_buffer_[std::size_t(X) + std::size_t(Y) * std::size_t(FWidth)] = p;
}

// Reads the scratch buffer of the shadow pass, which matches the index picture only where a pass
// was committed.
std::uint8_t TSubtitleMap8::GetPixelW(int X, int Y) const
{
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight ||
      write_buffer_.size() != std::size_t(FWidth) * std::size_t(FHeight))
    return 0;
  return write_buffer_[std::size_t(X) + std::size_t(Y) * std::size_t(FWidth)];
}

void TSubtitleMap8::SetPixelW(int X, int Y, std::uint8_t p)
{
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight ||
      write_buffer_.size() != std::size_t(FWidth) * std::size_t(FHeight))
    return;
  write_buffer_[std::size_t(X) + std::size_t(Y) * std::size_t(FWidth)] = p;
}

} // namespace qv
