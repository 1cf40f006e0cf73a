/*
 * Finds, reads and rewrites the metadata segments of JPEG data held in memory: ratings and image
 * properties in XMP, rating tags in EXIF, IPTC records and an ICC profile. FindJpegSegment locates
 * a segment and InsertJpegSegment splices in a new one, and the Load, Read and Write methods rest
 * on these two. Writing works on a byte vector; the stream or file is replaced after the whole
 * vector has been built, so a refusal leaves the target as it was. TXmpData keeps a parsed XML
 * tree with a node handle and two cached ratings beside it, which have to be refreshed whenever
 * the tree is replaced. XMP can also come from a sidecar file, and a flag remembers this so that
 * rating updates go back there.
 */
#include "picture/jpeg_metadata.h"

#include "foundation/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/path_utils.h"
#include "foundation/utils.h"
#include "picture/checked_bytes.h"
#include "picture/picture_metadata.h"
#include "platform/file_replace.h"

namespace qv {

// SetSchemaValue writes these into new descriptions as they stand, while lookups go through
// SameNamespace and accept a differing case or a missing final slash.
const char* const kXmpBasicNamespace = "http://ns.adobe.com/xap/1.0/";
const char* const kMicrosoftPhotoNamespace = "http://ns.microsoft.com/photo/1.0/";
const char* const kXmpTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
const char* const kXmpExifNamespace = "http://ns.adobe.com/exif/1.0/";

namespace {

// DQT serves as the fallback insertion point: a JPEG without the preferred neighbour segment gets
// its new metadata just before the first quantisation table. SOS ends a segment search.
constexpr uint8_t kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kApp13 = 0xED, kDqt = 0xDB, kSos = 0xDA;
// The XMP namespace URI with its terminating zero, as JPEG files carry it.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
// The general signature plus the header of resource 0x0404, so it matches only when that resource
// comes first in the segment: 14 + 4 + 2 = 20 bytes.
constexpr std::string_view kPhotoshopIptcSignature{"Photoshop 3.0\0"
                                                   "8BIM\x04\x04",
                                                   20};
// Without the terminating zero, which ReadIccBytes checks and WriteJpegIcc adds separately.
constexpr std::string_view kIccSignature{"ICC_PROFILE", 11};
// A packet must stay below this. The largest, 65501 bytes, gives a segment length of 65501 + 29
// signature bytes + 2 length bytes = 65532, which fits the 16-bit length field.
constexpr size_t kXmpTargetSize = 65502;

const char* const kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char* const kPacketHeader = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
const char* const kPacketTrailer = "<?xpacket end=\"w\"?>";

// The result keeps its dot. A dot before the last slash belongs to a directory, so "/a.b/photo"
// has no extension.
std::string UpperExt(const std::string& filename)
{
  const size_t slash = filename.find_last_of('/');
  const size_t dot = filename.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AsciiUpper(filename.substr(dot));
}

bool IsJpegName(const std::string& filename)
{
  const std::string ext = UpperExt(filename);
  return ext == ".JPG" || ext == ".JPEG";
}

// Namespace names compared without case; a trailing "/" is not always written.
bool SameNamespace(std::string_view a, std::string_view b)
{
  // One slash at most is dropped from each side, so ".../photo/1.0" equals ".../photo/1.0/".
  if (!a.empty() && a.back() == '/') a.remove_suffix(1);
  if (!b.empty() && b.back() == '/') b.remove_suffix(1);
  return SameTextAscii(a, b);
}

std::string_view LocalName(std::string_view name)
{
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Prefix(std::string_view name)
{
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// Removes every instruction starting with start, through the next ">"; returns the first.
std::string RemoveInstructions(std::string& text, const std::string& start)
{
  std::string first;
  size_t at;
  // The search restarts from the beginning after each erase. An instruction that has no ">" takes
  // the rest of the text with it.
  while ((at = text.find(start)) != std::string::npos) {
    const size_t close = text.find('>', at);
    const size_t end = close == std::string::npos ? text.size() : close + 1;
    if (first.empty()) first = text.substr(at, end - at);
    text.erase(at, end - at);
  }
  return first;
}

// Strips bytes up to 32, zero bytes included, from both ends. The unsigned cast matters: where
// char is signed, UTF-8 bytes from 0x80 up would compare as negative and be trimmed too.
std::string TrimControls(const std::string& text)
{
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= 32)
    ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32)
    --b;
  return text.substr(a, b - a);
}

int ToIntOr(const std::string& text, int fallback)
{
  const std::string t = TrimControls(text);
  if (t.empty()) return fallback;
  try {
    size_t used = 0;
    const long v = std::stol(t, &used);
    // The whole trimmed text must be a number: "4.5" stops after one character and gives the
    // fallback, as does a value outside 32 bits. Empty, non-numeric or overflowing text makes stol
    // throw, or is caught before it.
    if (used != t.size() || v < INT32_MIN || v > INT32_MAX) return fallback;
    return int(v);
  } catch (const std::exception&) {
    return fallback;
  }
}

// Copies the extended attributes of from to to. The user's own (the rating and comment kept
// beside the picture among them) must come over; others the process may not be allowed to
// set are left behind.
bool CopyAttributes(int from, int to)
{
  ssize_t size = ::flistxattr(from, nullptr, 0);
  // A file system without extended attributes has nothing to copy, which counts as success.
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> names(size_t(size) + 1);
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  std::vector<char> value;
  // The list is a run of zero-terminated names, so each step advances by the name's length plus
  // one.
  for (size_t at = 0; at < size_t(size);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    // Failing to read or set a "user." attribute fails the whole copy; for other namespaces the
    // attribute is skipped.
    const bool needed = name.rfind("user.", 0) == 0;
    const ssize_t length = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (length < 0) {
      if (needed) return false;
      continue;
    }
    value.resize(size_t(length));
    const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if ((got < 0 || ::fsetxattr(to, name.c_str(), value.data(), size_t(got), 0) != 0) && needed) return false;
  }
  return true;
}

// Replaces filename with bytes through a temporary file beside it, so that a failure leaves
// the former file whole. The new file takes the former's mode, owner and extended
// attributes. A symbolic or hard link is refused: renaming over it would cut it from the
// file it shares, which would keep the old content.
bool ReplacePictureFile(const std::string& filename, const std::vector<uint8_t>& bytes)
{
  // O_NOFOLLOW makes the open fail on a symbolic link; the link count below catches hard links.
  // The descriptor stays open because the attributes are copied from it later.
  const int old_fd = ::open(filename.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (old_fd < 0) return false;
  struct stat st
  {
  };
  if (::fstat(old_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(old_fd);
    return false;
  }
  // Mode 0600 keeps other users out of the temporary file until the former mode is applied.
  ReplacingFile file(filename, 0600);
  bool ok = file.Open() && file.Write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  // Another owner cannot be given by an ordinary user: then the file is left as it was.
  if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
    ok = ::fchown(file.Fd(), st.st_uid, st.st_gid) == 0;
  // After the owner: a change of owner clears the set-id bits.
  ok = ok && ::fchmod(file.Fd(), st.st_mode & 07777) == 0;
  // Each step runs only if those before it succeeded, and Commit is reached only with content,
  // owner, mode and attributes all in place.
  ok = ok && CopyAttributes(old_fd, file.Fd());
  ::close(old_fd);
  return ok && file.Commit();
}

// Unlike ReadWholeFile, an unreadable file raises EStreamError, so ReadIPTC, ReadIcc and the
// embedded branch of UpdateRatings can throw where other failures return false.
std::vector<uint8_t> OpenForMetadata(const std::string& filename)
{
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(filename, bytes))
    throw EStreamError(SafeFormat(LocalisedText("Cannot open file \"%s\""), {filename}));
  return bytes;
}

void PutU16BE(std::vector<uint8_t>& out, uint32_t v)
{
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

} // namespace

// ---- segments ----

JpegSegment FindJpegSegment(std::span<const uint8_t> jpeg, uint8_t marker, std::string_view signature)
{
  // Walks the segments from SOI and returns the first with this marker whose content starts with
  // signature; an empty signature accepts any content. In the result, length_pos is the offset of
  // the two-byte length field, so the marker starts at length_pos - 2 and the content at
  // length_pos + 2. The length counts its own two bytes.
  const CheckedBytes bytes(jpeg);
  if (!bytes.Matches(0, "\xFF\xD8")) return {};
  uint64_t pos = 2;
  for (;;) {
    const auto lead = bytes.U8(pos);
    if (!lead || *lead != 0xFF) return {};
    ++pos;
    auto code = bytes.U8(pos);
    // Any number of 0xFF fill bytes may stand before the marker code.
    while (code && *code == 0xFF)
      code = bytes.U8(++pos);
    if (!code) return {};
    ++pos;
    const uint8_t m = *code;
    // TEM and the restart markers have no length field, so the next marker follows at once.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    // Entropy-coded data follows SOS and cannot be walked by lengths.
    if (m == kSos) return {};
    const auto length = bytes.U16(pos);
    if (!length || *length < 2) return {};
    // A segment that claims more bytes than the file holds ends the search.
    if (!bytes.Holds(pos, *length)) return {};
    // The signature has to fit within the segment's own content, so a short segment cannot match
    // by means of bytes that belong to the next one.
    if (m == marker &&
        (signature.empty() || (signature.size() <= size_t(*length - 2) && bytes.Matches(pos + 2, signature))))
      return {true, *length, size_t(pos)};
    pos += *length;
  }
}

// Puts a new segment in place of the bytes from head up to tail; with head equal to tail it is a
// pure insertion. The result is built in a separate vector, so jpeg is unchanged when this returns
// false.
bool InsertJpegSegment(std::vector<uint8_t>& jpeg, size_t head, uint8_t marker,
                       std::span<const uint8_t> content, size_t tail)
{
  // The 16-bit length includes itself, so the content may hold at most 65535 - 2 = 65533 bytes.
  if (head > jpeg.size() || tail > jpeg.size() || head > tail || content.size() > 65533) return false;
  std::vector<uint8_t> out;
  out.reserve(jpeg.size() + content.size() + 4);
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + std::ptrdiff_t(head));
  out.push_back(0xFF);
  out.push_back(marker);
  PutU16BE(out, uint32_t(content.size() + 2));
  out.insert(out.end(), content.begin(), content.end());
  out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(tail), jpeg.end());
  jpeg = std::move(out);
  return true;
}

std::vector<uint8_t> ReadWholeStream(TStream& stream)
{
  std::vector<uint8_t> bytes;
  const int64_t size = stream.Size();
  if (size <= 0) return bytes;
  bytes.resize(size_t(size));
  stream.Seek(0, soBeginning);
  // A short read shrinks the buffer to what arrived; a negative result leaves it empty.
  bytes.resize(size_t(std::max<int64_t>(0, stream.Read(bytes.data(), size))));
  return bytes;
}

// The bytes must be complete before this call, since the old content is gone once SetSize
// succeeds. A stream that cannot be emptied raises EWriteError.
void ReplaceStreamBytes(TStream& stream, const std::vector<uint8_t>& bytes)
{
  stream.Seek(0, soBeginning);
  if (!stream.SetSize(0)) throw EWriteError("The stream cannot be emptied");
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

bool ReadWholeFile(const std::string& filename, std::vector<uint8_t>& bytes)
{
  std::ifstream in(filename, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// ---- XMP ----

TXmpData::TXmpData(TQELMetaData* owner) : owner_(owner) {}

void TXmpData::Clear()
{
  xml_.reset();
  external_ = false;
  rdf_node_ = {};
  rdf_tag_.clear();
  optional_header_.clear();
  bom_.clear();
  ms_photo_rating_ = -1;
  xmp_rating_ = -1;
}

void TXmpData::Assign(const TXmpData& other)
{
  // The tree is copied, so the node handle of the other object is of no use here; FindRdfNode
  // looks it up again in this object's own tree.
  xml_.reset(other.xml_);
  rdf_tag_ = other.rdf_tag_;
  xmp_rating_ = other.xmp_rating_;
  ms_photo_rating_ = other.ms_photo_rating_;
  FindRdfNode();
}

pugi::xml_node TXmpData::Root() const
{
  return xml_.document_element();
}

// A root element without children counts as no XMP, and SetSchemaValue then replaces it with the
// skeleton.
bool TXmpData::HasXmp() const
{
  return bool(Root().first_child());
}

// The handle points into xml_ and must be renewed after each load or reset. RDF is accepted only
// as the root's first child, under any prefix; otherwise the handle stays empty and the schema
// lookups find nothing.
void TXmpData::FindRdfNode()
{
  rdf_node_ = {};
  const pugi::xml_node first = Root().first_child();
  if (first.type() == pugi::node_element && SameTextAscii(LocalName(first.name()), "RDF")) rdf_node_ = first;
}

void TXmpData::LoadSkeleton()
{
  const std::string skeleton =
      std::string("<xmp:xmpmeta xmlns:xmp=\"adobe:ns:meta/\">\n\t<rdf:RDF xmlns:rdf=\"") + kRdfNamespace +
      "\">\n\t</rdf:RDF>\n</xmp:xmpmeta>";
  // By default pugixml drops the whitespace between the tags, so RDF becomes the root's first
  // child, as FindRdfNode requires.
  xml_.load_string(skeleton.c_str());
  FindRdfNode();
  rdf_tag_ = "rdf";
}

// Returns the first child element of RDF that declares uri under some prefix. With a name it must
// also contain the property as a child element, so a namespace spread over several descriptions is
// searched until the right one turns up. With an empty name the declaration alone is enough.
pugi::xml_node TXmpData::FindSchemaNode(pugi::xml_node node, const std::string& uri,
                                        const std::string& name) const
{
  if (!node || !SameTextAscii(LocalName(node.name()), "RDF")) return {};
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    for (pugi::xml_attribute a : child.attributes()) {
      const std::string_view attr = a.name();
      if (attr.substr(0, 6) != "xmlns:" || !SameNamespace(a.value(), uri)) continue;
      if (name.empty()) return child;
      // The prefix comes from the file itself: a node with xmlns:x bound to the wanted URI is
      // asked for "x:Rating".
      const std::string wanted = std::string(attr.substr(6)) + ":" + name;
      if (child.child(wanted.c_str())) return child;
    }
  }
  return {};
}

namespace {

// The property element (prefix:name) inside a schema node, with the prefix its node declares.
pugi::xml_node PropertyIn(pugi::xml_node schema, const std::string& uri, const std::string& name)
{
  // A node may bind several prefixes to one URI, so the search goes on until a prefix leads to an
  // existing element.
  for (pugi::xml_attribute a : schema.attributes()) {
    const std::string_view attr = a.name();
    if (attr.substr(0, 6) != "xmlns:" || !SameNamespace(a.value(), uri)) continue;
    const std::string wanted = std::string(attr.substr(6)) + ":" + name;
    if (pugi::xml_node p = schema.child(wanted.c_str())) return p;
  }
  return {};
}

} // namespace

std::string TXmpData::GetSchemaValue(const std::string& uri, const std::string& name) const
{
  if (!HasXmp()) return {};
  const pugi::xml_node schema = FindSchemaNode(rdf_node_, uri, name);
  return schema ? PropertyIn(schema, uri, name).text().get() : std::string{};
}

// An existing property is overwritten whatever create says; create decides only whether a missing
// one is added. The prefix parameter is used just for a new description, since an existing one has
// its own. An empty document gets the skeleton first, even when create is false.
bool TXmpData::SetSchemaValue(const std::string& uri, const std::string& prefix, bool create,
                              const std::string& value, const std::string& name)
{
  if (!HasXmp()) LoadSkeleton();
  if (!rdf_node_) return false;
  if (const pugi::xml_node schema = FindSchemaNode(rdf_node_, uri, name)) {
    PropertyIn(schema, uri, name).text().set(value.c_str());
    return true;
  }
  if (!create) return false;
  // A new property gets a description of its own that declares its namespace, for example
  // rdf:Description with xmlns:xmp holding xmp:Rating. The element takes the prefix the document
  // uses for RDF.
  pugi::xml_node description = rdf_node_.append_child((rdf_tag_ + ":Description").c_str());
  description.append_attribute(("xmlns:" + prefix).c_str()).set_value(uri.c_str());
  description.append_child((prefix + ":" + name).c_str()).text().set(value.c_str());
  return true;
}

void TXmpData::DeleteSchemaValue(const std::string& uri, const std::string& name)
{
  pugi::xml_node schema = FindSchemaNode(rdf_node_, uri, name);
  if (!schema) return;
  // Repeated elements of the same name in this description go too.
  while (pugi::xml_node p = PropertyIn(schema, uri, name))
    schema.remove_child(p);
}

bool TXmpData::DeleteSchema(const std::string& uri)
{
  const pugi::xml_node schema = FindSchemaNode(rdf_node_, uri, {});
  if (!schema) return false;
  schema.parent().remove_child(schema);
  // One description is removed per call. The result is true once no other declares the namespace,
  // so false means either that there was none or that more remain.
  return !FindSchemaNode(rdf_node_, uri, {});
}

// Keeps the cached rating and the tree in step. A negative value stands for no rating and removes
// the property instead of storing the number.
void TXmpData::SetXmpRating(int value)
{
  xmp_rating_ = value;
  if (value < 0)
    DeleteSchemaValue(kXmpBasicNamespace, "Rating");
  else
    SetSchemaValue(kXmpBasicNamespace, "xmp", true, std::to_string(value), "Rating");
}

void TXmpData::SetMSPhotoRating(int value)
{
  ms_photo_rating_ = value;
  if (value < 0)
    DeleteSchemaValue(kMicrosoftPhotoNamespace, "Rating");
  else
    SetSchemaValue(kMicrosoftPhotoNamespace, "MicrosoftPhoto", true, std::to_string(value), "Rating");
}

void TXmpData::ReadRatings()
{
  // The handle must be found first, because both rating lookups start from it. A missing or
  // non-numeric rating becomes -1.
  FindRdfNode();
  rdf_tag_ = rdf_node_ ? std::string(Prefix(rdf_node_.name())) : std::string{};
  xmp_rating_ = ToIntOr(GetSchemaValue(kXmpBasicNamespace, "Rating"), -1);
  ms_photo_rating_ = ToIntOr(GetSchemaValue(kMicrosoftPhotoNamespace, "Rating"), -1);
}

// Strips the packet instructions, keeps the adobe-xap one for writing back, parses the rest and
// refreshes the node handle and ratings. False means the XML did not parse or an exception was
// thrown.
bool TXmpData::ParseXmpPacket(const std::string& packet)
{
  try {
    std::string text = packet;
    RemoveInstructions(text, "<?xpacket");
    optional_header_ = RemoveInstructions(text, "<?adobe-xap");
    text = TrimControls(text);
    bom_.clear();
    const std::string begin = "<?xpacket begin=";
    // Takes the text between the quotes after begin=, usually the three-byte UTF-8 mark. It is
    // read from the untouched packet because the instruction has already been removed from text.
    if (const size_t at = packet.find(begin); at != std::string::npos && at + begin.size() < packet.size()) {
      const char quote = packet[at + begin.size()];
      if (quote == '"' || quote == '\'') {
        const size_t from = at + begin.size() + 1;
        const size_t to = packet.find(quote, from);
        if (to != std::string::npos) bom_ = packet.substr(from, to - from);
      }
    }
    text = bom_ + text;
    const pugi::xml_parse_result parsed = xml_.load_buffer(text.data(), text.size());
    if (!parsed) {
      xml_.reset();
      // The handle would otherwise refer to a node of the tree just discarded.
      rdf_node_ = {};
      return false;
    }
    ReadRatings();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TXmpData::LoadXmpFromJpgBytes(std::span<const uint8_t> jpeg)
{
  const JpegSegment segment = FindJpegSegment(jpeg, kApp1, kXmpSignature);
  if (!segment.found || segment.length < 31) return false;
  // Skips 2 length bytes and 29 signature bytes, 31 in all; the check above keeps the subtraction
  // from going below zero.
  const auto data = jpeg.subspan(segment.length_pos + 31, segment.length - 31);
  const std::string packet(data.begin(), data.end());
  if (!ParseXmpPacket(packet)) {
    std::fputc('\a', stderr); // the default beep of a failed parse
    return false;
  }
  return true;
}

bool TXmpData::LoadXmpFromJpgStream(TStream* stream)
{
  if (!stream) return false;
  const std::vector<uint8_t> bytes = ReadWholeStream(*stream);
  return LoadXmpFromJpgBytes(bytes);
}

bool TXmpData::LoadXmpFromJpgFile(const std::string& filename)
{
  std::vector<uint8_t> bytes;
  return ReadWholeFile(filename, bytes) && LoadXmpFromJpgBytes(bytes);
}

bool TXmpData::LoadXmpFile(const std::string& filename)
{
  Clear();
  // Set before the file is read, so it holds after a failed load too; UpdateRatings then saves to
  // the sidecar instead of the picture.
  external_ = true;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(filename, bytes)) return false;
  std::string raw(bytes.begin(), bytes.end());
  if (raw.rfind("\xEF\xBB\xBF", 0) == 0) {
    raw.erase(0, 3);
  } else if (bytes.size() >= 2 &&
             ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    // A UTF-16 sidecar: its text in UTF-8 (surrogate pairs joined).
    const bool big = bytes[0] == 0xFE;
    std::wstring wide;
    // Starts behind the two-byte mark; an odd last byte is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      uint32_t unit = big ? uint32_t(bytes[i] << 8 | bytes[i + 1]) : uint32_t(bytes[i + 1] << 8 | bytes[i]);
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
        const uint32_t low =
            big ? uint32_t(bytes[i + 2] << 8 | bytes[i + 3]) : uint32_t(bytes[i + 3] << 8 | bytes[i + 2]);
        if (low >= 0xDC00 && low < 0xE000) {
          // Worked example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
          // step skips the low half. A half without its partner is passed on as it is.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      wide.push_back(wchar_t(unit));
    }
    raw = pugi::as_utf8(wide);
  }
  // Lines joined again with CR LF, whatever ended them in the file.
  std::string text;
  size_t at = 0;
  while (at < raw.size()) {
    size_t end = raw.find_first_of("\r\n", at);
    if (end == std::string::npos) end = raw.size();
    text.append(raw, at, end - at).append("\r\n");
    at = end;
    // CR followed by LF is consumed as one line end, so it does not produce an extra empty line; a
    // lone CR or LF also counts as one.
    if (at < raw.size() && raw[at] == '\r') ++at;
    if (at < raw.size() && raw[at] == '\n') ++at;
  }
  if (!ParseXmpPacket(text) || !HasXmp()) return false;
  return true;
}

// Embedded XMP wins over a sidecar. The sidecar is tried for other formats, and for a JPEG whose
// own packet is missing or does not parse.
bool TXmpData::LoadXmpForFile(const std::string& filename)
{
  Clear();
  if (IsJpegName(filename) && LoadXmpFromJpgFile(filename)) return true;
  const std::string sidecar = UniChangeFileExt(filename, ".xmp");
  return UniFileExists(sidecar) && LoadXmpFile(sidecar);
}

// Passes create as false throughout, so these properties are corrected where the document has them
// and not added where it lacks them.
void TXmpData::SyncImageProperties()
{
  if (!owner_) return;
  SetSchemaValue(kXmpTiffNamespace, "tiff", false, std::to_string(owner_->ExifData.Orientation),
                 "Orientation");
  SetSchemaValue(kXmpExifNamespace, "exif", false, std::to_string(owner_->ImageWidth), "PixelXDimension");
  SetSchemaValue(kXmpExifNamespace, "exif", false, std::to_string(owner_->ImageHeight), "PixelYDimension");
}

// Serialises the tree as a packet ready for a segment; an empty string means failure, including an
// object without an owner. The size is not limited here: WriteJpegXmp checks the finished packet.
std::string TXmpData::BuildXmpPacket(size_t target_size)
{
  try {
    if (!owner_) return {};
    SyncImageProperties();
    std::ostringstream saved;
    xml_.save(saved, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string bytes = saved.str();
    // The byte-order mark belongs inside the packet header, so it is taken off the front of the
    // XML.
    if (!bom_.empty() && bytes.rfind(bom_, 0) == 0)
      bytes.erase(0, bom_.size());
    else if (bom_.empty() && bytes.rfind("\xEF\xBB\xBF", 0) == 0)
      bytes.erase(0, 3);
    std::string text = optional_header_ + "\r\n" + bytes;
    if (text.size() < target_size) {
      // Blank padding of up to 2048 bytes lets the packet be edited in place later. A full 2048
      // becomes 20 lines of 101 bytes (100 spaces and a line feed) plus 28 spaces.
      const size_t n = std::min<size_t>(target_size - text.size(), 2048);
      for (size_t line = 0; line < n / 101; ++line)
        text.append(100, ' ').push_back('\n');
      text.append(n % 101, ' ');
    }
    // Added last, after padding, so the padding lies between the XML and the trailer. Parsing
    // removed the old instructions, so normally both are written afresh.
    if (text.find(kPacketHeader) == std::string::npos) text = std::string(kPacketHeader) + "\r\n" + text;
    if (text.find(kPacketTrailer) == std::string::npos) text += std::string("\r\n") + kPacketTrailer;
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

// Replaces an existing XMP segment from its marker to its end; failing that, inserts the new one
// behind EXIF, or else before the first quantisation table. Without any of these anchors, or with
// too large a packet, it returns false and jpeg stays unchanged.
bool TXmpData::WriteJpegXmp(std::vector<uint8_t>& jpeg)
{
  const std::string packet = BuildXmpPacket(kXmpTargetSize);
  if (packet.empty() || packet.size() >= kXmpTargetSize) return false;
  std::vector<uint8_t> content(kXmpSignature.begin(), kXmpSignature.end());
  content.insert(content.end(), packet.begin(), packet.end());
  if (const JpegSegment xmp = FindJpegSegment(jpeg, kApp1, kXmpSignature); xmp.found)
    return InsertJpegSegment(jpeg, xmp.length_pos - 2, kApp1, content, xmp.end());
  if (const JpegSegment exif = FindJpegSegment(jpeg, kApp1, "Exif"); exif.found)
    return InsertJpegSegment(jpeg, exif.end(), kApp1, content, exif.end());
  if (const JpegSegment dqt = FindJpegSegment(jpeg, kDqt); dqt.found)
    return InsertJpegSegment(jpeg, dqt.length_pos - 2, kApp1, content, dqt.length_pos - 2);
  return false;
}

bool TXmpData::AddJpgXmp(TStream& stream)
{
  std::vector<uint8_t> bytes = ReadWholeStream(stream);
  if (!WriteJpegXmp(bytes)) return false;
  ReplaceStreamBytes(stream, bytes);
  return true;
}

// With an EXIF segment present, patches the two rating entries in place from the owner's ExifData,
// so no offset or length changes. Without one, builds a block from the cached XMP ratings. A false
// result can follow after one entry has been patched, so the bytes must not be written out then.
bool TXmpData::WriteJpegRatingTags(std::vector<uint8_t>& jpeg)
{
  if (!owner_) return false;
  const JpegSegment exif = FindJpegSegment(jpeg, kApp1, "Exif");
  if (exif.found) {
    // Offsets here count from the length field: 2 bytes of length and 6 of "Exif" with its zeros
    // put the TIFF header at 8.
    CheckedBytes segment(std::span<const uint8_t>(jpeg).subspan(exif.length_pos, exif.length));
    if (!segment.Matches(2, std::string_view("Exif\0\0", 6))) return false;
    const uint64_t tiff = 8;
    if (segment.Matches(tiff, "MM"))
      segment.SetBigEndian(true);
    else if (segment.Matches(tiff, "II"))
      segment.SetBigEndian(false);
    else
      return false;
    // Only a first directory directly behind the 8-byte TIFF header is handled. Its count is then
    // at offset 16 and its 12-byte entries start at 18.
    if (segment.U16(tiff + 2) != 42 || segment.U32(tiff + 4) != 8u) return false;
    const auto count = segment.U16(tiff + 8);
    if (!count) return false;
    const bool big = segment.BigEndian();
    int patched = 0;
    for (uint64_t i = 0, entry = tiff + 10; i < *count && segment.Holds(entry, 12); ++i, entry += 12) {
      const uint16_t tag = *segment.U16(entry);
      if (tag != 0x4746 && tag != 0x4749) continue;
      // Type 3 with count 1 is a single 16-bit value, stored within the entry itself at offset 8.
      if (segment.U16(entry + 2) != 3 || segment.U32(entry + 4) != 1u) return false;
      const uint16_t value = uint16_t(tag == 0x4746 ? owner_->ExifData.Rating : owner_->ExifData.MsRating);
      uint8_t* field = jpeg.data() + exif.length_pos + entry + 8;
      // A short value fills the first two of the four value bytes in the file's byte order: 5 is
      // written as 00 05 00 00 or as 05 00 00 00.
      field[0] = big ? uint8_t(value >> 8) : uint8_t(value);
      field[1] = big ? uint8_t(value) : uint8_t(value >> 8);
      field[2] = field[3] = 0;
      if (++patched == 2) break;
    }
    // Also reached when neither tag was present; no entry is added to an existing directory.
    return true;
  }
  // No EXIF block: a minimal big-endian one carrying both ratings and room to grow.
  std::vector<uint8_t> c(4206, 0);
  auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), c.begin() + std::ptrdiff_t(at));
  };
  put(0, {'E', 'x', 'i', 'f', 0, 0});
  put(6, {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08});
  put(14, {0x00, 0x04});
  const uint8_t r = xmp_rating_ > 254 ? 0 : uint8_t(xmp_rating_);
  const uint8_t m = ms_photo_rating_ >= 255 ? 0 : uint8_t(ms_photo_rating_);
  put(16, {0x47, 0x46, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, r, 0x00, 0x00});
  put(28, {0x47, 0x49, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, m, 0x00, 0x00});
  // The value 0x084A is 2122; plus 6 it gives 2128, where the second directory is placed below.
  // Moving that block means changing this offset.
  put(40, {0x87, 0x69, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x4A});
  // The size 0x080C is 2060 and the offset 0x3E is 62, so the data runs from 68 to 2128, right up
  // to the second directory.
  put(52, {0xEA, 0x1C, 0x00, 0x07, 0x00, 0x00, 0x08, 0x0C, 0x00, 0x00, 0x00, 0x3E});
  put(68, {0x1C, 0xEA, 0x00, 0x00, 0x00, 0x08});
  put(2128, {0x00, 0x01});
  // The offset 0x085C is 2140, so the data starts at 2146, and 2146 + 2060 = 4206 is exactly the
  // buffer's size.
  put(2130, {0xEA, 0x1C, 0x00, 0x07, 0x00, 0x00, 0x08, 0x0C, 0x00, 0x00, 0x08, 0x5C});
  put(2146, {0x1C, 0xEA, 0x00, 0x00, 0x00, 0x08});
  if (const JpegSegment app0 = FindJpegSegment(jpeg, kApp0); app0.found)
    return InsertJpegSegment(jpeg, app0.end(), kApp1, c, app0.end());
  if (const JpegSegment dqt = FindJpegSegment(jpeg, kDqt); dqt.found)
    return InsertJpegSegment(jpeg, dqt.length_pos - 2, kApp1, c, dqt.length_pos - 2);
  return false;
}

// Saves the ratings where the XMP came from: the whole tree to the sidecar, or EXIF and XMP into
// the picture. Other picture formats with embedded data give false; a failed replacement raises
// EWriteError.
bool TXmpData::UpdateRatings(const std::string& filename)
{
  if (external_) return xml_.save_file(UniChangeFileExt(filename, ".xmp").c_str(), "\t");
  std::vector<uint8_t> bytes = OpenForMetadata(filename);
  if (!IsJpegName(filename)) return false;
  // EXIF goes first, since WriteJpegXmp places a new XMP segment behind the EXIF one that this
  // step may have just created. Both change memory only.
  if (!WriteJpegRatingTags(bytes) || !WriteJpegXmp(bytes)) return false;
  if (!ReplacePictureFile(filename, bytes))
    throw EWriteError(SafeFormat(LocalisedText("File \"%s\" cannot be written"), {filename}));
  return true;
}

// ---- IPTC ----

TIptcSegment& TIptcList::Add()
{
  return items_.emplace_back();
}

// Searches from the end, so the latest of several items with the same type is returned, or null if
// there is none. GetTypeValue follows the same order.
TIptcSegment* TIptcList::GetSegmentByType(uint8_t type)
{
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->IptcType == type) return &*it;
  return nullptr;
}

std::string TIptcList::GetTypeValue(uint8_t type) const
{
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->IptcType == type) return it->Value;
  return {};
}

// Overwrites the last item of this type, leaving earlier ones of that type alone, or appends a new
// item.
void TIptcList::SetTypeValue(uint8_t type, const std::string& value)
{
  if (TIptcSegment* item = GetSegmentByType(type)) {
    item->Value = value;
    return;
  }
  TIptcSegment& item = Add();
  item.IptcType = type;
  item.Value = value;
}

// Walks the 8BIM resources of the first Photoshop segment until 0x0404 and appends its records to
// the list, without clearing it. False means no segment or a malformed resource; a segment that
// ends without that resource still gives true.
bool TIptcData::ReadIptcBytes(std::span<const uint8_t> jpeg)
{
  const JpegSegment segment = FindJpegSegment(jpeg, kApp13, kPhotoshopSignature);
  if (!segment.found) return false;
  // The view ends with the segment, so a false resource size cannot lead the walk into the next
  // one.
  const CheckedBytes bytes(jpeg.first(segment.end()));
  uint64_t pos = segment.length_pos + 2 + kPhotoshopSignature.size();
  for (;;) {
    if (!bytes.Holds(pos, 4)) return true;
    if (!bytes.Matches(pos, "8BIM")) return false;
    const auto id = bytes.U16(pos + 4);
    const auto name_length = bytes.U8(pos + 6);
    if (!id || !name_length) return false;
    // The resource name is a Pascal string padded to an even length.
    const uint64_t name_size = (uint64_t(*name_length) + 2) & ~uint64_t(1);
    const auto size = bytes.U32(pos + 6 + name_size);
    if (!size) return false;
    const uint64_t data = pos + 6 + name_size + 4;
    if (!bytes.Holds(data, *size)) return false;
    if (*id != 0x0404) {
      // Resource data of odd size is followed by a padding byte that its size does not count.
      pos = data + *size + (*size & 1);
      continue;
    }
    const uint64_t end = data + *size;
    std::vector<TIptcSegment> records;
    // A record has a 5-byte header: 0x1C, record number, dataset number and a 16-bit length. The
    // loop condition guarantees these bytes exist, so the reads can be dereferenced. A damaged
    // record stops the loop, and those before it are kept.
    for (uint64_t r = data; r + 5 <= end;) {
      if (bytes.U8(r) != 0x1C) break;
      const uint8_t record = *bytes.U8(r + 1);
      const uint8_t dataset = *bytes.U8(r + 2);
      const uint16_t length = *bytes.U16(r + 3);
      if (length & 0x8000) break; // the extended length form is not read
      if (r + 5 + length > end) break;
      // Items of other records, and dataset 0 of record 2, are skipped over; the list stores only
      // the dataset number, and writing puts record 2 back.
      if (record == 2 && dataset != 0) {
        const auto value = jpeg.subspan(size_t(r + 5), length);
        records.push_back({dataset, std::string(value.begin(), value.end())});
      }
      r += 5 + length;
    }
    for (TIptcSegment& item : records)
      IptcSegments.Add() = std::move(item);
    return true;
  }
}

bool TIptcData::ReadIPTC(const std::string& filename)
{
  return ReadIptcBytes(OpenForMetadata(filename));
}

bool TIptcData::WriteJpegIptc(std::vector<uint8_t>& jpeg) const
{
  std::vector<uint8_t> records;
  for (size_t i = 0; i < IptcSegments.Count(); ++i) {
    const TIptcSegment& item = IptcSegments.Tags(i);
    // Longer values would need the extended length form, which is not written.
    if (item.Value.size() > 0x7FFF) return false;
    records.insert(records.end(), {0x1C, 0x02, item.IptcType});
    PutU16BE(records, uint32_t(item.Value.size()));
    records.insert(records.end(), item.Value.begin(), item.Value.end());
  }
  // The 26 bytes are the 14-byte signature, 10 bytes of resource header and the 2 low bytes of the
  // size; together with the records they must fit one segment.
  if (records.size() + 26 > 65533) return false;
  std::vector<uint8_t> content(kPhotoshopSignature.begin(), kPhotoshopSignature.end());
  // The resource header: id 0x0404, an empty name padded to two bytes, and the upper half of the
  // 32-bit size. That half is zero because of the limit above; the next line writes the lower
  // half.
  content.insert(content.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0x00, 0x00, 0x00, 0x00});
  PutU16BE(content, uint32_t(records.size()));
  content.insert(content.end(), records.begin(), records.end());
  if (const JpegSegment app13 = FindJpegSegment(jpeg, kApp13, kPhotoshopIptcSignature); app13.found)
    return InsertJpegSegment(jpeg, app13.end(), kApp13, content, app13.end());
  if (const JpegSegment dqt = FindJpegSegment(jpeg, kDqt); dqt.found)
    return InsertJpegSegment(jpeg, dqt.length_pos - 2, kApp13, content, dqt.length_pos - 2);
  return false;
}

bool TIptcData::AddJpegITPC(TStream& stream)
{
  // Having nothing to add counts as success and leaves the stream alone.
  if (!HasIptc()) return true;
  std::vector<uint8_t> bytes = ReadWholeStream(stream);
  if (!WriteJpegIptc(bytes)) return false;
  ReplaceStreamBytes(stream, bytes);
  return true;
}

// ---- ICC ----

bool TIccProfile::ReadIccBytes(std::span<const uint8_t> jpeg)
{
  const JpegSegment segment = FindJpegSegment(jpeg, kApp2, kIccSignature);
  // 16 bytes are the 2 of the length field and the 14 of signature, zero, chunk number and chunk
  // count, so a profile of zero length is still accepted.
  if (!segment.found || segment.length < 16) return false;
  const CheckedBytes bytes(jpeg);
  const uint64_t data = segment.length_pos + 2;
  // Requires the signature's zero and chunk 1 of 1; a profile split over several segments is
  // refused, not read in part.
  if (bytes.U8(data + 11) != 0 || bytes.U8(data + 12) != 1 || bytes.U8(data + 13) != 1) return false;
  const auto profile = bytes.Sub(data + 14, segment.length - 16);
  if (!profile) return false;
  IccData.assign(profile->begin(), profile->end());
  return true;
}

bool TIccProfile::ReadIcc(const std::string& filename)
{
  return ReadIccBytes(OpenForMetadata(filename));
}

bool TIccProfile::WriteJpegIcc(std::vector<uint8_t>& jpeg) const
{
  // One chunk only: a larger profile does not fit one segment and is refused.
  if (IccData.size() > 65519) return false;
  std::vector<uint8_t> content(kIccSignature.begin(), kIccSignature.end());
  // The zero that ends the signature, then chunk number 1 and chunk count 1, the form ReadIccBytes
  // accepts.
  content.insert(content.end(), {0x00, 0x01, 0x01});
  content.insert(content.end(), IccData.begin(), IccData.end());
  if (const JpegSegment app2 = FindJpegSegment(jpeg, kApp2, kIccSignature); app2.found)
    return InsertJpegSegment(jpeg, app2.end(), kApp2, content, app2.end());
  if (const JpegSegment dqt = FindJpegSegment(jpeg, kDqt); dqt.found)
    return InsertJpegSegment(jpeg, dqt.length_pos - 2, kApp2, content, dqt.length_pos - 2);
  return false;
}

bool TIccProfile::AddJpegICC(TStream& stream)
{
  // No profile means success without reading or rewriting the stream.
  if (!HasIcc()) return true;
  std::vector<uint8_t> bytes = ReadWholeStream(stream);
  if (!WriteJpegIcc(bytes)) return false;
  ReplaceStreamBytes(stream, bytes);
  return true;
}

} // namespace qv
