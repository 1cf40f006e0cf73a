#pragma once
// Marked-up subtitle text as a tree of blocks: every block that starts with a tag carries
// the change of drawing state its tag makes; leaves hold the text. Tags are recognised by
// prototypes registered in one factory (see subtitle_tags.h).
#include "subtitles/text_draw.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class TSrtBloc;
class TSrtTag;

// Owning list of blocks.
class TStrBlocList
{
public:
  void Clear() { items_.clear(); }
  TSrtBloc* Add(std::unique_ptr<TSrtBloc> bloc);
  // Removes without freeing; empty when the block is not listed.
  std::unique_ptr<TSrtBloc> Extract(const TSrtBloc* bloc);
  int Count() const { return int(items_.size()); }
  TSrtBloc* GetBloc(int index) const { return items_[std::size_t(index)].get(); }
  // Splits every listed block.
  void Parse();

private:
  std::vector<std::unique_ptr<TSrtBloc>> items_;
};

class TSrtBloc
{
public:
  TSrtBloc() = default;
  explicit TSrtBloc(std::string text) : Text(std::move(text)) {}
  virtual ~TSrtBloc() = default;
  TSrtBloc(const TSrtBloc&) = delete;
  TSrtBloc& operator=(const TSrtBloc&) = delete;

  std::string Text; // own text; empty once the content was split into children
  int width = 0, height = 0, fullheight = 0;
  TColor32 CombineColor = 0;

  int LineCount() const { return GetLineCount(); }
  virtual int GetLineCount() const;
  // Applies the blank cleaning of line breaks down the tree; the child count.
  virtual int Propagate();
  virtual bool HasColoredText() const;
  // Colour slots of font tags (see TSrtFontTag); the number of colours this subtree uses.
  virtual int ParseColors(TTypeSettingEntry& TS, int& index);
  // Measures the block and its children; the context is a copy, so changes stay inside.
  virtual void ComputeSize(TDrawContext Context);
  // The drawing-state change the block makes before its text and children.
  virtual void Transform(TDrawContext& Context);
  // Draws into the frame buffer (index or solid colours).
  virtual void Draw(TDrawContext& Context);
  // Draws the coverage of the text, combined in the context's font colour.
  virtual void Draw32(TDrawContext& Context);
  virtual bool IsLineBreak() const { return false; }

  // Splits Text into children; answers the text after the block's own end tag. Tags nest
  // at most kMaxMarkupDepth deep: deeper opening tags are dropped without effect.
  std::string parse();

  TStrBlocList& Children() { return children_; }
  const TStrBlocList& Children() const { return children_; }
  int ChildCount() const { return children_.Count(); }
  TSrtBloc* Child(int i) const { return children_.GetBloc(i); }

  // Depth-first neighbours inside this subtree; nullptr when there is none.
  TSrtBloc* Prev(const TSrtBloc* bloc);
  TSrtBloc* Next(const TSrtBloc* bloc);
  // The deepest last descendant (the block itself without children).
  TSrtBloc* Last();
  // All blocks of the subtree in depth-first order, this one first.
  std::vector<TSrtBloc*> Flatten();

  // Trailing blanks off the last block, and blanks on both sides of every line break.
  static void CleanBlankCharacters(TSrtBloc& root);

protected:
  // Measures own text (or a blank when there is none) in the context's font.
  void MeasureOwnText(const TDrawContext& Context);
  void DrawOwnText(TDrawContext& Context);

private:
  std::string ParseLevel(int depth);
  TStrBlocList children_;
};

// Far more than any subtitle needs; it keeps every walk over the tree shallow.
inline constexpr int kMaxMarkupDepth = 32;

// A block that starts with a tag.
class TSrtTag : public TSrtBloc
{
public:
  using TSrtBloc::parse;
  bool EndTag = false;

  // Whether the tag name accepts text at byte offset i (after the opening character and
  // the "/" of an end tag).
  virtual bool Match(const std::string& text, std::size_t i);
  virtual std::unique_ptr<TSrtTag> Clone() const = 0;
  // Recognises the tag whose opening character ("<" or "{") is at byte offset i.
  virtual bool parse(const std::string& text, std::size_t i);
  // Bytes the recognised tag occupies.
  virtual int Size() const { return 0; }
  // Whether other is a tag of the same class (an end tag closes its own class only).
  virtual bool SameClass(const TSrtTag& other) const;
};

// The prototypes of all tag classes, asked in registration order.
class TSrtTagFactory
{
public:
  void Check(std::unique_ptr<TSrtTag> prototype);
  // The first prototype that accepts the tag opening at byte offset i, or nullptr.
  TSrtTag* parse(const std::string& text, std::size_t i);
  int Count() const { return int(prototypes_.size()); }

private:
  std::vector<std::unique_ptr<TSrtTag>> prototypes_;
};

// The process's tag factory, with every tag class registered.
TSrtTagFactory& SrtTagFactory();

struct TFoundTag
{
  std::ptrdiff_t pos = -1; // byte offset of the opening character; -1 when none
  TSrtTag* tag = nullptr;
};
// The first "<" or "{" (not the last character) at which a tag is recognised.
TFoundTag FindNextTag(const std::string& text, std::size_t from = 0);

// Splits a marked-up text into a fresh tree under a plain root.
std::unique_ptr<TSrtBloc> ParseMarkup(const std::string& text);

} // namespace qv
