// Every button of every menu of discs made with the shipped templates leads to something the
// disc holds: a title, a chapter, an audio or sub-picture stream, a menu. The buttons are read
// from the navigation packs of the menu VOBs, their commands followed (through the command-only
// program chains they link to) by a small player of our own, and every target looked up in the
// IFO files through libdvdread. One disc per template and standard carries several title sets:
// chapters up to the title's very end, a title shorter than one chapter period, 99 chapters,
// and no, one and eight audio and sub-picture streams.
#include "app/main_job.h"
#include "app/menu_setup.h"
#include "app/prompt.h"
#include "app/run_settings.h"
#include "common/log_capture.h"
#include "common/media_fixture.h"
#include "common/test_disc.h"
#include "common/test_folder.h"
#include "convert_support.h"
#include "input/ffmpeg_binding.h"
#include "platform/settings_store.h"
#include "project/dvd_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>
}

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using Command = std::array<std::uint8_t, 8>;

// ---- what the disc holds, read through libdvdread -------------------------------------------

struct Pgc
{
  std::vector<Command> pre, post, cell;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sectors; // first and last of each cell
};

struct MenuDomain
{
  std::vector<Pgc> pgcs; // PGC n at index n - 1
  std::set<int> entries; // menu ids with an entry PGC: 2 title, 3 root, 4 sub-picture, 5 audio, 7 chapter
};

struct TitleSet
{
  int audio = 0, subpictures = 0;
  std::vector<int> parts; // parts of title of each of its titles
  MenuDomain menus;
};

struct Disc
{
  bool opened = false;
  int titles = 0;
  std::map<std::pair<int, int>, int> title_of; // (title set, its title) -> title of the disc
  MenuDomain vmgm;
  std::map<int, TitleSet> sets; // by title set number
};

void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// Opening a folder looks for a drive and its copy protection: nothing to do with the disc.
dvd_reader_t* OpenQuietly(const std::string& videoTs)
{
  dvd_logger_cb cb{Quiet};
  return DVDOpen2(nullptr, &cb, videoTs.c_str());
}

Command Bytes(const vm_cmd_t& c)
{
  Command b{};
  std::copy(std::begin(c.bytes), std::end(c.bytes), b.begin());
  return b;
}

MenuDomain ReadMenus(const ifo_handle_t* ifo)
{
  MenuDomain d;
  if (!ifo->pgci_ut || ifo->pgci_ut->nr_of_lus == 0) return d;
  const pgcit_t* table = ifo->pgci_ut->lu[0].pgcit;
  for (int i = 0; table && i < table->nr_of_pgci_srp; ++i) {
    const pgci_srp_t& srp = table->pgci_srp[i];
    if (srp.entry_id & 0x80) d.entries.insert(srp.entry_id & 0x0F);
    Pgc p;
    if (const pgc_t* pgc = srp.pgc) {
      if (const pgc_command_tbl_t* t = pgc->command_tbl) {
        for (int k = 0; k < t->nr_of_pre; ++k)
          p.pre.push_back(Bytes(t->pre_cmds[k]));
        for (int k = 0; k < t->nr_of_post; ++k)
          p.post.push_back(Bytes(t->post_cmds[k]));
        for (int k = 0; k < t->nr_of_cell; ++k)
          p.cell.push_back(Bytes(t->cell_cmds[k]));
      }
      for (int c = 0; c < pgc->nr_of_cells && pgc->cell_playback; ++c)
        p.sectors.emplace_back(std::uint32_t(pgc->cell_playback[c].first_sector),
                               std::uint32_t(pgc->cell_playback[c].last_sector));
    }
    d.pgcs.push_back(std::move(p));
  }
  return d;
}

