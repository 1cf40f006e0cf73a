/*
 * Records what has been written into one DVD domain, as a tree of VOBs, cells and VOBUs beside
 * fixed audio and sub-picture slots, and turns that record into IFO tables. The tree grows from
 * the top down through the add methods, which set the back pointers that later time and sector
 * queries follow. Streams are registered or mapped into their slots, or the slots are restored
 * from hexadecimal texts. The table builders only read this state, so tree, slots, palette and
 * frame rate must be complete before they run. Times inside the tree are 90 kHz ticks and become
 * whole frames only when a table is filled.
 */
#include "production/mux_title_set.h"
#include "foundation/utils.h"
#include "project/image_processing.h"
#include "project/menu_scene.h"

#include "foundation/iso639.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qv {

namespace {

// The whole frames of the disc's rate in a span of 90 kHz ticks, the fraction dropped: the
// IFO's playback times.
std::int64_t FramesOfTicks(std::int64_t ticks, bool pal)
{
  // One frame lasts 3600 ticks at 25 frames a second and 3003 at 30000/1001, and 9009 / 3 is that
  // 3003. So 90090 ticks give 25 frames for PAL and 30 for NTSC.
  return pal ? ticks / 3600 : ticks * 3 / 9009;
}

} // namespace

// ---- VOB tree ----

tmux_vobu& tmux_cell::add_vobu(std::uint32_t lba, std::uint32_t sectors, std::int64_t spt, std::int64_t ept)
{
  // The list owns each VOBU through a pointer, so the reference returned here stays valid while
  // further VOBUs are added. The frame count stays 0 until the caller sets it.
  auto v = std::make_unique<tmux_vobu>();
  v->LBA = lba;
  v->Sector_Size = sectors;
  v->vobu_spt = spt;
  v->vobu_ept = ept;
  v->cell = this;
  vobu_list.push_back(std::move(v));
  return *vobu_list.back();
}

std::uint32_t tmux_cell::start_sector() const
{
  return vobu_list.empty() ? 0 : vobu_list.front()->LBA;
}

std::uint32_t tmux_cell::end_sector() const
{
  if (vobu_list.empty()) return 0;
  // The last sector is inclusive: a final VOBU at sector 100 with 12 sectors ends at 111. An empty
  // cell answers 0, which looks the same as a real sector 0.
  return vobu_list.back()->LBA + vobu_list.back()->Sector_Size - 1;
}

std::uint32_t tmux_cell::last_vobu_start_sector() const
{
  return vobu_list.empty() ? 0 : vobu_list.back()->LBA;
}

std::int64_t tmux_cell::start_ptm() const
{
  return vobu_list.empty() ? 0 : vobu_list.front()->vobu_spt;
}

std::int64_t tmux_cell::end_ptm() const
{
  return vobu_list.empty() ? 0 : vobu_list.back()->vobu_ept;
}

std::int64_t tmux_cell::playback_ticks() const
{
  // Measured from the start of the first VOBU to the end of the last, so a gap between two VOBUs
  // counts as playing time.
  return vobu_list.empty() ? 0 : end_ptm() - start_ptm();
}

std::int64_t tmux_cell::playback_time() const
{
  // A cell not attached to a VOB and title set is counted at the PAL rate.
  return FramesOfTicks(playback_ticks(), !(vob && vob->titleset) || vob->titleset->Pal());
}

tmux_cell& tmux_vob::add_cell(std::uint8_t cellId, std::int64_t ptmOffset)
{
  // Cell ids are not checked for duplicates; a second cell with the same id is stored, but GetCell
  // finds only the first.
  auto c = std::make_unique<tmux_cell>();
  c->cell_id = cellId;
  c->PTM_Offset = ptmOffset;
  c->vob = this;
  cell_list.push_back(std::move(c));
  return *cell_list.back();
}

// ---- title set ----

tmux_titleset::tmux_titleset() = default;
tmux_titleset::~tmux_titleset() = default;

void tmux_titleset::set_menu_pages(const TMenu_Scenes* pages)
{
  if (!pages) {
    Fmenu_pages.reset();
    return;
  }
  // Handing back the title set's own copy changes nothing, so it is not duplicated.
  if (pages == Fmenu_pages.get()) return;
  auto copy = std::make_unique<TMenu_Scenes>();
  copy->Assign(*pages);
  // The old pages are released only after the new copy is complete.
  Fmenu_pages = std::move(copy);
}

