/*
 * Turns the packs of each VOBU into sectors on disk and gives every pack its clock. The VOB state
 * hands out pack clocks while it simulates the decoder buffer; the VOBU collects sectors in
 * memory. SetLBA has to come before any writing, since file positions and search offsets are
 * computed from the LBA. The packs can go out early with a blank first sector, and the navigation
 * pack follows once later VOBUs have settled its search entries. Writing that pack ends the VOBU's
 * stay in the writer, so being absent from the open map is what counts as written.
 */
#include "production/vobu_data.h"

#include "foundation/log.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Search times of the search information: 0.5 s to 7.5 s in half seconds, 10, 30, 60, 120 s.
constexpr std::array<std::int64_t, 19> kSearchTimes = {
    45000,  90000,  135000, 180000, 225000, 270000, 315000,  360000,  405000,  450000,
    495000, 540000, 585000, 630000, 675000, 900000, 2700000, 5400000, 10800000};
// Has to equal the last entry of kSearchTimes, because flush_vobus_to_disk holds a navigation pack
// back for this long.
constexpr std::int64_t kLongestSearch = 10800000;
// All 30 low bits set: the mark for no VOBU, and also the mask that keeps a sector distance clear
// of the two flag bits above it.
constexpr std::uint32_t kNoVobu = 0x3FFFFFFF;
constexpr std::uint32_t kSkipped = 0x40000000;
constexpr std::uint32_t kFound = 0x80000000;

// Gives the list's size when the record is not in the cell, so a caller that cannot rule this out
// must check the result before using it as an index.
std::size_t IndexIn(const tmux_cell& cell, const tmux_vobu* rec)
{
  for (std::size_t i = 0; i < cell.vobu_list.size(); ++i)
    if (cell.vobu_list[i].get() == rec) return i;
  return cell.vobu_list.size();
}

} // namespace

// ---- VOB clock and decoder buffer ----

namespace {

constexpr std::int64_t kVideoBufferSize = 237568; // 232 KiB
// Packs wait for room once the buffer would pass 224 KiB.
constexpr std::int64_t kVideoBufferTarget = 229376;

double StepAtOrAfter(double t)
{
  return std::ceil(t / kScrStep) * kScrStep;
}

} // namespace

// Works from the front and stops at the first picture that is not whole or not yet due, so
// pictures leave in decoding order. An overdue picture with bytes missing blocks those behind it
// until its last byte has come. DTS is in 90 kHz ticks, hence the factor 300 to reach the 27 MHz
// clock.
void TMuxVobState::drain(double t)
{
  while (!pictures.empty()) {
    const auto& p = pictures.front();
    if (p.Arrived < p.Size || double(p.DTS) * 300.0 > t) break;
    P_STD_Buffer_Occupation -= p.Size;
    pictures.pop_front();
  }
}

std::int64_t TMuxVobState::firstIncomplete() const
{
  for (const auto& p : pictures)
    if (p.Arrived < p.Size) return p.DTS;
  return -1;
}

void TMuxVobState::catchUp(std::int64_t dts)
{
  if (double(dts) - SCR / 300.0 > 90000.0) {
    std::int64_t lead = titleset.Pal() ? 86400 : 86997;
    double jump = std::nearbyint(double(dts - lead) * 300.0 / kScrStep) * kScrStep;
    // A picture still coming in must be read whole, its last pack included, before it is due.
    const std::int64_t due = firstIncomplete();
    // Two pack times are kept free before the due time, so a pack that starts at the limit has
    // ended at least one pack time before the picture is decoded.
    if (due >= 0) jump = std::min(jump, std::floor(double(due) * 300.0 / kScrStep - 2.0) * kScrStep);
    // The limit above may lie behind the present clock; the clock then stays where it is, as pack
    // times must not run backwards.
    SCR = std::max(SCR, jump);
  }
}

double TMuxVobState::take()
{
  const double result = SCR;
  // Pictures due at this pack's time leave first, so that Arrive adds the payload to a buffer
  // already relieved of them.
  drain(result);
  SCR += kScrStep;
  return result;
}

double TMuxVobState::Next_SCR(std::int64_t dts)
{
  catchUp(dts);
  return take();
}