Disc ReadDisc(const std::string& videoTs)
{
  Disc disc;
  dvd_reader_t* dvd = OpenQuietly(videoTs);
  if (!dvd) return disc;
  if (ifo_handle_t* vmg = ifoOpen(dvd, 0)) {
    disc.opened = true;
    disc.titles = vmg->tt_srpt ? vmg->tt_srpt->nr_of_srpts : 0;
    for (int t = 0; t < disc.titles; ++t)
      disc.title_of[{vmg->tt_srpt->title[t].title_set_nr, vmg->tt_srpt->title[t].vts_ttn}] = t + 1;
    disc.vmgm = ReadMenus(vmg);
    const int sets = vmg->vmgi_mat->vmg_nr_of_title_sets;
    ifoClose(vmg);
    for (int n = 1; n <= sets; ++n) {
      ifo_handle_t* vts = ifoOpen(dvd, n);
      if (!vts) {
        disc.opened = false;
        continue;
      }
      TitleSet& ts = disc.sets[n];
      ts.audio = vts->vtsi_mat->nr_of_vts_audio_streams;
      ts.subpictures = vts->vtsi_mat->nr_of_vts_subp_streams;
      for (int t = 0; vts->vts_ptt_srpt && t < vts->vts_ptt_srpt->nr_of_srpts; ++t)
        ts.parts.push_back(vts->vts_ptt_srpt->title[t].nr_of_ptts);
      ts.menus = ReadMenus(vts);
      ifoClose(vts);
    }
  }
  DVDClose(dvd);
  return disc;
}

// A button as the navigation packs of a menu VOB carry it.
struct Button
{
  int domain = 0; // 0 the video manager, else the title set
  int pgc = 0;    // the menu program chain whose cells hold the pack
  int number = 0; // 1-based
  Command command{};
  bool operator<(const Button& o) const
  {
    return std::tie(domain, pgc, number, command) < std::tie(o.domain, o.pgc, o.number, o.command);
  }
};

int PgcOfSector(const MenuDomain& d, std::uint32_t sector)
{
  for (std::size_t p = 0; p < d.pgcs.size(); ++p)
    for (const auto& [first, last] : d.pgcs[p].sectors)
      if (sector >= first && sector <= last) return int(p) + 1;
  return 0;
}

// The distinct buttons of every navigation pack of a domain's menu VOB.
std::set<Button> ReadButtons(const std::string& videoTs, int domain, const MenuDomain& menus)
{
  std::set<Button> buttons;
  dvd_reader_t* dvd = OpenQuietly(videoTs);
  if (!dvd) return buttons;
  if (dvd_file_t* file = DVDOpenFile(dvd, domain, DVD_READ_MENU_VOBS)) {
    const ssize_t blocks = DVDFileSize(file);
    std::vector<unsigned char> chunk(std::size_t(DVD_VIDEO_LB_LEN) * 256);
    for (ssize_t at = 0; at < blocks; at += 256) {
      const int count = int(std::min<ssize_t>(256, blocks - at));
      if (DVDReadBlocks(file, int(at), std::size_t(count), chunk.data()) != count) break;
      for (int k = 0; k < count; ++k) {
        unsigned char* s = chunk.data() + std::size_t(k) * DVD_VIDEO_LB_LEN;
        const bool nav = s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA && s[0x26] == 0 &&
                         s[0x27] == 0 && s[0x28] == 1 && s[0x29] == 0xBF && s[0x2C] == 0;
        if (!nav) continue;
        pci_t pci{};
        navRead_PCI(&pci, s + 0x2D);
        if ((pci.hli.hl_gi.hli_ss & 3) == 0) continue;
        const int pgc = PgcOfSector(menus, std::uint32_t(at + k));
        for (int b = 0; b < pci.hli.hl_gi.btn_ns && b < 36; ++b)
          buttons.insert({domain, pgc, b + 1, Bytes(pci.hli.btnit[b].cmd)});
      }
    }
    DVDCloseFile(file);
  }
  DVDClose(dvd);
  return buttons;
}

// ---- a player that follows one button to where it comes to rest ----------------------------

std::string Hex(const Command& c)
{
  char s[24];
  std::snprintf(s, sizeof s, "%02x%02x%02x%02x%02x%02x%02x%02x", c[0], c[1], c[2], c[3], c[4], c[5], c[6],
                c[7]);
  return s;
}

std::string DomainName(int domain)
{
  return domain == 0 ? "video manager menus" : "menus of title set " + std::to_string(domain);
}

class Follow
{
public:
  Follow(const Disc& disc, std::vector<std::string>& problems, std::set<std::pair<int, int>>& parts,
         std::set<std::pair<int, int>>& audio, std::set<std::pair<int, int>>& subpictures,
         std::set<int>& titles)
      : disc_(disc), problems_(problems), parts_(parts), audio_(audio), subpictures_(subpictures),
        titles_(titles)
  {
  }

