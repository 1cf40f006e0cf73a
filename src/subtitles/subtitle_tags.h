#pragma once
// The tags of subtitle markup: the line break, the style switches, the font tag and the
// SSA/ASS override block.
#include "subtitles/subtitle_markup.h"

#include <optional>

namespace qv {

// '<br>' (also '</br>'): a line break.
class TSrtBRTag : public TSrtTag
{
public:
  bool Match(const std::string& text, std::size_t i) override;
  std::unique_ptr<TSrtTag> Clone() const override;
  int Size() const override { return EndTag ? 5 : 4; }
  int GetLineCount() const override;
  int Propagate() override;
  void Draw(TDrawContext& Context) override;
  void Draw32(TDrawContext& Context) override;
  bool IsLineBreak() const override { return true; }
};

// A tag that sets or clears one font style bit: '<i>', '<b>', '<u>', '<s>' and their
// '<!i>' ... forms that switch the style off.
class TSrtStyleTag : public TSrtTag
{
public:
  TSrtStyleTag(std::string name, int style_bit, bool on) : name_(std::move(name)), bit_(style_bit), on_(on) {}
  bool Match(const std::string& text, std::size_t i) override;
  std::unique_ptr<TSrtTag> Clone() const override;
  int Size() const override { return int(name_.size()) + (EndTag ? 3 : 2); }
  void Transform(TDrawContext& Context) override;
  bool SameClass(const TSrtTag& other) const override;
  int StyleBit() const { return bit_; }
  bool SwitchesOn() const { return on_; }

private:
  std::string name_; // lower case
  int bit_;
  bool on_;
};

// '<font size="24" face="Arial" color="#RRGGBB">' and '</font>'.
class TSrtFontTag : public TSrtTag
{
public:
  bool parse(const std::string& text, std::size_t i) override;
  std::unique_ptr<TSrtTag> Clone() const override;
  int Size() const override { return EndTag ? 7 : FSize; }
  void Transform(TDrawContext& Context) override;
  int ParseColors(TTypeSettingEntry& TS, int& index) override;
  bool HasColoredText() const override;

  int FSize = 0;
  bool SizeGiven = false;
  int SizeValue = 0;
  bool FaceGiven = false;
  std::string FaceValue;
  bool ColorGiven = false;
  TColor32 ColorValue = 0;
};

// An SSA/ASS override block '{\b1\an8...}'.
class TSsaTag : public TSrtTag
{
public:
  bool parse(const std::string& text, std::size_t i) override;
  bool Match(const std::string& text, std::size_t i) override;
  std::unique_ptr<TSrtTag> Clone() const override;
  int Size() const override { return FSize; }
  void Transform(TDrawContext& Context) override;

  std::optional<int> Align; // legacy SSA alignment code
  std::optional<bool> Bold, Italic, Strikeout, Underline;
  std::optional<int> PosX, PosY;
  std::optional<int> Rotation;       // degrees
  std::optional<int> ScaleX, ScaleY; // percent
  std::optional<int> Spacing;
  std::optional<std::string> FontName;
  std::optional<int> FontSize; // points

  int FSize = 0;
};

// Lenient number of rotation and scale codes: digits and "-" kept, the last "." or ","
// taken as the decimal point, everything else dropped; `fallback` when nothing is left.
double SsaNumberToFloat(const std::string& text, double fallback);

// Registers the tag prototypes in their recognition order.
void RegisterSubtitleTags(TSrtTagFactory& factory);

} // namespace qv
