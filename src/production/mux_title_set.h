#pragma once
// One DVD domain as the multiplexer writes it (the titles of a title set, its menus, or the
// video manager menus): its stream declarations, display settings and the tree of VOBs,
// cells and VOBUs with their sectors and times, from which the IFO tables are filled.
#include "dvdvideo/ifo_tables.h"
#include "project/image_processing.h"
#include "project/type_settings.h"
#include "subtitles/subtitle_usage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace qv {

class TMenu_Scenes;

struct TMuxRect
{
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TMuxRect&) const = default;
};

class tmux_cell;
class tmux_vob;
class tmux_titleset;

// What the IFO tables need of one written VOBU.
class tmux_vobu
{
public:
  std::uint32_t LBA = 0;         // first sector, from the start of the domain's VOBs
  std::uint32_t Sector_Size = 0; // sectors, navigation pack included
  std::int64_t vobu_spt = 0, vobu_ept = 0;
  std::int32_t frame_count = 0;
  tmux_cell* cell = nullptr;
};

class tmux_cell
{
public:
  std::vector<std::unique_ptr<tmux_vobu>> vobu_list;
  std::uint8_t cell_id = 0;
  std::int64_t PTM_Offset = 0;
  tmux_vob* vob = nullptr;

  tmux_vobu& add_vobu(std::uint32_t lba, std::uint32_t sectors, std::int64_t spt, std::int64_t ept);
  std::uint32_t start_sector() const;
  std::uint32_t end_sector() const;
  std::uint32_t last_vobu_start_sector() const;
  std::int64_t start_ptm() const;
  std::int64_t end_ptm() const;
  std::int64_t playback_ticks() const; // 90 kHz
  std::int64_t playback_time() const;  // frames
};

class tmux_vob
{
public:
  std::vector<std::unique_ptr<tmux_cell>> cell_list;
  std::uint16_t vob_id = 0;
  std::int64_t FVF_PTM = 0, LVF_PTM = 0, DTS_Offset = 0, video_delay = 0;
  tmux_titleset* titleset = nullptr;

  tmux_cell& add_cell(std::uint8_t cellId, std::int64_t ptmOffset = 0);
};

struct TMuxAudioSlot
{
  std::array<char, 2> language{0, 0};
  std::uint8_t coding_mode = 0; // 0 AC-3, 2 MPEG audio, 4 LPCM, 6 DTS
  std::uint8_t channel_count = 0;
  std::uint8_t code_extension = 0;
};

struct TMuxSubtSlot
{
  bool encoded = false;              // an encoded stream with this number exists
  bool declared = false;             // a DVD sub-picture stream is declared in this slot
  std::array<std::uint8_t, 4> map{}; // encoded stream per display: 4:3, wide, letterbox, pan-scan
  std::array<char, 2> language{0, 0};
  std::uint8_t code_extension = 0;
};

class tmux_titleset
{
public:
  tmux_titleset();
  ~tmux_titleset();
  tmux_titleset(const tmux_titleset&) = delete;
  tmux_titleset& operator=(const tmux_titleset&) = delete;

  // Settings.
  const std::string& path() const { return Fpath; }
  void set_path(const std::string& value);
  TSub_Palette palette; // colours 0xAARRGGBB
  bool Pal() const { return Fframe_rate == 25; }
  void set_Pal(bool value) { set_frame_rate(value ? 25 : 30); }
  std::uint8_t frame_rate() const { return Fframe_rate; }
  void set_frame_rate(int value);
  std::int32_t one_frame_duration() const { return Pal() ? 3600 : 3003; }
  EOutputResolutionMode resolution_code = ORM_FULL_D1;
  EDVDDisplayMode display_mode = DVDDM_NARROW;
  bool film = false;
  double pulldown_rate = 1.0;
  std::uint32_t starting_lba = 0, ending_lba = 0, nb_frames = 0;
  std::uint8_t default_subtitle = 0, default_audio = 0;
  std::uint32_t video_sector_count = 0, audio_sector_count = 0, stt_sector_count = 0, hdr_sector_count = 0;
  std::int64_t total_sector_count() const;
  std::int64_t known_end_ptm = 0;
  std::uint8_t titleset_number = 0;
  std::uint32_t overflow_count = 0, overflow_peak = 0, underflow_count = 0, underflow_peak = 0;