  // Presses a button: its command, then every program chain it leads through.
  void Press(const Button& b)
  {
    where_ = DomainName(b.domain) + ", PGC " + std::to_string(b.pgc) + ", button " +
             std::to_string(b.number) + " (" + Hex(b.command) + ")";
    domain_ = b.domain;
    pgc_ = b.pgc;
    g_.fill(0);
    Step s = Run({b.command});
    if (s.kind == Step::kNext) {
      Problem("does nothing");
      return;
    }
    for (int hops = 0; hops < 64; ++hops) {
      if (s.kind == Step::kRest) return;
      if (s.kind == Step::kTail) {
        s = EndOfPgc();
        continue;
      }
      // kEnter: a program chain of domain_ (set by the command).
      const MenuDomain* d = Menus(domain_);
      if (!d || s.target < 1 || s.target > int(d->pgcs.size())) {
        Problem("leads to PGC " + std::to_string(s.target) + " of the " + DomainName(domain_) +
                ", which has " + std::to_string(d ? d->pgcs.size() : 0));
        return;
      }
      pgc_ = s.target;
      const Pgc& p = d->pgcs[std::size_t(pgc_ - 1)];
      s = Run(p.pre);
      // A chain with cells shows them (a page or a still): the button has arrived.
      if (s.kind == Step::kNext && !p.sectors.empty()) return;
      if (s.kind == Step::kNext) s = EndOfPgc();
    }
    Problem("never comes to rest");
  }

private:
  struct Step
  {
    enum Kind
    {
      kNext,  // on to the next command
      kGoto,  // line `target` of the same list
      kEnter, // program chain `target` of domain_
      kTail,  // the post-commands of the current chain
      kRest,  // a title plays, a menu shows, the player stops
    } kind = kNext;
    int target = 0;
  };

  const MenuDomain* Menus(int domain) const
  {
    if (domain == 0) return &disc_.vmgm;
    auto it = disc_.sets.find(domain);
    return it == disc_.sets.end() ? nullptr : &it->second.menus;
  }
  const TitleSet* SetOf(int domain) const
  {
    auto it = disc_.sets.find(domain);
    return it == disc_.sets.end() ? nullptr : &it->second;
  }
  void Problem(const std::string& what) { problems_.push_back(where_ + ": " + what); }

  Step EndOfPgc()
  {
    const MenuDomain* d = Menus(domain_);
    if (!d || pgc_ < 1 || pgc_ > int(d->pgcs.size())) return {Step::kRest, 0};
    const Step s = Run(d->pgcs[std::size_t(pgc_ - 1)].post);
    return s.kind == Step::kNext ? Step{Step::kRest, 0} : s;
  }

  Step Run(const std::vector<Command>& list)
  {
    for (std::size_t i = 0, steps = 0; i < list.size() && steps < 1000; ++steps) {
      const Step s = Exec(list[i]);
      if (s.kind == Step::kGoto) {
        i = std::size_t(s.target > 0 ? s.target - 1 : 0);
        continue;
      }
      if (s.kind != Step::kNext) return s;
      ++i;
    }
    return {};
  }

  int Reg(int r) const
  {
    if (r & 0x80) return system_[std::size_t(r & 0x1F)];
    return g_[std::size_t(r & 0x0F)];
  }
  static int Word(std::uint8_t hi, std::uint8_t lo) { return hi << 8 | lo; }
  static bool Compare(int op, int a, int b)
  {
    switch (op) {
    case 1:
      return (a & b) != 0;
    case 2:
      return a == b;
    case 3:
      return a != b;
    case 4:
      return a >= b;
    case 5:
      return a > b;
    case 6:
      return a <= b;
    case 7:
      return a < b;
    default:
      return true;
    }
  }
  // The condition of a command, by where its kind keeps the operands.
  bool Holds(const Command& c) const
  {
    const int op = (c[1] >> 4) & 7;
    if (op == 0) return true;
    const int type = c[0] >> 5;
    const bool jump = type == 1 && (c[0] & 0x10);
    if (type == 0 || (type == 1 && !jump)) {
      const int b = (c[1] & 0x80) ? Word(c[4], c[5]) : Reg(c[5]);
      return Compare(op, Reg(c[3]), b);
    }
    if (type == 3) return Compare(op, Reg(c[2]), Reg(c[7]));
    return Compare(op, Reg(c[6]), Reg(c[7]));
  }

