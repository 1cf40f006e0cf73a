/*
 * Explores a DVD folder's menus by replay: a fresh libdvdnav player runs from the start of the
 * disc along a recorded list of steps, so pages and presses do not disturb each other. Walker
 * seeds a queue from the place the disc starts at and from the menu keys pressed in each title,
 * then visits the queued pages in order; presses that land on new menus extend the queue. Player
 * turns libdvdnav's event stream into resting places and inspects the page it rests on, which
 * needs Settle to have run first. MenuCells, filled once through libdvdread, supplies the sectors,
 * palettes and streams that name pages and locate their sub-pictures. The result is plain data,
 * with lookups and a text report for test failures.
 */
#include "menu_walk_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

extern "C" {
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

namespace qv::test {

// Identity is by kind plus two numbers. The menu entry, a title's title set and the error text
// take no part, so a menu page reached through two different entries is still one page, and two
// refusals with different messages compare equal.
bool NavPlace::Same(const NavPlace& o) const
{
  if (kind != o.kind) return false;
  if (kind == kMenu) return vts == o.vts && pgc == o.pgc;
  if (kind == kTitle) return title == o.title && part == o.part;
  return true;
}

// Title set 0 stands for the video manager. A menu with vts 1, pgc 2 and menu_id 3 prints as
// "title set 1 menu pgc 2 (entry 3)".
std::ostream& operator<<(std::ostream& os, const NavPlace& p)
{
  switch (p.kind) {
  case NavPlace::kMenu:
    return os << (p.vts ? "title set " + std::to_string(p.vts) + " menu" : std::string("manager menu"))
              << " pgc " << p.pgc << " (entry " << p.menu_id << ")";
  case NavPlace::kTitle:
    return os << "title " << p.title << " part " << p.part;
  case NavPlace::kStopped:
    return os << "stopped";
  case NavPlace::kRefused:
    return os << "refused (" << p.error << ")";
  case NavPlace::kUnsettled:
    return os << "unsettled";
  case NavPlace::kError:
    return os << "error (" << p.error << ")";
  }
  // Reached only when kind holds none of the listed values; nothing is printed then.
  return os;
}

// Buttons count from 1. The pointer leads into outcomes, so it holds only until that vector
// changes; nullptr means no press of this button was recorded.
const ButtonOutcome* MenuPage::Outcome(int button) const
{
  for (const auto& o : outcomes)
    if (o.button == button) return &o;
  return nullptr;
}

// Compares with Same, which is how Walker::Queue keeps a place from being listed twice. The
// pointer dies when pages grows.
const MenuPage* MenuWalk::PageAt(const NavPlace& place) const
{
  for (const auto& p : pages)
    if (p.place.Same(place)) return &p;
  return nullptr;
}

// One title from which the key lands on a menu is enough. A key that was not tried, or a disc with
// no titles, gives false.
bool MenuWalk::Reachable(int menuKey) const
{
  auto it = menu_keys.find(menuKey);
  if (it == menu_keys.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const NavPlace& p) { return p.IsMenu(); });
}

// Counts only where button presses landed; a title the disc starts in is left out unless a button
// leads there too. The set drops duplicates and sorts by title, then part.
std::vector<std::pair<int, int>> MenuWalk::TitlesPlayed() const
{
  std::set<std::pair<int, int>> played;
  for (const auto& page : pages)
    for (const auto& o : page.outcomes)
      if (o.lands.kind == NavPlace::kTitle) played.insert({o.lands.title, o.lands.part});
  return {played.begin(), played.end()};
}

std::string MenuWalk::Describe() const
{
  std::ostringstream os;
  os << "disc " << (opened ? "opened" : "not opened") << ", " << titles << " title(s), starts at " << start
     << "\n";
  for (const auto& [key, places] : menu_keys) {
    os << "menu key " << key << ":";
    // The position in places is the title number less one, the order in which Walker::Run fills
    // it.
    for (std::size_t t = 0; t < places.size(); ++t)
      os << " [from title " << t + 1 << ": " << places[t] << "]";
    os << "\n";
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const MenuPage& p = pages[i];
    os << "page " << i << ": " << p.place << ", " << p.width << "x" << p.height << ", reached by "
       << p.reached_by << "\n";
    for (const auto& problem : p.layout_problems)
      os << "  layout: " << problem << "\n";
    for (const auto& problem : p.highlight_problems)
      os << "  highlight: " << problem << "\n";
    for (std::size_t b = 0; b < p.highlights.size(); ++b) {
      // snprintf gives the palette words a fixed eight hex digits without changing the stream's
      // own number format.
      char line[96];
      std::snprintf(line, sizeof line, "  button %zu highlight: select %08X, action %08X%s\n", b + 1,
                    p.highlights[b].select, p.highlights[b].action, p.highlights[b].seen ? "" : ", not seen");
      os << line;
    }
    for (const auto& o : p.outcomes) {
      // Outcomes are made for buttons 1 to buttons.size() only, so the subtraction lands inside
      // the vector.
      const ButtonRect& r = p.buttons[std::size_t(o.button - 1)];
      os << "  button " << o.button << " (" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ") -> "
         << o.lands << ", audio " << o.before.audio << "->" << o.after.audio << ", sub-picture "
         << o.before.subpicture << "->" << o.after.subpicture << "\n";
    }
  }
  for (const auto& m : messages)
    os << "libdvdnav: " << m << "\n";
  return os.str();
}

// Corners are inclusive: in a frame 720 wide the last valid x1 is 719. The returned texts name
// buttons from 1, and an empty list of buttons has no problems.
std::vector<std::string> LayoutProblems(const std::vector<ButtonRect>& buttons, int width, int height)
{
  std::vector<std::string> problems;
  auto name = [](std::size_t i) { return "button " + std::to_string(i + 1); };
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const ButtonRect& b = buttons[i];
    // An inverted rectangle is reported once, as inverted, and its place in the frame is not
    // judged.
    if (b.x1 < b.x0 || b.y1 < b.y0)
      problems.push_back(name(i) + " is turned inside out");
    else if (b.x0 < 0 || b.y0 < 0 || b.x1 >= width || b.y1 >= height)
      problems.push_back(name(i) + " leaves the " + std::to_string(width) + "x" + std::to_string(height) +
                         " frame");
  }
  // Starting j after i looks at each pair once and never compares a button with itself.
  for (std::size_t i = 0; i < buttons.size(); ++i)
    for (std::size_t j = i + 1; j < buttons.size(); ++j) {
      const ButtonRect &a = buttons[i], &b = buttons[j];
      // Since the corners are inclusive, sharing one column or row is already an overlap: x 10-20
      // and x 20-30 collide, while 10-20 and 21-30 do not.
      if (a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1)
        problems.push_back(name(i) + " and " + name(j) + " overlap");
    }
  return problems;
}

