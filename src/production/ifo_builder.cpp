/*
 * Writes the DVD's IFO and BUP files from multiplexed title sets, menu title sets and menu page
 * models, held in two slot tables by title set number. Build_IFO does the title sets first,
 * because the video manager needs their finished IFOs and the VOB sizes on disc to place them. The
 * PGC command lists written here work as one program through shared registers: g3 marks a title as
 * started, g4 holds the title index, and g0 decides whether a menu page plays its intro. Command
 * counts are reserved first and must match the lists written later.
 */
#include "production/ifo_builder.h"

#include "dvdvideo/nav_command.h"
#include "foundation/log.h"
#include "picture/bitmap32.h"
#include "project/menu_scene.h"
#include "project/xml_storage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t PageUops = 0x000C03C0;
// Set in a register operand, this bit selects a system register instead of a general one: SPRM | 1
// is the current audio stream, SPRM | 2 the sub-picture stream and SPRM | 8 the highlighted
// button.
constexpr std::uint8_t SPRM = 0x80;

using Cmds = std::vector<TNavCommand>;

TNavCommand make(void (*f)(TNavCommand&))
{
  TNavCommand c{};
  f(c);
  return c;
}

template <typename F> TNavCommand cmd(F&& f)
{
  TNavCommand c{};
  f(c);
  return c;
}

TNavCommand nop()
{
  return make(CmdNop);
}

TNavCommand setValue(std::uint8_t reg, std::uint16_t v)
{
  return cmd([&](TNavCommand& c) { CmdSetRegValue(c, v, reg, SET_MOV); });
}

// The target line counts from 1 within the same command list, so the entry at vector index i is
// line i + 1. Inserting or dropping a command shifts the targets behind it.
TNavCommand gotoIf(std::uint8_t line, std::uint8_t reg, std::uint8_t op, std::uint16_t v)
{
  return cmd([&](TNavCommand& c) { CmdGotoIf(c, line, reg, op, v); });
}

TNavCommand linkPgcIf(std::uint16_t pgcn, std::uint8_t reg, std::uint8_t op, std::uint16_t v)
{
  return cmd([&](TNavCommand& c) { CmdLinkPgcIfValue(c, pgcn, reg, op, v); });
}

TNavCommand linkPgc(std::uint16_t pgcn)
{
  return cmd([&](TNavCommand& c) { CmdLinkPgc(c, pgcn); });
}

TNavCommand jumpTitleMenu()
{
  return cmd([&](TNavCommand& c) { CmdJumpVmgmTitleMenu(c); });
}

TNavCommand jumpVmgmPgc(std::uint16_t pgcn)
{
  return cmd([&](TNavCommand& c) { CmdJumpVmgmPgc(c, pgcn); });
}

// Plays every title from the first through the video manager's play-all program (once or
// looping, kept in GPRM 1).
Cmds playAll(bool loop)
{
  // Register 2 makes titles chain to the next one and register 4 starts the chain at the first
  // title; PGC 2 of the video manager then dispatches on register 4.
  return {setValue(1, loop ? 1 : 0), setValue(2, 1), setValue(4, 0), setValue(5, 1), jumpVmgmPgc(2)};
}

TNavCommand jumpRootMenu(std::uint8_t vts = 1)
{
  return cmd([&](TNavCommand& c) { CmdJumpVtsmMenu(c, vts, 1, MENU_ROOT); });
}

TNavCommand jumpVtsTitle1()
{
  return cmd([&](TNavCommand& c) { CmdJumpVtsTitle(c, 1); });
}

TNavCommand jumpPart(int part)
{
  return cmd([&](TNavCommand& c) { CmdJumpVtsPart(c, static_cast<std::uint16_t>(part), 1); });
}

// What an outro of a title set's menu does when it ends.
TNavCommand partEnd(const TInternal_PGC& g)
{
  switch (g.Action) {
  case PGCA_JUMPTOROOT:
    return jumpRootMenu();
  case PGCA_JUMPTOTITLEMENU:
    return jumpTitleMenu();
  case PGCA_LINKPGC:
    return linkPgc(static_cast<std::uint16_t>(g.Linked_PGC_Number));
  case PGCA_LINKCHAPTER:
    return jumpPart(g.Linked_PGC_Number);
  default:
    return nop();
  }
}

TNavCommand highlight(int button)
{
  // The highlight register keeps the button number in its upper six bits, hence the factor 1024:
  // button 3 is stored as 3072.
  return cmd([&](TNavCommand& c) { CmdSetButtonValue(c, static_cast<std::uint16_t>(button * 1024)); });
}

// Writes a command list into a PGC whose command table was laid out for at least as many.
void putCommands(TPGC_Table& pgc, const Cmds& pre, const Cmds& post, const Cmds& cell = {})
{
  // A PGC laid out with no commands has no table to write into.
  if (pgc.OffsetToCommand() == 0) return;
  // The three counts go in before the commands: the lists lie one behind another in the table, so
  // where a post or cell command belongs depends on the counts ahead of it.
  pgc.SetCtNumberOfPreCommands(static_cast<std::uint16_t>(pre.size()));
  pgc.SetCtNumberOfPostCommands(static_cast<std::uint16_t>(post.size()));
  pgc.SetCtNumberOfCellCommands(static_cast<std::uint16_t>(cell.size()));
  for (std::size_t i = 0; i < pre.size(); ++i)
    pgc.SetCtPreCommands(static_cast<int>(i), pre[i]);
  for (std::size_t i = 0; i < post.size(); ++i)
    pgc.SetCtPostCommands(static_cast<int>(i), post[i]);
  for (std::size_t i = 0; i < cell.size(); ++i)
    pgc.SetCtCellCommands(static_cast<int>(i), cell[i]);
}