double TMuxVobState::Next_Video_SCR(std::int64_t dts, std::int64_t payload)
{
  // Only plans the wait: the loop counts down a local copy of the fill level, and the drain in
  // take removes the pictures once the clock has moved. With 228000 bytes held and a payload of
  // 2000, the sum 230000 passes the target of 229376, so the clock moves to the first picture's
  // decoding time; if that picture has 20000 bytes, 210000 fits and the search ends.
  catchUp(dts);
  // Room for the payload: the pack waits until enough whole pictures have left.
  std::int64_t held = P_STD_Buffer_Occupation;
  for (const auto& p : pictures) {
    // A picture still coming in cannot leave, so waiting for it would gain nothing; the pack then
    // goes out without the room.
    if (held + payload <= kVideoBufferTarget || p.Arrived < p.Size) break;
    const double leaves = double(p.DTS) * 300.0;
    if (leaves > SCR) SCR = StepAtOrAfter(leaves);
    held -= p.Size;
  }
  return take();
}

// A picture must be queued before the packs that carry it reach Arrive. Bytes that find no queued
// picture still raise the occupation, and no picture's departure would take them off again.
void TMuxVobState::PushImage(std::int32_t size, std::int64_t dts)
{
  pictures.push_back({dts, size});
}

// One payload may finish a picture and begin the next: of 2000 bytes, a picture lacking 500 takes
// 500 and the one behind it gets 1500.
void TMuxVobState::Arrive(double scr, std::int64_t payload)
{
  const double end = scr + kScrStep;
  P_STD_Buffer_Occupation += payload;
  for (auto& p : pictures) {
    if (payload <= 0) break;
    const auto k = static_cast<std::int32_t>(std::min<std::int64_t>(payload, p.Size - p.Arrived));
    if (k <= 0) continue;
    p.Arrived += k;
    payload -= k;
    // Lateness is judged at the end of the pack's reading time, so this picture's whole share of
    // the pack counts as late even if the pack began before the decoding time.
    if (end > double(p.DTS) * 300.0) p.LateBytes += k;
    // Reached only when bytes were just added, so a late picture is counted once, on completion,
    // with all its late bytes. Overflows below are counted per pack instead.
    if (p.Arrived == p.Size && p.LateBytes > 0) {
      titleset.underflow_peak = std::max(titleset.underflow_peak, static_cast<std::uint32_t>(p.LateBytes));
      ++titleset.underflow_count;
    }
  }
  if (P_STD_Buffer_Occupation > kVideoBufferSize) {
    auto excess = static_cast<std::uint32_t>(P_STD_Buffer_Occupation - kVideoBufferSize);
    titleset.overflow_peak = std::max(titleset.overflow_peak, excess);
    ++titleset.overflow_count;
  }
}

// ---- one VOBU ----

TMuxVobu::TMuxVobu(tmux_vobu& rec, tmux_vob& vob, TMuxVobState& state) : rec(rec), vob(vob), state(state)
{
  nav.SetFps(vob.titleset ? vob.titleset->frame_rate() : 25);
}

std::uint32_t TMuxVobu::AddSector(std::span<const std::uint8_t, kSectorSize> sector)
{
  // The first pack also creates the blank sector 0, so it gets index 1 and Sector_Size becomes 2:
  // the size includes the navigation sector.
  if (rec.Sector_Size == 0) {
    bytes.reserve(256 * 1024);
    bytes.assign(kSectorSize, 0);
    rec.Sector_Size = 1;
  }
  bytes.insert(bytes.end(), sector.begin(), sector.end());
  return rec.Sector_Size++;
}

std::uint32_t TMuxVobu::RefFrameEnd(int n) const
{
  int seen = 0;
  for (std::size_t i = 0; i < frame_types.size(); ++i) {
    if (frame_types[i] != 1 && frame_types[i] != 2) continue;
    if (++seen == n) return frame_end_sector[i] < 0 ? 0 : static_cast<std::uint32_t>(frame_end_sector[i]);
  }
  return 0;
}

// ---- writer ----

TMuxVobState& TMuxVobuWriter::StateOf(tmux_vob& vob)
{
  auto& s = FStates[&vob];
  if (!s) {
    s = std::make_unique<TMuxVobState>(vob, titleset);
    // The array of sub-picture sectors has no initial values of its own, so it must be filled
    // before SetLBA reads it.
    s->ClearSubtitles();
  }
  return *s;
}

// The returned reference holds until write_to_disk or Forget removes the entry, or until the same
// record is opened again, which replaces the object.
TMuxVobu& TMuxVobuWriter::Open(tmux_vobu& rec, tmux_vob& vob)
{
  auto v = std::make_unique<TMuxVobu>(rec, vob, StateOf(vob));
  auto& ref = *v;
  FOpen[&rec] = std::move(v);
  return ref;
}