namespace {

// One step on the way to a page.
struct Step
{
  enum Kind
  {
    kPlayTitle,
    kMenuKey,
    kButton
  } kind;
  // A title number, a DVDMenuID_t value or a button number counted from 1, depending on kind.
  int value;
};
using Path = std::vector<Step>;

// Gives the reached_by text of a page, such as "play title 1, menu key 3, button 2".
std::string Describe(const Path& path)
{
  if (path.empty()) return "start";
  std::string s;
  for (const Step& st : path) {
    if (!s.empty()) s += ", ";
    switch (st.kind) {
    case Step::kPlayTitle:
      s += "play title " + std::to_string(st.value);
      break;
    case Step::kMenuKey:
      s += "menu key " + std::to_string(st.value);
      break;
    case Step::kButton:
      s += "button " + std::to_string(st.value);
      break;
    }
  }
  return s;
}

// Logger callback of libdvdnav. priv is the set handed to dvdnav_open2; as a set it keeps one copy
// of a warning that many replays repeat.
void CollectLog(void* priv, dvdnav_logger_level_t level, const char* fmt, va_list args)
{
  // The levels are ordered by number with debug above warning, so only debug chatter is dropped
  // here.
  if (level > DVDNAV_LOGGER_LEVEL_WARN) return;
  // Longer messages are cut to 511 characters by vsnprintf.
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, args);
  const std::string text = line;
  // Opening a folder looks for a drive and its copy protection: nothing to do with the disc.
  for (const char* noise : {"device", "name block", "Region", "Encrypted", "dvd_read_name"})
    if (text.find(noise) != std::string::npos) return;
  static_cast<std::set<std::string>*>(priv)->insert(text);
}

// Silences libdvdread while MenuCells reads; what cannot be read shows up as absent entries
// instead.
void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// The sectors of the cells of every menu program chain, by menu domain (0 the video manager's),
// read with libdvdread. Until it has loaded a title set the player names no program chain, so
// the sector of the page's navigation pack names it instead.
class MenuCells
{
public:
  // Failure leaves the maps empty rather than throwing: CellAt and Pgc then give nullptr and PgcAt
  // gives 0. The reader is closed before the constructor ends, so the needed values are copied
  // out.
  explicit MenuCells(const std::string& videoTs)
  {
    dvd_logger_cb cb{Quiet};
    dvd_reader_t* dvd = DVDOpen2(nullptr, &cb, videoTs.c_str());
    if (!dvd) return;
    int titleSets = 0;
    // The limit starts at 0 and is raised by the video manager's own table during the first pass.
    // With three title sets the loop covers 0 to 3; if the manager cannot be opened it ends after
    // that pass.
    for (int vts = 0; vts <= titleSets; ++vts) {
      ifo_handle_t* ifo = ifoOpen(dvd, vts);
      if (!ifo) continue;
      if (vts == 0) titleSets = ifo->vmgi_mat->vmg_nr_of_title_sets;
      if (ifo->pgci_ut && ifo->pgci_ut->nr_of_lus > 0) {
        // Only the first language unit is read, so chain numbers and sectors are those of that
        // unit.
        const pgcit_t* pgcit = ifo->pgci_ut->lu[0].pgcit;
        for (int k = 0; pgcit && k < pgcit->nr_of_pgci_srp; ++k) {
          const pgc_t* pgc = pgcit->pgci_srp[k].pgc;
          if (!pgc) continue;
          // Program chains are numbered from 1, which leaves 0 free to mean "none" in PgcAt and
          // NavPlace.
          MenuPgc& info = pgcs_[{vts, k + 1}];
          // One entry at a time: the library's program chain is a packed struct.
          for (int i = 0; i < 16; ++i) info.palette[i] = pgc->palette[i];
          info.subpicture0 = pgc->subp_control[0];
          // A chain without cells still keeps its palette entry; it just adds no sectors.
          for (int c = 0; pgc->cell_playback && c < pgc->nr_of_cells; ++c)
            cells_[vts].push_back(
                {k + 1, pgc->cell_playback[c].first_sector, pgc->cell_playback[c].last_sector});
        }
      }
      ifoClose(ifo);
    }
    DVDClose(dvd);
  }

  struct Cell
  {
    int pgc;
    // Both ends belong to the cell. The sectors count from the start of the domain's menu VOB,
    // which is how SubPictureUnits seeks to them.
    uint32_t first, last;
  };
  // What the player takes from a menu program chain to colour its sub-pictures.
  struct MenuPgc
  {
    uint32_t palette[16] = {}; // Y, Cr, Cb in the low three bytes
    uint32_t subpicture0 = 0;  // the streams of sub-picture stream 0 for 4:3, wide, letterbox, pan-scan
  };

