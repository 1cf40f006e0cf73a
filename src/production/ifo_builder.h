#pragma once
// Owner of every multiplexer title set of one DVD, and writer of the IFO and BUP files once
// the VOBs are on disc: the tables, and the navigation programs that make the disc play.
//
// General registers of the navigation programs (menu buttons rely on them):
//   g0 a menu page's intro has played        g5 play titles directly
//   g1 loop playback                          g6 scratch (stream number; 0 while a page plays)
//   g2 play titles in sequence                g7 a VMG menu page's main part has started
//   g3 a title is playing                     g8 title menu after playback
//   g4 title set index (0-based)              g9 buttons of the page x 1024
#include "dvdvideo/ifo_file.h"
#include "production/mux_title_set.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class Bitmap32;
class TMenu_Scenes;

// Encodes a still picture as the single VOBU of a menu VOB and records it in the menu-domain
// title set. Supplied by the still encoder; without one, placeholder menus stay empty (their
// program chains have no cells and never play, so the disc still works).
using TPlaceholderMenuEncoder =
    std::function<bool(tmux_titleset& menuTs, const Bitmap32& picture, const std::string& vobPath)>;

class TAdvanced_IFO_Builder
{
public:
  static constexpr int MaxTitleSets = 99;

  TAdvanced_IFO_Builder() = default;
  ~TAdvanced_IFO_Builder() { Clear(); }
  TAdvanced_IFO_Builder(const TAdvanced_IFO_Builder&) = delete;
  TAdvanced_IFO_Builder& operator=(const TAdvanced_IFO_Builder&) = delete;

  // The title set of a slot, created on first request. Menu slot 0 is the video manager.
  tmux_titleset* provide_titleset(int tsIndex, bool menu);
  tmux_titleset* menu_titleset(int tsIndex) const;
  tmux_titleset* title_titleset(int tsIndex) const;
  // Drops a title slot (a title set whose conversion did not happen).
  void remove_titleset(int tsIndex);

  // The menu pages of a domain, as the menu builder laid them out (slot 0: video manager).
  // The domain's menu title set keeps a copy, so the caller may reuse its pages at once.
  void set_page_model(int tsIndex, const TMenu_Scenes* pages);
  const TMenu_Scenes* page_model(int tsIndex) const;

  bool Build_IFO();
  void Clear();

  bool Save_TS(const std::string& fileName) const;
  bool Load_TS(const std::string& fileName);
  void AssignTo(TAdvanced_IFO_Builder& dest) const;

  int TitleSet_Count() const;
  int First_Titleset() const;
  const TIfo* VtsIfo(int tsNumber) const;

  std::string IFO_Path;
  bool Link_Title = false;
  bool Loop_Playback = false;
  bool Auto_Play = false;
  bool Direct_play_titles = false;
  bool Title_Menu_After_Playback = false;

  TPlaceholderMenuEncoder PlaceholderEncoder;
  // The text drawn on placeholder menus.
  std::string ProviderText = "QuivandaDVD";

private:
  void Build_VTS(int ts);
  void Build_VTS_With_Menu(int ts);
  void Build_VMG();
  void Build_VMG_With_Menu();
  void buildTitleDomain(int ts, bool withMenus, TVTS_PTT_SRPT_Table& ptt, TTitle_Program_Chain_Table& pgci,
                        TTime_Map& tmap, TCell_Address_Table& cadt, TVOBU_Address_Map& vobus);
  void finishVts(int ts, TVTS_PTT_SRPT_Table& ptt, TTitle_Program_Chain_Table& pgci, TTime_Map& tmap,
                 TCell_Address_Table& cadt, TVOBU_Address_Map& vobus, TMenu_Program_Chain_Table& menus,
                 bool placeholderMenu);
  void placeholderMenu(int tsIndex);
  void titleTables(TVMG_PTT_SRPT_Table& titles, TVMG_VTS_ATRT_Table& attributes);
  void dispatchPgcs(TMenu_Program_Chain_Table& menus, int firstPgc, bool exitAtEnd);
  void saveIfo(TIfo& ifo, int ts);
  std::string folder() const;

  std::array<std::unique_ptr<tmux_titleset>, 100> Fmenu_ts_table;
  std::array<std::unique_ptr<tmux_titleset>, 100> Ftitle_ts_table;
  std::unique_ptr<TIfo> VMG_IFO;
  std::vector<std::unique_ptr<TIfo>> IFO_Table;
};

} // namespace qv