void tmux_titleset::set_path(const std::string& value)
{
  Fpath = value;
  // An empty path stays empty; adding the slash there would turn it into the root directory.
  if (!Fpath.empty() && Fpath.back() != '/') Fpath += '/';
}

void tmux_titleset::set_frame_rate(int value)
{
  // Any other rate is ignored and the previous one kept. The value 30 stands for 30000/1001, as
  // the 3003-tick frame duration shows.
  if (value == 25 || value == 30) Fframe_rate = static_cast<std::uint8_t>(value);
}

std::int64_t tmux_titleset::total_sector_count() const
{
  // Widening the first operand makes the whole sum 64-bit, so four large 32-bit counts cannot
  // wrap.
  return std::int64_t(video_sector_count) + audio_sector_count + stt_sector_count + hdr_sector_count;
}

std::int32_t tmux_titleset::video_width() const
{
  return OutputWidth(resolution_code);
}

std::int32_t tmux_titleset::video_height() const
{
  return OutputHeight(resolution_code, Pal());
}

// The length 2 given to the separator string matters: without it the text would end at its zero
// byte and only the space would cut the code. If the ISO 639 lookup yields no pair, a code that is
// already two letters is kept as it is; anything else becomes two zero bytes, the mark for no
// language.
static std::array<char, 2> code2(const std::string& language)
{
  // Stream languages come as stored in their files ("eng", "fre\0", "de").
  std::string code = language.substr(0, language.find_first_of(std::string(" \0", 2)));
  std::string two = Iso639Code2StrA(code);
  if (two.size() != 2) {
    if (code.size() != 2 || !IsAsciiAlpha(code[0]) || !IsAsciiAlpha(code[1])) return {0, 0};
    two = code;
  }
  return {AsciiLowerChar(two[0]), AsciiLowerChar(two[1])};
}

bool tmux_titleset::Register_Audio(int streamId, AVCodecID codec, int channels, const std::string& language)
{
  // Only the low three bits choose the slot, so ids 0x80 and 0xC0 both reach slot 0.
  auto& slot = audio[static_cast<std::size_t>(streamId & 7)];
  // A non-zero channel count is what marks a slot as taken. The first registration wins, and one
  // made with 0 channels leaves the slot free for the next.
  if (slot.channel_count != 0) return false;
  slot.channel_count = static_cast<std::uint8_t>(std::clamp(channels, 0, 8));
  switch (codec) {
  case AV_CODEC_ID_PCM_S16BE:
    slot.coding_mode = 4;
    break;
  case AV_CODEC_ID_AC3:
    slot.coding_mode = 0;
    break;
  case AV_CODEC_ID_DTS:
    slot.coding_mode = 6;
    break;
  default:
    // Every codec not named above is entered as MPEG audio.
    slot.coding_mode = 2;
    break;
  }
  slot.language = code2(language);
  return true;
}

bool tmux_titleset::Register_Stt(int streamId, const std::string& language)
{
  // Only the low five bits count, so id 0x21 lands in slot 1. Registering sets the encoded mark
  // alone; the slot appears in the IFO tables only once map_subt declares it.
  auto& slot = subt[static_cast<std::size_t>(streamId & 31)];
  if (slot.encoded) return false;
  slot.language = code2(language);
  slot.encoded = true;
  return true;
}

void tmux_titleset::map_subt(int subtIndex, int streamIndex, const std::string& language, SUBT_USAGE usage)
{
  auto& slot = subt[static_cast<std::size_t>(subtIndex & 31)];
  // Each of the low four bits stands for one display, in the order of the slot's map. Usage 5 with
  // stream 3 sets map[0] and map[2] to 3 and leaves the other two entries alone, so several calls
  // can build up one slot.
  if (usage & 15) {
    slot.language = code2(language);
    slot.declared = true;
    // The encoded mark belongs to the stream's number and the declaration to the sub-picture's, so
    // the two may fall in different slots.
    subt[static_cast<std::size_t>(streamIndex & 31)].encoded = true;
    for (int d = 0; d < 4; ++d)
      if (usage & (1u << d))
        slot.map[static_cast<std::size_t>(d)] = static_cast<std::uint8_t>(streamIndex & 31);
  } else {
    // Withdrawing a declaration keeps the language and the encoded mark, since the encoded stream
    // itself still exists.
    slot.declared = false;
    slot.map = {};
  }
}

