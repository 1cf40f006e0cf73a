#pragma once
// XML back end: one root element holding one element per path component. Written by hand
// so files keep their exact layout (two-blank indentation, CR LF, ASCII with character
// references); read through pugixml.
#include "project/app_storage.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

struct XmlElement
{
  XmlElement() = default;
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;
  XmlElement(XmlElement&&) = default;
  XmlElement& operator=(XmlElement&&) = default;
  // Frees the subtree without recursion.
  ~XmlElement();

  std::string name;
  std::string text; // UTF-8
  std::vector<std::unique_ptr<XmlElement>> children;

  XmlElement* Child(std::string_view n) const;
  XmlElement* AddChild(std::string n);
  // Drops the children (and the look-up index over them).
  void ClearChildren();
  void RemoveChild(std::size_t i);

private:
  // Case-folded name -> first child of that name; built once a list grows long, so that
  // reading a list of thousands of items stays linear.
  mutable std::unordered_map<std::string, XmlElement*> index_;
  mutable std::size_t indexed_ = 0; // children covered by index_
};

// Elements nest no deeper than this in a stored document; the deepest path the project
// and its lists use is a fraction of it.
inline constexpr int kMaxXmlDepth = 64;
// Project files are read only from regular files up to this size.
inline constexpr std::size_t kMaxXmlFileBytes = 64u << 20;

class XmlStorage : public AppStorage
{
public:
  explicit XmlStorage(std::string root_name);

  const XmlElement& Root() const { return root_; }
  void Clear();

  // Whole document in the stored layout.
  std::string ToText() const;
  bool SaveToFile(const std::string& file) const;
  // False when the text is not well-formed XML or nests deeper than kMaxXmlDepth.
  bool LoadFromText(std::string_view text);
  bool LoadFromFile(const std::string& file);

  bool ValueExists(const std::string& path) const override;
  std::optional<std::string> ReadText(const std::string& path) const override;
  void WriteText(const std::string& path, std::string_view text) override;
  std::optional<std::int32_t> ReadIntegerValue(const std::string& path, std::int32_t current) const override;
  void WriteBoolValue(const std::string& path, bool v) override;
  std::optional<bool> ReadBoolValue(const std::string& path) const override;
  void DeleteSubTree(const std::string& path) override;
  bool KeyExists(const std::string& path) const override { return ValueExists(path); }

private:
  XmlElement* Find(const std::string& path) const;
  std::vector<std::string> Components(const std::string& path) const;
  XmlElement root_;
};

// Element-name rule of the store: characters outside "-.0-9:A-Z_a-z" become '_';
// white space is refused with a StorageError.
std::string XmlElementName(std::string_view name);
// The store's text escaping (named entities, &#x..; for controls and everything above 127).
std::string XmlEscape(std::string_view utf8);
// Reverses XmlEscape and joins references to surrogate pairs that old files hold.
std::string XmlUnescape(std::string_view text);

} // namespace qv