  Step Link(const Command& c)
  {
    switch (c[1] & 0x0F) {
    case 0:
      return {};
    case 1:
      if ((c[7] & 0x1F) == 0x0D) return {Step::kTail, 0};
      return {Step::kRest, 0}; // within the chain that plays
    case 4:
      return {Step::kEnter, Word(c[6], c[7]) & 0x7FFF};
    default:
      return {Step::kRest, 0}; // a program, part or cell of the chain that plays
    }
  }

  void Title(int title)
  {
    if (title < 1 || title > disc_.titles)
      Problem("plays title " + std::to_string(title) + " of " + std::to_string(disc_.titles));
    else
      titles_.insert(title);
  }
  void Part(int vtsTitle, int part)
  {
    const TitleSet* ts = SetOf(domain_);
    if (!ts || vtsTitle < 1 || vtsTitle > int(ts->parts.size())) {
      Problem("plays title " + std::to_string(vtsTitle) + " of the " + DomainName(domain_) +
              ", which has none");
      return;
    }
    if (part < 1 || part > ts->parts[std::size_t(vtsTitle - 1)]) {
      Problem("plays chapter " + std::to_string(part) + " of title " + std::to_string(vtsTitle) +
              ", which has " + std::to_string(ts->parts[std::size_t(vtsTitle - 1)]));
      return;
    }
    parts_.insert({domain_, part});
    if (auto it = disc_.title_of.find({domain_, vtsTitle}); it != disc_.title_of.end())
      titles_.insert(it->second);
  }
  void Menu(int domain, int id)
  {
    const MenuDomain* d = Menus(domain);
    if (!d || !d->entries.count(id))
      Problem("opens menu " + std::to_string(id) + " of the " + DomainName(domain) +
              ", which has no such entry");
  }

  Step Jump(const Command& c)
  {
    switch (c[1] & 0x0F) {
    case 1: // Exit
      return {Step::kRest, 0};
    case 2: // JumpTT
      Title(c[5] & 0x7F);
      return {Step::kRest, 0};
    case 3: // JumpVTS_TT
      Part(c[5] & 0x7F, 1);
      return {Step::kRest, 0};
    case 5: // JumpVTS_PTT
      Part(c[5] & 0x7F, Word(c[2] & 3, c[3]));
      return {Step::kRest, 0};
    case 6: // JumpSS
    case 8: // CallSS
      switch (c[5] >> 6) {
      case 1:
        Menu(0, c[5] & 0x0F);
        return {Step::kRest, 0};
      case 2:
        Menu((c[1] & 0x0F) == 6 ? c[4] : domain_, c[5] & 0x0F);
        return {Step::kRest, 0};
      case 3:
        domain_ = 0;
        return {Step::kEnter, Word(c[2], c[3]) & 0x7FFF};
      default:
        return {Step::kRest, 0}; // first play
      }
    default:
      Problem("jump command not understood");
      return {Step::kRest, 0};
    }
  }

  void Streams(const Command& c)
  {
    const TitleSet* ts = SetOf(domain_);
    if (!(c[0] & 0x10)) return; // from registers: not used by menus here
    if (c[3] & 0x80) {
      const int audio = c[3] & 0x7F;
      if (!ts || audio >= ts->audio)
        Problem("chooses audio stream " + std::to_string(audio + 1) + " of " +
                std::to_string(ts ? ts->audio : 0));
      else
        audio_.insert({domain_, audio});
    }
    if (c[4] & 0x80) {
      const int stream = c[4] & 0x3F;
      if (stream < 32 && (!ts || stream >= ts->subpictures))
        Problem("chooses sub-picture stream " + std::to_string(stream + 1) + " of " +
                std::to_string(ts ? ts->subpictures : 0));
      else if (stream < 32)
        subpictures_.insert({domain_, stream});
    }
  }

