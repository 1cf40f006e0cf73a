#include "menu_walk_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <sstream>

extern "C" {
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

namespace qv::test {

bool NavPlace::Same(const NavPlace& o) const
{
  if (kind != o.kind) return false;
  if (kind == kMenu) return vts == o.vts && pgc == o.pgc;
  if (kind == kTitle) return title == o.title && part == o.part;
  return true;
}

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
  return os;
}

const ButtonOutcome* MenuPage::Outcome(int button) const
{
  for (const auto& o : outcomes)
    if (o.button == button) return &o;
  return nullptr;
}

const MenuPage* MenuWalk::PageAt(const NavPlace& place) const
{
  for (const auto& p : pages)
    if (p.place.Same(place)) return &p;
  return nullptr;
}

bool MenuWalk::Reachable(int menuKey) const
{
  auto it = menu_keys.find(menuKey);
  if (it == menu_keys.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const NavPlace& p) { return p.IsMenu(); });
}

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
    for (const auto& o : p.outcomes) {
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

std::vector<std::string> LayoutProblems(const std::vector<ButtonRect>& buttons, int width, int height)
{
  std::vector<std::string> problems;
  auto name = [](std::size_t i) { return "button " + std::to_string(i + 1); };
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const ButtonRect& b = buttons[i];
    if (b.x1 < b.x0 || b.y1 < b.y0)
      problems.push_back(name(i) + " is turned inside out");
    else if (b.x0 < 0 || b.y0 < 0 || b.x1 >= width || b.y1 >= height)
      problems.push_back(name(i) + " leaves the " + std::to_string(width) + "x" + std::to_string(height) +
                         " frame");
  }
  for (std::size_t i = 0; i < buttons.size(); ++i)
    for (std::size_t j = i + 1; j < buttons.size(); ++j) {
      const ButtonRect &a = buttons[i], &b = buttons[j];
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
  int value;
};
using Path = std::vector<Step>;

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

void CollectLog(void* priv, dvdnav_logger_level_t level, const char* fmt, va_list args)
{
  if (level > DVDNAV_LOGGER_LEVEL_WARN) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, args);
  const std::string text = line;
  // Opening a folder looks for a drive and its copy protection: nothing to do with the disc.
  for (const char* noise : {"device", "name block", "Region", "Encrypted", "dvd_read_name"})
    if (text.find(noise) != std::string::npos) return;
  static_cast<std::set<std::string>*>(priv)->insert(text);
}

void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// The sectors of the cells of every menu program chain, by menu domain (0 the video manager's),
// read with libdvdread. Until it has loaded a title set the player names no program chain, so
// the sector of the page's navigation pack names it instead.
class MenuCells
{
public:
  explicit MenuCells(const std::string& videoTs)
  {
    dvd_logger_cb cb{Quiet};
    dvd_reader_t* dvd = DVDOpen2(nullptr, &cb, videoTs.c_str());
    if (!dvd) return;
    int titleSets = 0;
    for (int vts = 0; vts <= titleSets; ++vts) {
      ifo_handle_t* ifo = ifoOpen(dvd, vts);
      if (!ifo) continue;
      if (vts == 0) titleSets = ifo->vmgi_mat->vmg_nr_of_title_sets;
      if (ifo->pgci_ut && ifo->pgci_ut->nr_of_lus > 0) {
        const pgcit_t* pgcit = ifo->pgci_ut->lu[0].pgcit;
        for (int k = 0; pgcit && k < pgcit->nr_of_pgci_srp; ++k) {
          const pgc_t* pgc = pgcit->pgci_srp[k].pgc;
          for (int c = 0; pgc && pgc->cell_playback && c < pgc->nr_of_cells; ++c)
            cells_[vts].push_back(
                {k + 1, pgc->cell_playback[c].first_sector, pgc->cell_playback[c].last_sector});
        }
      }
      ifoClose(ifo);
    }
    DVDClose(dvd);
  }

  // The first program chain of the domain that plays the sector; 0 when none does.
  int PgcAt(int vts, uint32_t sector) const
  {
    auto it = cells_.find(vts);
    if (it == cells_.end()) return 0;
    for (const Cell& c : it->second)
      if (c.first <= sector && sector <= c.last) return c.pgc;
    return 0;
  }

private:
  struct Cell
  {
    int pgc;
    uint32_t first, last;
  };
  std::map<int, std::vector<Cell>> cells_;
};

