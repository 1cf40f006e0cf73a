/*
 * Raises a coded stream's frame rate by changing header bits only, never picture data. The
 * constructor reduces the two rates to numerators S and T over one denominator, and their ratio
 * alone fixes which pictures repeat a field. init sets the field order and restarts the counters;
 * ApplyPulldown then takes the pictures one by one in coding order. It works out each picture's
 * display number from its group, and flags computes the bits for that number without any stored
 * table.
 */
#include "production/pulldown.h"

#include "foundation/format.h"
#include "foundation/log.h"
#include "input/ffmpeg_records.h"

#include <cmath>

namespace qv {

namespace {

struct LegalRate
{
  double fps;
  double tolerance;
  std::uint8_t code;
  std::uint8_t rounded;
  std::uint8_t drop;
  AVRational rational;
};

// The ranges do not overlap, so the first match is the only one: 23.98 is taken as 23.976, while
// 23.99 matches nothing and is refused.
constexpr LegalRate kLegalRates[] = {
    {23.976, 0.01, 1, 24, 0x80, {24000, 1001}},
    {24, 0.001, 2, 24, 0, {24, 1}},
    {25, 0.001, 3, 25, 0, {25, 1}},
    {29.97, 0.001, 4, 30, 0x80, {30000, 1001}},
    {30, 0.001, 5, 30, 0, {30, 1}},
    {50, 0.001, 6, 50, 0, {50, 1}},
    {59.94, 0.001, 7, 60, 0, {60000, 1001}},
    {60, 0.001, 8, 60, 0, {60, 1}},
};

struct TimeCode
{
  int hour, minute, sec, pict;
};

// Output frames as a time code; a drop-frame count skips two numbers each minute but every
// tenth.
TimeCode TimeCodeOf(std::uint64_t frames, int rounded_fps, std::uint8_t drop_frame)
{
  std::int64_t n = std::int64_t(frames);
  // At 30 counted frames a second, frame 1799 stays 00:00:59 picture 29, and frame 1800 becomes
  // 1802, which is 00:01:00 picture 2. Frame 17982 becomes 18000, exactly ten minutes. Division
  // towards zero keeps remainders 0 and 1 from subtracting anything.
  if (drop_frame) n += 18 * (n / 17982) + 2 * ((n % 17982 - 2) / 1798);
  const int fps = rounded_fps > 0 ? rounded_fps : 1;
  const std::int64_t s = n / fps;
  return TimeCode{int((s / 3600) % 24), int((s / 60) % 60), int(s % 60), int(n % fps)};
}

} // namespace

void GopTimeCodeBytes(std::uint64_t frames, int rounded_fps, std::uint8_t drop_frame, std::uint8_t old_byte3,
                      std::uint8_t out[4])
{
  const TimeCode t = TimeCodeOf(frames, rounded_fps, drop_frame);
  // Drop-frame 00:01:00 picture 2 gives 0x80, 0x18, 0x01 and a last byte with only the old low
  // bits. The 8 in the second byte is the marker bit between minutes and seconds.
  out[0] = std::uint8_t((t.hour * 4) | drop_frame | (t.minute / 16));
  out[1] = std::uint8_t((t.minute % 16) * 16 + 8 + t.sec / 8);
  out[2] = std::uint8_t((t.sec % 8) * 32 + t.pict / 2);
  out[3] = std::uint8_t((t.pict % 2) * 128 + (old_byte3 & 0x7F));
}

TPulldown::TPulldown(double source_fps, double target_fps)
{
  Ftarget_fps = target_fps;
  Fsource_fps = source_fps;
  Fsource_frame_rate = RationalFromDouble(60001, source_fps);

  const LegalRate* legal = nullptr;
  for (const auto& r : kLegalRates)
    if (std::fabs(target_fps - r.fps) < r.tolerance) {
      legal = &r;
      break;
    }
  if (!legal)
    throw EPulldownError(
        SafeFormat(LocalisedText("Target rate (%.3f fps) is not a legal MPEG2 rate."), {target_fps}));
  Frate = legal->code;
  Frounded_fps = legal->rounded;
  Fdrop_frame = legal->drop;
  Ftarget_frame_rate = legal->rational;

  std::int64_t sn = Fsource_frame_rate.num, sd = Fsource_frame_rate.den;
  std::int64_t tn = Ftarget_frame_rate.num, td = Ftarget_frame_rate.den;
  if (sd <= 0 || sn <= 0)
    throw EPulldownError(SafeFormat(LocalisedText("Target/Source rate (%.3f / %.3f ) must not be < 1.0."),
                                    {target_fps, source_fps}));
  // For 24/1 to 30000/1001 the source becomes 24024/1001, so S is 24024 and T is 30000.
  if (sd != td) {
    if (sd == 1) {
      sn *= td;
      sd = td;
    } else if (td == 1) {
      tn *= sd;
      td = sd;
    } else {
      sn *= td;
      tn *= sd;
      sd = td = sd * td;
    }
  }
  // Even numerators keep S / 2 exact in repeats_before.
  if ((sn & 1) || (tn & 1)) {
    sn *= 2;
    sd *= 2;
    tn *= 2;
    td *= 2;
  }
  Fsource_frame_rate = AVRational{int(sn), int(sd)};
  Ftarget_frame_rate = AVRational{int(tn), int(td)};
  S = sn;
  T = tn;
  if (T < S)
    throw EPulldownError(SafeFormat(LocalisedText("Target/Source rate (%.3f / %.3f ) must not be < 1.0."),
                                    {target_fps, source_fps}));
  if ((T - S) / 2 > S)
    throw EPulldownError(SafeFormat(LocalisedText("Target/Source rate (%.3f / %.3f ) must not be > 1.5."),
                                    {target_fps, source_fps}));
  // For 30000/1001 this is 90000 * 1001 / 30000 = 3003.
  Ftwo_fields_duration = int(90000 * td / T);
}

std::int64_t TPulldown::repeats_before(std::int64_t n) const
{
  if (n <= 0) return 0;
  const std::int64_t d = (T - S) * 2;
  if (d <= 0) return 0;
  // Once the added fields per picture reach a whole picture every picture repeats.
  if (d >= S) return n;
  // Half of S rounds to nearest. With S 24000 and T 30000, d is 12000 and n = 1, 2, 3, 4 give 1,
  // 1, 2, 2, so pictures 0 and 2 repeat.
  return (S / 2 + n * d) / S;
}

std::uint8_t TPulldown::flags(std::int64_t n) const
{
  if (n < 0) n = 0;
  const std::int64_t before = repeats_before(n);
  // In that cadence, top field first, pictures 0 to 3 get 3, 0, 1, 2: ten fields from four
  // pictures.
  const std::uint8_t repeat = std::uint8_t(repeats_before(n + 1) - before);
  // The field order flips after every repeated field.
  const bool odd = (before & 1) != 0;
  const std::uint8_t top = tff ? (odd ? 0 : 2) : (odd ? 2 : 0);
  return std::uint8_t(top | repeat);
}

bool TPulldown::init(std::uint8_t top_field_first)
{
  tff = top_field_first & 1;
  Fref = 0;
  big_F = small_f = 0;
  Fpict = Fsec = Fminute = Fhour = 0;
  Ffield_count = 0;
  Ffield_total_in_gop = 0;
  Ffield_count_in_gop = 0;
  Ffield_count_in_image = 2;
  Fready = true;
  return true;
}

bool TPulldown::ApplyPulldown(std::span<std::uint8_t> pkt)
{
  const std::size_t size = pkt.size();
  std::size_t i = 0;
  while (i + 3 <= size) {
    if (pkt[i] != 0 || pkt[i + 1] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i + 2;
    while (j < size && pkt[j] == 0)
      ++j;
    if (j >= size) break;
    if (pkt[j] != 1) {
      i = j;
      continue;
    }
    const std::size_t c = j + 1; // the start code's value
    if (c >= size) break;
    const std::uint8_t code = pkt[c];
    auto at = [&](std::size_t k) -> std::uint8_t* { return c + k < size ? &pkt[c + k] : nullptr; };
    switch (code) {
    case 0x00: // picture header
      if (at(1) && at(2)) {
        // The ten-bit temporal reference is the display position within the group. small_f counts
        // the group's pictures until the next group header adds them to big_F.
        Fref = (*at(1) << 2) | (*at(2) >> 6);
        ++small_f;
      }
      break;
    case 0xB3: // sequence header: frame-rate code in the low nibble of its fourth byte
      if (auto* b = at(4)) *b = std::uint8_t((*b & 0xF0) | Frate);
      break;
    case 0xB5: // extension
      if (auto* id = at(1)) {
        switch (*id >> 4) {
        case 8: { // picture coding extension
          auto* b4 = at(4);
          auto* b5 = at(5);
          if (!b4 || !b5) break;
          const std::int64_t F = big_F + Fref;
          // After a first group of 12 pictures, reference 2 means output picture 14.
          const std::uint8_t f = flags(F);
          *b4 = std::uint8_t((*b4 & ~0x82) | ((f & 2) << 6) | ((f & 1) << 1));
          Ffield_count_in_image = 2 + (f & 1);
          Ffield_total_in_gop += Ffield_count_in_image;
          Ffield_count += Ffield_count_in_image;
          // With S 24000 and T 30000, reference 3 in a group starting at picture 12 gives 6 + 8 -
          // 6 = 8 fields.
          Ffield_count_in_gop = int(2 * std::int64_t(Fref) + repeats_before(F) - repeats_before(F - Fref));
          *b5 |= 0x80; // progressive_frame
          // The scan ends here, so a second picture in the same packet would stay unchanged.
          return true;
        }
        case 1: // sequence extension: interlaced sequence, no frame-rate extension
          // In a progressive sequence the repeat flag would repeat whole frames instead of one
          // field.
          if (auto* b2 = at(2)) *b2 &= std::uint8_t(~0x08);
          // Keeps the low_delay bit.
          if (auto* b6 = at(6)) *b6 &= 0x80;
          break;
        default:
          break;
        }
      }
      break;
    case 0xB8: { // group of pictures
      big_F += small_f;
      small_f = 0;
      Ffield_total_in_gop = 0;
      if (at(1) && at(4)) {
        std::uint8_t tc[4];
        GopTimeCodeBytes(std::uint64_t(Ffield_count / 2), Frounded_fps, Fdrop_frame, *at(4), tc);
        for (int k = 0; k < 4; ++k)
          *at(1 + k) = tc[k];
        const TimeCode t = TimeCodeOf(std::uint64_t(Ffield_count / 2), Frounded_fps, Fdrop_frame);
        Fhour = t.hour;
        Fminute = t.minute;
        Fsec = t.sec;
        Fpict = t.pict;
      }
      break;
    }
    default:
      break;
    }
    i = c + 1;
  }
  // Headers may have been rewritten and counters advanced even so.
  return false;
}

} // namespace qv