  // The first cell of the domain that holds the sector; nullptr when none does.
  const Cell* CellAt(int vts, uint32_t sector) const
  {
    // Chains may share cells. Cells are stored in chain order, so a shared sector is credited to
    // the lowest chain number.
    auto it = cells_.find(vts);
    if (it == cells_.end()) return nullptr;
    for (const Cell& c : it->second)
      if (c.first <= sector && sector <= c.last) return &c;
    return nullptr;
  }

  // The first program chain of the domain that plays the sector; 0 when none does.
  int PgcAt(int vts, uint32_t sector) const
  {
    const Cell* c = CellAt(vts, sector);
    return c ? c->pgc : 0;
  }

  // nullptr when the domain has no such chain, including chain number 0.
  const MenuPgc* Pgc(int vts, int pgc) const
  {
    auto it = pgcs_.find({vts, pgc});
    return it == pgcs_.end() ? nullptr : &it->second;
  }

private:
  // Keyed by domain, with cells in the order of their chains.
  std::map<int, std::vector<Cell>> cells_;
  // Keyed by domain and chain number.
  std::map<std::pair<int, int>, MenuPgc> pgcs_;
};

// One sub-picture unit decoded: the 2-bit code of every pixel of its area, and the colour
// number and contrast its own display commands give each code.
struct SubPicture
{
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint8_t> codes;
  // Both arrays are indexed by the 2-bit pixel code: colour holds palette entry numbers, contrast
  // runs from 0 (transparent) to 15 (opaque).
  int colour[4] = {}, contrast[4] = {};

  // The code at a frame position; -1 outside the area.
  int At(int x, int y) const
  {
    // The area sits somewhere in the frame and codes is stored row by row from its corner. With
    // the area at (100,50) and 20 wide, the pixel (103,52) is entry 2 * 20 + 3 = 43.
    if (x < x0 || y < y0 || x >= x0 + width || y >= y0 + height) return -1;
    return codes[std::size_t(y - y0) * std::size_t(width) + std::size_t(x - x0)];
  }
};

// Big-endian 16-bit value, so bytes 12 34 give 0x1234. Reading past the end gives -1, which the
// callers' lower bounds then reject.
int Be16(const std::vector<uint8_t>& b, std::size_t i)
{
  return i + 1 < b.size() ? b[i] << 8 | b[i + 1] : -1;
}

// Decodes a whole unit (its first display control sequence and both run-length coded fields);
// false when it is damaged.
bool DecodeSubPicture(const std::vector<uint8_t>& unit, SubPicture& out)
{
  // The unit opens with its total size and the offset of its first control sequence. The pixel
  // data lies between byte 4 and that offset, hence the bounds on both.
  const int size = Be16(unit, 0), first = Be16(unit, 2);
  if (size < 4 || std::size_t(size) > unit.size() || first < 4 || first >= size) return false;
  int fields[2] = {-1, -1};
  bool area = false;
  // Follows the chain of control sequences, at most 16 of them. A later sequence overwrites what
  // an earlier one set, so the last colours, contrasts and area are the ones kept.
  for (int at = first, sequences = 0; sequences < 16; ++sequences) {
    // Two bytes of delay precede the offset of the next sequence; the commands follow at +4 and
    // end with 0xFF.
    const int next = Be16(unit, std::size_t(at) + 2);
    std::size_t i = std::size_t(at) + 4;
    while (i < std::size_t(size) && unit[i] != 0xFF) {
      const uint8_t cmd = unit[i++];
      // These commands only start or stop the display and carry no data.
      if (cmd <= 0x02) continue;
      if ((cmd == 0x03 || cmd == 0x04) && i + 2 <= std::size_t(size)) {
        int* to = cmd == 0x03 ? out.colour : out.contrast;
        // The four nibbles run from code 3 down to code 0: bytes 32 10 give code 3 the value 3 and
        // code 0 the value 0.
        to[3] = unit[i] >> 4, to[2] = unit[i] & 15, to[1] = unit[i + 1] >> 4, to[0] = unit[i + 1] & 15;
        i += 2;
      } else if (cmd == 0x05 && i + 6 <= std::size_t(size)) {
        // Two 12-bit numbers share three bytes. 00 02 CF gives x1 = 0 and x2 = 0x2CF = 719, so the
        // width is 720 because both ends count.
        const int x1 = unit[i] << 4 | unit[i + 1] >> 4, x2 = (unit[i + 1] & 15) << 8 | unit[i + 2];
        const int y1 = unit[i + 3] << 4 | unit[i + 4] >> 4, y2 = (unit[i + 4] & 15) << 8 | unit[i + 5];
        out.x0 = x1, out.y0 = y1, out.width = x2 - x1 + 1, out.height = y2 - y1 + 1;
        area = out.width > 0 && out.height > 0;
        i += 6;
      } else if (cmd == 0x06 && i + 4 <= std::size_t(size)) {
        // Byte offsets of the two interlaced fields: the even lines first, then the odd ones.
        fields[0] = Be16(unit, i), fields[1] = Be16(unit, i + 2);
        i += 4;
      } else if (cmd == 0x07 && i + 2 <= std::size_t(size)) {
        // This command carries its own length, counting the length word itself. The minimum of 2
        // keeps the loop moving when that length is smaller.
        i += std::size_t(std::max(Be16(unit, i), 2));
      } else {
        // The length of an unknown or cut-off command cannot be known, so nothing after it can be
        // read.
        return false;
      }
    }
    // The last sequence points to itself. Requiring the offset to grow also ends a chain that
    // points backwards or out of the unit.
    if (next <= at || next >= size) break;
    at = next;
  }
  if (!area || fields[0] < 4 || fields[1] < 4) return false;

  out.codes.assign(std::size_t(out.width) * std::size_t(out.height), 0);
  // Positions are kept in nibbles, twice the byte offset, because codes may begin in the middle of
  // a byte.
  std::size_t nibble[2] = {std::size_t(fields[0]) * 2, std::size_t(fields[1]) * 2};
  // Gives the next nibble, high half first, and moves the field's position on. -1 means the pixel
  // data has run into the control sequences.
  auto read = [&](std::size_t& n) -> int {
    const std::size_t byte = n / 2;
    if (byte >= std::size_t(first)) return -1;
    const int v = n % 2 ? unit[byte] & 15 : unit[byte] >> 4;
    ++n;
    return v;
  };
  for (int y = 0; y < out.height; ++y) {
    // Lines alternate between the fields, and each field keeps its own read position.
    std::size_t& n = nibble[y % 2];
    for (int x = 0; x < out.width;) {
      // A code takes 1 to 4 nibbles: the leading zero bits tell how many.
      int v = read(n);
      // While the value is below the limit another nibble is appended. Nibble B stops at once: run
      // 2 of code 3. Nibbles 2 D give 0x2D, which reaches 0x10 and stops: run 11 of code 1.
      for (int limit : {0x4, 0x10, 0x40}) {
        if (v < 0 || v >= limit) break;
        const int more = read(n);
        v = more < 0 ? -1 : v << 4 | more;
      }
      if (v < 0) return false;
      int run = v >> 2;
      // A run of zero means "to the end of the line": nibbles 0 0 0 2 fill the rest with code 2.
      if (run == 0) run = out.width - x;
      // A run longer than the line is cut at the edge instead of spilling into the next row.
      for (int k = 0; k < run && x < out.width; ++k, ++x)
        out.codes[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] = uint8_t(v & 3);
    }
    n += n % 2; // each line starts on a byte
  }
  return true;
}

