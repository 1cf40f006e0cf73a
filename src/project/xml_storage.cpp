/*
 * Keeps a tree of named text elements in memory, reads and writes it as XML through pugixml, and
 * gives access to values by backslash-separated paths. Loading parses the text first, then copies
 * the nodes into the tree; saving walks the tree and escapes the text to ASCII. Reads, writes and
 * deletes all split their path in the same way and descend by child name, so name cleaning and
 * root handling are shared. Wide elements build a name index on first lookup, and code that
 * removes children has to reset it.
 */
#include "project/xml_storage.h"

#include "foundation/utils.h"
#include "platform/file_replace.h"
#include "project/text_utf8.h"

#include <cstdio>
#include <pugixml.hpp>
#include <sstream>
#include <strings.h>

namespace qv {

namespace {

bool SameText(std::string_view a, std::string_view b)
{
  return SameTextAscii(a, b);
}

// Documents nest at most kMaxXmlDepth deep when read; what the program writes is shallower.
void Serialise(const XmlElement& e, int level, std::string& out)
{
  out.append(static_cast<std::size_t>(level) * 2, ' ');
  // Children win over text: an element that has both is written without its text.
  if (!e.children.empty()) {
    out += '<' + e.name + ">\r\n";
    for (const auto& c : e.children)
      Serialise(*c, level + 1, out);
    out.append(static_cast<std::size_t>(level) * 2, ' ');
    out += "</" + e.name + ">\r\n";
  } else if (!e.text.empty()) {
    out += '<' + e.name + '>' + XmlEscape(e.text) + "</" + e.name + ">\r\n";
  } else {
    out += '<' + e.name + "/>\r\n";
  }
}

// Lowers A to Z only and leaves other bytes alone, so UTF-8 sequences survive. The result is the
// key of the child index.
std::string Folded(std::string_view n)
{
  std::string out(n);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Walks the document with an explicit stack: a hostile file nests as deep as it likes.
bool Import(const pugi::xml_node& root, XmlElement& into)
{
  struct Level
  {
    pugi::xml_node next;
    XmlElement* element;
  };
  std::vector<Level> stack{{root.first_child(), &into}};
  while (!stack.empty()) {
    Level& top = stack.back();
    pugi::xml_node c = top.next;
    if (!c) {
      stack.pop_back();
      continue;
    }
    // Step to the sibling before the push below: push_back may reallocate the stack and leave top
    // dangling. The reference e stays good because it refers to an element, not to a stack entry.
    top.next = c.next_sibling();
    XmlElement& e = *top.element;
    if (c.type() == pugi::node_element) {
      // The stack size counts the open levels, with the root's as 1. Giving up here leaves a
      // half-filled tree, which the caller must clear.
      if (stack.size() >= std::size_t(kMaxXmlDepth)) return false;
      stack.push_back({c.first_child(), e.AddChild(c.name())});
    } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      // Pieces of text around child elements or CDATA are joined into one string. CDATA is taken
      // literally, so "&amp;" inside it stays five characters.
      e.text += c.type() == pugi::node_pcdata ? XmlUnescape(c.value()) : std::string(c.value());
    }
  }
  return true;
}

} // namespace

XmlElement::~XmlElement()
{
  // Children are moved into one flat list before they go, so no destructor recurses.
  std::vector<std::unique_ptr<XmlElement>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<XmlElement> e = std::move(pending.back());
    pending.pop_back();
    for (auto& c : e->children)
      pending.push_back(std::move(c));
    e->children.clear();
  }
}

// Finds the first child of that name, by linear scan below 16 children and through the index from
// there on. The index is filled lazily and holds raw pointers, which survive growth of the vector
// because the children live on the heap.
XmlElement* XmlElement::Child(std::string_view n) const
{
  constexpr std::size_t kIndexFrom = 16;
  if (children.size() < kIndexFrom) {
    for (const auto& c : children)
      if (SameText(c->name, n)) return c.get();
    return nullptr;
  }
  // A shrunken list reveals a stale index, but a removal followed by an equal number of additions
  // would not, so removing code must reset the index itself.
  if (indexed_ > children.size()) {
    index_.clear();
    indexed_ = 0;
  }
  // Indexes just the children added since the last lookup: with 20 indexed and 23 present, entries
  // 20 to 22. try_emplace keeps the first of two equal names, as the linear scan does.
  for (; indexed_ < children.size(); ++indexed_)
    index_.try_emplace(Folded(children[indexed_]->name), children[indexed_].get());
  auto it = index_.find(Folded(n));
  return it == index_.end() ? nullptr : it->second;
}