  void SetRegister(const Command& c)
  {
    const int dst = c[3] & 0x0F;
    const int v = (c[0] & 0x10) ? Word(c[4], c[5]) : Reg(c[5]);
    int& r = g_[std::size_t(dst)];
    switch (c[0] & 0x0F) {
    case 1:
      r = v;
      break;
    case 2:
      g_[std::size_t(c[5] & 0x0F)] = r, r = v;
      break;
    case 3:
      r = std::min(r + v, 0xFFFF);
      break;
    case 4:
      r = std::max(r - v, 0);
      break;
    case 5:
      r = std::min(r * v, 0xFFFF);
      break;
    case 6:
      r = v ? r / v : 0xFFFF;
      break;
    case 7:
      r = v ? r % v : 0;
      break;
    case 8:
      r = v ? 1 : 0;
      break;
    case 9:
      r &= v;
      break;
    case 10:
      r |= v;
      break;
    case 11:
      r ^= v;
      break;
    default:
      break;
    }
  }

  Step Exec(const Command& c)
  {
    const int type = c[0] >> 5;
    if (!Holds(c)) return {};
    switch (type) {
    case 0:
      switch (c[1] & 0x0F) {
      case 1:
        return {Step::kGoto, c[7]};
      case 2:
        return {Step::kRest, 0}; // Break
      default:
        return {};
      }
    case 1:
      return (c[0] & 0x10) ? Jump(c) : Link(c);
    case 2:
      if ((c[0] & 0x0F) == 1) Streams(c);
      return Link(c);
    case 3:
      SetRegister(c);
      return Link(c);
    default:
      Problem("command not understood");
      return {Step::kRest, 0};
    }
  }

  const Disc& disc_;
  std::vector<std::string>& problems_;
  // (title set, chapter of its title 1) a button plays, and the streams buttons choose.
  std::set<std::pair<int, int>>& parts_;
  std::set<std::pair<int, int>>& audio_;
  std::set<std::pair<int, int>>& subpictures_;
  std::set<int>& titles_; // titles of the disc that buttons play
  std::string where_;
  int domain_ = 0, pgc_ = 0;
  std::array<int, 16> g_{};
  // The player's own registers as a fresh player holds them: audio 0, sub-pictures off.
  std::array<int, 32> system_{0, 0, 62, 1, 0, 0, 0, 0, 1};
};

// What a disc's buttons lead to that is not on it; and the chapters they play, by title set.
struct ButtonReport
{
  std::vector<std::string> problems;
  std::set<std::pair<int, int>> parts, audio, subpictures; // (title set, number from 1 or 0)
  std::set<int> titles;
  int buttons = 0;
};

ButtonReport PressEveryButton(const std::string& videoTs, const Disc& disc)
{
  ButtonReport r;
  Follow player(disc, r.problems, r.parts, r.audio, r.subpictures, r.titles);
  std::vector<std::pair<int, const MenuDomain*>> domains = {{0, &disc.vmgm}};
  for (const auto& [n, ts] : disc.sets)
    domains.emplace_back(n, &ts.menus);
  for (const auto& [n, menus] : domains) {
    if (menus->pgcs.empty()) continue;
    for (const Button& b : ReadButtons(videoTs, n, *menus)) {
      ++r.buttons;
      player.Press(b);
    }
  }
  return r;
}

// ---- the discs ------------------------------------------------------------------------------

struct Standard
{
  const char* name;
  const char* rate;
};
constexpr Standard kPal{"pal", "25"}, kNtsc{"ntsc", "30000/1001"};

std::string Picture(const Standard& s, bool wide, int seconds)
{
  return "-f lavfi -i testsrc2=size=" + std::string(wide ? "426x240" : "320x240") + ":rate=" + s.rate +
         ":duration=" + std::to_string(seconds) + " ";
}

std::string Subtitles()
{
  std::ostringstream srt;
  for (int i = 0; i < 20; ++i)
    srt << i + 1 << "\n00:00:" << (i * 2 < 10 ? "0" : "") << i * 2
        << ",500 --> 00:00:" << (i * 2 < 9 ? "0" : "") << i * 2 + 1 << ",500\nLine " << i + 1 << "\n\n";
  return MakeTextFile(MediaDir(), "menu_targets.srt", srt.str());
}