// The first whole sub-picture unit of each wanted stream (by stream number) that starts in the
// sectors [first, last] of a menu VOB file.
std::map<int, std::vector<uint8_t>> SubPictureUnits(const std::string& vob, uint32_t first, uint32_t last,
                                                    const std::set<int>& wanted)
{
  // open gathers units still being assembled from their packets; done holds the finished ones. A
  // stream with no complete unit in the range is absent from the result.
  std::map<int, std::vector<uint8_t>> done, open;
  std::ifstream in(vob, std::ios::binary);
  in.seekg(std::streamoff(first) * DVD_VIDEO_LB_LEN);
  std::vector<uint8_t> pack(DVD_VIDEO_LB_LEN);
  // Stops early once each wanted stream has its unit. If the file could not be opened, the first
  // read fails and the result is empty.
  for (uint32_t sector = first; sector <= last && done.size() < wanted.size(); ++sector) {
    if (!in.read(reinterpret_cast<char*>(pack.data()), std::streamsize(pack.size()))) break;
    // Sectors that do not begin with a pack header are passed over.
    if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA) continue;
    // The pack header is 14 bytes, plus as many stuffing bytes as the low three bits of its last
    // byte say.
    std::size_t pos = 14 + (pack[13] & 7);
    while (pos + 6 <= pack.size() && pack[pos] == 0 && pack[pos + 1] == 0 && pack[pos + 2] == 1) {
      // The six-byte packet header ends with the length of what follows. The end is clamped to the
      // sector, so a wrong length cannot lead outside the buffer.
      const std::size_t body = pos + 6,
                        end = std::min(pack.size(), body + std::size_t(pack[pos + 4] << 8 | pack[pos + 5]));
      // 0xBD is private stream 1, which carries sub-pictures and also some audio formats.
      if (pack[pos + 3] == 0xBD && body + 3 < end) {
        const std::size_t payload = body + 3 + pack[body + 2];
        // The first payload byte tells them apart: 0x20 to 0x3F are sub-picture streams 0 to 31,
        // so 0x23 is stream 3. Anything else becomes -1, which is never wanted.
        const int stream = payload < end && (pack[payload] & 0xE0) == 0x20 ? pack[payload] & 0x1F : -1;
        if (wanted.count(stream)) {
          const bool starts = pack[body + 1] & 0x80; // a unit starts in a packet with a time stamp
          // A new start discards an unfinished unit. Packets seen before any start find no entry
          // in open and are ignored, so a unit is not joined from its middle.
          if (starts) open[stream].clear();
          auto it = open.find(stream);
          if (it != open.end() && !done.count(stream)) {
            it->second.insert(it->second.end(), pack.begin() + std::ptrdiff_t(payload) + 1,
                              pack.begin() + std::ptrdiff_t(end));
            // The unit's first two bytes give its full size. The result is -1 while fewer than two
            // bytes have arrived, and gathering goes on.
            const int size = Be16(it->second, 0);
            if (size > 0 && it->second.size() >= std::size_t(size)) {
              // Bytes beyond the declared size are cut off.
              it->second.resize(std::size_t(size));
              done[stream] = std::move(it->second);
              open.erase(it);
            }
          }
        }
      }
      pos = end;
    }
  }
  return done;
}

// The stream of sub-picture stream 0 a button group's display type shows.
int StreamOfGroup(unsigned type, uint32_t control)
{
  // The control word holds four stream numbers, one per byte from the top: 4:3, wide, letterbox,
  // pan-scan. For 0x80000102, type 2 (letterbox) gives stream 1, type 4 gives stream 2 and type 0
  // gives stream 0.
  if (type & 1) return int(control >> 16 & 0x1F);
  if (type & 2) return int(control >> 8 & 0x1F);
  if (type & 4) return int(control & 0x1F);
  return int(control >> 24 & 0x1F);
}