TMuxVobu* TMuxVobuWriter::Find(const tmux_vobu* rec) const
{
  auto it = FOpen.find(rec);
  return it == FOpen.end() ? nullptr : it->second.get();
}

std::size_t TMuxVobuWriter::BufferedBytes() const
{
  // Capacity rather than size is summed, so the space reserved ahead counts too; a VOBU whose
  // packs are on disk adds nothing.
  std::size_t n = 0;
  for (const auto& [rec, v] : FOpen)
    n += v->bytes.capacity();
  return n;
}

void TMuxVobuWriter::Forget()
{
  FOpen.clear();
  FStates.clear();
}

void TMuxVobuWriter::SetLBA(TMuxVobu& v, std::uint32_t lba)
{
  v.rec.LBA = lba;
  const TMuxVobu* previous = nullptr;
  if (tmux_cell* cell = v.rec.cell) {
    std::size_t i = IndexIn(*cell, &v.rec);
    // The index check also covers a record missing from the list. The previous VOBU is found only
    // while its navigation pack is still waiting.
    if (i > 0 && i < cell->vobu_list.size()) previous = Find(cell->vobu_list[i - 1].get());
  }
  for (std::size_t s = 0; s < 32; ++s) {
    if (!titleset.subt[s].encoded) continue;
    std::int64_t unitLba = v.state.subt_vobu_lba[s];
    // True for a sub-picture unit from another VOBU that is still showing when this one starts.
    // The entry is the distance between the two: a unit at sector 1000 and this VOBU at 1400 give
    // 400 with the top bit set.
    if (unitLba >= 0 && unitLba != lba && v.state.subt_end[s] > v.rec.vobu_spt) {
      v.sp_synca[s] = ((lba - static_cast<std::uint32_t>(unitLba)) & 0x7FFFFFFF) | kFound;
      if (previous && previous->buttons && !previous->buttons->empty()) {
        v.buttons = *previous->buttons;
        // Status 2 tells the player that the highlight is the same as in the VOBU before, so the
        // buttons stay active while the menu picture goes on.
        v.buttons->HLI_ST = 2;
      }
    } else {
      v.sp_synca[s] = 0x7FFFFFFF;
    }
  }
}

// Searches within the cell alone and needs the LBA and times of its VOBUs to be set. The distances
// are in sectors, counted from this VOBU's first sector.
void TMuxVobuWriter::Build_SRI(TMuxVobu& v) const
{
  const tmux_cell& cell = *v.rec.cell;
  const auto& list = cell.vobu_list;
  const std::size_t n = list.size();
  const std::size_t self = IndexIn(cell, &v.rec);
  const std::uint32_t lba = v.rec.LBA;
  const std::int64_t spt = v.rec.vobu_spt;

  // Forward: the VOBU in which time spt + T falls. The search goes on from the last hit, so
  // a VOBU longer than a step can answer more than one time.
  std::size_t from = self, lastHit = self;
  bool hit = false, done = false;
  for (std::size_t k = 0; k < kSearchTimes.size(); ++k) {
    if (done) {
      v.fwd[k] = kNoVobu;
      continue;
    }
    std::size_t j = from;
    // Stops at the first VOBU that ends after the wanted time. With VOBUs of 45000 ticks, 0.5 s
    // gives the next one and 1 s the one after it.
    while (j < n && list[j]->vobu_ept <= spt + kSearchTimes[k])
      ++j;
    if (j >= n) {
      // The first time beyond the cell's end still carries the skip flag if VOBUs lie between the
      // last hit and the end; the longer times get the plain mark.
      v.fwd[k] = kNoVobu | (lastHit + 1 != n ? kSkipped : 0);
      done = true;
      continue;
    }
    std::uint32_t e = ((list[j]->LBA - lba) & kNoVobu) | kFound;
    // Flags VOBUs passed over since the last hit. With VOBUs of half a second, 7.5 s hits the 15th
    // ahead and 10 s the 20th, so the 10 s entry is flagged.
    if (hit && j > lastHit + 1) e |= kSkipped;
    v.fwd[k] = e;
    hit = true;
    lastHit = from = j;
  }
  v.next_vobu = self + 1 < n ? ((list[self + 1]->LBA - lba) & kNoVobu) | kFound : kNoVobu;

  // Backward: the VOBU in which time spt - T falls.
  hit = done = false;
  lastHit = self;
  // Starts one VOBU back, so unlike the forward search it cannot answer with this VOBU itself.
  std::ptrdiff_t back = static_cast<std::ptrdiff_t>(self) - 1;
  for (std::size_t k = 0; k < kSearchTimes.size(); ++k) {
    if (done) {
      v.bwd[k] = kNoVobu;
      continue;
    }
    std::ptrdiff_t j = back;
    while (j >= 0 && list[std::size_t(j)]->vobu_spt > spt - kSearchTimes[k])
      --j;
    if (j < 0) {
      v.bwd[k] = kNoVobu | (lastHit != 0 ? kSkipped : 0);
      done = true;
      continue;
    }
    std::uint32_t e = ((lba - list[std::size_t(j)]->LBA) & kNoVobu) | kFound;
    if (hit && std::size_t(j) + 1 < lastHit) e |= kSkipped;
    v.bwd[k] = e;
    hit = true;
    lastHit = std::size_t(j);
    back = j;
  }
  v.prev_vobu = self > 0 ? ((lba - list[self - 1]->LBA) & kNoVobu) | kFound : kNoVobu;
}