SUBT_USAGE tmux_titleset::subt_stream_usage(int index) const
{
  SUBT_USAGE usage = 0;
  for (const auto& slot : subt) {
    // An undeclared slot has an all-zero map and would otherwise report stream 0 as used on all
    // four displays.
    if (!slot.declared) continue;
    for (int d = 0; d < 4; ++d)
      if (slot.map[static_cast<std::size_t>(d)] == index) usage |= static_cast<SUBT_USAGE>(1u << d);
    // All four displays are found, so further slots cannot add anything.
    if (usage == 15) break;
  }
  return usage;
}

int tmux_titleset::subt_group_count(int index) const
{
  const auto& slot = subt[static_cast<std::size_t>(index & 31)];
  if (!slot.declared) return 0;
  // A map of {0,0,0,0} gives 2 + 0 - 1 = 1, {0,1,0,2} gives 2, and {0,1,2,3} gives 2 + 1 - 0 = 3.
  // The wide entry, map[1], is not compared.
  return 2 + (slot.map[0] != slot.map[2] ? 1 : 0) - (slot.map[0] == slot.map[3] ? 1 : 0);
}

std::int32_t tmux_titleset::audio_stream_count() const
{
  return static_cast<std::int32_t>(
      std::count_if(audio.begin(), audio.end(), [](auto& a) { return a.channel_count; }));
}

std::int32_t tmux_titleset::subt_count() const
{
  return static_cast<std::int32_t>(
      std::count_if(subt.begin(), subt.end(), [](auto& s) { return s.declared; }));
}

std::int32_t tmux_titleset::subt_stream_count() const
{
  return static_cast<std::int32_t>(
      std::count_if(subt.begin(), subt.end(), [](auto& s) { return s.encoded; }));
}

// ---- hexadecimal texts ----