// Whether a highlight palette (as libdvdnav gives it) changes what some pixel of the rectangle
// looks like: its colour, where it is not fully transparent, or its contrast.
bool HighlightChangesPixels(const SubPicture& spu, const uint32_t (&palette)[16], uint32_t highlight,
                            const ButtonRect& r)
{
  // Only codes that occur inside the button matter; a colour change for an absent code would be
  // invisible. Positions outside the sub-picture's area give -1 and count for nothing.
  bool present[4] = {};
  for (int y = r.y0; y <= r.y1; ++y)
    for (int x = r.x0; x <= r.x1; ++x) {
      const int code = spu.At(x, y);
      if (code >= 0) present[code] = true;
    }
  for (int code = 0; code < 4; ++code) {
    if (!present[code]) continue;
    // The upper 16 bits hold colours and the lower 16 contrasts, a nibble per code from code 0 up.
    // In 0x432100F0, code 1 has colour 2 and contrast 15.
    const int colour = int(highlight >> (16 + 4 * code) & 15), contrast = int(highlight >> (4 * code) & 15);
    if (contrast != spu.contrast[code]) return true;
    // Contrasts are equal here. Palette values are compared rather than entry numbers, since two
    // entries may hold the same colour; at contrast 0 the colour cannot be seen.
    if (contrast > 0 && palette[colour] != palette[spu.colour[code]]) return true;
  }
  return false;
}

// A fresh player on the disc: one per replay, so no state leaks from one press to the next.
class Player
{
public:
  // cells is kept by reference and log is written to by libdvdnav, so both must outlive the
  // player; Walker owns both. budget limits the blocks one Settle may read. Check ok() before
  // calling anything else.
  Player(const std::string& videoTs, const MenuCells& cells, std::set<std::string>* log, long budget)
      : videoTs_(videoTs), cells_(cells), budget_(budget)
  {
    dvdnav_logger_cb cb{CollectLog};
    if (dvdnav_open2(&nav_, log, &cb, videoTs.c_str()) != DVDNAV_STATUS_OK) nav_ = nullptr;
  }
  ~Player()
  {
    if (nav_) dvdnav_close(nav_);
  }
  // The object owns the libdvdnav handle; a copy would close it a second time.
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  bool ok() const { return nav_ != nullptr; }

  int Titles() const
  {
    int32_t n = 0;
    dvdnav_get_number_of_titles(nav_, &n);
    return n;
  }

  // Plays on until the navigation rests: on a menu page with buttons, in a title, or stopped.
  // Still frames without buttons and waits are skipped, as a patient viewer would.
  NavPlace Settle()
  {
    // The budget bounds a disc whose navigation loops without resting.
    for (long i = 0; i < budget_; ++i) {
      int32_t event = 0, len = 0;
      if (dvdnav_get_next_block(nav_, block_, &event, &len) != DVDNAV_STATUS_OK)
        return Failed(NavPlace::kError);
      switch (event) {
      case DVDNAV_STILL_FRAME:
        if (InMenu() && HasButtons()) return MenuHere();
        // libdvdnav repeats the still event until it is skipped, so without this call the loop
        // would spend its budget on one frame.
        dvdnav_still_skip(nav_);
        break;
      case DVDNAV_WAIT:
        // A wait is repeated in the same way until it is acknowledged.
        dvdnav_wait_skip(nav_);
        break;
      case DVDNAV_STOP: {
        NavPlace p;
        p.kind = NavPlace::kStopped;
        return p;
      }
      case DVDNAV_VTS_CHANGE:
        // For this event the block buffer holds an event structure, not disc data. The title set
        // is remembered because MenuHere and TitleHere need it later.
        vts_ = reinterpret_cast<dvdnav_vts_change_event_t*>(block_)->new_vtsN;
        break;
      case DVDNAV_NAV_PACKET:
        // A navigation packet is the earliest point at which the position and the button data are
        // current, so places are decided here and not on ordinary blocks.
        if (dvdnav_is_domain_vts(nav_)) return TitleHere();
        if (InMenu() && HasButtons()) return MenuHere();
        break;
      default:
        break;
      }
    }
    // The budget ran out before the navigation rested; the place is returned as constructed.
    return NavPlace{};
  }

  // Takes one step and plays on to the next resting place. A call that libdvdnav turns down
  // returns kRefused with its reason at once, without playing on.
  NavPlace Apply(const Step& step)
  {
    switch (step.kind) {
    case Step::kPlayTitle:
      if (dvdnav_title_play(nav_, step.value) != DVDNAV_STATUS_OK) return Failed(NavPlace::kRefused);
      break;
    case Step::kMenuKey:
      if (dvdnav_menu_call(nav_, DVDMenuID_t(step.value)) != DVDNAV_STATUS_OK)
        return Failed(NavPlace::kRefused);
      break;
    case Step::kButton:
      // The button is looked up in the current navigation packet, so the player must already be
      // resting on the menu page.
      if (dvdnav_button_select_and_activate(nav_, dvdnav_get_current_nav_pci(nav_), step.value) !=
          DVDNAV_STATUS_OK)
        return Failed(NavPlace::kRefused);
      break;
    }
    return Settle();
  }

  // The stream registers. In a title the player's own answer; in a menu, where the player
  // reports no streams, the registers are copied into the highlighted-button register by
  // commands of our own and read back from there (libdvdnav has no register getter).
  StreamState Streams()
  {
    StreamState s;
    if (dvdnav_is_domain_vts(nav_)) {
      s.audio = dvdnav_get_active_audio_stream(nav_);
      const int spu = dvdnav_get_active_spu_stream(nav_);
      // Bit 0x80 marks a stream that is selected but not displayed: 0x83 counts as none, 0x03 as
      // stream 3.
      s.subpicture = spu < 0 || (spu & 0x80) ? -1 : spu & 0x1F;
      return s;
    }
    // Without buttons there is no highlight to carry a value out, so the default state is
    // returned.
    if (!InMenu() || !HasButtons()) return s;
    // System register 1 is the audio stream. Register 2 holds the sub-picture stream in its low
    // six bits and the display flag in bit 0x40, so 0x43 is stream 3, shown. The reads overwrite
    // general register 15 and the highlighted button, so this belongs after the other checks on a
    // player.
    const int audio = ReadRegister(0x81, 0);
    const int spu = ReadRegister(0x82, 0x3F);
    const int shown = ReadRegister(0x82, 0x40);
    // Values beyond the 8 audio or 32 sub-picture streams mean that none is chosen, and the field
    // keeps its default.
    if (audio >= 0 && audio < 8) s.audio = audio;
    if (shown > 0 && spu >= 0 && spu < 32) s.subpicture = spu;
    return s;
  }