// Copies the entries that Build_SRI left in the VOBU, so it must run after it, and needs a
// Sector_Size of at least 1 for the end address.
void TMuxVobuWriter::Build_Pci_Dsi(TMuxVobu& v) const
{
  auto& nav = v.nav;
  const tmux_titleset& ts = titleset;
  const tmux_cell& cell = *v.rec.cell;
  const std::int64_t frame = ts.one_frame_duration();
  nav.Clear();
  nav.SetFps(ts.frame_rate());
  nav.SetVobu_Start_Presentation_time(static_cast<std::uint32_t>(v.rec.vobu_spt));
  nav.SetVobu_End_Presentation_time(static_cast<std::uint32_t>(v.rec.vobu_ept));
  // The end of the last picture before a sequence end code, in the VOBU that holds it.
  nav.SetVobu_End_PTM_seq_end(v.has_sequence_end ? static_cast<std::uint32_t>(v.rec.vobu_ept) : 0);
  nav.SetPUops(v.puops);
  // Counted in frames from the cell's start: at 3600 ticks a frame, 90000 ticks make 25.
  nav.SetCell_elapsed_time((v.rec.vobu_spt - cell.PTM_Offset) / frame);
  nav.SetScr(static_cast<std::uint32_t>(static_cast<std::int64_t>(v.start_Scr / 300.0)));
  nav.SetLba(v.rec.LBA);
  nav.Setvobu_end_address(v.rec.Sector_Size - 1);
  nav.Setvobu_first_ref_frame_end_block(v.RefFrameEnd(1));
  nav.Setvobu_second_ref_frame_end_block(v.RefFrameEnd(2));
  nav.Setvobu_third_ref_frame_end_block(v.RefFrameEnd(3));
  nav.Setvobu_vob_id(v.vob.vob_id);
  nav.Setvobu_cell_id(cell.cell_id);
  nav.SetPTM_of_First_Gop_In_Vob(static_cast<std::uint32_t>(v.vob.FVF_PTM));
  nav.SetPTM_of_Last_Gop_In_Vob(static_cast<std::uint32_t>(v.vob.LVF_PTM));
  for (int i = 0; i < 8; ++i)
    nav.SetOffsetToAudio(i, v.a_synca[std::size_t(i)]);
  for (int i = 0; i < 32; ++i)
    nav.SetOffsetToSubT(i, v.sp_synca[std::size_t(i)]);

  auto withVideo = [](std::uint32_t e) { return e == kNoVobu ? 0xBFFFFFFFu : e; };
  constexpr auto F = TMPEG2_Nav_Pack::kSriNvwvOffset;
  constexpr auto B = TMPEG2_Nav_Pack::kSriPvOffset;
  // The forward table runs from the longest time to the shortest, so entry 1 holds 120 s and entry
  // 19 holds 0.5 s; the backward table runs the other way.
  nav.SetSriEntry(F, 0, withVideo(v.next_vobu));
  for (int k = 0; k < 19; ++k)
    nav.SetSriEntry(F, 1 + k, v.fwd[std::size_t(18 - k)]);
  nav.SetSriEntry(F, 20, v.next_vobu);
  nav.SetSriEntry(B, 0, v.prev_vobu);
  for (int k = 0; k < 19; ++k)
    nav.SetSriEntry(B, 1 + k, v.bwd[std::size_t(k)]);
  nav.SetSriEntry(B, 20, withVideo(v.prev_vobu));

  // Buttons need a sub-picture stream 0 to say how they are grouped; without one there is
  // no highlight at all rather than a highlight no player can use.
  int groups = ts.subt_group_count(0);
  if (v.buttons && !v.buttons->empty() && groups > 0) {
    auto& b = *v.buttons;
    // A negative end time means the highlight has no end of its own; it then lasts until the end
    // of the cell's last VOBU.
    if (b.HLI_E_PTM < 0 && !cell.vobu_list.empty()) b.HLI_E_PTM = cell.vobu_list.back()->vobu_ept;
    nav.SetHighlight_status(b.HLI_ST);
    nav.SetHighlight_start_time(static_cast<std::uint32_t>(b.HLI_S_PTM));
    nav.SetHighlight_end_time(static_cast<std::uint32_t>(b.HLI_E_PTM));
    nav.SetButton_selection_end_time(static_cast<std::uint32_t>(b.HLI_E_PTM));
    nav.Setstarting_button_number(0);
    // The 36 button records are shared out among the groups, so each group holds at most
    // 36, 18 or 12 buttons; more would overwrite the next group's records.
    const std::size_t perGroup = std::size_t(36 / std::clamp(groups, 1, 3));
    auto count = static_cast<std::uint8_t>(std::min(b.items.size(), perGroup));
    if (b.items.size() > perGroup)
      LogAddFmt(LK_WARNING, "A menu page has %d buttons; %d button groups hold %d, %d buttons dropped",
                {int(b.items.size()), groups, int(perGroup), int(b.items.size() - perGroup)});
    nav.Setnumber_of_buttons(count);
    nav.Setnumber_of_numerically_selected_buttons(count);
    std::copy(b.color_table.begin(), b.color_table.end(), nav.Sl_Coli().begin());

    nav.SetNumber_of_button_group(static_cast<unsigned>(groups));
    auto put = [&](int index, const TMuxButton& src, const TMuxRect& r) {
      if (index < 0 || index >= 36) return;
      // Colour group 0 would tell the player to show no highlight at all: a button that names
      // none takes the first.
      nav.setbnc_button_color_table(index, std::clamp<unsigned>(src.color_scheme, 1, 3));
      nav.setbnc_auto_action(index, src.auto_action);
      nav.setbnc_select_up(index, src.link_up);
      nav.setbnc_select_down(index, src.link_down);
      nav.setbnc_select_left(index, src.link_left);
      nav.setbnc_select_right(index, src.link_right);
      nav.Setbnc_command(index, src.Command);
      nav.setbnc_starting_x_pos(index, static_cast<unsigned>(r.left));
      // Right and bottom are exclusive edges here, while the button record wants the last pixel
      // inside: a right edge of 100 is stored as 99.
      nav.setbnc_ending_x_pos(index, static_cast<unsigned>(std::max(r.right - 1, 0)));
      nav.setbnc_starting_y_pos(index, static_cast<unsigned>(r.top));
      nav.setbnc_ending_y_pos(index, static_cast<unsigned>(std::max(r.bottom - 1, 0)));
    };
    if (groups == 1) {
      nav.Setbutton_group_1_type(0);
    } else if (groups == 2) {
      nav.Setbutton_group_1_type(1);
      nav.Setbutton_group_2_type(ts.display_mode == DVDDM_WIDE_AUTO_LETTERBOXED ? 2 : 4);
    } else if (groups == 3) {
      nav.Setbutton_group_1_type(1);
      nav.Setbutton_group_2_type(2);
      nav.Setbutton_group_3_type(4);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto& src = b.items[i];
      TMuxRect r{src.scaled_left, src.scaled_top, src.Clipped_Right, src.Clipped_Bottom};
      TMuxRect scaled;
      int idx = static_cast<int>(i);
      if (groups == 1) {
        put(idx, src, r);
      } else if (groups == 2) {
        put(idx, src, r);
        if (ts.display_mode == DVDDM_WIDE_AUTO_LETTERBOXED)
          ts.scale_letterbox_button(r, scaled);
        else
          ts.scale_panscan_button(r, scaled);
        put(idx + 18, src, scaled);
      } else {
        // Each group repeats the same buttons, with its own rectangles, 12 records further on: the
        // third button goes into records 2, 14 and 26. The order must match the group types set
        // above.
        put(idx, src, r);
        ts.scale_letterbox_button(r, scaled);
        put(idx + 12, src, scaled);
        ts.scale_panscan_button(r, scaled);
        put(idx + 24, src, scaled);
      }
    }
  }
}

