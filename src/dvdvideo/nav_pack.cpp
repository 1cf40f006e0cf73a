/*
 * Reads and writes the bit fields, buttons and colours of a navigation pack directly in its two
 * raw records, and moves the records to and from memory or a stream. Button accessors go through
 * btn, which checks the index and gives a view of one 18-byte entry, so a change lands in the PCI
 * at once. Saving adds constant packet prefixes, while loading takes the lengths from the stream
 * and overwrites the bytes it could read. Fields that exist in both records, such as the sector
 * number and elapsed time, are written to both together.
 */
#include "dvdvideo/nav_pack.h"

#include "dvdvideo/ifo_part.h"

#include <algorithm>
#include <stdexcept>

namespace qv {

namespace {
// The length 0x03D4 is 980: the substream byte plus the 979 bytes of the PCI. The DSI prefix
// likewise has 0x03FA, 1018, for 1 + 1017.
constexpr std::array<std::uint8_t, 7> kPciPrefix = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
constexpr std::array<std::uint8_t, 7> kDsiPrefix = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
// The table begins right after the three 8-byte colour schemes at 118, and its 36 entries of 18
// bytes end at 790.
constexpr std::size_t kButtonTable = 142;
} // namespace

// Leaves FFps alone, so a frame rate chosen earlier survives.
void TMPEG2_Nav_Pack::Clear()
{
  Fpci.fill(0);
  Fdsi.fill(0);
  pci_length = dsi_length = 0;
  substream_id = 0;
}

void TMPEG2_Nav_Pack::SetLba(std::uint32_t v)
{
  // The DSI keeps its clock reference in bytes 0 to 3, so its copy of the sector number starts at
  // 4.
  PutBE32(Fpci, 0, v);
  PutBE32(Fdsi, 4, v);
}

std::int64_t TMPEG2_Nav_Pack::Cell_elapsed_time()
{
  int fps = FFps;
  std::int64_t frames = BcdTimeToFrames(std::span<const std::uint8_t, 4>(Fpci.data() + 24, 4), fps);
  // The rate left in fps by the conversion is stored back, which is why this getter is not const.
  SetFps(fps);
  return frames;
}

void TMPEG2_Nav_Pack::SetCell_elapsed_time(std::int64_t frames)
{
  FramesToBcdTime(frames, FFps, std::span<std::uint8_t, 4>(Fpci.data() + 24, 4));
  // Copying the encoded bytes keeps the two elapsed time fields identical.
  std::copy_n(Fpci.begin() + 24, 4, Fdsi.begin() + 28);
}

std::span<std::uint8_t, 18> TMPEG2_Nav_Pack::btn(int i)
{
  if (i < 0 || i >= 36) throw std::out_of_range("button index");
  return std::span<std::uint8_t, 18>(Fpci.data() + kButtonTable + 18 * std::size_t(i), 18);
}

std::span<const std::uint8_t, 18> TMPEG2_Nav_Pack::btn(int i) const
{
  if (i < 0 || i >= 36) throw std::out_of_range("button index");
  return std::span<const std::uint8_t, 18>(Fpci.data() + kButtonTable + 18 * std::size_t(i), 18);
}

void TMPEG2_Nav_Pack::setbnc_button_color_table(int i, unsigned v)
{
  auto b = btn(i);
  // Bits 0 to 5 of this byte belong to the starting x position and must be kept.
  b[0] = std::uint8_t((b[0] & 0x3F) | (v & 3) << 6);
}

void TMPEG2_Nav_Pack::setbnc_auto_action(int i, bool v)
{
  auto b = btn(i);
  // Bit 6 shares byte 3 with the upper bits of the starting y position.
  b[3] = std::uint8_t(v ? b[3] | 0x40 : b[3] & ~0x40);
}

// A 10-bit coordinate spread over a high byte (6 bits at the bottom, or 2) and a low byte.
unsigned TMPEG2_Nav_Pack::getbnc_starting_x_pos(int i) const
{
  auto b = btn(i);
  return unsigned(b[0] & 0x3F) << 4 | b[1] >> 4;
}
void TMPEG2_Nav_Pack::setbnc_starting_x_pos(int i, unsigned v)
{
  auto b = btn(i);
  // Splits 10 bits 6 + 4: 360 (0x168) puts 0x16 in the low bits of byte 0 and 8 in the high nibble
  // of byte 1. Higher bits of v are dropped.
  b[0] = std::uint8_t((b[0] & 0xC0) | ((v >> 4) & 0x3F));
  b[1] = std::uint8_t((b[1] & 0x0F) | (v & 0xF) << 4);
}
unsigned TMPEG2_Nav_Pack::getbnc_ending_x_pos(int i) const
{
  auto b = btn(i);
  return unsigned(b[1] & 3) << 8 | b[2];
}
void TMPEG2_Nav_Pack::setbnc_ending_x_pos(int i, unsigned v)
{
  auto b = btn(i);
  // Splits 10 bits 2 + 8: 719 (0x2CF) puts 2 in the low bits of byte 1 and 0xCF in byte 2. The
  // start position's nibble in byte 1 is kept.
  b[1] = std::uint8_t((b[1] & 0xFC) | ((v >> 8) & 3));
  b[2] = std::uint8_t(v);
}
unsigned TMPEG2_Nav_Pack::getbnc_starting_y_pos(int i) const
{
  auto b = btn(i);
  return unsigned(b[3] & 0x3F) << 4 | b[4] >> 4;
}
void TMPEG2_Nav_Pack::setbnc_starting_y_pos(int i, unsigned v)
{
  auto b = btn(i);
  b[3] = std::uint8_t((b[3] & 0xC0) | ((v >> 4) & 0x3F));
  b[4] = std::uint8_t((b[4] & 0x0F) | (v & 0xF) << 4);
}
unsigned TMPEG2_Nav_Pack::getbnc_ending_y_pos(int i) const
{
  auto b = btn(i);
  return unsigned(b[4] & 3) << 8 | b[5];
}
void TMPEG2_Nav_Pack::setbnc_ending_y_pos(int i, unsigned v)
{
  auto b = btn(i);
  b[4] = std::uint8_t((b[4] & 0xFC) | ((v >> 8) & 3));
  b[5] = std::uint8_t(v);
}

std::array<std::uint8_t, 8> TMPEG2_Nav_Pack::Getbnc_command(int i) const
{
  std::array<std::uint8_t, 8> c{};
  auto b = btn(i);
  // The command fills the last 8 bytes of the 18-byte entry.
  std::copy_n(b.begin() + 10, 8, c.begin());
  return c;
}

void TMPEG2_Nav_Pack::Setbnc_command(int i, std::span<const std::uint8_t, 8> command)
{
  auto b = btn(i);
  std::copy(command.begin(), command.end(), b.begin() + 10);
}

unsigned TMPEG2_Nav_Pack::getbutton_color_information_table(int scheme, int index) const
{
  if (scheme < 0 || scheme > 2 || index < 0 || index > 15) throw std::out_of_range("colour scheme");
  // Two entries share a byte, the even index in the high nibble: scheme 1, index 5 is the low
  // nibble of byte 118 + 8 + 2 = 128.
  std::uint8_t b = Fpci[118 + std::size_t(scheme) * 8 + std::size_t(index) / 2];
  return index % 2 == 0 ? b >> 4 : b & 0xF;
}

void TMPEG2_Nav_Pack::setbutton_color_information_table(int scheme, int index, unsigned value)
{
  if (scheme < 0 || scheme > 2 || index < 0 || index > 15) throw std::out_of_range("colour scheme");
  auto& b = Fpci[118 + std::size_t(scheme) * 8 + std::size_t(index) / 2];
  if (index % 2 == 0)
    b = std::uint8_t((b & 0x0F) | (value & 0xF) << 4);
  else
    b = std::uint8_t((b & 0xF0) | (value & 0xF));
}

std::size_t TMPEG2_Nav_Pack::SavetoMem(std::span<std::uint8_t> out) const
{
  // The copies below write a fixed 2010 bytes without looking at the size of out, so the check has
  // to come first.
  CheckRange(out.size(), 0, kNavPacketsSize);
  auto p = out.begin();
  p = std::copy(kPciPrefix.begin(), kPciPrefix.end(), p);
  p = std::copy(Fpci.begin(), Fpci.end(), p);
  p = std::copy(kDsiPrefix.begin(), kDsiPrefix.end(), p);
  std::copy(Fdsi.begin(), Fdsi.end(), p);
  return kNavPacketsSize;
}

std::size_t TMPEG2_Nav_Pack::SavetoStream(TStream& s) const
{
  std::array<std::uint8_t, kNavPacketsSize> buf{};
  SavetoMem(buf);
  s.WriteBuffer(buf.data(), static_cast<std::int64_t>(buf.size()));
  return kNavPacketsSize;
}

std::size_t TMPEG2_Nav_Pack::LoadFromStream(TStream& s)
{
  std::array<std::uint8_t, 3> lenAndId{};
  if (s.Read(lenAndId.data(), 2) != 2) return 0;
  pci_length = static_cast<std::uint16_t>(lenAndId[0] << 8 | lenAndId[1]);
  if (pci_length == 0) return 2;
  std::size_t consumed = 2;
  if (s.Read(&substream_id, 1) != 1) return consumed;
  consumed += 1;
  std::array<std::uint8_t, kPciSize> pci{};
  std::int64_t got = s.Read(pci.data(), kPciSize);
  // After a short read the remaining bytes of Fpci keep their former contents.
  if (got > 0) std::copy_n(pci.begin(), got, Fpci.begin());
  // The PCI packet may be longer than the record: move to its end.
  std::int64_t rest = std::int64_t(pci_length) - 1 - got;
  // The length counts the substream byte as well: 980 leaves nothing to skip, 1000 skips 20 bytes.
  if (rest > 0) s.Seek(rest, soCurrent);
  consumed = 2 + pci_length;
  std::array<std::uint8_t, 4> sc{};
  if (s.Read(sc.data(), 4) != 4) return consumed;
  if (!(sc[0] == 0 && sc[1] == 0 && sc[2] == 1 && sc[3] == 0xBF)) {
    // Another kind of packet follows: step back so that the caller can read its start code. The
    // DSI stays as it was.
    s.Seek(-4, soCurrent);
    return consumed;
  }
  consumed += 4;
  if (s.Read(lenAndId.data(), 2) != 2) return consumed;
  dsi_length = static_cast<std::uint16_t>(lenAndId[0] << 8 | lenAndId[1]);
  consumed += 2;
  if (dsi_length == 0) return 2;
  std::uint8_t sub = 0;
  if (s.Read(&sub, 1) != 1) return consumed;
  // The id of the DSI packet replaces that of the PCI packet read above.
  substream_id = sub;
  std::array<std::uint8_t, kDsiSize> dsi{};
  got = s.Read(dsi.data(), kDsiSize);
  if (got > 0) std::copy_n(dsi.begin(), got, Fdsi.begin());
  // For a pack of the usual size this is 982 + 4 + 2 + 1 + 1017 = 2006, the 2010 saved bytes less
  // the first start code.
  return consumed + 1 + std::size_t(std::max<std::int64_t>(got, 0));
}

} // namespace qv
