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
};

// Clock of the packs of one VOB and the model of the video decoder's buffer that keeps it
// within the 232 KiB the players have.
class TMuxVobState
{
public:
  TMuxVobState(tmux_vob& vob, tmux_titleset& ts) : vob(vob), titleset(ts) {}
  tmux_vob& vob;
  tmux_titleset& titleset;
  std::deque<TPict_Lookup> pictures;
  double SCR = 0;
  std::int64_t time_point1 = 0, time_point2 = 0;
  std::int64_t P_STD_Buffer_Occupation = 0;
  // Per sub-picture stream: the first sector of the VOBU holding its last unit, and that
  // unit's end time; lba < 0 when no unit was written yet.
  std::array<std::int64_t, 32> subt_vobu_lba;
  std::array<std::int64_t, 32> subt_end{};

  void ClearSubtitles() { subt_vobu_lba.fill(-1), subt_end.fill(0); }
  // The clock of the next pack, which carries data for time dts.
  double Next_SCR(std::int64_t dts);
  void PushImage(std::int32_t size, std::int64_t dts);
  void UpdateTimePoint2(std::int64_t payload);
  bool Adjust_SCR(std::int64_t limit);

private:
  void drain(std::int64_t until);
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