// Neither cleans the name nor looks for a duplicate. The returned pointer stays valid while
// further children are added.
XmlElement* XmlElement::AddChild(std::string n)
{
  auto e = std::make_unique<XmlElement>();
  e->name = std::move(n);
  children.push_back(std::move(e));
  return children.back().get();
}

void XmlElement::ClearChildren()
{
  std::vector<std::unique_ptr<XmlElement>> gone = std::move(children);
  children.clear();
  index_.clear();
  indexed_ = 0;
  XmlElement holder;
  holder.children = std::move(gone); // freed without recursion
}

void XmlElement::RemoveChild(std::size_t i)
{
  if (i >= children.size()) return;
  children.erase(children.begin() + std::ptrdiff_t(i));
  // The index may point at the freed child, or hide a later one of the same name, so it is rebuilt
  // from scratch.
  index_.clear();
  indexed_ = 0;
}

// Replaces byte by byte, so a two-byte UTF-8 letter becomes two underscores and different names
// can end up equal. White space throws, which also applies to paths that are merely read.
std::string XmlElementName(std::string_view name)
{
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      throw StorageError(
          "XML Node names cannot contain white space and the WhiteSpaceReplacement property is "
          "empty. Please set the WhiteSpaceReplacementProperty to a non empty value.");
    const bool ok = c == '-' || c == '.' || c == ':' || c == '_' || (c >= '0' && c <= '9') ||
                    (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    out += ok ? c : '_';
  }
  return out;
}

std::string XmlEscape(std::string_view utf8)
{
  std::string out;
  char buf[16];
  for (char32_t cp : DecodeUtf8(utf8)) {
    switch (cp) {
    case '"':
      out += "&quot;";
      continue;
    case '&':
      out += "&amp;";
      continue;
    case '\'':
      out += "&apos;";
      continue;
    case '<':
      out += "&lt;";
      continue;
    case '>':
      out += "&gt;";
      continue;
    default:
      break;
    }
    if (cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 32 && cp < 127)) {
      out += static_cast<char>(cp);
    } else if (cp < 256) {
      // At least two hex digits: code 1 gives "&#x01;" and é gives "&#xe9;".
      std::snprintf(buf, sizeof buf, "&#x%.2x;", unsigned(cp));
      out += buf;
    } else {
      // One reference per code point, also beyond the BMP (never a surrogate pair).
      std::snprintf(buf, sizeof buf, "&#x%.4x;", unsigned(cp));
      out += buf;
    }
  }
  return out;
}

std::string XmlUnescape(std::string_view text)
{
  std::u32string cps;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      std::size_t semi = text.find(';', i);
      // The limit keeps a stray '&' from pairing with a distant semicolon; the longest reference
      // written here, "&#x10ffff;", has a distance of 9. Anything not recognised stays in the text
      // as it is.
      if (semi != std::string_view::npos && semi - i <= 12) {
        std::string_view ent = text.substr(i + 1, semi - i - 1);
        long cp = -1;
        if (ent == "quot")
          cp = '"';
        else if (ent == "amp")
          cp = '&';
        else if (ent == "apos")
          cp = '\'';
        else if (ent == "lt")
          cp = '<';
        else if (ent == "gt")
          cp = '>';
        else if (ent.size() > 1 && ent[0] == '#') {
          // For "&#x41;" the digits are "41", read in base 16 as 65; without the x they are read
          // in base 10.
          std::string digits(ent.substr(ent[1] == 'x' || ent[1] == 'X' ? 2 : 1));
          char* end = nullptr;
          long v = std::strtol(digits.c_str(), &end, ent[1] == 'x' || ent[1] == 'X' ? 16 : 10);
          if (!digits.empty() && end && *end == 0 && v >= 0 && v <= 0x10FFFF) cp = v;
        }
        if (cp >= 0) {
          cps.push_back(static_cast<char32_t>(cp));
          i = semi + 1;
          continue;
        }
      }
    }
    // Plain text: decode the UTF-8 run up to the next '&'.
    std::size_t next = text.find('&', i + 1);
    // The search began one past i, so a rejected '&' is itself copied as text and the loop always
    // advances.
    if (next == std::string_view::npos) next = text.size();
    for (char32_t c : DecodeUtf8(text.substr(i, next - i)))
      cps.push_back(c);
    i = next;
  }
  // Old writers split characters beyond the BMP into two references.
  std::u32string joined;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    char32_t c = cps[k];
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < cps.size() && cps[k + 1] >= 0xDC00 && cps[k + 1] <= 0xDFFF) {
      // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      joined.push_back(0x10000 + ((c - 0xD800) << 10) + (cps[k + 1] - 0xDC00));
      ++k;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      joined.push_back(0xFFFD); // a lone half cannot be kept in UTF-8
    } else {
      joined.push_back(c);
    }
  }
  return EncodeUtf8(joined);
}