  // Reads the button table of the packet the player rests on. The returned page has its size,
  // rectangles and layout problems only; place, highlights and outcomes are left to the caller.
  MenuPage Layout()
  {
    MenuPage page;
    pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    uint32_t w = 0, h = 0;
    dvdnav_get_video_resolution(nav_, &w, &h);
    page.width = int(w), page.height = int(h);
    const hl_gi_t& gi = pci->hli.hl_gi;
    const int groups = gi.btngr_ns ? int(gi.btngr_ns) : 1;
    // A packet has 36 button entries shared evenly by the groups: 18 each for two groups, 12 for
    // three. A group count of 0 is read as one group.
    const int perGroup = 36 / groups;
    const int count = gi.btn_ns;
    // A larger count is reported, and the loops below stop at perGroup so that one group does not
    // read into the next.
    if (count > perGroup)
      page.layout_problems.push_back(std::to_string(count) + " buttons in groups of " +
                                     std::to_string(perGroup));
    for (int g = 0; g < groups; ++g) {
      const std::string in = groups > 1 ? "group " + std::to_string(g + 1) + ": " : "";
      std::vector<ButtonRect> rects;
      for (int i = 0; i < std::min(count, perGroup); ++i) {
        // With two groups, button 3 of the second is entry 18 + 2 = 20.
        const btni_t& b = pci->hli.btnit[g * perGroup + i];
        rects.push_back({int(b.x_start), int(b.y_start), int(b.x_end), int(b.y_end)});
        // The arrow keys move the highlight to these; a number past the last button leaves
        // the viewer stranded.
        const int neighbours[] = {int(b.up), int(b.down), int(b.left), int(b.right)};
        for (int n : neighbours)
          if (n < 1 || n > std::min(count, perGroup))
            page.layout_problems.push_back(in + "button " + std::to_string(i + 1) + " has neighbour " +
                                           std::to_string(n) + ", which does not exist");
      }
      for (const auto& problem : LayoutProblems(rects, page.width, page.height))
        page.layout_problems.push_back(in + problem);
      // The groups describe the same buttons for different display shapes; the first one's
      // rectangles stand for the page.
      if (g == 0) page.buttons = rects;
    }
    return page;
  }

  // Selects and presses (in colour only) every button of the page at place, as the player
  // shows them: libdvdnav's highlight palettes for button group 1, and for every group whether
  // the highlight changes some pixel of that group's sub-picture inside the button.
  void Highlights(MenuPage& page, const NavPlace& place)
  {
    pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    const hl_gi_t& gi = pci->hli.hl_gi;
    const int groups = gi.btngr_ns ? int(gi.btngr_ns) : 1;
    const int perGroup = 36 / groups;
    const int count = std::min(int(gi.btn_ns), perGroup);
    const unsigned types[3] = {gi.btngr1_dsp_ty, gi.btngr2_dsp_ty, gi.btngr3_dsp_ty};
    auto problem = [&](const std::string& s) { page.highlight_problems.push_back(s); };

    // The packet's own sector tells which cell is playing, and that cell bounds the search for
    // sub-pictures.
    const MenuCells::Cell* cell = cells_.CellAt(place.vts, pci->pci_gi.nv_pck_lbn);
    const MenuCells::MenuPgc* info = cells_.Pgc(place.vts, place.pgc);
    // The place may name a chain that MenuCells does not hold; the chain found through the sector
    // is used then.
    if (!info && cell) info = cells_.Pgc(place.vts, cell->pgc);
    std::map<int, std::vector<uint8_t>> units;
    if (cell && info) {
      // Groups may share a stream. The set lets it be read once, and the units then serve all
      // buttons of the page.
      std::set<int> wanted;
      for (int g = 0; g < groups; ++g)
        wanted.insert(StreamOfGroup(types[g], info->subpicture0));
      units = SubPictureUnits(MenuVob(place.vts), cell->first, cell->last, wanted);
    }
    if (!cell || !info) problem("the page's cell is in no menu program chain");

    for (int b = 1; b <= count; ++b) {
      const std::string name = "button " + std::to_string(b);
      ButtonHighlight h;
      dvdnav_highlight_area_t area{};
      int32_t current = 0;
      // The selection is read back, because success of the call alone does not prove that the
      // highlight moved to this button.
      if (dvdnav_button_select(nav_, pci, b) != DVDNAV_STATUS_OK ||
          dvdnav_get_current_highlight(nav_, &current) != DVDNAV_STATUS_OK || current != b)
        problem(name + " cannot be selected");
      // Mode 0 asks for the colours of a selected button, mode 1 for those of a pressed one. A
      // failed query leaves the field at its default.
      if (dvdnav_get_highlight_area(pci, b, 0, &area) == DVDNAV_STATUS_OK) h.select = area.palette;
      if (dvdnav_get_highlight_area(pci, b, 1, &area) == DVDNAV_STATUS_OK) h.action = area.palette;
      // A zero word has contrast 0 for all four codes, so the highlight is fully transparent.
      if (h.select == 0) problem(name + " shows nothing when selected");
      if (h.action == 0) problem(name + " shows nothing when pressed");
      // Starts true only when the chain is known, and then stays true only if the highlight is
      // visible in each group.
      h.seen = info != nullptr;
      for (int g = 0; g < groups && info; ++g) {
        const std::string in = name + (groups > 1 ? " in group " + std::to_string(g + 1) : "");
        const btni_t& e = pci->hli.btnit[g * perGroup + b - 1];
        const int stream = StreamOfGroup(types[g], info->subpicture0);
        auto unit = units.find(stream);
        SubPicture spu;
        bool seen = false;
        // The order matters: colour groups count from 1, so 0 must be ruled out before the table
        // is indexed, and the unit must be found and decoded before its pixels are compared. Only
        // the first failure in a group is reported.
        if (e.btn_coln == 0)
          problem(in + " has colour group 0, which shows nothing");
        else if (pci->hli.btn_colit.btn_coli[e.btn_coln - 1][0] == 0 ||
                 pci->hli.btn_colit.btn_coli[e.btn_coln - 1][1] == 0)
          problem(in + " has an empty colour group " + std::to_string(e.btn_coln));
        else if (unit == units.end() || !DecodeSubPicture(unit->second, spu))
          problem(in + ": no sub-picture of stream " + std::to_string(stream) + " to highlight");
        else if (!(seen = HighlightChangesPixels(
                       spu, info->palette, pci->hli.btn_colit.btn_coli[e.btn_coln - 1][0],
                       {int(e.x_start), int(e.y_start), int(e.x_end), int(e.y_end)})))
          problem(in + ": selecting it changes no pixel of the sub-picture inside it");
        h.seen = h.seen && seen;
      }
      page.highlights.push_back(h);
    }
  }

private:
  bool InMenu() const { return dvdnav_is_domain_vmgm(nav_) || dvdnav_is_domain_vtsm(nav_); }