std::uint8_t u8(int v)
{
  // Clamps rather than wraps: 300 becomes 255 and -1 becomes 0.
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

std::int64_t fileSectors(const std::string& path)
{
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  // A missing file counts as 0 sectors, which lets callers probe VOB parts that may not exist.
  return ec ? 0 : static_cast<std::int64_t>(n / 2048);
}

std::string vtsName(const std::string& dir, int ts, int part, const char* ext)
{
  char name[32];
  // Title set 3, part 1 gives VTS_03_1.VOB; part 0 is the menu VOB. The directory must already end
  // in a slash, as folder() returns it.
  std::snprintf(name, sizeof name, "VTS_%.2d_%d.%s", ts, part, ext);
  return dir + name;
}

// Sectors a title set takes on disc: its IFO, menu VOB, title VOBs and backup IFO.
std::int64_t domainSectors(const TIfo& ifo, const std::string& dir, int ts)
{
  // The last sector number plus one is the IFO's length, doubled for the backup copy. The loop
  // then adds parts 0 to 9 by their size on disc, so the VOBs must be written before this is
  // called.
  std::int64_t n = 2 * (std::int64_t(ifo.LastIfoSector()) + 1);
  for (int part = 0; part < 10; ++part)
    n += fileSectors(vtsName(dir, ts, part, "VOB"));
  return n;
}

std::vector<std::pair<std::uint16_t, std::uint8_t>> cellsOf(const TInternal_PGC& p)
{
  std::vector<std::pair<std::uint16_t, std::uint8_t>> cells;
  for (auto& c : p.cells)
    cells.emplace_back(c.vob, c.cell);
  return cells;
}

// A page part plays as one program; an outro-less outro has no cell to start one at.
bool isPagePart(const TInternal_PGC& p)
{
  return p.Menu_Part != MNUP_NONE && !p.cells.empty();
}

bool isIntroOrMain(const TInternal_PGC& p)
{
  return p.Menu_Part == MNUP_INTRO || p.Menu_Part == MNUP_MAIN;
}

int pagePgcNumber(const TMenu_Scene* page, EMenuPart part)
{
  return page ? page->PGC_List.Get_PGC_Number(part) : 0;
}

// Every page PGC of a page model, in page order.
struct PagePgc
{
  const TMenu_Scene* page;
  const TInternal_PGC* pgc;
};

std::vector<PagePgc> allPagePgcs(const TMenu_Scenes& pages)
{
  std::vector<PagePgc> out;
  for (int i = 0; i < pages.Count(); ++i) {
    auto* page = pages.scenes(i);
    for (int k = 0; k < page->PGC_List.Count(); ++k)
      out.push_back({page, page->PGC_List.PGC(k)});
  }
  return out;
}

// The intro PGC of a page when it has one, else its main PGC.
int pageEntryPgc(const TMenu_Scene* page)
{
  int n = pagePgcNumber(page, MNUP_INTRO);
  return n > 0 ? n : pagePgcNumber(page, MNUP_MAIN);
}

} // namespace

// ---- slots ----

tmux_titleset* TAdvanced_IFO_Builder::provide_titleset(int tsIndex, bool menu)
{
  // Slot 0 is the video manager's menu and has no title side, so a title request for it yields
  // null. Other valid slots are created on first use.
  if (tsIndex < 0 || tsIndex > MaxTitleSets || (!menu && tsIndex == 0)) return nullptr;
  auto& slot = menu ? Fmenu_ts_table[std::size_t(tsIndex)] : Ftitle_ts_table[std::size_t(tsIndex)];
  if (!slot) {
    slot = std::make_unique<tmux_titleset>();
    slot->titleset_number = static_cast<std::uint8_t>(tsIndex);
  }
  return slot.get();
}

tmux_titleset* TAdvanced_IFO_Builder::menu_titleset(int tsIndex) const
{
  return tsIndex >= 0 && tsIndex <= MaxTitleSets ? Fmenu_ts_table[std::size_t(tsIndex)].get() : nullptr;
}

tmux_titleset* TAdvanced_IFO_Builder::title_titleset(int tsIndex) const
{
  return tsIndex >= 1 && tsIndex <= MaxTitleSets ? Ftitle_ts_table[std::size_t(tsIndex)].get() : nullptr;
}

void TAdvanced_IFO_Builder::remove_titleset(int tsIndex)
{
  if (tsIndex < 1 || tsIndex > MaxTitleSets) return;
  // Clears the title and menu slots but moves no later ones down. Build_IFO wants numbers without
  // gaps, so the caller has to close the hole.
  Ftitle_ts_table[std::size_t(tsIndex)].reset();
  Fmenu_ts_table[std::size_t(tsIndex)].reset();
}

void TAdvanced_IFO_Builder::set_page_model(int tsIndex, const TMenu_Scenes* pages)
{
  // Clearing the model of a slot that does not exist must not create the slot, or the title set
  // would appear to have a menu.
  if (!pages && !menu_titleset(tsIndex)) return;
  if (tmux_titleset* m = provide_titleset(tsIndex, true)) m->set_menu_pages(pages);
}

const TMenu_Scenes* TAdvanced_IFO_Builder::page_model(int tsIndex) const
{
  const tmux_titleset* m = menu_titleset(tsIndex);
  return m ? m->menu_pages() : nullptr;
}

int TAdvanced_IFO_Builder::TitleSet_Count() const
{
  // Starts behind entry 0, which can hold no title set.
  return static_cast<int>(std::count_if(Ftitle_ts_table.begin() + 1, Ftitle_ts_table.end(),
                                        [](const auto& t) { return t != nullptr; }));
}

int TAdvanced_IFO_Builder::First_Titleset() const
{
  for (int i = 1; i <= MaxTitleSets; ++i)
    if (Ftitle_ts_table[std::size_t(i)]) return i;
  return 0;
}

const TIfo* TAdvanced_IFO_Builder::VtsIfo(int tsNumber) const
{
  if (tsNumber < 1 || tsNumber > static_cast<int>(IFO_Table.size())) return nullptr;
  return IFO_Table[std::size_t(tsNumber - 1)].get();
}

void TAdvanced_IFO_Builder::Clear()
{
  // Only built IFOs and slots go; the path and the playback flags keep their values.
  IFO_Table.clear();
  VMG_IFO.reset();
  for (auto& t : Fmenu_ts_table)
    t.reset();
  for (auto& t : Ftitle_ts_table)
    t.reset();
}

std::string TAdvanced_IFO_Builder::folder() const
{
  std::string dir = IFO_Path;
  // An empty path stays empty, so files then land in the current directory instead of the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

void TAdvanced_IFO_Builder::saveIfo(TIfo& ifo, int ts)
{
  std::string dir = folder();
  ifo.SaveToFile(dir + DvdIfoName(ts));
  ifo.SaveToFile(dir + DvdIfoName(ts, "BUP"));
}

// ---- settings file ----

bool TAdvanced_IFO_Builder::Save_TS(const std::string& fileName) const
{
  std::error_code ec;
  auto parent = fs::path(fileName).parent_path();
  // The result of creating the directory is not used, since it may exist already; whether a
  // directory is there afterwards decides.
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (!fs::is_directory(parent)) return false;
  }
  XmlStorage x("QuivandaDVD");
  x.WriteText("DVD\\IFO_Path", IFO_Path);
  x.WriteBoolValue("DVD\\Link_Title", Link_Title);
  x.WriteBoolValue("DVD\\Loop_Playback", Loop_Playback);
  x.WriteBoolValue("DVD\\Auto_Play", Auto_Play);
  x.WriteBoolValue("DVD\\Direct_play_titles", Direct_play_titles);
  x.WriteBoolValue("DVD\\Title_Menu_After_Playback", Title_Menu_After_Playback);
  return x.SaveToFile(fileName);
}