XmlStorage::XmlStorage(std::string root_name)
{
  root_.name = XmlElementName(root_name);
}

void XmlStorage::Clear()
{
  // The root keeps its name, against which paths are matched.
  root_.ClearChildren();
  root_.text.clear();
}

std::string XmlStorage::ToText() const
{
  // The content is ASCII whatever the code page; Linux runs in UTF-8.
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n";
  Serialise(root_, 0, out);
  return out;
}

bool XmlStorage::SaveToFile(const std::string& file) const
{
  return ReplaceFileContent(file, ToText(), 0644);
}

bool XmlStorage::LoadFromText(std::string_view text)
{
  pugi::xml_document doc;
  // Entities are decoded by XmlUnescape; line ends and blank-only values are kept as stored.
  const unsigned flags =
      (pugi::parse_default & ~pugi::parse_escapes & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  // Decoding entities here as well would do it twice and turn "&amp;lt;" into "<" instead of
  // "&lt;".
  auto res = doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!res) return false;
  pugi::xml_node r = doc.document_element();
  if (!r) return false;
  // Text that fails to parse has returned by now with the old tree intact. A document nested too
  // deeply fails later and leaves the tree empty, under the new root name.
  Clear();
  root_.name = r.name();
  if (!Import(r, root_)) {
    Clear();
    return false;
  }
  return true;
}

bool XmlStorage::LoadFromFile(const std::string& file)
{
  auto text = ReadRegularFile(file, kMaxXmlFileBytes);
  return text && LoadFromText(*text);
}

std::vector<std::string> XmlStorage::Components(const std::string& path) const
{
  std::vector<std::string> parts;
  std::string p = ConcatPaths("", path);
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('\\', i);
    if (j == std::string::npos) j = p.size();
    parts.push_back(XmlElementName(p.substr(i, j - i)));
    i = j + 1;
  }
  // The root name may lead the path or be left out. It is dropped once, so a child named like the
  // root needs the name twice.
  if (!parts.empty() && SameText(parts.front(), root_.name)) parts.erase(parts.begin());
  return parts;
}

XmlElement* XmlStorage::Find(const std::string& path) const
{
  const XmlElement* e = &root_;
  for (const auto& c : Components(path)) {
    e = e->Child(c);
    if (!e) return nullptr;
  }
  return const_cast<XmlElement*>(e);
}

bool XmlStorage::ValueExists(const std::string& path) const
{
  auto parts = Components(path);
  // A path that names just the root has no components; Find would return the root for it, but it
  // does not count as a value.
  return !parts.empty() && Find(path) != nullptr;
}

std::optional<std::string> XmlStorage::ReadText(const std::string& path) const
{
  if (!ValueExists(path)) return std::nullopt;
  return Find(path)->text;
}

// Creates the missing elements along the path. An existing element keeps its stored spelling and
// its children.
void XmlStorage::WriteText(const std::string& path, std::string_view text)
{
  XmlElement* e = &root_;
  for (const auto& c : Components(path)) {
    XmlElement* next = e->Child(c);
    e = next ? next : e->AddChild(c);
  }
  e->text = std::string(text);
}

// The default is ignored; a missing value comes back as nullopt.
std::optional<std::int32_t> XmlStorage::ReadIntegerValue(const std::string& path, std::int32_t) const
{
  auto t = ReadText(path);
  if (!t) return std::nullopt;
  return XmlTextToInt(*t);
}

void XmlStorage::WriteBoolValue(const std::string& path, bool v)
{
  WriteText(path, v ? "-1" : "0");
}

std::optional<bool> XmlStorage::ReadBoolValue(const std::string& path) const
{
  auto t = ReadText(path);
  if (!t) return std::nullopt;
  std::string s = *t;
  if (SameText(s, "True")) return true;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // Text that is not wholly a decimal number, the empty string included, reads as false rather
  // than as missing: "-1" is true, "0" and "yes" are false.
  if (s.empty() || !end || *end != 0) return false;
  return v != 0;
}

void XmlStorage::DeleteSubTree(const std::string& path)
{
  auto parts = Components(path);
  // The root itself cannot be deleted.
  if (parts.empty()) return;
  XmlElement* parent = &root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = parent->Child(parts[i]);
    if (!parent) return;
  }
  auto& ch = parent->children;
  for (std::size_t i = 0; i < ch.size(); ++i)
    if (SameText(ch[i]->name, parts.back())) {
      // Removes the first match only; a later sibling of the same name then becomes the one that
      // lookups find.
      parent->RemoveChild(i);
      return;
    }
}

} // namespace qv