  // Domain 0 gives VIDEO_TS.VOB, domain 1 gives VTS_01_0.VOB.
  std::string MenuVob(int vts) const
  {
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_0.VOB", vts);
    return videoTs_ + "/" + (vts == 0 ? std::string("VIDEO_TS.VOB") : std::string(name));
  }

  bool HasButtons() const
  {
    const pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    // The low two bits of hli_ss are zero when the packet carries no highlight data; the button
    // count alone means nothing then.
    return pci && (pci->hli.hl_gi.hli_ss & 3) && pci->hli.hl_gi.btn_ns > 0;
  }

  // Takes the library's message straight after the failing call, while it still describes that
  // failure.
  NavPlace Failed(NavPlace::Kind kind) const
  {
    NavPlace p;
    p.kind = kind;
    p.error = dvdnav_err_to_string(nav_);
    return p;
  }

  NavPlace MenuHere()
  {
    NavPlace p;
    p.kind = NavPlace::kMenu;
    // In the manager's domain the remembered title set may be a stale one, so 0 is set outright.
    p.vts = dvdnav_is_domain_vmgm(nav_) ? 0 : vts_;
    int32_t title = 0, pgcn = 0, pgn = 0, part = 0;
    if (dvdnav_current_title_program(nav_, &title, &pgcn, &pgn) == DVDNAV_STATUS_OK) p.pgc = pgcn;
    // In a menu, libdvdnav reports the menu's entry id in place of the part number.
    if (dvdnav_current_title_info(nav_, &title, &part) == DVDNAV_STATUS_OK) p.menu_id = part;
    // A chain number of 0 means the player could not name it; the sector looks it up instead, and
    // 0 remains if no cell holds it.
    if (p.pgc == 0) p.pgc = cells_.PgcAt(p.vts, dvdnav_get_current_nav_pci(nav_)->pci_gi.nv_pck_lbn);
    return p;
  }

  NavPlace TitleHere()
  {
    NavPlace p;
    p.kind = NavPlace::kTitle;
    p.vts = vts_;
    int32_t title = 0, part = 0;
    // If the query fails, title and part stay 0.
    dvdnav_current_title_info(nav_, &title, &part);
    p.title = title, p.part = part;
    return p;
  }

  // Register reg (0x80 + n for system register n) masked with mask (0 for none), through the
  // highlighted-button register, which holds a button number shifted left by 10. The value is
  // shifted down when the mask asks for one bit alone, so that it fits.
  int ReadRegister(int reg, int mask)
  {
    pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    // Selecting a button makes the next highlight query read the register itself.
    if (dvdnav_button_select(nav_, pci, 1) != DVDNAV_STATUS_OK) return -1;
    // Executes one eight-byte DVD navigation command as if button 1 carried it. The commands work
    // on the player's registers in sequence, so their order below is fixed.
    auto run = [&](std::initializer_list<uint8_t> bytes) {
      vm_cmd_t cmd{};
      std::copy(bytes.begin(), bytes.end(), cmd.bytes);
      dvdnav_button_activate_cmd(nav_, 1, &cmd);
    };
    run({0x61, 0, 0, 0x0F, 0, uint8_t(reg), 0, 0}); // g15 := reg
    // Bit 0x40 times 1024 would be 65536, one more than a 16-bit register holds. Dividing by 64
    // first leaves 0 or 1.
    if (mask == 0x40) {
      run({0x79, 0, 0, 0x0F, 0, 0x40, 0, 0}); // g15 &= 0x40
      run({0x76, 0, 0, 0x0F, 0, 0x40, 0, 0}); // g15 /= 64
    } else if (mask) {
      run({0x79, 0, 0, 0x0F, 0, uint8_t(mask), 0, 0}); // g15 &= mask
    }
    // Audio stream 2 becomes 2048 here; once that is in the highlight register, the query below
    // gives it back as button 2.
    run({0x75, 0, 0, 0x0F, 0x04, 0, 0, 0}); // g15 *= 1024
    run({0x46, 0, 0, 0, 0, 0x0F, 0, 0});    // SetHL_BTN g15
    // Stays -1 if the query fails, which the range checks in Streams reject.
    int32_t value = -1;
    dvdnav_get_current_highlight(nav_, &value);
    return value;
  }