// 45 s with one sound and one subtitle stream: with a chapter every 15 s, the fourth chapter
// point is the title's very end.
std::string EndSource(const Standard& s, bool wide)
{
  const std::string name = std::string("menu_targets_end_") + s.name + (wide ? "_169" : "_43") + ".mkv";
  return MakeMediaFile(MediaDir(), name,
                       Picture(s, wide, 45) +
                           "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=45 -i '" + Subtitles() +
                           "' -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                           "-c:s srt -metadata:s:s:0 language=eng");
}

// 10 s of pictures alone: shorter than one chapter period, no sound, no subtitles.
std::string ShortSource(const Standard& s, bool wide)
{
  const std::string name = std::string("menu_targets_short_") + s.name + (wide ? "_169" : "_43") + ".mp4";
  return MakeMediaFile(MediaDir(), name,
                       Picture(s, wide, 10) + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// 52 s with eight sound and eight subtitle streams, for 99 chapters.
std::string ManySource(const Standard& s, bool wide)
{
  std::string inputs = Picture(s, wide, 52), maps = "-map 0 ";
  for (int a = 0; a < 8; ++a) {
    inputs +=
        "-f lavfi -i sine=frequency=" + std::to_string(300 + 100 * a) + ":sample_rate=48000:duration=52 ";
    maps += "-map " + std::to_string(a + 1) + " ";
  }
  inputs += "-i '" + Subtitles() + "' ";
  static const char* const kLanguages[8] = {"eng", "fre", "ger", "spa", "ita", "dut", "por", "swe"};
  std::string languages;
  for (int k = 0; k < 8; ++k) {
    maps += "-map 9 ";
    languages += "-metadata:s:s:" + std::to_string(k) + " language=" + kLanguages[k] + " ";
  }
  const std::string name = std::string("menu_targets_many_") + s.name + (wide ? "_169" : "_43") + ".mkv";
  return MakeMediaFile(
      MediaDir(), name,
      inputs + maps + "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1 -c:s srt " + languages);
}

// 99 chapters 0.52 s apart (a little more than a group of pictures, so that each one opens on
// its own key frame), each chapter picture recorded for a moment only.
void NinetyNineChapters(TMainJob& job, Tinput_titleset& ts)
{
  for (int k = 1; k < 99; ++k)
    ts.Chapters.Add_New_Chapter(std::int64_t(k) * 520'000);
  ASSERT_EQ(ts.Chapters.Count(), 99);
  DressTitlesetMenus(ts, job.Project().menu_template, job.Settings());
  for (int k = 0; k < ts.Chapters.Count(); ++k) {
    Tchapter* c = ts.Chapters.Chapter(k);
    c->time_slices.Build_time_slices(c->start_pts(), 200'000, 1, 0);
  }
}

struct DiscCase
{
  const char* template_name;
  Standard standard;
};

void PrintTo(const DiscCase& c, std::ostream* os)
{
  *os << c.template_name << ", " << c.standard.name;
}

class MenuTargets : public ::testing::TestWithParam<DiscCase>
{
protected:
  static void SetUpTestSuite() { InitFFmpegLibraries(true, true); }
};

// Every button leads to something on the disc, and the chapter menus of each title set offer
// every chapter its title holds: a chapter point the title ended before gets no button.
TEST_P(MenuTargets, EveryButtonLeadsToSomethingOnTheDisc)
{
  const DiscCase& c = GetParam();
  const bool pal = std::string(c.standard.name) == "pal";
  // PAL: 4:3 for the chapter at the end, 16:9 for the 99 chapters; NTSC the other way round.
  const std::vector<std::string> sources = {EndSource(c.standard, !pal), ShortSource(c.standard, pal),
                                            ManySource(c.standard, pal)};
  for (const auto& s : sources)
    ASSERT_FALSE(s.empty());

  MemorySettingsStore store;
  PlatformKeyValueStore keys(store);
  TRunSettings settings(fs::path(QV_PROGRAM).parent_path().string(), keys);
  TLumveroSettings& s = settings.Settings();
  s.SetDefaults();
  s.menu_template_name = c.template_name;
  s.Burn_On_Dvd = false;
  s.Enc_target_size = kTestTargetMb;
  s.SetChap_Duration_Ms(15000);
  s.Chap_dont_insert_in_small_segments = false;
  s.SetGen_Workingfolder(TestFolder("work").string());
  TBatchPrompt prompt{true};
  TMainJobServices services;
  services.prompt = &prompt;
  services.use_bus = false;
  services.templates_folder = (fs::path(QV_PROGRAM).parent_path() / "templates").string();

  TMainJob job(settings, services);
  ASSERT_EQ(job.AddFiles(sources), 3);
  ASSERT_EQ(job.Project().Count(), 3);
  ASSERT_FALSE(job.Project().menu_template.Empty()) << "template " << c.template_name << " not taken";
  // The project orders its title sets by itself: find each source's.
  std::vector<int> kindOf; // per title set: index into sources
  for (int n = 0; n < job.Project().Count(); ++n) {
    const std::string file = job.Project().Segment(n)->FileSet.Files(0)->file_name;
    kindOf.push_back(int(std::find(sources.begin(), sources.end(), file) - sources.begin()));
    ASSERT_LT(kindOf.back(), 3) << file;
  }
  for (int n = 0; n < 3; ++n)
    if (kindOf[std::size_t(n)] == 2) NinetyNineChapters(job, *job.Project().Segment(n));
  LogCapture log;
  ASSERT_TRUE(job.Convert());
  ASSERT_EQ(job.OperationStatus(), OPS_SUCCESS);
  const std::string videoTs = job.DvdFolder() + "/VIDEO_TS";
  // The chapter point at the very end is named in the log, with why it is not on the disc.
  const int endSet = int(std::find(kindOf.begin(), kindOf.end(), 0) - kindOf.begin()) + 1;
  EXPECT_EQ(log.count_containing(
                "Titleset " + std::to_string(endSet) +
                ": chapter 4 at 00:00:45.000 is not on the disc: a chapter starts at a key picture"),
            1);
  EXPECT_EQ(log.count_containing("is not on the disc"), 1);

  const Disc disc = ReadDisc(videoTs);
  ASSERT_TRUE(disc.opened);
  ASSERT_EQ(disc.sets.size(), 3u);
  const ButtonReport r = PressEveryButton(videoTs, disc);
  EXPECT_GT(r.buttons, 0);
  std::string problems;
  for (const auto& p : r.problems)
    problems += p + "\n";
  EXPECT_TRUE(r.problems.empty()) << problems;
  // The title menu, or each title set's own menus, play every title.
  for (int t = 1; t <= disc.titles; ++t)
    EXPECT_TRUE(r.titles.count(t)) << "no button plays title " << t;

  // The title sets as they are meant: 3, 1 and 99 chapters; 1, 0 and 8 streams of each kind.
  const int wantParts[] = {3, 1, 99}, wantStreams[] = {1, 0, 8};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("title set " + std::to_string(n));
    const TitleSet& ts = disc.sets.at(n);
    const int kind = kindOf[std::size_t(n - 1)];
    ASSERT_EQ(ts.parts.size(), 1u);
    EXPECT_EQ(ts.parts[0], wantParts[kind]);
    EXPECT_EQ(ts.audio, wantStreams[kind]);
    EXPECT_EQ(ts.subpictures, wantStreams[kind]);
    // Each chapter after the first has a button of its own (the first one is where the title
    // starts, which a play button may stand for).
    for (int part = 2; part <= ts.parts[0]; ++part)
      EXPECT_TRUE(r.parts.count({n, part})) << "no button plays chapter " << part;
    // And so has each audio stream when there is a choice, and each sub-picture stream.
    for (int a = 0; a < ts.audio && ts.audio > 1; ++a)
      EXPECT_TRUE(r.audio.count({n, a})) << "no button chooses audio stream " << a + 1;
    for (int k = 0; k < ts.subpictures; ++k)
      EXPECT_TRUE(r.subpictures.count({n, k})) << "no button shows sub-picture stream " << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, MenuTargets,
                         ::testing::Values(DiscCase{"Black Mirror", kPal}, DiscCase{"Black Mirror", kNtsc},
                                           DiscCase{"Motion Reel", kPal}, DiscCase{"Motion Reel", kNtsc},
                                           DiscCase{"Title Gallery", kPal}, DiscCase{"Title Gallery", kNtsc},
                                           DiscCase{"Plain Text", kPal}, DiscCase{"Plain Text", kNtsc}),
                         [](const auto& info) {
                           std::string n =
                               std::string(info.param.template_name) + "_" + info.param.standard.name;
                           std::erase(n, ' ');
                           return n;
                         });

} // namespace
} // namespace qv::test