bool TAdvanced_IFO_Builder::Load_TS(const std::string& fileName)
{
  if (!fs::exists(fileName)) return false;
  XmlStorage x("QuivandaDVD");
  if (!x.LoadFromFile(fileName)) return false;
  if (auto v = x.ReadText("DVD\\IFO_Path")) IFO_Path = *v;
  // A key absent from the file leaves its field at the present value, so an older or partial file
  // changes only what it names.
  auto flag = [&](const char* name, bool& field) {
    if (auto v = x.ReadBoolValue(std::string("DVD\\") + name)) field = *v;
  };
  flag("Link_Title", Link_Title);
  flag("Loop_Playback", Loop_Playback);
  flag("Auto_Play", Auto_Play);
  flag("Direct_play_titles", Direct_play_titles);
  flag("Title_Menu_After_Playback", Title_Menu_After_Playback);
  return true;
}

void TAdvanced_IFO_Builder::AssignTo(TAdvanced_IFO_Builder& dest) const
{
  // Copies the settings alone; title sets, page models and built IFOs stay with their owner.
  if (&dest == this) return;
  dest.IFO_Path = IFO_Path;
  dest.Link_Title = Link_Title;
  dest.Loop_Playback = Loop_Playback;
  dest.Auto_Play = Auto_Play;
  dest.Direct_play_titles = Direct_play_titles;
  dest.Title_Menu_After_Playback = Title_Menu_After_Playback;
}

// ---- the build ----

bool TAdvanced_IFO_Builder::Build_IFO()
{
  IFO_Table.clear();
  IFO_Table.resize(std::size_t(TitleSet_Count()));
  // A menu slot without a single cell has nothing to show. Dropping it here, page model included,
  // sends its title set down the path without menus below.
  for (auto& m : Fmenu_ts_table)
    if (m && (m->vob_list.empty() || m->vob_list.front()->cell_list.empty())) m.reset();

  for (int ts = 1; ts <= MaxTitleSets; ++ts) {
    if (!Ftitle_ts_table[std::size_t(ts)]) continue;
    // The table is sized by the number of title sets, not by the highest slot. With slots 1 and 3
    // filled it has two entries, so title set 3 is logged and left out.
    if (ts > static_cast<int>(IFO_Table.size())) {
      // Title slots must be numbered 1..N without gaps.
      LogAddFmt(LK_ERROR, "Title set %d is outside the numbered title sets", {ts});
      continue;
    }
    if (Fmenu_ts_table[std::size_t(ts)])
      Build_VTS_With_Menu(ts);
    else
      Build_VTS(ts);
  }
  // Runs after all title sets, as the title table, the attributes and the start sectors are read
  // from IFO_Table.
  if (Fmenu_ts_table[0])
    Build_VMG_With_Menu();
  else
    Build_VMG();
  return true;
}

void TAdvanced_IFO_Builder::placeholderMenu(int tsIndex)
{
  // The menu borrows its TV standard and display mode from its own titles, and the video manager's
  // menu, index 0, from the first title set there is.
  tmux_titleset* titles = tsIndex ? title_titleset(tsIndex) : title_titleset(First_Titleset());
  tmux_titleset* menu = provide_titleset(tsIndex, true);
  if (titles) {
    menu->set_Pal(titles->Pal());
    menu->display_mode = titles->display_mode;
  }
  std::string dir = folder();
  menu->set_path(dir);
  // Without an encoder the slot exists but has no cells, and the callers then leave the menu VOB
  // and its tables out of the IFO.
  if (!PlaceholderEncoder) return;

  Bitmap32 picture(720, 576);
  // The seed depends only on the title set number, so repeated builds give the same noise picture.
  std::mt19937 rng(static_cast<std::uint32_t>(0x5EED + tsIndex));
  for (int y = 0; y < picture.Height(); ++y) {
    auto* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x)
      row[x] = 0xFF000000u | (rng() & 0xFFFFFFu);
  }
  std::string vob = tsIndex ? vtsName(dir, tsIndex, 0, "VOB") : dir + "VIDEO_TS.VOB";
  if (!PlaceholderEncoder(*menu, picture, vob))
    LogAddFmt(LK_WARNING, "The placeholder menu \"%s\" could not be encoded", {vob});
}

void TAdvanced_IFO_Builder::buildTitleDomain(int ts, bool withMenus, TVTS_PTT_SRPT_Table& ptt,
                                             TTitle_Program_Chain_Table& pgci, TTime_Map& tmap,
                                             TCell_Address_Table& cadt, TVOBU_Address_Map& vobus)
{
  tmux_titleset& t = *title_titleset(ts);
  t.Build_VOBU_ADMAP_TABLE(vobus);
  t.Build_CELL_ADRESS_TABLE(cadt);
  t.Build_TIME_MAP(tmap, 3);
  // The reserve matches the lists below: four pre commands and six common post commands, plus
  // three with menus (13) or one without (11).
  TPGC_Table* pgc = t.Build_PGC(pgci, ptt, withMenus ? 13 : 11, nullptr);
  if (!pgc) return;

  Cmds pre{gotoIf(3, 3, CMP_NE, 0)};
  if (t.default_audio || t.default_subtitle)
    pre.push_back(cmd([&](TNavCommand& c) {
      CmdSetStreams(c, t.default_audio != 0, t.default_subtitle != 0, false, u8(t.default_audio - 1),
                    u8((t.default_subtitle - 1) | 0x40), 0);
    }));
  else
    pre.push_back(nop());
  // Marks the title as started. The next command stores the zero-based title index in register 4,
  // so title set 2 stores 1.
  pre.push_back(setValue(3, 1));
  pre.push_back(setValue(4, static_cast<std::uint16_t>(t.titleset_number - 1)));

  Cmds post{setValue(3, 0),          setValue(4, t.titleset_number),
            gotoIf(5, 2, CMP_EQ, 0), cmd([](TNavCommand& c) { CmdCallVmgmPgc(c, 2, 1); }),
            gotoIf(7, 1, CMP_EQ, 0), jumpVtsTitle1()};
  if (withMenus) {
    post.push_back(gotoIf(9, 8, CMP_EQ, 0));
    post.push_back(cmd([](TNavCommand& c) { CmdCallVmgmTitleMenu(c, 1); }));
    post.push_back(cmd([](TNavCommand& c) { CmdCallVtsmMenu(c, MENU_ROOT, 1); }));
  } else {
    post.push_back(cmd([](TNavCommand& c) { CmdCallVmgmTitleMenu(c, 1); }));
  }
  putCommands(*pgc, pre, post);
}