namespace {

std::string toHex(const std::vector<std::uint8_t>& bytes)
{
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  // The high half comes first and each byte takes two digits, so 0x0A becomes "0A". The fixed
  // width lets fromHex find byte i at digit 2 * i.
  for (auto b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Missing or malformed digit pairs read as 0.
std::vector<std::uint8_t> fromHex(const std::string& hex, std::size_t count)
{
  std::vector<std::uint8_t> bytes(count, 0);
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiUpperChar(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // A lone last digit is dropped and surplus text ignored: "0AB" read for two bytes gives 0x0A and
  // 0.
  for (std::size_t i = 0; i < count && 2 * i + 1 < hex.size(); ++i) {
    int hi = value(hex[2 * i]), lo = value(hex[2 * i + 1]);
    if (hi >= 0 && lo >= 0) bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return bytes;
}

} // namespace

std::string tmux_titleset::audio_languages() const
{
  // Eight slots of two letters make 32 digits; "en" is stored as 656E and a slot without a
  // language as 0000.
  std::vector<std::uint8_t> b;
  for (auto& a : audio)
    b.insert(b.end(), {std::uint8_t(a.language[0]), std::uint8_t(a.language[1])});
  return toHex(b);
}

void tmux_titleset::set_audio_languages(const std::string& hex)
{
  // All eight slots are overwritten. A text that is too short clears the remaining languages,
  // because fromHex pads with zeros; the other setters here behave the same way.
  auto b = fromHex(hex, 16);
  for (std::size_t i = 0; i < 8; ++i)
    audio[i].language = {char(b[2 * i]), char(b[2 * i + 1])};
}

std::string tmux_titleset::audio_coding_mode() const
{
  std::vector<std::uint8_t> b;
  for (auto& a : audio)
    b.push_back(a.coding_mode);
  return toHex(b);
}

void tmux_titleset::set_audio_coding_mode(const std::string& hex)
{
  auto b = fromHex(hex, 8);
  for (std::size_t i = 0; i < 8; ++i)
    audio[i].coding_mode = b[i];
}

std::string tmux_titleset::audio_channel_count() const
{
  std::vector<std::uint8_t> b;
  for (auto& a : audio)
    b.push_back(a.channel_count);
  return toHex(b);
}

void tmux_titleset::set_audio_channel_count(const std::string& hex)
{
  // A count of 0 frees the slot for Register_Audio. Unlike there, the value is not limited to 8.
  auto b = fromHex(hex, 8);
  for (std::size_t i = 0; i < 8; ++i)
    audio[i].channel_count = b[i];
}

std::string tmux_titleset::Subt_Stream_Present() const
{
  std::vector<std::uint8_t> b;
  for (auto& s : subt)
    b.push_back(s.encoded ? 1 : 0);
  return toHex(b);
}

void tmux_titleset::set_Subt_Stream_Present(const std::string& hex)
{
  auto b = fromHex(hex, 32);
  // Any non-zero byte counts as present, though the getter writes only 00 and 01.
  for (std::size_t i = 0; i < 32; ++i)
    subt[i].encoded = b[i] != 0;
}

std::string tmux_titleset::subt_languages() const
{
  std::vector<std::uint8_t> b;
  for (auto& s : subt)
    b.insert(b.end(), {std::uint8_t(s.language[0]), std::uint8_t(s.language[1])});
  return toHex(b);
}

void tmux_titleset::set_subt_languages(const std::string& hex)
{
  auto b = fromHex(hex, 64);
  for (std::size_t i = 0; i < 32; ++i)
    subt[i].language = {char(b[2 * i]), char(b[2 * i + 1])};
}

// ---- lookups ----

tmux_vob& tmux_titleset::add_vob(std::uint16_t vobId)
{
  // The VOB keeps a pointer to this title set, from which its cells learn the frame rate.
  auto v = std::make_unique<tmux_vob>();
  v->vob_id = vobId;
  v->titleset = this;
  vob_list.push_back(std::move(v));
  return *vob_list.back();
}

tmux_vob* tmux_titleset::GetVob(int vobId) const
{
  for (auto& v : vob_list)
    if (v->vob_id == vobId) return v.get();
  return nullptr;
}

tmux_cell* tmux_titleset::GetCell(int vobId, int cellId) const
{
  auto* vob = GetVob(vobId);
  if (!vob) return nullptr;
  for (auto& c : vob->cell_list)
    if (c->cell_id == cellId) return c.get();
  return nullptr;
}

bool tmux_titleset::get_vob_cell(int vobId, int cellId, tmux_cell*& aCell, tmux_vob*& aVob) const
{
  // Both outputs are always written. The VOB may be set while the result is false, when only the
  // cell was not found.
  aVob = GetVob(vobId);
  aCell = GetCell(vobId, cellId);
  return aVob && aCell;
}

bool tmux_titleset::empty() const
{
  return vob_list.empty() || vob_list.front()->cell_list.empty();
}

std::int64_t tmux_titleset::playback_time() const
{
  // Adds the frame counts noted on the VOBUs and does not use their time stamps, so it can differ
  // from the sum of the cells' playback times.
  std::int64_t frames = 0;
  for (auto& v : vob_list)
    for (auto& c : v->cell_list)
      for (auto& u : c->vobu_list)
        frames += u->frame_count;
  return frames;
}

// For PAL, 20000 µs is exactly half a frame and gives 1; for NTSC, 1000000 µs is 29.97 frames and
// gives 30. The product is formed in floating point, so long durations do not overflow an integer.
std::int64_t tmux_titleset::GetNb_Frames(std::int64_t durationUs) const
{
  // Rounded to the nearest frame, halves away from zero.
  long double frames =
      Pal() ? (long double)durationUs * 25 / 1000000 : (long double)durationUs * 30000 / (1001.0L * 1000000);
  return std::llround(frames);
}

void tmux_titleset::scale_letterbox_button(const TMuxRect& source, TMuxRect& result) const
{
  int h = stt_height(), half = h / 2;
  result.left = source.left;
  result.right = source.right;
  // Heights shrink to three quarters around the middle line. With 576 lines, 0 moves to 288 - 216
  // = 72 and 576 to 504, the edges of the letterboxed picture.
  result.top = std::clamp(half - (half - source.top) * 9 / 12, 0, h);
  result.bottom = std::clamp(half - (half - source.bottom) * 9 / 12, 0, h);
}

void tmux_titleset::scale_panscan_button(const TMuxRect& source, TMuxRect& result) const
{
  int w = stt_width(), half = w / 2;
  result.top = source.top;
  result.bottom = source.bottom;
  // Widths grow by 4/3 around the centre and are cut at the frame's edges: x = 90 moves to 360 -
  // 360 = 0 and x = 630 to 720. A button wholly outside that middle part collapses to zero width
  // at the edge.
  result.left = std::clamp(half - (half - source.left) * 4 / 3, 0, w);
  result.right = std::clamp(half - (half - source.right) * 4 / 3, 0, w);
}

// ---- table builders ----

int tmux_titleset::Build_Cell_List(std::vector<tmux_cell*>* list,
                                   const std::vector<std::uint16_t>* vobIds) const
{
  // Cells come in tree order, whatever the order of the ids. They are appended without clearing
  // the list, which may be null when only the count is wanted. The pointers are borrowed and end
  // with the tree.
  int count = 0;
  for (auto& v : vob_list) {
    if (vobIds && std::find(vobIds->begin(), vobIds->end(), v->vob_id) == vobIds->end()) continue;
    for (auto& c : v->cell_list) {
      if (list) list->push_back(c.get());
      ++count;
    }
  }
  return count;
}

void tmux_titleset::fillCells(TPGC_Table& pgc, const std::vector<const tmux_cell*>& cells) const
{
  // Only as many programs and cells as the program chain was laid out for.
  int programs = pgc.NumberOfPrograms(), room = pgc.NumberOfCells();
  const tmux_vob* previousVob = nullptr;
  for (int i = 0; i < static_cast<int>(cells.size()) && i < room; ++i) {
    const tmux_cell& cell = *cells[static_cast<std::size_t>(i)];
    // Each cell is a program of its own, so program i starts at cell i + 1; cell numbers count
    // from 1.
    if (i < programs) pgc.SetPmEntryCellNumber(i, static_cast<std::uint8_t>(i + 1));
    // A cell opening a VOB starts a new clock: players must expect the jump.
    bool newClock = i == 0 || cell.vob != previousVob;
    // Three cells from VOBs 1, 1 and 2 get the types 2, 8 and 2.
    pgc.SetCpiCellType(i, newClock ? 2 : 8);
    pgc.SetCpiCellPlaybackTime(i, cell.playback_time());
    pgc.SetCpiFirstVOBUStartSector(i, cell.start_sector());
    pgc.SetCpiLastVOBUStartSector(i, cell.last_vobu_start_sector());
    pgc.SetCpiLastVOBUEndSector(i, cell.end_sector());
    pgc.SetCpoVobID(i, cell.vob ? cell.vob->vob_id : 0);
    pgc.SetCpoCellID(i, cell.cell_id);
    previousVob = cell.vob;
  }
}

void tmux_titleset::fillStreamsAndColours(TPGC_Table& pgc) const
{
  // The top bit marks the stream as present and the bits from 8 up carry its number: slot 2 gives
  // 0x8200, a free slot 0.
  for (int i = 0; i < 8; ++i)
    pgc.SetAudioStreamControl(i, audio[std::size_t(i)].channel_count ? std::uint16_t(0x8000 | i << 8) : 0);
  for (int i = 0; i < 32; ++i) {
    const auto& s = subt[std::size_t(i)];
    // One byte per display under a present bit: the map {0,1,2,2} becomes 0x80010202. The mask
    // with 31 keeps a stream number out of the neighbouring bits.
    std::uint32_t v = 0;
    if (s.declared)
      v = 0x80000000u | std::uint32_t(s.map[0] & 31) << 24 | std::uint32_t(s.map[1] & 31) << 16 |
          std::uint32_t(s.map[2] & 31) << 8 | std::uint32_t(s.map[3] & 31);
    pgc.SetSubStreamControl(i, v);
  }
  for (int i = 0; i < 16; ++i) {
    std::uint32_t argb = palette.colors[std::size_t(i)];
    // Red and blue change places and alpha is dropped: 0xFF102030 becomes 0x00302010.
    std::uint32_t ref = (argb >> 16 & 0xFF) | (argb & 0xFF00) | (argb & 0xFF) << 16; // 0x00BBGGRR
    pgc.SetCLUTAsRGB(i, ref);
  }
}

TPGC_Table* tmux_titleset::Build_PGC(TTitle_Program_Chain_Table& pgci, TVTS_PTT_SRPT_Table& ptt,
                                     int commandCount, const std::vector<std::uint16_t>* vobIds) const
{
  pgci.SetFps(frame_rate());
  ptt.SetFps(frame_rate());
  std::vector<tmux_cell*> list;
  Build_Cell_List(&list, vobIds);
  // A program chain holds at most 255 cells.
  if (list.size() > 255) list.resize(255);
  // The cut to 255 has to come first; 256 cells would turn into 0 in this byte.
  auto n = static_cast<std::uint8_t>(list.size());
  if (!pgci.AllocFor(1, {n}, {n}, {static_cast<std::uint8_t>(std::clamp(commandCount, 0, 255))}))
    return nullptr;
  TPGC_Table* pgc = pgci.VTS_PGC(0);
  if (commandCount > 0) pgc->SetCtNumberOfPreCommands(static_cast<std::uint16_t>(commandCount));
  if (list.empty()) {
    // A chain without cells gets one frame of playing time and no chapters, yet its streams and
    // colours are still filled in below.
    pgc->SetPlaybackTime(1);
  } else {
    fillCells(*pgc, {list.begin(), list.end()});
    // Counted in whole frames once: a cell that ends on a picture shown for three fields
    // leaves half a frame to the next one, which each cell's own count drops.
    std::int64_t ticks = 0;
    // Two NTSC cells of 7507 and 7508 ticks count 2 frames each on their own, but together 15015
    // ticks are 5 frames.
    for (auto* c : list)
      ticks += c->playback_ticks();
    pgc->SetPlaybackTime(FramesOfTicks(ticks, Pal()));
    ptt.AllocFor(1, n);
    // Each cell becomes a chapter that points to its own program in the single program chain,
    // number 1.
    for (int i = 0; i < n; ++i) {
      ptt.SetPGCN(i, 1);
      ptt.SetPGN(i, static_cast<std::uint16_t>(i + 1));
    }
  }
  fillStreamsAndColours(*pgc);
  return pgc;
}

void tmux_titleset::Build_Menu_PGC(TPGC_Table& pgc,
                                   const std::vector<std::pair<std::uint16_t, std::uint8_t>>& cells) const
{
  pgc.SetFps(frame_rate());
  std::vector<const tmux_cell*> list;
  // Pairs that name no existing cell are skipped, so the list may be shorter than the request. The
  // order of the pairs is kept.
  for (auto& [vobId, cellId] : cells)
    if (auto* c = GetCell(vobId, cellId)) list.push_back(c);
  if (list.empty()) {
    // The caller's table may hold earlier values, so times, streams and colours are all cleared.
    pgc.SetPlaybackTime(0);
    for (int i = 0; i < 8; ++i)
      pgc.SetAudioStreamControl(i, 0);
    for (int i = 0; i < 32; ++i)
      pgc.SetSubStreamControl(i, 0);
    for (int i = 0; i < 16; ++i)
      pgc.SetColorLookupTable(i, 0);
    return;
  }
  pgc.SetPlaybackTime(FramesOfTicks(list.back()->end_ptm() - list.front()->start_ptm(), Pal()));
  fillCells(pgc, list);
  // fillCells numbers programs only for the cells that were found; this covers the rest of the
  // chain's programs, so that none keeps an old entry.
  for (int n = 1; n <= pgc.NumberOfPrograms() && n <= pgc.NumberOfCells(); ++n)
    pgc.SetPmEntryCellNumber(n - 1, static_cast<std::uint8_t>(n));
  fillStreamsAndColours(pgc);
}

void tmux_titleset::Build_CELL_ADRESS_TABLE(TCell_Address_Table& table) const
{
  table.SetFps(frame_rate());
  std::vector<tmux_cell*> list;
  Build_Cell_List(&list, nullptr);
  table.AllocFor(static_cast<int>(list.size()));
  // This counts every VOB in the tree, including one without cells, which has no row in the table.
  table.SetNumberOfVOBs(static_cast<std::uint16_t>(vob_list.size()));
  for (std::size_t k = 0; k < list.size(); ++k) {
    int i = static_cast<int>(k);
    table.SetVOBIdn(i, list[k]->vob ? list[k]->vob->vob_id : 0);
    table.SetCellIdn(i, list[k]->cell_id);
    table.SetStartingSectorWithinVOB(i, list[k]->start_sector());
    table.SetEndingSectorWithinVOB(i, list[k]->end_sector());
  }
}

void tmux_titleset::Build_VOBU_ADMAP_TABLE(TVOBU_Address_Map& table) const
{
  table.SetFps(frame_rate());
  std::vector<std::uint32_t> starts;
  for (auto& v : vob_list)
    for (auto& c : v->cell_list)
      for (auto& u : c->vobu_list)
        starts.push_back(u->LBA);
  // One entry per VOBU in tree order, without sorting, so VOBUs must have been added in the order
  // of their sectors.
  table.AllocFor(static_cast<int>(starts.size()));
  for (std::size_t i = 0; i < starts.size(); ++i)
    table.SetVOBUStartingSectorWithinVob(static_cast<int>(i), starts[i]);
}

int tmux_titleset::TimeMapUnit(std::int64_t durationTicks, int unitSeconds)
{
  // Both divisions round up. A title of 7200 s needs (7200 + 2047) / 2048 = 4 s, so a wish for 3 s
  // becomes 4 and the map has 1800 entries; 6144 s still fits 3 s with exactly 2048. The upper
  // limit of 255 is what the table's one-byte unit can hold.
  std::int64_t seconds = (std::max<std::int64_t>(durationTicks, 0) + 89999) / 90000;
  std::int64_t needed = (seconds + 2047) / 2048;
  return static_cast<int>(std::clamp<std::int64_t>(std::max<std::int64_t>(unitSeconds, needed), 1, 255));
}

void tmux_titleset::Build_TIME_MAP(TTime_Map& table, int unitSeconds) const
{
  table.SetFps(frame_rate());
  std::int64_t total = 0;
  for (auto& v : vob_list)
    total += v->LVF_PTM - v->FVF_PTM;
  int unitS = TimeMapUnit(total, std::max(unitSeconds, 1));
  std::int64_t unit = std::int64_t(unitS) * 90000;
  // Only full units get an entry: 10 s with a unit of 3 s gives three, for 3, 6 and 9 s.
  int n = static_cast<int>(std::clamp<std::int64_t>(total / unit, 0, 2048));
  table.AllocFor({n});
  table.SetTimeUnit(0, static_cast<std::uint8_t>(unitS));
  int i = 1;
  for (auto& v : vob_list) {
    if (i > n) break;
    std::int64_t target = i * unit + v->DTS_Offset + one_frame_duration();
    for (auto& c : v->cell_list) {
      for (auto& u : c->vobu_list) {
        // A VOBU longer than the unit holds more than one of the map's times.
        while (i <= n && u->vobu_ept > target) {
          // Bit 31 is a flag and not part of the sector. It is set when the cell ends before the
          // next time in the map, so sector 0x1234 is then stored as 0x80001234.
          std::uint32_t entry = u->LBA & 0x7FFFFFFF;
          if (c->end_ptm() < target + unit) entry |= 0x80000000u;
          table.SetSectorOffsetOfNearestVOBU(0, i - 1, entry);
          ++i;
          target = i * unit + v->DTS_Offset;
        }
      }
    }
  }
  // A time at the very end of the title has no VOBU after it: it belongs to the last one,
  // not to sector 0.
  const tmux_vobu* last = nullptr;
  for (auto& v : vob_list)
    for (auto& c : v->cell_list)
      if (!c->vobu_list.empty()) last = c->vobu_list.back().get();
  for (; last && i <= n; ++i)
    table.SetSectorOffsetOfNearestVOBU(0, i - 1, (last->LBA & 0x7FFFFFFF) | 0x80000000u);
}

void tmux_titleset::Build_Video_Attributes(TIFOVideoAttributes& a, bool noAudio, bool noStt) const
{
  a.SetFps(frame_rate());
  a.SetCodingMode(1);
  // The two flags forbid a conversion, so the mode that permits letterboxing passes false for it
  // and true for pan-scan. Aspect code 0 is 4:3 and 3 is 16:9.
  switch (display_mode) {
  case DVDDM_NARROW:
    a.SetAspectRatio(0);
    a.SetDisableAutomaticLetterBox(true);
    a.SetDisableAutomaticPanScan(true);
    a.SetLetterBoxed(false);
    break;
  case DVDDM_WIDE_AUTO_LETTERBOXED:
    a.SetAspectRatio(3);
    a.SetDisableAutomaticPanScan(true);
    a.SetDisableAutomaticLetterBox(false);
    break;
  case DVDDM_WIDE_AUTO_PANSCAN:
    a.SetAspectRatio(3);
    a.SetDisableAutomaticPanScan(false);
    a.SetDisableAutomaticLetterBox(true);
    break;
  case DVDDM_WIDE_UNSPECIFIED:
    a.SetAspectRatio(3);
    a.SetDisableAutomaticPanScan(false);
    a.SetDisableAutomaticLetterBox(false);
    break;
  }
  a.SetFilm(have_pulldown());
  a.SetStandard(Pal() ? 1 : 0);
  a.SetResolution(resolution_code & 3);
  // A menu block (at byte 256 of an IFO) holds one audio and one sub-picture stream; its
  // further slots would run into the title attributes that follow it in a title set.
  bool menuBlock = !a.SelfAllocated() && a.HostOffset() == 256;
  int audioSlots = menuBlock ? 1 : 8, subSlots = menuBlock ? 1 : 32;
  if (noAudio) {
    a.SetNumberOfAudioStreams(0);
  } else {
    a.SetNumberOfAudioStreams(static_cast<std::uint16_t>(audio_stream_count()));
    for (int i = 0; i < audioSlots; ++i) {
      auto bytes = a.AudioAttributesPtr(i);
      // Cleared first because only some of the bytes are written below, and a free slot must read
      // as zeros.
      std::fill(bytes.begin(), bytes.end(), 0);
      const auto& s = audio[std::size_t(i)];
      if (!s.channel_count) continue;
      bool lang = s.language[0] != 0;
      // The coding mode fills the top three bits and 4 says that a language follows: DTS with a
      // language gives 6 * 32 + 4 = 196.
      bytes[0] = static_cast<std::uint8_t>(s.coding_mode * 32 + (lang ? 4 : 0));
      // Channels are stored less one: six AC-3 channels give 0xC5, stereo LPCM gives 1.
      bytes[1] = static_cast<std::uint8_t>((s.coding_mode == 4 ? 0 : 0xC0) + ((s.channel_count - 1) & 7));
      bytes[2] = lang ? static_cast<std::uint8_t>(s.language[0]) : 0;
      bytes[3] = lang ? static_cast<std::uint8_t>(s.language[1]) : 0;
      bytes[5] = s.code_extension;
    }
  }
  if (noStt) {
    a.SetNumberOfsubpicStreams(0);
  } else {
    a.SetNumberOfsubpicStreams(static_cast<std::uint16_t>(subt_count()));
    for (int i = 0; i < subSlots; ++i) {
      auto bytes = a.SubTAttributesPtr(i);
      std::fill(bytes.begin(), bytes.end(), 0);
      const auto& s = subt[std::size_t(i)];
      if (!s.declared) continue;
      bool lang = s.language[0] != 0;
      // Here 1 says that a language follows. Without one, both letters stay 0.
      bytes[0] = lang ? 1 : 0;
      bytes[2] = lang ? static_cast<std::uint8_t>(s.language[0]) : 0;
      bytes[3] = lang ? static_cast<std::uint8_t>(s.language[1]) : 0;
      bytes[5] = s.code_extension;
    }
  }
}

void tmux_titleset::AssignTo(tmux_titleset& dest) const
{
  // Copying onto itself would clear the tree before it could be read.
  if (&dest == this) return;
  dest.Fpath = Fpath;
  dest.palette = palette;
  dest.Fframe_rate = Fframe_rate;
  dest.set_menu_pages(Fmenu_pages.get());
  dest.resolution_code = resolution_code;
  dest.display_mode = display_mode;
  dest.film = film;
  dest.pulldown_rate = pulldown_rate;
  dest.starting_lba = starting_lba;
  dest.ending_lba = ending_lba;
  dest.nb_frames = nb_frames;
  dest.default_subtitle = default_subtitle;
  dest.default_audio = default_audio;
  dest.video_sector_count = video_sector_count;
  dest.audio_sector_count = audio_sector_count;
  dest.stt_sector_count = stt_sector_count;
  dest.hdr_sector_count = hdr_sector_count;
  dest.known_end_ptm = known_end_ptm;
  dest.titleset_number = titleset_number;
  dest.overflow_count = overflow_count;
  dest.overflow_peak = overflow_peak;
  dest.underflow_count = underflow_count;
  dest.underflow_peak = underflow_peak;
  dest.audio = audio;
  dest.subt = subt;
  // This pointer may lead into the tree that the next line destroys, and the source's own pointer
  // would lead into a foreign tree.
  dest.current_vobu = nullptr;
  dest.vob_list.clear();
  // The tree is rebuilt through the add methods and not copied, so that all back pointers lead to
  // the destination's own objects.
  for (auto& v : vob_list) {
    auto& nv = dest.add_vob(v->vob_id);
    nv.FVF_PTM = v->FVF_PTM;
    nv.LVF_PTM = v->LVF_PTM;
    nv.DTS_Offset = v->DTS_Offset;
    nv.video_delay = v->video_delay;
    for (auto& c : v->cell_list) {
      auto& nc = nv.add_cell(c->cell_id, c->PTM_Offset);
      for (auto& u : c->vobu_list)
        nc.add_vobu(u->LBA, u->Sector_Size, u->vobu_spt, u->vobu_ept).frame_count = u->frame_count;
    }
  }
}

} // namespace qv