void TMuxVobuWriter::write_packs(TMuxVobu& v, TStream& out)
{
  if (v.data_on_disk) return;
  // A VOBU that received no pack still has its navigation pack.
  v.rec.Sector_Size = std::max<std::uint32_t>(v.rec.Sector_Size, 1);
  v.bytes.resize(std::size_t(v.rec.Sector_Size) * kSectorSize);
  const std::int64_t at = std::int64_t(v.rec.LBA) * std::int64_t(kSectorSize);
  if (out.Position() != at) out.Seek(at, soBeginning);
  out.WriteBuffer(v.bytes.data(), std::int64_t(v.bytes.size()));
  v.data_on_disk = true;
  // Swapping with an empty vector gives the memory back, which clear would not do.
  std::vector<std::uint8_t>().swap(v.bytes);
}

// The VOBU is destroyed at the end, so no reference to it may be used after this call. The packs
// go first, which also makes Sector_Size at least 1; then sector 0 is written over the blank one.
int TMuxVobuWriter::write_to_disk(TMuxVobu& v, TStream& out)
{
  write_packs(v, out);
  Build_SRI(v);
  Build_Pci_Dsi(v);
  TMPEG2_program_pack pack;
  pack.SetSCR(v.start_Scr);
  pack.set_audio_bound(static_cast<unsigned>(titleset.audio_stream_count()));
  std::array<std::uint8_t, kSectorSize> sector0{};
  std::size_t n = pack.SaveToMem(sector0, true);
  v.nav.SavetoMem(std::span<std::uint8_t>(sector0).subspan(n));

  const std::int64_t at = std::int64_t(v.rec.LBA) * std::int64_t(kSectorSize);
  if (out.Position() != at) out.Seek(at, soBeginning);
  out.WriteBuffer(sector0.data(), kSectorSize);
  FOpen.erase(&v.rec);
  return 1;
}