void TAdvanced_IFO_Builder::finishVts(int ts, TVTS_PTT_SRPT_Table& ptt, TTitle_Program_Chain_Table& pgci,
                                      TTime_Map& tmap, TCell_Address_Table& cadt, TVOBU_Address_Map& vobus,
                                      TMenu_Program_Chain_Table& menus, bool placeholder)
{
  tmux_titleset& t = *title_titleset(ts);
  tmux_titleset* m = menu_titleset(ts);
  // The same test governs tables, start sector and length, so an IFO without a menu VOB carries no
  // trace of one.
  bool menuVob = m && !m->vob_list.empty() && !m->vob_list.front()->cell_list.empty();
  TCell_Address_Table mcadt;
  TVOBU_Address_Map mvobus;
  if (menuVob) {
    m->Build_CELL_ADRESS_TABLE(mcadt);
    m->Build_VOBU_ADMAP_TABLE(mvobus);
  }
  auto ifo = std::make_unique<TIfo>();
  ifo->AllocVTSFromMultiTables(&ptt, &pgci, &menus, &tmap, menuVob ? &mcadt : nullptr,
                               menuVob ? &mvobus : nullptr, &cadt, &vobus);
  ifo->SetFps(t.frame_rate());
  // Sectors run IFO, menu VOB, title VOBs, backup. With a last IFO sector of 9, a 500-sector menu
  // and 100,000 title sectors, the menu starts at 10, the titles at 510, and the last sector is 10
  // + 500 + 100,000 + 9 = 100,519.
  std::uint32_t menuStart = ifo->LastIfoSector() + 1;
  std::uint32_t menuSectors = menuVob ? m->ending_lba : 0;
  ifo->SetStartSectorOfMenuVob(menuVob ? menuStart : 0);
  ifo->SetStartSectorOfTitleVob(menuStart + menuSectors);
  ifo->SetLastSector(menuStart + menuSectors + t.ending_lba + ifo->LastIfoSector());
  if (m) m->Build_Video_Attributes(ifo->VTSM_VOBS_Attributes(), placeholder, placeholder);
  t.Build_Video_Attributes(ifo->VTS_VOBS_Attributes(), false, false);
  saveIfo(*ifo, ts);
  // Kept after saving, since the video manager reads its attributes and its length.
  IFO_Table[std::size_t(ts - 1)] = std::move(ifo);
}

void TAdvanced_IFO_Builder::Build_VTS(int ts)
{
  placeholderMenu(ts);
  TVTS_PTT_SRPT_Table ptt;
  TTitle_Program_Chain_Table pgci;
  TTime_Map tmap;
  TCell_Address_Table cadt;
  TVOBU_Address_Map vobus;
  buildTitleDomain(ts, false, ptt, pgci, tmap, cadt, vobus);

  TMenu_Program_Chain_Table menus;
  menus.SetFps(title_titleset(ts)->frame_rate());
  // One language unit with one PGC that has no programs or cells, only room for the four commands
  // written below.
  menus.AllocFor(1, {1}, {0}, {0}, {4});
  menus.SetMenuExistence(0, 0x80);
  menus.SetVTSM_PGC_Category_menu_mask(0, 0, 0x83);
  TPGC_Table& root = *menus.PGC_Tables(0);
  root.SetPUOPs(0);
  root.SetPlaybackTime(0);
  putCommands(root, {gotoIf(4, 3, CMP_EQ, 0), setValue(3, 0), jumpTitleMenu(), jumpVtsTitle1()}, {});
  finishVts(ts, ptt, pgci, tmap, cadt, vobus, menus, true);
}