  std::int32_t video_width() const;
  std::int32_t video_height() const;
  std::int32_t stt_width() const { return 720; }
  std::int32_t stt_height() const { return Pal() ? 576 : 480; }

  // Stream declarations.
  std::array<TMuxAudioSlot, 8> audio{};
  std::array<TMuxSubtSlot, 32> subt{};
  // Languages are ISO 639 codes of two or three letters; others count as no language.
  bool Register_Audio(int streamId, AVCodecID codec, int channels, const std::string& language);
  bool Register_Stt(int streamId, const std::string& language);
  void map_subt(int subtIndex, int streamIndex, const std::string& language, SUBT_USAGE usage);
  SUBT_USAGE subt_stream_usage(int index) const;
  int subt_group_count(int index) const;
  std::int32_t audio_stream_count() const;
  std::int32_t subt_count() const;
  std::int32_t subt_stream_count() const;

  // Hexadecimal texts of the per-slot arrays, as stored with the title set.
  std::string audio_languages() const;
  void set_audio_languages(const std::string& hex);
  std::string audio_coding_mode() const;
  void set_audio_coding_mode(const std::string& hex);
  std::string audio_channel_count() const;
  void set_audio_channel_count(const std::string& hex);
  std::string Subt_Stream_Present() const;
  void set_Subt_Stream_Present(const std::string& hex);
  std::string subt_languages() const;
  void set_subt_languages(const std::string& hex);

  // VOB tree.
  std::vector<std::unique_ptr<tmux_vob>> vob_list;
  tmux_vob& add_vob(std::uint16_t vobId);
  tmux_vob* GetVob(int vobId) const;
  tmux_cell* GetCell(int vobId, int cellId) const;
  bool get_vob_cell(int vobId, int cellId, tmux_cell*& aCell, tmux_vob*& aVob) const;
  bool empty() const;
  std::int64_t playback_time() const; // video frames of all VOBUs
  std::int64_t GetNb_Frames(std::int64_t durationUs) const;
  bool have_pulldown() const { return pulldown_rate > 1; }
  void Init() { current_vobu = nullptr; }
  tmux_vobu* current_vobu = nullptr;

  // The menu pages of a menu domain. The title set keeps its own copy: the menu builder
  // reuses its pages for the next title set long before the IFO files are written.
  const TMenu_Scenes* menu_pages() const { return Fmenu_pages.get(); }
  void set_menu_pages(const TMenu_Scenes* pages); // null drops them

  void scale_letterbox_button(const TMuxRect& source, TMuxRect& result) const;
  void scale_panscan_button(const TMuxRect& source, TMuxRect& result) const;

  // IFO table builders. A null VOB id list takes every VOB.
  int Build_Cell_List(std::vector<tmux_cell*>* list, const std::vector<std::uint16_t>* vobIds) const;
  TPGC_Table* Build_PGC(TTitle_Program_Chain_Table& pgci, TVTS_PTT_SRPT_Table& ptt, int commandCount,
                        const std::vector<std::uint16_t>* vobIds) const;
  void Build_Menu_PGC(TPGC_Table& pgc,
                      const std::vector<std::pair<std::uint16_t, std::uint8_t>>& cells) const;
  void Build_CELL_ADRESS_TABLE(TCell_Address_Table& table) const;
  void Build_VOBU_ADMAP_TABLE(TVOBU_Address_Map& table) const;
  // unitSeconds is the shortest unit (the builder asks for 3 s); it grows with long titles
  // so that no map holds more than 2048 entries.
  void Build_TIME_MAP(TTime_Map& table, int unitSeconds) const;
  static int TimeMapUnit(std::int64_t durationTicks, int unitSeconds);
  void Build_Video_Attributes(TIFOVideoAttributes& attributes, bool noAudio, bool noStt) const;

  void AssignTo(tmux_titleset& dest) const;

private:
  void fillStreamsAndColours(TPGC_Table& pgc) const;
  void fillCells(TPGC_Table& pgc, const std::vector<const tmux_cell*>& cells) const;
  std::string Fpath;
  std::uint8_t Fframe_rate = 25;
  std::unique_ptr<TMenu_Scenes> Fmenu_pages;
};

} // namespace qv