int TMuxVobuWriter::flush_vobus_to_disk(tmux_cell& cell, bool All, TStream& out)
{
  int written = 0;
  for (std::size_t i = 0; i < cell.vobu_list.size(); ++i) {
    TMuxVobu* v = Find(cell.vobu_list[i].get());
    if (!v) continue;
    if (!All) {
      // Kept until the search information of its longest time is final.
      if (cell.vobu_list.back()->vobu_spt - v->rec.vobu_spt <= kLongestSearch) break;
      // Without All, at most one VOBU is written per call, the earliest one still open.
      return write_to_disk(*v, out);
    }
    written += write_to_disk(*v, out);
  }
  return written;
}

// The end comes from the known end time when there is one, otherwise from the frame count: 12
// frames of 3600 ticks end 43200 after the VOBU's start.
void TMuxVobuWriter::Set_Last_Of_VOB(TMuxVobu& v, bool DontFixOnHdd, TStream& out)
{
  const std::int64_t frame = titleset.one_frame_duration();
  std::int64_t last = titleset.known_end_ptm > 0
                          ? titleset.known_end_ptm + v.vob.video_delay + frame
                          : v.rec.vobu_spt + std::int64_t(v.frame_types.size()) * frame;
  if (DontFixOnHdd)
    v.vob.LVF_PTM = last;
  else
    adjust_lvfptm(v.vob, last, out);
}

int TMuxVobuWriter::adjust_lvfptm(tmux_vob& vob, std::int64_t ptm, TStream& out)
{
  // A difference of up to one frame is let pass, which spares rewriting every navigation pack of
  // the VOB.
  if (std::llabs(ptm - vob.LVF_PTM) <= titleset.one_frame_duration()) return 0;
  vob.LVF_PTM = ptm;
  int patched = 0;
  std::int64_t keep = out.Position();
  std::array<std::uint8_t, 4> be{};
  PutBE32(be, 0, static_cast<std::uint32_t>(ptm));
  for (auto& c : vob.cell_list)
    for (auto& u : c->vobu_list) {
      // VOBUs still open are left out because Build_Pci_Dsi will take the new value from the VOB.
      // A size of 0 marks a record that got no sectors, so there is nothing on disk to patch.
      if (!Written(u.get()) || u->Sector_Size == 0) continue;
      out.Seek(std::int64_t(u->LBA) * std::int64_t(kSectorSize) + std::int64_t(kVobVEPtmSectorOffset),
               soBeginning);
      out.WriteBuffer(be.data(), 4);
      ++patched;
    }
  // Puts the stream back where it was, so that the patching does not disturb whoever writes on
  // from there.
  out.Seek(keep, soBeginning);
  return patched;
}

} // namespace qv