void TAdvanced_IFO_Builder::Build_VTS_With_Menu(int ts)
{
  tmux_titleset& m = *menu_titleset(ts);
  const TMenu_Scenes* pages = page_model(ts);
  bool placeholder = m.nb_frames == 0 || !pages;
  // Refills the same slot, so the reference m stays valid.
  if (m.nb_frames == 0) placeholderMenu(ts);

  TVTS_PTT_SRPT_Table ptt;
  TTitle_Program_Chain_Table pgci;
  TTime_Map tmap;
  TCell_Address_Table cadt;
  TVOBU_Address_Map vobus;
  buildTitleDomain(ts, true, ptt, pgci, tmap, cadt, vobus);

  // Stands in when there is no page model, so the counts and lookups below need no null checks. It
  // must be declared in this scope because model refers to it.
  const TMenu_Scenes empty;
  const TMenu_Scenes& model = pages ? *pages : empty;
  bool audioPgc = model.aud_settings_PGC > 0;
  bool sttPgc = model.stt_settings_PGC > 0;
  const TMenu_Scene* chapterPage =
      model.IndexOfPage(MNUS_CHAPTER, 0) > 0 ? model.get_page(MNUS_CHAPTER, 0) : nullptr;
  auto pagePgcs = allPagePgcs(model);

  int A = model.Getbutton_count(ML_SET_AUD);
  int S = model.Getbutton_count(ML_SET_STT);
  int P = model.getMenu_pages_count(MNUS_SETTINGS);

  // Menu layout: PGC numbers, categories and shapes.
  int count = 2 + (audioPgc ? 1 : 0) + (sttPgc ? 1 : 0);
  int pageCount = 0;
  for (auto& pp : pagePgcs)
    pageCount = std::max(pageCount, pp.pgc->PGC_Number);
  count = std::max(count, pageCount);
  std::vector<std::uint8_t> programs(std::size_t(count), 0), cells(std::size_t(count), 0),
      commands(std::size_t(count), 0), category(std::size_t(count), 0);
  commands[0] = 2;
  commands[1] = 4;
  category[0] = 0x83;
  int audioNumber = audioPgc ? 3 : 0;
  int sttNumber = sttPgc ? (audioPgc ? 4 : 3) : 0;
  // Every advertised menu gets its entry PGC, so the remote's menu keys reach it.
  if (audioNumber) {
    // One register copy, two commands for each audio button, two for each settings page and three
    // more, one of which highlights the first button when no stream matches.
    commands[std::size_t(audioNumber - 1)] = u8(2 * A + 2 * P + 4);
    category[std::size_t(audioNumber - 1)] = 0x80 | MENU_AUDIO;
  }
  if (sttNumber) {
    commands[std::size_t(sttNumber - 1)] = u8(2 * S + 2 * P + 4);
    category[std::size_t(sttNumber - 1)] = 0x80 | MENU_SUBPICTURE;
  }
  int chapterEntry = chapterPage ? pageEntryPgc(chapterPage) : 0;
  for (auto& pp : pagePgcs) {
    // The page's values replace whatever stands at its number, so page PGCs must be numbered after
    // the fixed ones or they overwrite the sizes and entry flags set above.
    int n = pp.pgc->PGC_Number;
    if (n < 1 || n > count) continue;
    auto k = std::size_t(n - 1);
    // Room for the two commands that bring the highlight back to a button the page really has.
    int extra = (isIntroOrMain(*pp.pgc) && pp.page->buttons.Count() > 0) ? 2 : 0;
    commands[k] = u8(pp.pgc->Command_count() + extra);
    cells[k] = u8(static_cast<int>(pp.pgc->cells.size()));
    programs[k] = isPagePart(*pp.pgc) ? 1 : 0;
    // Entry flags belong to the fixed PGCs above; a page keeps only its menu id.
    category[k] = static_cast<std::uint8_t>(pp.pgc->Menu_Type & 0x7F);
    if (n == chapterEntry) category[k] = 0x80 | MENU_PART;
  }

  TMenu_Program_Chain_Table menus;
  menus.SetFps(m.frame_rate());
  menus.AllocFor(1, {u8(count)}, programs, cells, commands);
  // One bit for each kind of menu: root 0x80, sub-picture 0x40, audio 0x20 and chapter 0x08. A set
  // with all four gives 0xE8.
  std::uint8_t existence = 0x80;
  if (sttPgc) existence |= 0x40;
  if (audioPgc) existence |= 0x20;
  if (chapterEntry > 0) existence |= 0x08;
  menus.SetMenuExistence(0, existence);
  for (int i = 0; i < count; ++i) {
    menus.SetVTSM_PGC_Category_menu_mask(0, i, category[std::size_t(i)]);
    TPGC_Table& p = *menus.PGC_Tables(i);
    p.SetPUOPs(0);
    // Each PGC first gets its menu attributes with no cells; those that belong to a page are built
    // again further down with their cell list.
    m.Build_Menu_PGC(p, {});
  }

  // PGC 1: the root menu.
  const TMenu_Scene* root = model.get_page(MNUS_ROOT, 0);
  if (root) {
    int b = root->buttons.Button_Index({ML_RESUME, ML_GO_CHAPTER_MENU, ML_GO_SETTINGS_MENU});
    int intro = pagePgcNumber(root, MNUP_INTRO);
    int mainPgc = pagePgcNumber(root, MNUP_MAIN);
    // Register 0 is 0 on the root page and 1 on the others. Coming back from another page
    // therefore goes straight to the main part, while a first visit highlights a button and plays
    // the intro if there is one.
    putCommands(*menus.PGC_Tables(0),
                {linkPgcIf(u8(mainPgc), 0, CMP_NE, 0), cmd([&](TNavCommand& c) {
                   CmdSetButtonLinkPgc(c, u8(std::max(b, 0)), u8(intro ? intro : mainPgc));
                 })},
                {});
  } else {
    putCommands(*menus.PGC_Tables(0), {jumpTitleMenu(), jumpVtsTitle1()}, {});
  }
  // PGC 2: resume or start the title.
  putCommands(*menus.PGC_Tables(1),
              {gotoIf(4, 3, CMP_EQ, 1), setValue(3, 1), jumpVtsTitle1(),
               cmd([](TNavCommand& c) { CmdResume(c, 0); })},
              {});

  // Writes two links for each settings page: its intro while register 0 is 0, otherwise its main
  // part. The base is the one-based line of the first pair, so the vector index is one less. A
  // missing page leaves its nops in place.
  auto settingsTail = [&](Cmds& c, int base) {
    for (int t = 0; t < P; ++t) {
      const TMenu_Scene* page = model.get_page(MNUS_SETTINGS, t);
      if (!page) continue;
      c[std::size_t(base + 2 * t - 1)] = linkPgcIf(u8(pagePgcNumber(page, MNUP_INTRO)), 0, CMP_EQ, 0);
      c[std::size_t(base + 2 * t)] = linkPgc(u8(pagePgcNumber(page, MNUP_MAIN)));
    }
  };
  if (audioNumber) {
    // Filled with nops and then written by position, so a missing button or page does not move the
    // lines the jumps aim at.
    Cmds c(std::size_t(2 * A + 2 * P + 4), nop());
    c[0] = cmd([](TNavCommand& x) { CmdSetReg(x, SPRM | 1, 6, SET_MOV); });
    TMenu_Scene* page0 = nullptr;
    TMenu_Button* button0 = nullptr;
    for (int p = 0; p < A; ++p) {
      TMenu_Scene* page = nullptr;
      TMenu_Button* button = nullptr;
      if (!model.findbutton(ML_SET_AUD, p, page, button)) continue;
      if (p == 0) page0 = page, button0 = button;
      c[std::size_t(2 * p + 1)] = highlight(button->Index() + 1);
      c[std::size_t(2 * p + 2)] = gotoIf(u8(2 * A + 2 * page->kind_index + 3), 6, CMP_EQ, u8(p));
    }
    // Reached when no test matched the current audio stream.
    if (button0 && page0) c[std::size_t(2 * A + 1)] = highlight(button0->Index() + 1);
    settingsTail(c, 2 * A + 3);
    putCommands(*menus.PGC_Tables(audioNumber - 1), c, {});
  }
  if (sttNumber) {
    Cmds c(std::size_t(2 * S + 2 * P + 4), nop());
    c[0] = cmd([](TNavCommand& x) { CmdSetReg(x, SPRM | 2, 6, SET_MOV); });
    TMenu_Scene* page = nullptr;
    TMenu_Button* button = nullptr;
    if (model.findbutton(ML_RESET_STT, 0, page, button)) {
      c[1] = highlight(button->Index() + 1);
      // The sub-picture register holds the stream number plus 64 while subtitles are shown. Below
      // 64 they are off, so the reset button stays highlighted and the stream tests are skipped.
      c[2] = gotoIf(u8(2 * S + 5), 6, CMP_LT, 64);
    }
    // Strips the display flag before the comparisons: 65 becomes 1 and matches the second subtitle
    // button. It must follow the test against 64, which needs the flag.
    c[3] = cmd([](TNavCommand& x) { CmdSetRegValue(x, 31, 6, SET_AND); });
    for (int p = 0; p < S; ++p) {
      if (!model.findbutton(ML_SET_STT, p, page, button)) continue;
      c[std::size_t(2 * p + 4)] = highlight(button->Index() + 1);
      c[std::size_t(2 * p + 5)] = gotoIf(u8(2 * S + 2 * page->kind_index + 5), 6, CMP_EQ, u8(p));
    }
    settingsTail(c, 2 * S + 5);
    putCommands(*menus.PGC_Tables(sttNumber - 1), c, {});
  }

  // The pages' own PGCs.
  for (auto& pp : pagePgcs) {
    const TInternal_PGC& g = *pp.pgc;
    if (g.PGC_Number < 1 || g.PGC_Number > count) continue;
    TPGC_Table& p = *menus.PGC_Tables(g.PGC_Number - 1);
    m.Build_Menu_PGC(p, cellsOf(g));
    Cmds pre, post;
    if (isIntroOrMain(g)) {
      p.SetPUOPs(PageUops);
      // Leaves a trace for the next menu: PGC 1 and the settings links read it to decide whether
      // an intro is due.
      pre.push_back(setValue(0, pp.page == root ? 0 : 1));
      pre.push_back(setValue(6, 0));
      if (pp.page->buttons.Count() > 0) {
        // With four buttons register 9 becomes 4096. If button 6, stored as 6144, is still
        // highlighted from another page, 4096 is less and the highlight moves to button 4.
        pre.push_back(setValue(9, static_cast<std::uint16_t>(pp.page->buttons.Count() * 1024)));
        pre.push_back(cmd([](TNavCommand& c) { CmdSetButtonReg(c, 9, 9, CMP_LT, SPRM | 8); }));
      }
      // A transition's main part ends where the buttons leading through it go.
      post.push_back(g.Action == PGCA_LINKPGC ? linkPgcIf(u8(g.Linked_PGC_Number), 6, CMP_EQ, 0)
                                              : partEnd(g));
    } else if (g.Menu_Part == MNUP_OUTRO) {
      p.SetPUOPs(PageUops);
      // An outro has no buttons to prepare, so it only needs the jump that follows its last cell.
      post = {partEnd(g)};
    } else {
      switch (g.Action) {
      case PGCA_JUMPTOROOT:
        post.push_back(jumpRootMenu());
        break;
      case PGCA_JUMPTOTITLEMENU:
        pre = {setValue(3, 0), jumpTitleMenu()};
        break;
      case PGCA_LINKPGC:
        post.push_back(linkPgc(u8(g.Linked_PGC_Number)));
        break;
      case PGCA_LINKTITLE:
        // Clearing register 3 makes the title apply its default streams again; register 4 then
        // tells the video manager's dispatcher which title to play.
        post = {setValue(3, 0), setValue(4, static_cast<std::uint16_t>(g.Linked_PGC_Number)),
                cmd([](TNavCommand& c) { CmdCallVmgmPgc(c, 2, 1); }), nop()};
        break;
      case PGCA_LINKCHAPTER:
        post.push_back(jumpPart(g.Linked_PGC_Number));
        break;
      case PGCA_PLAYALL:
      case PGCA_LOOP_PLAY_ALL:
        post = playAll(g.Action == PGCA_LOOP_PLAY_ALL);
        break;
      }
    }
    putCommands(p, pre, post);
  }
  finishVts(ts, ptt, pgci, tmap, cadt, vobus, menus, placeholder);
}