  dvdnav_t* nav_ = nullptr;
  std::string videoTs_;
  const MenuCells& cells_;
  long budget_;
  // Title set of the last change event; 0 until one arrives.
  int vts_ = 0;
  // Receives either a disc sector or an event structure, whichever the event says.
  uint8_t block_[DVD_VIDEO_LB_LEN];
};

// Good for one Run: the log, the paths and the queue build up over the walk and are not reset.
class Walker
{
public:
  Walker(const std::string& videoTs, const WalkLimits& limits)
      : videoTs_(videoTs), limits_(limits), cells_(videoTs)
  {
  }

  MenuWalk Run()
  {
    MenuWalk walk;
    {
      // This player lives only in this block, so it is closed before the replays open their own.
      Player p(videoTs_, cells_, &log_, limits_.events);
      if (!p.ok()) return walk;
      walk.opened = true;
      walk.start = p.Settle();
      walk.titles = p.Titles();
    }
    if (walk.start.IsMenu()) Queue(walk, walk.start, {});
    // The same key can lead to different menus from different titles, so each pair is replayed:
    // two titles and five keys make ten runs.
    for (int key : {DVD_MENU_Title, DVD_MENU_Root, DVD_MENU_Subpicture, DVD_MENU_Audio, DVD_MENU_Part}) {
      auto& places = walk.menu_keys[key];
      for (int t = 1; t <= walk.titles; ++t) {
        const Path path = {{Step::kPlayTitle, t}, {Step::kMenuKey, key}};
        places.push_back(Replay(path).second);
        if (places.back().IsMenu()) Queue(walk, places.back(), path);
      }
    }
    // A visit may append pages. The loop still ends, because Queue refuses known places and stops
    // at the page limit.
    while (!todo_.empty()) {
      const std::size_t index = todo_.front();
      todo_.pop_front();
      VisitPage(walk, index);
    }
    walk.messages.assign(log_.begin(), log_.end());
    return walk;
  }

private:
  // Builds a new player, lets it settle and applies the steps in turn. The player is returned
  // along with the place so that the caller can go on from there; it sits behind a pointer because
  // it cannot be copied or moved.
  std::pair<std::unique_ptr<Player>, NavPlace> Replay(const Path& path)
  {
    auto player = std::make_unique<Player>(videoTs_, cells_, &log_, limits_.events);
    NavPlace place;
    if (!player->ok()) {
      place.kind = NavPlace::kError;
      place.error = "cannot open";
      return {std::move(player), place};
    }
    place = player->Settle();
    for (const Step& step : path) {
      // A step makes sense only from a menu or a title. If the way ends earlier, that place is
      // returned and the remaining steps are dropped.
      if (place.kind != NavPlace::kMenu && place.kind != NavPlace::kTitle) break;
      place = player->Apply(step);
    }
    return {std::move(player), place};
  }

  void Queue(MenuWalk& walk, const NavPlace& place, const Path& path)
  {
    // A path may have as many steps as the depth limit: with a limit of 3, three steps are
    // accepted and four are not. The title and menu key that open a path count too.
    if (walk.PageAt(place) || int(walk.pages.size()) >= limits_.pages || int(path.size()) > limits_.depth)
      return;
    MenuPage page;
    page.place = place;
    page.reached_by = Describe(path);
    walk.pages.push_back(page);
    // paths_ runs parallel to walk.pages, so both must grow together; the queue holds the shared
    // index.
    paths_.push_back(path);
    todo_.push_back(walk.pages.size() - 1);
  }

  // Inspects the page with one replay, then presses each button after a replay of its own: four
  // buttons take five players.
  void VisitPage(MenuWalk& walk, std::size_t index)
  {
    // Copied, since Queue may grow paths_ below and move its elements.
    const Path path = paths_[index];
    StreamState before;
    int count = 0;
    {
      auto [player, place] = Replay(path);
      // The findings would belong to another page, so the mismatch is noted and no button is
      // pressed.
      if (!place.Same(walk.pages[index].place)) {
        walk.pages[index].layout_problems.push_back("the way here led elsewhere: " + Stream(place));
        return;
      }
      MenuPage layout = player->Layout();
      // This reference is fine inside the block, where nothing is queued. The press loop indexes
      // walk.pages anew, because Queue can move the pages.
      MenuPage& page = walk.pages[index];
      page.width = layout.width, page.height = layout.height;
      page.buttons = layout.buttons;
      page.layout_problems = layout.layout_problems;
      player->Highlights(page, page.place);
      count = int(page.buttons.size());
      // Comes last, as reading the registers moves the highlight and changes a register.
      before = player->Streams();
    }
    for (int b = 1; b <= count; ++b) {
      auto [player, place] = Replay(path);
      ButtonOutcome o;
      o.button = b;
      o.before = before;
      o.lands = player->Apply({Step::kButton, b});
      // Streams can be read only in a menu or a title; after any other landing the after state
      // keeps its default.
      if (o.lands.IsMenu() || o.lands.kind == NavPlace::kTitle) o.after = player->Streams();
      Path next = path;
      next.push_back({Step::kButton, b});
      if (o.lands.IsMenu()) Queue(walk, o.lands, next);
      walk.pages[index].outcomes.push_back(o);
    }
  }

  static std::string Stream(const NavPlace& p)
  {
    std::ostringstream os;
    os << p;
    return os.str();
  }

  std::string videoTs_;
  WalkLimits limits_;
  MenuCells cells_;
  // Shared by all players of the walk, so a repeated message is reported once.
  std::set<std::string> log_;
  std::vector<Path> paths_;
  std::deque<std::size_t> todo_;
};

} // namespace

// The walker and its players are gone on return; the result holds no tie to the open disc.
MenuWalk WalkMenus(const std::string& videoTs, const WalkLimits& limits)
{
  return Walker(videoTs, limits).Run();
}

} // namespace qv::test
