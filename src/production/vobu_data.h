#pragma once
// The working side of the multiplexer's VOB tree: the clock and decoder-buffer model of a
// VOB, and each VOBU's packs held in memory until its navigation pack can be filled and
// its sectors written. The title set keeps only the numbers the IFO tables need.
#include "dvdvideo/mpeg_pack.h"
#include "dvdvideo/nav_pack.h"
#include "foundation/file_stream.h"
#include "production/encoded_packet.h"
#include "production/mux_title_set.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

struct TPict_Lookup
{
  std::int64_t DTS = 0;
  std::int32_t Size = 0;
  std::int32_t Arrived = 0;   // bytes of it in the buffer so far
  std::int32_t LateBytes = 0; // bytes that came after its decoding time
};

// Clock of the packs of one VOB and the video decoder's buffer as a player fills it: each
// video pack's payload comes in while the pack is read at the mux rate, each picture leaves
// whole at its decoding time. The clock keeps every picture in the buffer before it is due
// and the buffer within the 232 KiB the players have.
class TMuxVobState
{
public:
  TMuxVobState(tmux_vob& vob, tmux_titleset& ts) : vob(vob), titleset(ts) {}
  tmux_vob& vob;
  tmux_titleset& titleset;
  // Pictures queued in decoding order: those still in the buffer, then those whose bytes
  // are still to come.
  std::deque<TPict_Lookup> pictures;
  double SCR = 0; // 27 MHz: the clock of the next pack
  std::int64_t P_STD_Buffer_Occupation = 0;
  // Per sub-picture stream: the first sector of the VOBU holding its last unit, and that
  // unit's end time; lba < 0 when no unit was written yet.
  std::array<std::int64_t, 32> subt_vobu_lba;
  std::array<std::int64_t, 32> subt_end{};

  void ClearSubtitles() { subt_vobu_lba.fill(-1), subt_end.fill(0); }
  // The clock of the next pack, which carries data for time dts: never more than a second
  // before it, and never so far ahead that a picture still to come in would be late.
  double Next_SCR(std::int64_t dts);
  // The clock of the next video pack, which brings payload bytes for time dts: also late
  // enough for the buffer to have room for them.
  double Next_Video_SCR(std::int64_t dts, std::int64_t payload);
  void PushImage(std::int32_t size, std::int64_t dts);
  // A video pack written at clock scr brought payload bytes: they fill the pictures in order.
  // A picture completed after its decoding time counts as an underflow, a buffer above
  // 232 KiB as an overflow.
  void Arrive(double scr, std::int64_t payload);

private:
  // Pictures due by time t (27 MHz) that are whole leave the buffer.
  void drain(double t);
  // Over a second behind dts, the clock jumps to 0.96 s before it.
  void catchUp(std::int64_t dts);
  // The clock of the pack being written; the next one follows a pack's reading time later.
  double take();
  // The decoding time (90 kHz) of the first picture not wholly in the buffer; none: -1.
  std::int64_t firstIncomplete() const;
};

class TMuxVobu
{
public:
  TMuxVobu(tmux_vobu& rec, tmux_vob& vob, TMuxVobState& state);

  tmux_vobu& rec;
  tmux_vob& vob;
  TMuxVobState& state;
  std::vector<std::uint8_t> bytes; // Sector_Size sectors; sector 0 waits for the navigation pack
  // The packs went to disk when the VOBU closed (its bytes are released); only the
  // navigation pack, whose search information looks up to two minutes ahead, waits.
  bool data_on_disk = false;
  double start_Scr = 0;
  std::uint32_t puops = 0;
  // Per video frame: its picture type and the VOBU sector in which its last byte lies.
  std::vector<std::uint8_t> frame_types;
  std::vector<std::int32_t> frame_end_sector;
  std::array<std::uint16_t, 8> a_synca{};
  std::array<std::uint32_t, 32> sp_synca{};
  std::optional<TMuxMenuButtons> buttons;
  bool has_sequence_end = false;
  // Search entries: 0.5 s .. 120 s forward and backward, next and previous VOBU.
  std::array<std::uint32_t, 19> fwd{}, bwd{};
  std::uint32_t next_vobu = 0x3FFFFFFF, prev_vobu = 0x3FFFFFFF;
  TMPEG2_Nav_Pack nav;

  // The sector a new pack goes into (sector 0 is reserved on first use); returns its index.
  std::uint32_t AddSector(std::span<const std::uint8_t, kSectorSize> sector);
  std::uint32_t SectorCount() const { return rec.Sector_Size; }
  // The n-th (1-based) reference picture's end sector, 0 when there is none.
  std::uint32_t RefFrameEnd(int n) const;
};

// The VOBUs not yet on disk and what settles them.
class TMuxVobuWriter
{
public:
  explicit TMuxVobuWriter(tmux_titleset& ts) : titleset(ts) {}
  tmux_titleset& titleset;

  TMuxVobState& StateOf(tmux_vob& vob);
  TMuxVobu& Open(tmux_vobu& rec, tmux_vob& vob);
  TMuxVobu* Find(const tmux_vobu* rec) const;
  bool Written(const tmux_vobu* rec) const { return !Find(rec); }
  // VOBUs whose navigation pack is not on disk yet, and the pack bytes they hold.
  std::size_t OpenCount() const { return FOpen.size(); }
  std::size_t BufferedBytes() const;
  void Forget();

  // Sets the first sector and settles the sub-picture offsets of a new VOBU.
  void SetLBA(TMuxVobu& v, std::uint32_t lba);
  void Build_SRI(TMuxVobu& v) const;
  void Build_Pci_Dsi(TMuxVobu& v) const;
  // Writes a closed VOBU's packs, with a blank sector where its navigation pack goes, and
  // releases them: memory holds one VOBU's packs, not the two minutes of VOBUs whose
  // navigation packs are not final yet.
  void write_packs(TMuxVobu& v, TStream& out);
  // Returns 1 when written now, 0 when it was on disk already.
  int write_to_disk(TMuxVobu& v, TStream& out);
  // Writes the cell's VOBUs that are due; returns the number written.
  int flush_vobus_to_disk(tmux_cell& cell, bool All, TStream& out);
  void Set_Last_Of_VOB(TMuxVobu& v, bool DontFixOnHdd, TStream& out);
  // Returns the number of navigation packs rewritten on disk.
  int adjust_lvfptm(tmux_vob& vob, std::int64_t ptm, TStream& out);

private:
  std::map<const tmux_vob*, std::unique_ptr<TMuxVobState>> FStates;
  std::map<const tmux_vobu*, std::unique_ptr<TMuxVobu>> FOpen;
};

} // namespace qv