void TAdvanced_IFO_Builder::titleTables(TVMG_PTT_SRPT_Table& titles, TVMG_VTS_ATRT_Table& attributes)
{
  int n = static_cast<int>(IFO_Table.size());
  std::vector<TIfo*> list;
  // Skips entries that were never built, so the attribute table receives no null pointers.
  for (auto& i : IFO_Table)
    if (i) list.push_back(i.get());
  attributes.AllocFor(list);
  titles.Allocfor(n);
  for (int i = 0; i < n; ++i) {
    tmux_titleset* t = title_titleset(i + 1);
    // With null outputs the call serves only for its count, which becomes the number of chapters,
    // held between 1 and 255 below.
    int parts = t ? t->Build_Cell_List(nullptr, nullptr) : 0;
    titles.SetTitleType(i, 0x14);
    titles.SetNumberOfAngles(i, 1);
    titles.SetNumberOfChapters(i, static_cast<std::uint16_t>(std::clamp(parts, 1, 255)));
    titles.SetParentalManagementMask(i, 0);
    titles.SetVideoTitleSetNumber(i, u8(i + 1));
    // Each title set carries one title, so the title number on the disc equals the title set
    // number. The jump commands in this file rely on that.
    titles.SetTitleNumberWithinVTS(i, 1);
  }
}

// PGC 2 dispatches titles 1..50 by g4, PGC 3 the rest.
void TAdvanced_IFO_Builder::dispatchPgcs(TMenu_Program_Chain_Table& menus, int firstPgc, bool exitAtEnd)
{
  int N = static_cast<int>(IFO_Table.size());
  int K = std::min(N, 50);
  // A PGC holds at most 128 commands and each title needs two, so the titles are split over two
  // PGCs. The links between them name PGC 3 and PGC 2 outright, which is why both callers pass
  // firstPgc as 1.
  Cmds two{linkPgcIf(3, 4, CMP_GT, 49)};
  for (int i = 0; i < K; ++i) {
    two.push_back(gotoIf(u8(2 * i + 4), 4, CMP_NE, u8(i)));
    two.push_back(cmd([&](TNavCommand& c) { CmdJumpTitle(c, u8(i + 1)); }));
  }
  two.push_back(setValue(4, 0));
  two.push_back(gotoIf(3, 1, CMP_NE, 0));
  two.push_back(exitAtEnd ? make([](TNavCommand& c) { CmdExit(c); }) : jumpTitleMenu());
  putCommands(*menus.PGC_Tables(firstPgc), two, {});

  Cmds three;
  // Continues where the first PGC stops: with 50 titles there, j = 0 tests register 4 for 50 and
  // jumps to title 51.
  for (int j = 0; j < N - K; ++j) {
    three.push_back(gotoIf(u8(2 * j + 3), 4, CMP_NE, u8(K + j)));
    three.push_back(cmd([&](TNavCommand& c) { CmdJumpTitle(c, u8(K + j + 1)); }));
  }
  three.push_back(setValue(4, 0));
  three.push_back(linkPgcIf(2, 1, CMP_NE, 0));
  three.push_back(jumpTitleMenu());
  putCommands(*menus.PGC_Tables(firstPgc + 1), three, {});
}

