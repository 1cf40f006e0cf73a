#pragma once
// A player's view of the menus of a finished disc, through libdvdnav: where playback starts,
// where the remote's menu keys lead, the buttons of every menu page reached, and where each
// button leads when it is pressed. Every button is pressed from a fresh start that replays the
// way to its page, so one button's commands never colour another's result.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {

// Where navigation comes to rest after a start, a key or a button.
struct NavPlace
{
  enum Kind
  {
    kMenu,      // a menu page with buttons to press
    kTitle,     // a title playing
    kStopped,   // the player stopped (end of the navigation)
    kRefused,   // the player refused the key or the button
    kUnsettled, // still moving when the step budget ran out (an endless loop)
    kError,     // libdvdnav failed
  };
  Kind kind = kUnsettled;
  int vts = 0;             // title set of a title or title-set menu; 0 in the video manager's menus
  int pgc = 0;             // menu program chain
  int menu_id = 0;         // entry id of that program chain: 2 title, 3 root, 4 sub-picture, 5 audio,
                           // 7 chapter; 0 when it is no entry
  int title = 0, part = 0; // of a title
  std::string error;

  bool IsMenu() const { return kind == kMenu; }
  bool IsTitle(int t, int p) const { return kind == kTitle && title == t && part == p; }
  // The same page or the same title and part.
  bool Same(const NavPlace& o) const;
};
std::ostream& operator<<(std::ostream& os, const NavPlace& p);

// A button's highlight rectangle, edges included, as the navigation pack holds it.
struct ButtonRect
{
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The player's stream registers: the audio stream, and the sub-picture stream shown (-1 when
// none is chosen or sub-pictures are off).
struct StreamState
{
  int audio = -1;
  int subpicture = -1;
  bool operator==(const StreamState&) const = default;
};

struct ButtonOutcome
{
  int button = 0; // 1-based
  NavPlace lands;
  StreamState before, after;
};

// How a button shows that the remote is on it (selected) or pressed it (action).
struct ButtonHighlight
{
  // libdvdnav's highlight palettes: the colour numbers of the four sub-picture codes in the upper
  // 16 bits, their contrasts in the lower 16. 0 shows nothing at all.
  std::uint32_t select = 0, action = 0;
  // In every button group, selecting the button changes the colour or contrast of some pixel of
  // that group's sub-picture inside the button's rectangle.
  bool seen = false;
};

struct MenuPage
{
  NavPlace place;
  std::string reached_by;
  int width = 0, height = 0;                   // the menu's frame
  std::vector<ButtonRect> buttons;             // button group 1
  std::vector<std::string> layout_problems;    // rectangles, and arrow-key neighbours that do not exist
  std::vector<ButtonHighlight> highlights;     // button group 1, by button
  std::vector<std::string> highlight_problems; // buttons a viewer cannot see selected, in any group
  std::vector<ButtonOutcome> outcomes;

  // Where the buttons lead: titles as (title, part), pages by index into MenuWalk::pages.
  const ButtonOutcome* Outcome(int button) const;
};

struct MenuWalk
{
  bool opened = false;
  NavPlace start;
  int titles = 0;
  // Menu key (DVDMenuID_t) -> where it leads while title t plays, at index t - 1.
  std::map<int, std::vector<NavPlace>> menu_keys;
  std::vector<MenuPage> pages;
  std::vector<std::string> messages; // what libdvdnav logged, once each

  // The page at a place, or nullptr.
  const MenuPage* PageAt(const NavPlace& place) const;
  // Whether the key leads to a menu page from some title.
  bool Reachable(int menuKey) const;
  // Every title and part some button of some page plays, and every (audio, sub-picture) change.
  std::vector<std::pair<int, int>> TitlesPlayed() const;
  std::string Describe() const;
};

struct WalkLimits
{
  long events = 60000; // blocks and events read before a step counts as unsettled
  int pages = 48;
  int depth = 10; // steps on the way to a page
};

// Walks the menus of a VIDEO_TS folder.
MenuWalk WalkMenus(const std::string& videoTs, const WalkLimits& limits = {});

// What is wrong with a page's buttons: rectangles turned inside out, reaching out of the
// width x height frame, or overlapping one another.
std::vector<std::string> LayoutProblems(const std::vector<ButtonRect>& buttons, int width, int height);

} // namespace qv::test