// A fresh player on the disc: one per replay, so no state leaks from one press to the next.
class Player
{
public:
  Player(const std::string& videoTs, const MenuCells& cells, std::set<std::string>* log, long budget)
      : cells_(cells), budget_(budget)
  {
    dvdnav_logger_cb cb{CollectLog};
    if (dvdnav_open2(&nav_, log, &cb, videoTs.c_str()) != DVDNAV_STATUS_OK) nav_ = nullptr;
  }
  ~Player()
  {
    if (nav_) dvdnav_close(nav_);
  }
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
    for (long i = 0; i < budget_; ++i) {
      int32_t event = 0, len = 0;
      if (dvdnav_get_next_block(nav_, block_, &event, &len) != DVDNAV_STATUS_OK)
        return Failed(NavPlace::kError);
      switch (event) {
      case DVDNAV_STILL_FRAME:
        if (InMenu() && HasButtons()) return MenuHere();
        dvdnav_still_skip(nav_);
        break;
      case DVDNAV_WAIT:
        dvdnav_wait_skip(nav_);
        break;
      case DVDNAV_STOP: {
        NavPlace p;
        p.kind = NavPlace::kStopped;
        return p;
      }
      case DVDNAV_VTS_CHANGE:
        vts_ = reinterpret_cast<dvdnav_vts_change_event_t*>(block_)->new_vtsN;
        break;
      case DVDNAV_NAV_PACKET:
        if (dvdnav_is_domain_vts(nav_)) return TitleHere();
        if (InMenu() && HasButtons()) return MenuHere();
        break;
      default:
        break;
      }
    }
    return NavPlace{};
  }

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
      s.subpicture = spu < 0 || (spu & 0x80) ? -1 : spu & 0x1F;
      return s;
    }
    if (!InMenu() || !HasButtons()) return s;
    const int audio = ReadRegister(0x81, 0);
    const int spu = ReadRegister(0x82, 0x3F);
    const int shown = ReadRegister(0x82, 0x40);
    if (audio >= 0 && audio < 8) s.audio = audio;
    if (shown > 0 && spu >= 0 && spu < 32) s.subpicture = spu;
    return s;
  }

  MenuPage Layout()
  {
    MenuPage page;
    pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    uint32_t w = 0, h = 0;
    dvdnav_get_video_resolution(nav_, &w, &h);
    page.width = int(w), page.height = int(h);
    const hl_gi_t& gi = pci->hli.hl_gi;
    const int groups = gi.btngr_ns ? int(gi.btngr_ns) : 1;
    const int perGroup = 36 / groups;
    const int count = gi.btn_ns;
    if (count > perGroup)
      page.layout_problems.push_back(std::to_string(count) + " buttons in groups of " +
                                     std::to_string(perGroup));
    for (int g = 0; g < groups; ++g) {
      const std::string in = groups > 1 ? "group " + std::to_string(g + 1) + ": " : "";
      std::vector<ButtonRect> rects;
      for (int i = 0; i < std::min(count, perGroup); ++i) {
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
      if (g == 0) page.buttons = rects;
    }
    return page;
  }

private:
  bool InMenu() const { return dvdnav_is_domain_vmgm(nav_) || dvdnav_is_domain_vtsm(nav_); }

  bool HasButtons() const
  {
    const pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    return pci && (pci->hli.hl_gi.hli_ss & 3) && pci->hli.hl_gi.btn_ns > 0;
  }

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
    p.vts = dvdnav_is_domain_vmgm(nav_) ? 0 : vts_;
    int32_t title = 0, pgcn = 0, pgn = 0, part = 0;
    if (dvdnav_current_title_program(nav_, &title, &pgcn, &pgn) == DVDNAV_STATUS_OK) p.pgc = pgcn;
    if (dvdnav_current_title_info(nav_, &title, &part) == DVDNAV_STATUS_OK) p.menu_id = part;
    if (p.pgc == 0) p.pgc = cells_.PgcAt(p.vts, dvdnav_get_current_nav_pci(nav_)->pci_gi.nv_pck_lbn);
    return p;
  }

  NavPlace TitleHere()
  {
    NavPlace p;
    p.kind = NavPlace::kTitle;
    p.vts = vts_;
    int32_t title = 0, part = 0;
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
    auto run = [&](std::initializer_list<uint8_t> bytes) {
      vm_cmd_t cmd{};
      std::copy(bytes.begin(), bytes.end(), cmd.bytes);
      dvdnav_button_activate_cmd(nav_, 1, &cmd);
    };
    run({0x61, 0, 0, 0x0F, 0, uint8_t(reg), 0, 0}); // g15 := reg
    if (mask == 0x40) {
      run({0x79, 0, 0, 0x0F, 0, 0x40, 0, 0}); // g15 &= 0x40
      run({0x76, 0, 0, 0x0F, 0, 0x40, 0, 0}); // g15 /= 64
    } else if (mask) {
      run({0x79, 0, 0, 0x0F, 0, uint8_t(mask), 0, 0}); // g15 &= mask
    }
    run({0x75, 0, 0, 0x0F, 0x04, 0, 0, 0}); // g15 *= 1024
    run({0x46, 0, 0, 0, 0, 0x0F, 0, 0});    // SetHL_BTN g15
    int32_t value = -1;
    dvdnav_get_current_highlight(nav_, &value);
    return value;
  }

  dvdnav_t* nav_ = nullptr;
  const MenuCells& cells_;
  long budget_;
  int vts_ = 0;
  uint8_t block_[DVD_VIDEO_LB_LEN];
};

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
      Player p(videoTs_, cells_, &log_, limits_.events);
      if (!p.ok()) return walk;
      walk.opened = true;
      walk.start = p.Settle();
      walk.titles = p.Titles();
    }
    if (walk.start.IsMenu()) Queue(walk, walk.start, {});
    for (int key : {DVD_MENU_Title, DVD_MENU_Root, DVD_MENU_Subpicture, DVD_MENU_Audio, DVD_MENU_Part}) {
      auto& places = walk.menu_keys[key];
      for (int t = 1; t <= walk.titles; ++t) {
        const Path path = {{Step::kPlayTitle, t}, {Step::kMenuKey, key}};
        places.push_back(Replay(path).second);
        if (places.back().IsMenu()) Queue(walk, places.back(), path);
      }
    }
    while (!todo_.empty()) {
      const std::size_t index = todo_.front();
      todo_.pop_front();
      VisitPage(walk, index);
    }
    walk.messages.assign(log_.begin(), log_.end());
    return walk;
  }