void TAdvanced_IFO_Builder::Build_VMG()
{
  placeholderMenu(0);
  tmux_titleset& m = *menu_titleset(0);
  bool menuVob = !m.vob_list.empty() && !m.vob_list.front()->cell_list.empty();
  int N = static_cast<int>(IFO_Table.size());
  int K = std::min(N, 50);

  TVMG_PTT_SRPT_Table titles;
  TVMG_VTS_ATRT_Table attributes;
  titleTables(titles, attributes);
  TCell_Address_Table mcadt;
  TVOBU_Address_Map mvobus;
  if (menuVob) {
    m.Build_CELL_ADRESS_TABLE(mcadt);
    m.Build_VOBU_ADMAP_TABLE(mvobus);
  }
  TMenu_Program_Chain_Table menus;
  menus.SetFps(m.frame_rate());
  // PGC 1 has one command, and the two dispatchers get exactly the lengths that dispatchPgcs
  // writes.
  menus.AllocFor(1, {3}, {0, 0, 0}, {0, 0, 0}, {1, u8(2 * K + 4), u8(2 * (N - K) + 3)});
  menus.SetMenuExistence(0, 0x80);
  menus.SetVTSM_PGC_Category_menu_mask(0, 0, 0x82);
  for (int i = 0; i < 3; ++i) {
    menus.PGC_Tables(i)->SetPUOPs(0);
    m.Build_Menu_PGC(*menus.PGC_Tables(i), {});
  }
  putCommands(*menus.PGC_Tables(0), {jumpRootMenu()}, {});
  dispatchPgcs(menus, 1, true);

  // Title sets start after the VMG: IFO, menu VOB and backup IFO.
  auto tableSectors = [](const TIfoPart& t) { return (std::int64_t(t.TableSize()) + 2047) / 2048; };
  // The start sectors go into the title table before the IFO is assembled from it, so its length
  // is added up here: one sector for the header plus each table that will be included. A table
  // added to the IFO has to be added here too.
  std::int64_t ifoSectors = 1 + tableSectors(titles) + tableSectors(attributes) + tableSectors(menus) +
                            (menuVob ? tableSectors(mcadt) + tableSectors(mvobus) : 0);
  std::int64_t menuSectors = menuVob ? m.ending_lba : 0;
  std::vector<std::uint32_t> starts(std::size_t(N), 0);
  // Two IFO copies and the menu come first: with 4 IFO sectors and a 20-sector menu, title set 1
  // starts at sector 28. Each later one starts where its predecessor ends.
  std::int64_t sector = 2 * ifoSectors + menuSectors;
  std::string dir = folder();
  for (int i = 0; i < N; ++i) {
    starts[std::size_t(i)] = static_cast<std::uint32_t>(sector);
    if (IFO_Table[std::size_t(i)]) sector += domainSectors(*IFO_Table[std::size_t(i)], dir, i + 1);
  }
  for (int i = 0; i < N; ++i)
    titles.SetTitleSetStartingSector(i, starts[std::size_t(i)]);

  VMG_IFO = std::make_unique<TIfo>();
  VMG_IFO->AllocVMGFromMultiTables(5, &titles, &attributes, menuVob ? &mcadt : nullptr,
                                   menuVob ? &mvobus : nullptr, &menus);
  VMG_IFO->SetFps(m.frame_rate());
  VMG_IFO->SetVMGNumberOfTitleSets(static_cast<std::uint16_t>(N));
  VMG_IFO->SetStartSectorOfMenuVob(menuVob ? VMG_IFO->LastIfoSector() + 1 : 0);
  // The video manager ends just before the first title set, or after its own backup if there are
  // no title sets.
  VMG_IFO->SetLastSector(starts.empty() ? static_cast<std::uint32_t>(2 * ifoSectors + menuSectors - 1)
                                        : starts.front() - 1);
  m.Build_Video_Attributes(VMG_IFO->VMG_VOBS_Attributes(), true, true);

  TPGC_Table& fp = VMG_IFO->FP_PGC_Table();
  // Sets the registers the other command lists read: looping, title chaining, direct play and the
  // menu after playback. Register 4 is still 0 at disc start, so automatic play through PGC 2
  // begins with title 1.
  putCommands(fp,
              {setValue(1, Loop_Playback), setValue(2, 1), setValue(5, Direct_play_titles), setValue(8, 0),
               Auto_Play ? jumpVmgmPgc(2) : jumpTitleMenu()},
              {});
  saveIfo(*VMG_IFO, 0);
  VMG_IFO.reset();
}