private:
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
      if (place.kind != NavPlace::kMenu && place.kind != NavPlace::kTitle) break;
      place = player->Apply(step);
    }
    return {std::move(player), place};
  }

  void Queue(MenuWalk& walk, const NavPlace& place, const Path& path)
  {
    if (walk.PageAt(place) || int(walk.pages.size()) >= limits_.pages || int(path.size()) > limits_.depth)
      return;
    MenuPage page;
    page.place = place;
    page.reached_by = Describe(path);
    walk.pages.push_back(page);
    paths_.push_back(path);
    todo_.push_back(walk.pages.size() - 1);
  }

  void VisitPage(MenuWalk& walk, std::size_t index)
  {
    const Path path = paths_[index];
    StreamState before;
    int count = 0;
    {
      auto [player, place] = Replay(path);
      if (!place.Same(walk.pages[index].place)) {
        walk.pages[index].layout_problems.push_back("the way here led elsewhere: " + Stream(place));
        return;
      }
      MenuPage layout = player->Layout();
      MenuPage& page = walk.pages[index];
      page.width = layout.width, page.height = layout.height;
      page.buttons = layout.buttons;
      page.layout_problems = layout.layout_problems;
      count = int(page.buttons.size());
      before = player->Streams();
    }
    for (int b = 1; b <= count; ++b) {
      auto [player, place] = Replay(path);
      ButtonOutcome o;
      o.button = b;
      o.before = before;
      o.lands = player->Apply({Step::kButton, b});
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
  std::set<std::string> log_;
  std::vector<Path> paths_;
  std::deque<std::size_t> todo_;
};

} // namespace

MenuWalk WalkMenus(const std::string& videoTs, const WalkLimits& limits)
{
  return Walker(videoTs, limits).Run();
}

} // namespace qv::test