void TAdvanced_IFO_Builder::Build_VMG_With_Menu()
{
  tmux_titleset& m = *menu_titleset(0);
  const TMenu_Scenes empty;
  const TMenu_Scenes& model = page_model(0) ? *page_model(0) : empty;
  int N = static_cast<int>(IFO_Table.size());
  int K = std::min(N, 50);

  TVMG_PTT_SRPT_Table titles;
  TVMG_VTS_ATRT_Table attributes;
  titleTables(titles, attributes);
  TCell_Address_Table mcadt;
  TVOBU_Address_Map mvobus;
  m.Build_CELL_ADRESS_TABLE(mcadt);
  m.Build_VOBU_ADMAP_TABLE(mvobus);

  auto pagePgcs = allPagePgcs(model);
  int T = model.getMenu_pages_count(MNUS_TITLE);
  int count = 3;
  for (auto& pp : pagePgcs)
    count = std::max(count, pp.pgc->PGC_Number);
  std::vector<std::uint8_t> programs(std::size_t(count), 0), cells(std::size_t(count), 0),
      commands(std::size_t(count), 0);
  // Three commands for each title page and two for the fallback, or only the fallback when there
  // are fewer than two pages to choose between.
  commands[0] = u8(T >= 2 ? 3 * T + 2 : 2);
  commands[1] = u8(2 * K + 4);
  commands[2] = u8(2 * (N - K) + 3);
  for (auto& pp : pagePgcs) {
    int n = pp.pgc->PGC_Number;
    // PGCs 1 to 3 are the page chooser and the two dispatchers, so page PGCs begin at 4.
    if (n < 4 || n > count) continue;
    auto k = std::size_t(n - 1);
    // One command for each title button, which highlights the title last played, and two more for
    // the register handling around them.
    int extra = isIntroOrMain(*pp.pgc) ? pp.page->buttons.type_count(ML_PLAY_EPISODE) + 2 : 0;
    if (isIntroOrMain(*pp.pgc) && pp.pgc->Action == PGCA_LINKTITLE) extra += 4; // the title link
    commands[k] = u8(pp.pgc->Command_count() + extra);
    cells[k] = u8(static_cast<int>(pp.pgc->cells.size()));
    programs[k] = isPagePart(*pp.pgc) ? 1 : 0;
  }
  TMenu_Program_Chain_Table menus;
  menus.SetFps(m.frame_rate());
  menus.AllocFor(1, {u8(count)}, programs, cells, commands);
  menus.SetMenuExistence(0, 0x80);
  menus.SetVTSM_PGC_Category_menu_mask(0, 0, 0x82);
  for (int i = 0; i < count; ++i) {
    menus.PGC_Tables(i)->SetPUOPs(0);
    m.Build_Menu_PGC(*menus.PGC_Tables(i), {});
  }

  // PGC 1: the title menu picks the title page that holds the title in g4.
  Cmds one;
  if (T >= 2) {
    for (int t = 0; t < T; ++t) {
      const TMenu_Scene* page = model.get_page(MNUS_TITLE, t);
      TMenu_Button* last = nullptr;
      int episodes = page ? page->buttons.type_count(ML_PLAY_EPISODE) : 0;
      if (page && episodes > 0) page->buttons.FindButton(last, ML_PLAY_EPISODE, episodes - 1);
      if (!page || !last) {
        // Three nops keep the groups at three lines, as the jump targets are computed from the
        // page index.
        one.insert(one.end(), {nop(), nop(), nop()});
        continue;
      }
      one.push_back(gotoIf(u8(3 * t + 4), 4, CMP_GE, static_cast<std::uint16_t>(last->param + 1)));
      one.push_back(linkPgcIf(u8(pagePgcNumber(page, MNUP_INTRO)), 0, CMP_EQ, 0));
      one.push_back(linkPgc(u8(pagePgcNumber(page, MNUP_MAIN))));
    }
  }
  // Taken when no page claimed the title, or when there is just one page; without pages PGC 2
  // plays the titles directly.
  if (const TMenu_Scene* page0 = model.get_page(MNUS_TITLE, 0)) {
    one.push_back(linkPgcIf(u8(pagePgcNumber(page0, MNUP_INTRO)), 0, CMP_EQ, 0));
    one.push_back(linkPgc(u8(pagePgcNumber(page0, MNUP_MAIN))));
  } else {
    one.push_back(linkPgc(2));
    one.push_back(nop());
  }
  putCommands(*menus.PGC_Tables(0), one, {});
  dispatchPgcs(menus, 1, false);

  auto titleLink = [&](int L) {
    bool hasMenu = menu_titleset(L) != nullptr;
    return Cmds{setValue(7, 0),
                setValue(3, 0),
                setValue(0, 0),
                gotoIf(6, 5, CMP_NE, 0),
                hasMenu ? jumpRootMenu(u8(L)) : cmd([&](TNavCommand& c) { CmdJumpTitle(c, u8(L)); }),
                cmd([&](TNavCommand& c) { CmdJumpTitle(c, u8(L)); })};
  };
  for (auto& pp : pagePgcs) {
    const TInternal_PGC& g = *pp.pgc;
    if (g.PGC_Number < 4 || g.PGC_Number > count) continue;
    auto k = g.PGC_Number - 1;
    menus.SetVTSM_PGC_Category_menu_mask(0, k, static_cast<std::uint8_t>(g.Menu_Type & 0x7F));
    TPGC_Table& p = *menus.PGC_Tables(k);
    m.Build_Menu_PGC(p, cellsOf(g));
    Cmds pre, post;
    if (isIntroOrMain(g)) {
      p.SetPUOPs(PageUops);
      // Register 7 is non-zero when the page repeats by itself. Linking to cell 1 with button 0
      // then skips the highlight commands below and leaves the viewer's selection as it is.
      pre = {setValue(0, 1), setValue(6, 0),
             cmd([](TNavCommand& c) { CmdLinkCellIfValue(c, 1, 0, 7, CMP_NE, 0); })};
      int episodes = pp.page->buttons.type_count(ML_PLAY_EPISODE);
      for (int c = 0; c < episodes; ++c) {
        TMenu_Button* b = nullptr;
        if (!pp.page->buttons.FindButton(b, ML_PLAY_EPISODE, c) || !b) continue;
        int button = b->Index() + 1;
        // Starts the page with the button of the title in register 4 highlighted. The link ends
        // the pre commands, so the first match wins.
        pre.push_back(cmd([&](TNavCommand& x) {
          CmdLinkCellIfValue(x, 1, u8(button), 4, CMP_EQ, static_cast<std::uint16_t>(b->param));
        }));
      }
      // A transition's main part leading to a title starts it when it ends.
      if (g.Action == PGCA_LINKTITLE)
        post = titleLink(g.Linked_PGC_Number);
      else
        post = {setValue(7, 1), linkPgcIf(u8(g.Linked_PGC_Number), 6, CMP_EQ, 0)};
    } else if (g.Menu_Part == MNUP_OUTRO) {
      p.SetPUOPs(PageUops);
      post = g.Action == PGCA_LINKTITLE ? titleLink(g.Linked_PGC_Number)
                                        : Cmds{linkPgc(u8(g.Linked_PGC_Number))};
    } else {
      switch (g.Action) {
      case PGCA_JUMPTOROOT:
        pre.push_back(linkPgc(1));
        break;
      case PGCA_JUMPTOTITLEMENU:
        pre.push_back(linkPgc(2));
        break;
      case PGCA_LINKPGC:
        post.push_back(linkPgc(u8(g.Linked_PGC_Number)));
        break;
      case PGCA_LINKTITLE:
        post = titleLink(g.Linked_PGC_Number);
        break;
      case PGCA_LINKCHAPTER:
        post.push_back(jumpPart(g.Linked_PGC_Number));
        break;
      case PGCA_PLAYALL:
      case PGCA_LOOP_PLAY_ALL:
        post = playAll(g.Action == PGCA_LOOP_PLAY_ALL);
        break;
      }
    }
    putCommands(p, pre, post);
  }

  VMG_IFO = std::make_unique<TIfo>();
  VMG_IFO->AllocVMGFromMultiTables(5, &titles, &attributes, &mcadt, &mvobus, &menus);
  VMG_IFO->SetFps(m.frame_rate());
  VMG_IFO->SetVMGNumberOfTitleSets(static_cast<std::uint16_t>(N));
  VMG_IFO->SetStartSectorOfMenuVob(VMG_IFO->LastIfoSector() + 1);
  // With a last IFO sector of 3 and a 20-sector menu, the area takes 4 + 20 + 4 = 28 sectors, so
  // the last one is 2 * 3 + 20 + 1 = 27.
  std::uint32_t last = 2 * VMG_IFO->LastIfoSector() + m.ending_lba + 1;
  VMG_IFO->SetLastSector(last);
  std::string dir = folder();
  std::int64_t sector = std::int64_t(last) + 1;
  for (int i = 0; i < N; ++i) {
    // Here the IFO is already assembled and its length known, so the start sectors are written
    // into its own title table.
    VMG_IFO->VMG_PTT_SRPT().SetTitleSetStartingSector(i, static_cast<std::uint32_t>(sector));
    if (IFO_Table[std::size_t(i)]) sector += domainSectors(*IFO_Table[std::size_t(i)], dir, i + 1);
  }
  m.Build_Video_Attributes(VMG_IFO->VMG_VOBS_Attributes(), false, false);

  const TMenu_Scene* page0 = model.get_page(MNUS_TITLE, 0);
  int firstPage = page0 ? pageEntryPgc(page0) : 0;
  TPGC_Table& fp = VMG_IFO->FP_PGC_Table();
  // Without automatic play the disc opens on the first title page, at its intro if it has one.
  // Going there directly passes by the page choice in PGC 1.
  putCommands(fp,
              {setValue(1, Loop_Playback), setValue(2, Link_Title), setValue(5, Direct_play_titles),
               setValue(8, Title_Menu_After_Playback),
               Auto_Play       ? jumpVmgmPgc(2)
               : firstPage > 0 ? jumpVmgmPgc(u8(firstPage))
                               : jumpTitleMenu()},
              {});
  saveIfo(*VMG_IFO, 0);
  VMG_IFO.reset();
}

} // namespace qv
